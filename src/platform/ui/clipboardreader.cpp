// The clipboard read off the window thread; each system's reader is clipboardreader_xcb, _win, _none.
#include "platform/ui/clipboardreader.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace clipboard {
namespace {
Read bounded(Read read, qsizetype maxChars)
{
    if (read.outcome == Outcome::Text && read.text.size() > maxChars)
        return {Outcome::TooLarge, {}};
    if (read.outcome == Outcome::Text && read.text.isEmpty())
        return {Outcome::NoText, {}};
    return read;
}
} // namespace

void keepToolkitFromReading()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->blockSignals(true);
}

void readText(QObject *context, qsizetype maxChars, std::function<void(const Read &)> done)
{
    const auto system = detail::systemReader();
    if (!system) {
        Read read{Outcome::Text, QGuiApplication::clipboard()->text()};
        QTimer::singleShot(0, context, [done = std::move(done), read = bounded(read, maxChars)] { done(read); });
        return;
    }
    // Whichever comes first, the answer or the time-out, is the one handed on; both arrive
    // on this thread.
    auto answered = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    auto finish = [answered, guard, done = std::move(done)](const Read &read) {
        if (*answered || !guard)
            return;
        *answered = true;
        done(read);
    };
    QTimer::singleShot(kAnswerMs + 100, context, [finish] { finish({Outcome::NoAnswer, {}}); });
    // The global pool is waited for when the application object goes, so no answer is
    // delivered to a process that is ending.
    QThreadPool::globalInstance()->start([system, maxChars, finish] {
        const Read read = bounded(system(maxChars * 3, kAnswerMs), maxChars);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [finish, read] { finish(read); }, Qt::QueuedConnection);
    });
}
} // namespace clipboard
