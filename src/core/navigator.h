#pragma once

#include "core/processwide.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The page stack seen from C++: a state class asks for a page by its QML file (relative to the
// module, e.g. "MenuPage.qml" or "models/SpeedSettingPage.qml"); the root window's StackView
// carries it out. Tests observe the requests through the signals.
class Navigator : public QObject, public ProcessWide<Navigator>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth WRITE setDepth NOTIFY depthChanged)
public:
    static QUrl pageUrl(const QString &page);

    Q_INVOKABLE void push(const QString &page, const QVariantMap &properties = {});
    Q_INVOKABLE void pop();
    // A new wooden fish view, which reloads the stored picture, speed and count when shown.
    Q_INVOKABLE void pushWoodenFish();

    int depth() const { return m_depth; }
    void setDepth(int depth);

signals:
    void pushRequested(const QUrl &url, const QVariantMap &properties);
    void popRequested();
    void depthChanged();

private:
    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    Navigator() = default;
    int m_depth = 1;
};
