#pragma once

#include <QString>

class QQuickWindow;

// Lines for the benchmark on stderr ("zanbo-trace <what> ..."), written only when the
// environment variable ZANBO_TRACE is set.
namespace trace {
bool enabled();
// Nanoseconds on the clock the benchmark reads before it starts the program: the system's
// monotonic clock, or on Windows the system time (the benchmark runs it under Wine).
long long monotonicNs();
void line(const QString &text);
// Writes "zanbo-trace first-frame <monotonicNs>" when the window's first frame is on screen,
// and from then on counts the frames the window shows.
void watchFirstFrame(QQuickWindow *window);
// Frames shown so far (counted only while tracing).
long long framesShown();
// Items alive in the window's scene, the overlay's floating texts among them.
int liveItems(QQuickWindow *window);
// Bytes the C allocator has handed out from its heaps and not yet got back (-1 where unknown):
// unlike the resident size, it leaves out freed memory the allocator keeps, and the large blocks
// it maps one by one (an open audio output's buffer comes and goes).
long long heapInUse();
} // namespace trace
