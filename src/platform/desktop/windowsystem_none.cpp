// Without X11 (a native Wayland session: the compositor decides) nothing is set.
#include "platform/desktop/windowsystem.h"

namespace windowsystem {
void markSkipTaskbar(QWindow *) {}
void setInputRegion(QWindow *, const QRegion &) {}
} // namespace windowsystem
