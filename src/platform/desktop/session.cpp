// The window system plugin, chosen from the desktop session's environment (Wayland, XWayland, X11).
#include "platform/desktop/session.h"

#include <QtGlobal>

#include <cstdio>

namespace session {

Choice choose(const QByteArray &qpaPlatform, const QByteArray &sessionType,
              const QByteArray &waylandDisplay, const QByteArray &display)
{
#ifdef Q_OS_UNIX
    if (!qpaPlatform.isEmpty())
        return Choice::Unchanged;
    // Either sign is enough: a session type of tty with WAYLAND_DISPLAY set to wayland-0 still
    // counts as Wayland.
    if (sessionType.toLower() != "wayland" && waylandDisplay.isEmpty())
        return Choice::Unchanged;
    return display.isEmpty() ? Choice::NativeWayland : Choice::XWayland;
#else
    Q_UNUSED(qpaPlatform); Q_UNUSED(sessionType); Q_UNUSED(waylandDisplay); Q_UNUSED(display);
    return Choice::Unchanged;
#endif
}

Choice choosePlatform()
{
    // An unset variable reads as empty, so an empty QT_QPA_PLATFORM counts as no choice.
    const Choice choice = choose(qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"),
                                 qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
    // Qt reads the variable when it creates the application object, so it has to be set by then. A
    // second call finds xcb there and returns Unchanged.
    if (choice == Choice::XWayland)
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (choice == Choice::NativeWayland)
        std::fputs("zanbo: no XWayland; on Wayland the compositor decides where the window goes "
                   "and whether it stays on top\n", stderr);
    return choice;
}

} // namespace session
