#include "core/regularfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

namespace regularfile {
namespace {
QString systemError(DWORD code)
{
    return qt_error_string(int(code));
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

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

bool replace(const QString &path, const QByteArray &data, QString *error)
{
    const std::wstring target = native(path);
    // A name of its own, so two writers never share a half-written file.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = native(path + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *error = systemError(GetLastError());
        return false;
    }
    const auto failed = [&](DWORD code) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        DeleteFileW(temp.c_str());
        *error = systemError(code);
        return false;
    };
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(left, 1 << 20));
        if (!WriteFile(handle, next, chunk, &written, nullptr))
            return failed(GetLastError());
        if (written == 0)
            return failed(ERROR_WRITE_FAULT);
        next += written;
        left -= written;
    }
    if (!FlushFileBuffers(handle))
        return failed(GetLastError());
    const BOOL closed = CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    if (!closed)
        return failed(GetLastError());
    // Replaces what has the name, a link included, rather than what a link points to.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(GetLastError());
    return true;
}

bool makePrivateFolder(const QString &dir, QString *error)
{
    // The per-user AppData folders already admit only their user (and the system).
    if (QDir().mkpath(dir))
        return true;
    *error = QStringLiteral("cannot make the folder %1").arg(dir);
    return false;
}

void makePrivate(const QString &)
{
    // As for folders: the per-user folder's rights are inherited by every file in it.
}
} // namespace regularfile
