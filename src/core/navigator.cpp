/*
 * Turns page requests into signals; push() and pop() leave the depth alone, which changes only
 * when setDepth() is told the new one.
 */
#include "core/navigator.h"

#include <QQmlEngine>

QUrl Navigator::pageUrl(const QString &page)
{
    // "MenuPage.qml" becomes "qrc:/Zanbo/MenuPage.qml".
    return QUrl(QStringLiteral("qrc:/Zanbo/") + page);
}

void Navigator::push(const QString &page, const QVariantMap &properties)
{
    emit pushRequested(pageUrl(page), properties);
}

void Navigator::pop()
{
    // The home view is never popped.
    if (m_depth > 1)
        emit popRequested();
}

void Navigator::pushWoodenFish()
{
    push(QStringLiteral("WoodenFish.qml"));
}

void Navigator::setDepth(int depth)
{
    if (depth == m_depth)
        return;
    m_depth = depth;
    emit depthChanged();
}
