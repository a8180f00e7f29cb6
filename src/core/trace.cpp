#include "core/trace.h"

#include <QQuickItem>
#include <QQuickWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace trace {
bool enabled()
{
    static const bool on = !qEnvironmentVariableIsEmpty("ZANBO_TRACE");
    return on;
}

long long monotonicNs()
{
#ifdef Q_OS_WIN
    // The system time, nanoseconds since 1970: a benchmark on the Linux side of Wine reads the
    // same clock (CLOCK_REALTIME), while Windows' own steady clock starts elsewhere.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

void line(const QString &text)
{
    if (!enabled())
        return;
    std::fprintf(stderr, "zanbo-trace %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

namespace {
std::atomic<long long> g_frames = 0;
} // namespace

long long framesShown()
{
    return g_frames;
}

void watchFirstFrame(QQuickWindow *window)
{
    if (!enabled() || !window)
        return;
    // frameSwapped comes from the render thread when there is one: note the time there.
    auto done = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [done] {
            ++g_frames;
            if (done->exchange(true))
                return;
            line(QStringLiteral("first-frame %1").arg(monotonicNs()));
        },
        Qt::DirectConnection);
}

namespace {
int countItems(const QQuickItem *item)
{
    int n = 1;
    for (const QQuickItem *child : item->childItems())
        n += countItems(child);
    return n;
}
} // namespace

int liveItems(QQuickWindow *window)
{
    return window && window->contentItem() ? countItems(window->contentItem()) : 0;
}

long long heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks);
#else
    return -1;
#endif
}
} // namespace trace
