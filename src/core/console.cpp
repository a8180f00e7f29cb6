#include "core/console.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcZanbo, "zanbo")

namespace console {
namespace {
bool breaksLines(char16_t c)
{
    // Control characters (a terminal acts on them, a log reader may start a new line), and
    // Unicode's own line and paragraph separators.
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

// One console line stays one line, whatever a path or an address in it holds.
QString oneLine(const QString &line)
{
    if (std::none_of(line.cbegin(), line.cend(), [](QChar c) { return breaksLines(c.unicode()); }))
        return line;
    QString out;
    out.reserve(line.size() + 8);
    for (const QChar c : line) {
        switch (c.unicode()) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (breaksLines(c.unicode()))
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}
} // namespace

void log(const QString &line)
{
    qCDebug(lcZanbo).noquote() << oneLine(line);
}

void warn(const QString &line)
{
    qCWarning(lcZanbo).noquote() << oneLine(line);
}
} // namespace console
