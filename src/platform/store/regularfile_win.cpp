#include "core/regularfile.h"

#include <QFileInfo>

namespace regularfile {
Outcome open(QFile &file, const QString &path, QString *error)
{
    // Windows keeps pipes and devices out of the file system's folders: what is neither a
    // missing name nor a folder is a file (a link is judged by what it points to).
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("no such file");
        return Outcome::Missing;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("not a regular file");
        return Outcome::NotRegular;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return Outcome::Unreadable;
    }
    return Outcome::Read;
}
} // namespace regularfile
