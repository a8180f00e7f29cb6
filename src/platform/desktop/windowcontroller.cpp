// The desktop window: its window system flags, place, moves and icon, through Qt's window layer.
#include "platform/desktop/windowcontroller.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/trace.h"
#include "platform/desktop/windowsystem.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

namespace {
const QString kAppId = QStringLiteral("io.github.zanbo.Zanbo");
// The packaged pictures of the program's icon: simplified up to 32 pixels, detailed above.
constexpr int kIconSizes[] = {16, 20, 22, 24, 32, 48, 64, 128};

// Reads the "x,y" text that moved() and setRemembersPlace() store: "-120,45" gives the point
// (-120, 45). Other text, such as "12, 5" with its space, gives no place. At most six digits a
// side, so toInt() cannot overflow.
std::optional<QPoint> parsePlace(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(-?\\d{1,6}),(-?\\d{1,6})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return QPoint(m.captured(1).toInt(), m.captured(2).toInt());
}
} // namespace

WindowController::WindowController()
{
    // Each screensChanged() starts this timer anew, so a burst of screen signals ends in one
    // keepOnScreen(), after the last of them has settled.
    m_screenSettle.setSingleShot(true);
    m_screenSettle.setInterval(kScreenSettleMs);
    connect(&m_screenSettle, &QTimer::timeout, this, &WindowController::keepOnScreen);
}

// Options and window may come in either order: the options are kept here, and attach() applies
// them once both are there.
void WindowController::waitUntilReadyToShow(const WindowOptions &options, std::function<void()> showStep)
{
    m_options = options;
    m_hasOptions = true;
    m_showStep = std::move(showStep);
    if (m_window)
        attach(m_window);
}

QIcon WindowController::programIcon()
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addFile(QStringLiteral(":/assets/desktop/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId),
                     QSize(size, size));
    return icon;
}

void WindowController::provideIconTheme()
{
    // The packaged icons are a part of the hicolor theme that every theme falls back to; where
    // the system names no theme (Windows, a bare X session) hicolor is the theme. The resource
    // holds the theme's index for the sizes it has.
    const QString packaged = QStringLiteral(":/assets/desktop/icons");
    QStringList paths = QIcon::themeSearchPaths();
    // Added only once, so the call can be repeated: the tray makes it too, before its icon.
    if (!paths.contains(packaged)) {
        paths.append(packaged);
        QIcon::setThemeSearchPaths(paths);
    }
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
}

// Runs for a new window and again, from waitUntilReadyToShow(), for the one already held; the
// second case skips the wiring, so no signal is connected twice. Without options it stops after
// the wiring and the icon.
void WindowController::attach(QQuickWindow *window)
{
    if (m_window != window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (m_window) {
            m_window->installEventFilter(this);
            connect(m_window, &QWindow::xChanged, this, &WindowController::moved);
            connect(m_window, &QWindow::yChanged, this, &WindowController::moved);
            for (QScreen *screen : QGuiApplication::screens())
                watchScreen(screen);
            connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
                watchScreen(screen);
                screensChanged();
            });
            connect(qGuiApp, &QGuiApplication::screenRemoved, this, &WindowController::screensChanged);
            connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &WindowController::screensChanged);
        }
    }
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(programIcon());
    if (!m_window || !m_hasOptions)
        return;
    applyOptions();
    if (m_showStep) {
        // Taken out and cleared before it is queued, so a later attach() cannot show the window a
        // second time.
        auto step = std::move(m_showStep);
        m_showStep = nullptr;
        // Ready once the event loop runs: the root application's first frames are prepared.
        QTimer::singleShot(0, this, [step] { step(); });
    }
}

void WindowController::watchScreen(QScreen *screen)
{
    // Any change of a screen's size, place, scale or free area (a panel added) may leave the
    // window off every screen. Nothing runs while nothing changes.
    connect(screen, &QScreen::geometryChanged, this, &WindowController::screensChanged, Qt::UniqueConnection);
    connect(screen, &QScreen::availableGeometryChanged, this, &WindowController::screensChanged,
            Qt::UniqueConnection);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &WindowController::screensChanged,
            Qt::UniqueConnection);
}

void WindowController::screensChanged()
{
    m_screenSettle.start();
}

// Only watches: the base class's answer is returned, so the window still gets its events.
bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    // Sent after the native window exists and before it is mapped, at every showing: the window
    // manager reads the states at the map and forgets them when the window is hidden.
    if (event->type() == QEvent::Show) {
        windowsystem::markSkipTaskbar(m_window);
        applyInputRegion();
        m_reshapeOnExpose = true;
    } else if (event->type() == QEvent::Expose && m_reshapeOnExpose && m_window->isExposed()) {
        // Once more when it is on screen: a window manager that manages the window anew after
        // it was hidden (openbox) drops the input shape set before the map.
        m_reshapeOnExpose = false;
        applyInputRegion();
    }
    return QObject::eventFilter(watched, event);
}

void WindowController::applyOptions()
{
    m_window->resize(m_options.size);
    m_window->setMinimumSize(m_options.minimumSize);
    Qt::WindowFlags flags = m_window->flags();
    if (m_options.alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    // The window type is one value spread over several bits, not a flag of its own: the old type
    // is cleared first, or the two would mix into another type.
    if (m_options.skipTaskbar)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
    if (m_options.titleBarHidden)
        flags |= Qt::FramelessWindowHint;
    m_window->setFlags(flags);
}

// The last view to set an outline owns it. The same view with the same outline changes nothing and
// does not reach the window system.
void WindowController::setPictureOutline(QObject *view, const QRegion &outline)
{
    if (m_outlineOwner == view && m_outline == outline)
        return;
    m_outlineOwner = view;
    m_outline = outline;
    // An empty outline keeps the last known area, so the on-screen checks still have a fish to
    // measure.
    if (!outline.isEmpty())
        m_fishArea = outline.boundingRect();
    applyInputRegion();
}

// Only the present owner can release: a view that goes after another has taken over leaves the
// newer outline alone.
void WindowController::releasePictureOutline(QObject *view)
{
    if (!m_outlineOwner || m_outlineOwner != view)
        return;
    m_outlineOwner = nullptr;
    applyInputRegion();
}

void WindowController::applyInputRegion()
{
    // Before the native window exists there is nothing to shape; the Show event in eventFilter()
    // applies the region then.
    if (m_window && m_window->handle())
        windowsystem::setInputRegion(m_window, inputRegion());
}

// In window coordinates. Until a picture has set an outline, the whole window counts as the fish.
QRect WindowController::fishArea() const
{
    if (!m_fishArea.isEmpty())
        return m_fishArea;
    return QRect(QPoint(0, 0), m_window ? m_window->size() : m_options.size);
}

// The whole fish must lie in the free area of a single screen; one lying across two screens counts
// as off. With a fish area 100 wide starting at x 20, on a free area 1920 wide from 0, a window at
// x 1800 just fits (pixels 1820 to 1919) and at 1801 does not.
bool WindowController::fishOnScreen(const QPoint &topLeft) const
{
    const QRect fish = fishArea().translated(topLeft);
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(fish))
            return true;
    return false;
}

void WindowController::keepOnScreen()
{
    if (!m_window)
        return;
    const bool onScreen = fishOnScreen(m_window->position());
    if (trace::enabled()) {
        QStringList screens;
        for (const QScreen *screen : QGuiApplication::screens()) {
            const QRect r = screen->availableGeometry();
            screens << QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
        }
        trace::line(QStringLiteral("screens %1 window %2,%3 fish %4").arg(screens.join(QLatin1Char(' ')))
                        .arg(m_window->x()).arg(m_window->y()).arg(onScreen ? "on" : "off"));
    }
    if (onScreen)
        return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary || !m_homeRule)
        return;
    // Through setPosition(), so this forced move is not stored as the user's place.
    setPosition(m_homeRule(primary->geometry()));
    emit movedOnScreen();
}

bool WindowController::remembersPlace() const
{
    return SettingsStore::instance()->getBool(settingkeys::rememberPlace).valueOr(false);
}

// Switching off leaves the stored place as it is; placeAtStart() ignores it while the setting is
// off.
void WindowController::setRemembersPlace(bool on)
{
    SettingsStore *store = SettingsStore::instance();
    store->setBool(settingkeys::rememberPlace, on);
    // Asked to remember: the place it is at now is the one to start at.
    if (on && m_window)
        store->setString(settingkeys::windowPlace,
                         QStringLiteral("%1,%2").arg(m_window->x()).arg(m_window->y()));
}

// The stored place is used only if it parses and the fish would be on a screen as the screens are
// now; otherwise `corner` stands.
QPoint WindowController::placeAtStart(const QPoint &corner) const
{
    if (!remembersPlace())
        return corner;
    const auto stored = SettingsStore::instance()->getString(settingkeys::windowPlace);
    const std::optional<QPoint> place = stored.has() ? parsePlace(*stored.value) : std::nullopt;
    return place && fishOnScreen(*place) ? *place : corner;
}

void WindowController::moved()
{
    // Only moves since a drag began are stored. endDrag() leaves m_userPlaced set, so a position
    // reported after the drag still counts; setPosition() clears it.
    if (!m_userPlaced || !m_window || !remembersPlace())
        return;
    SettingsStore::instance()->setString(settingkeys::windowPlace,
                                         QStringLiteral("%1,%2").arg(m_window->x()).arg(m_window->y()));
}

void WindowController::setBackgroundTransparent()
{
    if (m_window)
        m_window->setColor(Qt::transparent);
}

void WindowController::setPosition(const QPoint &position)
{
    if (!m_window)
        return;
    // Cleared before the move, since the move's own signals may reach moved() at once.
    m_userPlaced = false;
    m_window->setPosition(position);
}

void WindowController::show()
{
    if (!m_window)
        return;
    if (isMinimized())
        m_window->showNormal();
    else
        m_window->show();
}

void WindowController::focus()
{
    if (m_window)
        m_window->requestActivate();
}

void WindowController::setFrameless()
{
    if (m_window && !(m_window->flags() & Qt::FramelessWindowHint))
        m_window->setFlags(m_window->flags() | Qt::FramelessWindowHint);
}

bool WindowController::isMinimized() const
{
    // The states are a set of bits: a window both maximized and minimized is found too.
    return m_window && (m_window->windowStates() & Qt::WindowMinimized);
}

void WindowController::restore()
{
    if (m_window)
        m_window->showNormal();
}

void WindowController::bringToFront()
{
    if (!m_window)
        return;
    // A hidden window takes the full way through reveal(), with its screen check; a visible one
    // keeps its place.
    if (!m_window->isVisible()) {
        reveal();
        return;
    }
    if (isMinimized())
        restore();
    m_window->raise();
    focus();
}

void WindowController::hide()
{
    if (m_window)
        m_window->hide();
}

void WindowController::reveal()
{
    if (!m_window)
        return;
    // Before showing, so the window does not first appear off screen.
    keepOnScreen();
    show();
    m_window->raise();
    focus();
}

// `pressPos` is in global coordinates, like the window's position and QCursor::pos().
void WindowController::startDrag(const QPoint &pressPos)
{
    if (!m_window)
        return;
    m_userPlaced = true;
    // Where the platform cannot move the window itself, dragMove() follows the pointer instead.
    m_following = !m_window->startSystemMove();
    if (m_following) {
        // Pressed at (500, 400) with the window at (450, 380), the offset is (50, 20); the pointer
        // at (510, 405) then puts the window at (460, 385).
        m_grabOffset = pressPos - m_window->position();
        dragMove();
    }
}

void WindowController::dragMove()
{
    // Straight to the window: this class's setPosition() would clear m_userPlaced, and the dragged
    // place would not be stored.
    if (m_window && m_following)
        m_window->setPosition(QCursor::pos() - m_grabOffset);
}

void WindowController::endDrag()
{
    m_following = false;
}
