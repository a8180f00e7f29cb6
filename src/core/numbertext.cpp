/*
 * Formats a double as plain decimal text, leaving infinities and NaN to QString::number().
 */
#include "core/numbertext.h"

#include <charconv>
#include <cmath>

QString doubleText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Fixed notation, shortest round-trip digits (never an exponent).
    char buffer[400];
    // Even 5e-324 takes only 326 characters here; to_chars() writes no terminator, so the length
    // comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}
