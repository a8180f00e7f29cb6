// config: the window set-up at start: window side, scaled units, options, single instance.
#include "config.h"

#include "core/settingsstore.h"
#include "platform/desktop/singleinstance.h"
#include "platform/desktop/windowcontroller.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

QPoint Config::windowPosition(const QRect &display, double side)
{
    const int s = qRound(side);
    // With a 1920 x 1080 display at the origin and side 162, this gives x = 1920 - 100 - 162 =
    // 1658 and y = 1080 - 162 - 100 = 818.
    return {display.x() + display.width() - kEdgeMargin - s,
            display.y() + display.height() - s - kEdgeMargin};
}

bool Config::initWindow(const QStringList &arguments)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    s_display = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    s_windowSide = sideForDisplay(s_display);

    if (!setSingleInstance(arguments))
        return false;

    WindowController *controller = WindowController::instance();
    const int s = qRound(s_windowSide);
    WindowOptions options;
    options.size = QSize(s, s);
    options.minimumSize = QSize(s, s);
    const QRect display = s_display;
    const double side = s_windowSide;
    // Put back on a screen (after the screens change, or from the tray) at the corner of the
    // primary display as it is then, with the side of the start.
    controller->setHomeRule([side](const QRect &screen) { return windowPosition(screen, side); });
    controller->waitUntilReadyToShow(options, [controller, display, side] {
        controller->setBackgroundTransparent();
        controller->setPosition(controller->placeAtStart(windowPosition(display, side)));
        controller->show();
        controller->focus();
        controller->setFrameless();
    });
    return true;
}

bool Config::setSingleInstance(const QStringList &arguments)
{
    if (!s_guard)
        s_guard = new SingleInstance(QCoreApplication::instance());
    // The guard belongs to the settings folder: two copies on one settings file must not both run.
    const QString home = QFileInfo(SettingsStore::defaultFilePath()).absolutePath();
    const auto role = s_guard->ensure(QStringLiteral("desktop_open"), home, arguments,
                                      [](const QStringList &) {
                                          // The arguments are not used: a later start only
                                          // brings this window back.
                                          WindowController::instance()->bringToFront();
                                      });
    return role != SingleInstance::Role::Later;
}

double Config::scaleWidth()
{
    const QQuickWindow *w = WindowController::instance()->window();
    // No window, or one without a width yet, gives scale 1; a width of 162 gives 0.54.
    const double width = (w && w->width() > 0) ? w->width() : kDesignSize;
    return width / kDesignSize;
}

double Config::scaleHeight()
{
    const QQuickWindow *w = WindowController::instance()->window();
    const double height = (w && w->height() > 0) ? w->height() : kDesignSize;
    return height / kDesignSize;
}
