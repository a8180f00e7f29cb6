#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

// Counts the bytes the script engine's collector frees, from the statistics lines it writes
// (category "qt.qml.gc.allocatorStats"), which are swallowed. The statistics must be on before
// the engine is made: call start() first. What a strike leaves for the collector shows here even
// where the collector runs seldom and memory has not yet shown it.
namespace scriptgarbage {
namespace detail {
inline QtMessageHandler previous = nullptr;
inline qint64 freed = 0;

inline void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "qt.qml.gc.allocatorStats") == 0) {
        if (message.startsWith(QLatin1String("Freed up bytes")))
            freed += message.section(QLatin1Char(':'), 1).trimmed().toLongLong();
        return;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace detail

inline void start()
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.gc.allocatorStats.debug=true"));
    detail::freed = 0;
    detail::previous = qInstallMessageHandler(detail::handler);
}

inline void stop()
{
    qInstallMessageHandler(detail::previous);
    QLoggingCategory::setFilterRules(QString());
}

// Freed since start() or the last reset().
inline qint64 freed() { return detail::freed; }
inline void reset() { detail::freed = 0; }
} // namespace scriptgarbage
