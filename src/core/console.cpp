#include "core/console.h"

Q_LOGGING_CATEGORY(lcZanbo, "zanbo")

namespace console {
void log(const QString &line)
{
    qCDebug(lcZanbo).noquote() << line;
}

void warn(const QString &line)
{
    qCWarning(lcZanbo).noquote() << line;
}
} // namespace console
