// The desktop window: its window system flags, place, moves and icon, through Qt's window layer.
#pragma once

#include "core/processwide.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <QQuickWindow>
class QQmlEngine;
class QJSEngine;

// Options handed over before the window is first shown.
struct WindowOptions {
    QSize size;
    QSize minimumSize;
    bool alwaysOnTop = true;
    bool skipTaskbar = true;
    bool titleBarHidden = true;
};

// The desktop window controller: styles, places and shows the one window, moves it with the
// pointer and brings it to the front for a later instance.
class WindowController : public QObject, public ProcessWide<WindowController>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Keeps the options and the show step until the window exists and is ready.
    void waitUntilReadyToShow(const WindowOptions &options, std::function<void()> showStep);
    // Called once the root window has been created (hidden). Gives the program's windows the
    // program's icon, which docks and task switchers show.
    void attach(QQuickWindow *window);
    // The program's icon at the packaged sizes (the desktop entry's icon).
    static QIcon programIcon();
    QQuickWindow *window() const { return m_window; }

    // Steps of the show sequence.
    void setBackgroundTransparent();
    void setPosition(const QPoint &position);
    void show();
    void focus();
    void setFrameless();
    bool isMinimized() const;
    void restore();
    // For a later instance: restore when minimised, raise and focus; show it when hidden.
    void bringToFront();
    // From the tray: hide the window, or show it again in front. A window left where no display
    // is any more (a detached monitor) goes back to the place it was first shown at.
    void hide();
    void reveal();

    // Dragging the picture: the system moves the window when it can; otherwise (no window
    // manager) the window follows the pointer until the button is released.
    // `pressPos`: where the button went down (global), so the window keeps that grip.
    void startDrag(const QPoint &pressPos);
    Q_INVOKABLE void dragMove();
    Q_INVOKABLE void endDrag();
    bool followingPointer() const { return m_following; }

private:
    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    WindowController() = default;
    void applyOptions();

    QPointer<QQuickWindow> m_window;
    WindowOptions m_options;
    std::function<void()> m_showStep;
    bool m_hasOptions = false;
    bool m_following = false;
    QPoint m_grabOffset;
    std::optional<QPoint> m_firstPosition;
};
