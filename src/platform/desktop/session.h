// The window system plugin, chosen from the desktop session's environment (Wayland, XWayland, X11).
#pragma once

#include <QByteArray>

// Which window system plugin to run on. Call before the application object exists.
namespace session {

enum class Choice {
    Unchanged,      // not a Wayland session, or the user chose a platform (QT_QPA_PLATFORM)
    XWayland,       // Wayland session with XWayland: run on xcb
    NativeWayland,  // Wayland session without XWayland: the compositor places the window
};

// Decides from the environment given (the process's own when called without arguments).
Choice choose(const QByteArray &qpaPlatform, const QByteArray &sessionType,
              const QByteArray &waylandDisplay, const QByteArray &display);

// Wayland clients can neither place their window nor keep it above others, so on a Wayland
// session the program runs on XWayland when the user has not chosen a platform. Sets
// QT_QPA_PLATFORM accordingly, or writes one console line when the window's place is left to
// the compositor.
Choice choosePlatform();

} // namespace session
