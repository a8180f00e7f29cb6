// The tray icon on the desktop's tray: Qt's icon, or a StatusNotifier item on the session bus.
#include "platform/desktop/tray.h"

#include "core/console.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/windowcontroller.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include "platform/desktop/trayitem_dbus.h"
#define ZANBO_TRAY_ON_DBUS
#endif

namespace {
// QPlatformSystemTrayIcon::Trigger: a plain click on the icon.
constexpr int kTrigger = 3;
} // namespace

TrayState::TrayState(QObject *parent) : QObject(parent), m_toolTip(SettingsStore::instance())
{
    m_autostart = autostart::isEnabled();
    connect(&m_toolTip, &CountToolTip::changed, this, &TrayState::toolTipChanged);
    if (QQuickWindow *window = WindowController::instance()->window())
        connect(window, &QWindow::visibleChanged, this, &TrayState::fishVisibleChanged);
}

QString TrayState::fishItemText() const
{
    return traytexts::fishItemText(fishVisible());
}

bool TrayState::fishVisible() const
{
    const QQuickWindow *window = WindowController::instance()->window();
    return window && window->isVisible();
}

void TrayState::iconActivated(int reason)
{
    if (reason == kTrigger)
        WindowController::instance()->reveal();
}

void TrayState::toggleFish()
{
    if (fishVisible())
        WindowController::instance()->hide();
    else
        WindowController::instance()->reveal();
}

void TrayState::setAutostart(bool on)
{
    const bool done = autostart::setEnabled(on);
    m_autostart = autostart::isEnabled();
    emit autostartChanged();
    if (done)
        return;
    if (fishVisible())
        Notices::instance()->show(traytexts::autostartFailureText(on));
    else
        emit messageRequested(traytexts::kProgramName, traytexts::autostartFailureText(on));
}

QString TrayState::iconName()
{
#ifdef Q_OS_WIN
    // Only the small pictures (src/CMakeLists.txt says why).
    return QStringLiteral("io.github.zanbo.Zanbo-tray");
#else
    return QStringLiteral("io.github.zanbo.Zanbo");
#endif
}

bool TrayState::rememberPlace() const
{
    return WindowController::instance()->remembersPlace();
}

void TrayState::setRememberPlace(bool on)
{
    WindowController::instance()->setRemembersPlace(on);
    emit rememberPlaceChanged();
}

void TrayState::quit()
{
    SettingsStore::instance()->flush();
    QCoreApplication::exit(0);
}

namespace tray {
namespace {
// Turns null by itself when the icon is deleted, so create can then make a new one.
QPointer<QObject> g_icon;

void create(QQmlEngine *engine)
{
    if (g_icon || !engine)
        return;
    // The icon by its name: the picture drawn for the tray's size.
    WindowController::provideIconTheme();
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Zanbo/platform/desktop/Tray.qml")));
    g_icon = component.create();
    if (!g_icon) {
        console::warn(QStringLiteral("tray: %1").arg(component.errorString()));
        return;
    }
    g_icon->setParent(engine);
#ifdef ZANBO_TRAY_ON_DBUS
    if (!nameItem())
        console::warn(QStringLiteral("tray: the item keeps Qt's name"));
#endif
}
} // namespace

QObject *icon()
{
    return g_icon;
}

void start(QQmlEngine *engine)
{
#ifdef ZANBO_TRAY_ON_DBUS
    static const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    if (bus.interface()->isServiceRegistered(watcherName)) {
        create(engine);
        return;
    }
    // Qt decides once per process whether there is a tray, when the first icon is made: so the
    // icon is made only once a watcher is there.
    auto *watcher = new QDBusServiceWatcher(watcherName, bus, QDBusServiceWatcher::WatchForRegistration, engine);
    // One registration is enough. The watcher is deleted later because its own signal is still
    // running here, and the engine as context ends the connection if it goes first.
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, engine, [watcher, engine] {
        watcher->deleteLater();
        create(engine);
    });
#else
    create(engine);
#endif
}
} // namespace tray
