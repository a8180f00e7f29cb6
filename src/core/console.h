#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcZanbo)

// The program's debug console: the few fixed lines the program writes, plus failures.
// Everything goes through one logging category ("zanbo"); there is no log file. Each call is one
// line: line breaks and other control characters in it (a path may hold them) are escaped.
namespace console {
void log(const QString &line);
void warn(const QString &line);
} // namespace console
