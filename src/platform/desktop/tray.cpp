#include "tray.h"

#include "autostart.h"
#include "console.h"
#include "notices.h"
#include "settingsstore.h"
#include "windowcontroller.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include "trayitem_dbus.h"
#define ZANBO_TRAY_ON_DBUS
#endif

namespace {
const QString kTapCount = QStringLiteral("tapCount");
// A burst of strikes updates the tooltip once.
constexpr int kToolTipDelayMs = 300;
// QPlatformSystemTrayIcon::Trigger: a plain click on the icon.
constexpr int kTrigger = 3;
} // namespace

TrayState::TrayState(QObject *parent) : QObject(parent)
{
    m_autostart = autostart::isEnabled();
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(kToolTipDelayMs);
    connect(&m_toolTipTimer, &QTimer::timeout, this, &TrayState::refreshToolTip);
    connect(SettingsStore::instance(), &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == kTapCount && !m_toolTipTimer.isActive())
            m_toolTipTimer.start();
    });
    if (QQuickWindow *window = WindowController::instance()->window())
        connect(window, &QWindow::visibleChanged, this, &TrayState::fishVisibleChanged);
    refreshToolTip();
}

QString TrayState::toolTipFor(qint64 count)
{
    return tray::kProgramName + QStringLiteral(" · 已敲 %1 次").arg(count);
}

void TrayState::refreshToolTip()
{
    const QString text = toolTipFor(SettingsStore::instance()->getInt(kTapCount).value.value_or(0));
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    emit toolTipChanged();
}

QString TrayState::fishItemText() const
{
    return fishVisible() ? QStringLiteral("隐藏木鱼") : QStringLiteral("显示木鱼");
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

QString TrayState::autostartFailureText(bool on)
{
    return on ? QStringLiteral("无法设置开机自启") : QStringLiteral("无法取消开机自启");
}

void TrayState::setAutostart(bool on)
{
    const bool done = autostart::setEnabled(on);
    m_autostart = autostart::isEnabled();
    emit autostartChanged();
    if (done)
        return;
    if (fishVisible())
        Notices::instance()->show(autostartFailureText(on));
    else
        emit messageRequested(tray::kProgramName, autostartFailureText(on));
}

void TrayState::quit()
{
    SettingsStore::instance()->flush();
    QCoreApplication::exit(0);
}

namespace tray {
namespace {
QPointer<QObject> g_icon;

void create(QQmlEngine *engine)
{
    if (g_icon || !engine)
        return;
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
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, engine, [watcher, engine] {
        watcher->deleteLater();
        create(engine);
    });
#else
    create(engine);
#endif
}
} // namespace tray
