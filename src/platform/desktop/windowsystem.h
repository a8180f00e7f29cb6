// What the window system is told beyond Qt's flags, declared once for windowsystem_xcb, _win, _none.
#pragma once

#include <QRegion>

class QWindow;

// That the window has no taskbar or pager entry, and which part of it takes the pointer. Each
// system's file beside this one does what that system needs.
namespace windowsystem {
// Before the window is mapped (its show event): the states that keep it off the taskbar and the
// pager, which a window manager reads when it maps the window and drops when it is withdrawn.
void markSkipTaskbar(QWindow *window);
// The part of the window that takes the pointer, in the window's logical pixels; an empty
// region: the whole window. The rest lets clicks through to what lies beneath.
void setInputRegion(QWindow *window, const QRegion &region);
} // namespace windowsystem
