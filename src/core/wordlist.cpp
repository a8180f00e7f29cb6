/*
 * Packs a list of words into one compact JSON array string and unpacks it again, telling unusable
 * text (nullopt) from an empty list.
 */
#include "core/wordlist.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wordlist {
QString encode(const QStringList &words)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(words)).toJson(QJsonDocument::Compact));
}

std::optional<QStringList> decode(const QString &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QStringList words;
    words.reserve(array.size());
    for (const QJsonValue &v : array) {
        // One wrong member rejects the whole list: ["a",1] gives nullopt, not a shortened list.
        if (!v.isString())
            return std::nullopt;
        words.append(v.toString());
    }
    return words;
}
} // namespace wordlist
