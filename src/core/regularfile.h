#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading a file that someone may have replaced with anything: only a regular file is read
// (never a named pipe, which would block, nor a device, which may never end), and never more
// than a stated number of bytes.
namespace regularfile {
enum class Outcome {
    Missing,    // nothing at the path (or a link to nothing)
    NotRegular, // a folder, a pipe, a device, a socket, a loop of links
    Unreadable, // a regular file that could not be opened or read
    TooLarge,   // a regular file longer than the bound: `data` holds its first `maxBytes` bytes
    Read,       // `data` holds the whole file
};

struct Result {
    Outcome outcome = Outcome::Missing;
    QByteArray data;
    QString error; // what the system said, for the console
};

// Opens `file` on `path` for reading if it is a regular file, without ever waiting on what is
// not one. Returns Read when it is open. Each system's way is platform/store/regularfile_*.cpp.
Outcome open(QFile &file, const QString &path, QString *error);

Result read(const QString &path, qint64 maxBytes);
} // namespace regularfile
