#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The word list's stored form under "list": a compact JSON array of strings. The editor page
// writes it, the floating text reads it.
namespace wordlist {
QString encode(const QStringList &words);
// The strings of a JSON array of strings; nothing when `json` is anything else.
std::optional<QStringList> decode(const QString &json);
} // namespace wordlist
