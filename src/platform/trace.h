#pragma once

#include <QString>

class QQuickWindow;

// Lines for the benchmark on stderr ("zanbo-trace <what> ..."), written only when the
// environment variable ZANBO_TRACE is set.
namespace trace {
bool enabled();
// Nanoseconds on the system's monotonic clock, the clock the benchmark reads before it starts
// the program.
long long monotonicNs();
void line(const QString &text);
// Writes "zanbo-trace first-frame <monotonicNs>" when the window's first frame is on screen.
void watchFirstFrame(QQuickWindow *window);
// Items alive in the window's scene, the overlay's floating texts among them.
int liveItems(QQuickWindow *window);
} // namespace trace
