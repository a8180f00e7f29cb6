// Windows: the tool window style keeps the window off the taskbar, and a layered window's
// per-pixel alpha decides hit-testing: its fully transparent pixels let clicks through, so the
// picture carries a faint fill over its outline (core/silhouetteprovider.h) and nothing is set
// here.
#include "platform/desktop/windowsystem.h"

namespace windowsystem {
void markSkipTaskbar(QWindow *) {}
void setInputRegion(QWindow *, const QRegion &) {}
} // namespace windowsystem
