// The tray icon on the desktop's tray: Qt's icon, or a StatusNotifier item on the session bus.
#pragma once

#include "core/traytexts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

// The tray icon's state and actions over the window and start at login; the icon and its menu
// are Tray.qml beside this file, what it says is core/traytexts.h.
class TrayState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY toolTipChanged)
    Q_PROPERTY(bool fishVisible READ fishVisible NOTIFY fishVisibleChanged)
    // The show/hide item's text: what choosing it will do.
    Q_PROPERTY(QString fishItemText READ fishItemText NOTIFY fishVisibleChanged)
    Q_PROPERTY(bool autostart READ autostart NOTIFY autostartChanged)
    // "记住位置": the next start puts the fish where the last drag left it.
    Q_PROPERTY(bool rememberPlace READ rememberPlace NOTIFY rememberPlaceChanged)
    // The icon's name in the icon theme (WindowController::provideIconTheme).
    Q_PROPERTY(QString iconName READ iconName CONSTANT)
public:
    explicit TrayState(QObject *parent = nullptr);

    QString toolTip() const { return m_toolTip.text(); }
    bool fishVisible() const;
    QString fishItemText() const;
    bool autostart() const { return m_autostart; }

    // The icon itself was clicked: the fish comes back and to the front.
    Q_INVOKABLE void iconActivated(int reason);
    Q_INVOKABLE void toggleFish();
    // The check mark. Always announces the value afterwards, so a check mark that the menu
    // flipped on its own returns to the truth when writing the entry failed; a failure is told
    // to the user too (autostartFailureText), at the bottom of the fish or, while the fish is
    // hidden, as the tray's own message.
    Q_INVOKABLE void setAutostart(bool on);
    bool rememberPlace() const;
    static QString iconName();
    Q_INVOKABLE void setRememberPlace(bool on);
    // Like the menu's cross: what the user changed reaches the disk, then the program ends with 0.
    Q_INVOKABLE void quit();

signals:
    void toolTipChanged();
    void fishVisibleChanged();
    void autostartChanged();
    void rememberPlaceChanged();
    // The tray shows this as its message (the fish, where notices show, is hidden).
    void messageRequested(const QString &title, const QString &text);

private:
    CountToolTip m_toolTip;
    bool m_autostart = false;
};

// Puts the tray icon up once the desktop has a tray: at once where the platform always has one,
// on a freedesktop session when a StatusNotifier watcher is on the session bus, now or later (a
// program started at login may come up before the panel). Without a tray nothing is created.
namespace tray {
void start(QQmlEngine *engine);
// The tray icon, once it exists (tests).
QObject *icon();
} // namespace tray
