#include "core/regularfile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace regularfile {
namespace {
QString systemError(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}
} // namespace

Outcome open(QFile &file, const QString &path, QString *error)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        *error = systemError(e);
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

bool replace(const QString &path, const QByteArray &data, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    // A name of its own (mode 0600), so two writers never share a half-written file.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    const auto failed = [&](int e) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.constData());
        *error = systemError(e);
        return false;
    };
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        next += n;
        left -= n;
    }
    // A file system that cannot sync says so with EINVAL; anything else is a failed write.
    if (::fsync(fd) != 0 && errno != EINVAL)
        return failed(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR)
        return failed(errno);
    if (::rename(temp.constData(), target.constData()) != 0)
        return failed(errno);
    return true;
}

bool makePrivateFolder(const QString &dir, QString *error)
{
    const QString absolute = QFileInfo(dir).absoluteFilePath();
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !QDir().mkpath(parent)) {
        *error = QStringLiteral("cannot make the folder %1").arg(parent);
        return false;
    }
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError(errno);
        return false;
    }
    // Made by an earlier version with the default mode: closed now. A link the user put there
    // is theirs to keep as it is.
    struct stat st = {};
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(name.constData(), st.st_mode & 0700);
    return true;
}

void makePrivate(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(name.constData(), st.st_mode & 0700);
}
} // namespace regularfile
