#pragma once

#include "core/processwide.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The short text at the bottom of the window. It belongs to the window, not to a page, so it
// stays visible when the page that showed it is popped. A new notice replaces the current one.
class Notices : public QObject, public ProcessWide<Notices>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    Q_INVOKABLE void show(const QString &text, int milliseconds = 4000);
    void hide();

    QString text() const { return m_text; }
    bool shown() const { return m_shown; }
    // Every notice shown so far, oldest first (tests read it).
    QStringList history() const { return m_history; }
    void clearHistory() { m_history.clear(); }

signals:
    void changed();

private:
    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    Notices();
    QString m_text;
    bool m_shown = false;
    QStringList m_history;
    QTimer m_timer;
};
