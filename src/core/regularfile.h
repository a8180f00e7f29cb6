#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading a file that someone may have replaced with anything: only a regular file is read
// (never a named pipe, which would block, nor a device, which may never end), and never more
// than a stated number of bytes. Writing one so that it is whole or not there: the old file
// stays until the new one is on disk in full.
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

// Puts `data` at `path` in one step: written to a new file beside it, every write and the sync
// checked, and only then renamed over the name (a link found there is replaced, not followed).
// On any failure (a full disk, a read-only folder, no descriptor left) the new file is removed,
// `path` stays as it was and `error` says why. The file is readable by this user alone.
bool replace(const QString &path, const QByteArray &data, QString *error);

// Makes the folder `dir` (and what is missing above it) and keeps it to this user alone: a
// folder of ours that others could read is closed to them. On Windows the per-user folders'
// own rights already keep it private.
bool makePrivateFolder(const QString &dir, QString *error);

// Keeps an existing file of ours to this user alone (a lock made by the toolkit).
void makePrivate(const QString &path);
} // namespace regularfile
