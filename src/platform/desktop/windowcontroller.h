// The desktop window: its window system flags, place, moves and icon, through Qt's window layer.
#pragma once

#include "core/processwide.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <QQuickWindow>
class QQmlEngine;
class QJSEngine;
class QScreen;

// Options handed over before the window is first shown.
struct WindowOptions {
    QSize size;
    QSize minimumSize;
    bool alwaysOnTop = true;
    bool skipTaskbar = true;
    bool titleBarHidden = true;
};

// The desktop window controller: styles, places and shows the one window, moves it with the
// pointer and brings it to the front for a later instance; keeps it on a screen when the screens
// change; lets clicks outside the picture through to the desktop.
class WindowController : public QObject, public ProcessWide<WindowController>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // How long the screens are left to settle after a change before the window's place is
    // checked: a mode change or a monitor unplugged comes as a burst of signals.
    static constexpr int kScreenSettleMs = 250;

    // Keeps the options and the show step until the window exists and is ready.
    void waitUntilReadyToShow(const WindowOptions &options, std::function<void()> showStep);
    // Called once the root window has been created (hidden). Gives the program's windows the
    // program's icon, which docks and task switchers show.
    void attach(QQuickWindow *window);
    // The program's icon at the packaged sizes (the desktop entry's icon): the simplified
    // drawing up to 32 pixels, the detailed one from 48.
    static QIcon programIcon();
    // Makes the program's icon known by its name (io.github.zanbo.Zanbo) at every packaged size,
    // where the desktop's icon theme has it or not, for the tray.
    static void provideIconTheme();
    QQuickWindow *window() const { return m_window; }

    // Where the window goes when it must be put back: the corner of a display by the start rule.
    void setHomeRule(std::function<QPoint(const QRect &display)> rule) { m_homeRule = std::move(rule); }
    // The start place: the remembered place when that is on and the fish lies wholly on a
    // screen's available area there, else `corner`.
    QPoint placeAtStart(const QPoint &corner) const;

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
    // From the tray: hide the window, or show it again in front. A window whose fish is not
    // wholly on a screen's available area goes back to the primary display's corner.
    void hide();
    void reveal();

    // Dragging the picture: the system moves the window when it can; otherwise (no window
    // manager) the window follows the pointer until the button is released.
    // `pressPos`: where the button went down (global), so the window keeps that grip.
    void startDrag(const QPoint &pressPos);
    Q_INVOKABLE void dragMove();
    Q_INVOKABLE void endDrag();
    bool followingPointer() const { return m_following; }

    // The part of the window that takes the pointer while a wooden fish view is in front: the
    // outline of its picture (window coordinates, logical pixels). `view` is the view in front;
    // once it releases it (a page is in front), the whole window takes the pointer.
    void setPictureOutline(QObject *view, const QRegion &outline);
    void releasePictureOutline(QObject *view);
    // What takes the pointer now; empty: the whole window.
    QRegion inputRegion() const { return m_outlineOwner ? m_outline : QRegion(); }
    // The picture's place in the window, as last shown (the whole window before that).
    QRect fishArea() const;

    // "记住位置": the place after each drag is kept for the next start.
    bool remembersPlace() const;
    void setRemembersPlace(bool on);

    // Whether the fish lies wholly on one screen's available area with the window at `topLeft`.
    bool fishOnScreen(const QPoint &topLeft) const;
    // Puts the window back at the primary display's corner if its fish is not wholly on a
    // screen (run after the screens change).
    void keepOnScreen();

signals:
    // After the window was moved back onto a screen (tests).
    void movedOnScreen();

private:
    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    WindowController();
    void applyOptions();
    void applyInputRegion();
    void watchScreen(QScreen *screen);
    void screensChanged();
    void moved();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<QQuickWindow> m_window;
    WindowOptions m_options;
    std::function<void()> m_showStep;
    std::function<QPoint(const QRect &)> m_homeRule;
    bool m_hasOptions = false;
    bool m_following = false;
    // The window is where the user's drag put it (not moved by the program since).
    bool m_userPlaced = false;
    bool m_reshapeOnExpose = false;
    QPoint m_grabOffset;
    QPointer<QObject> m_outlineOwner;
    QRegion m_outline;
    QRect m_fishArea;
    QTimer m_screenSettle;
};
