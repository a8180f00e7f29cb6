/*
 * Holds the current notice and its history, and hides it when a timer runs out.
 */
#include "core/notices.h"

#include <QQmlEngine>

Notices::Notices()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Notices::hide);
}

void Notices::show(const QString &text, int milliseconds)
{
    m_text = text;
    m_shown = true;
    m_history.append(text);
    // Starting a running timer restarts it, so a replacing notice gets its full time.
    m_timer.start(milliseconds);
    emit changed();
}

void Notices::hide()
{
    m_timer.stop();
    if (!m_shown)
        return;
    m_shown = false;
    emit changed();
}
