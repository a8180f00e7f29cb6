// Start at login, declared once for the per-system entries beside it (autostart_xdg.cpp, _win.cpp).
#pragma once

#include <QString>

// Starting the program when the user logs in. On Linux and other freedesktop systems an XDG
// autostart entry in the user's config folder ($XDG_CONFIG_HOME/autostart); on Windows the
// per-user Run key. Both point at the binary that is running.
namespace autostart {

bool isEnabled();
// Writes or removes the entry. Returns false (and leaves what was there) when that fails.
bool setEnabled(bool on);

#ifndef Q_OS_WIN
// $XDG_CONFIG_HOME/autostart/<application id>.desktop
QString entryPath();
// The entry's text for a program at `binary`.
QString entryText(const QString &binary);
// `binary` as one argument of a desktop entry's Exec key: quoted when it holds a space or a
// reserved character, with the characters the quoting rules name escaped, then escaped again as
// a desktop-entry string value; a percent sign doubled.
QString quoteExecArgument(const QString &binary);
#endif

} // namespace autostart
