// config: the window set-up at start: window side, scaled units, options, single instance.
#pragma once

#include "core/processwide.h"

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class SingleInstance;

// Window set-up: the window side, the scaled units of the 300 x 300 design size, the window
// options and the single-instance guard.
class Config : public QObject, public ProcessWide<Config>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double windowSide READ windowSide CONSTANT)
public:
    static constexpr double kDesignSize = 300.0;
    static constexpr int kEdgeMargin = 100;

    // Reads the primary display, sets the window side, runs the single-instance guard and hands
    // the window options with the show step to the window controller. Returns false when
    // another instance is running (it has received our arguments; this process should end).
    static bool initWindow(const QStringList &arguments);
    static bool setSingleInstance(const QStringList &arguments);

    // 0.15 x the full height of the primary display, in logical pixels.
    static double windowSide() { return s_windowSide; }
    static void setWindowSide(double side) { s_windowSide = side; }
    static double sideForDisplay(const QRect &display) { return 0.15 * display.height(); }
    // Top-left corner: 100 logical pixels from the display's right and bottom edges.
    static QPoint windowPosition(const QRect &display, double side);

    // Scaled units: N design units are N x (current content size / 300).
    static double scaleWidth();
    static double scaleHeight();
    static double scaledWidth(double units) { return units * scaleWidth(); }
    static double scaledHeight(double units) { return units * scaleHeight(); }
    static double scaledPoints(double points) { return points * scaleWidth(); }

private:
    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    Config() = default;
    static inline double s_windowSide = 162.0;
    static inline QRect s_display;
    static inline SingleInstance *s_guard = nullptr;
};
