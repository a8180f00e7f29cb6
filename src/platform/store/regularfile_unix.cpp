#include "core/regularfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace regularfile {
Outcome open(QFile &file, const QString &path, QString *error)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        *error = QString::fromLocal8Bit(std::strerror(e));
        if (e == ENOENT || e == ENOTDIR)
            return Outcome::Missing;
        return e == ELOOP ? Outcome::NotRegular : Outcome::Unreadable;
    }
    // What was opened is what is judged, not what the name meant a moment before.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return Outcome::NotRegular;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return Outcome::Unreadable;
    }
    return Outcome::Read;
}
} // namespace regularfile
