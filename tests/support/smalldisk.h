#pragma once

#include <QString>
#include <QTemporaryDir>

// A small file system of its own, mounted on a temporary folder, for a disk that fills up or a
// folder that turns read-only: tmpfs, or an ext4 image with no blocks reserved for root (so that
// root, who runs the tests here, meets a full disk as a user does). Mounting needs root: a test
// skips with error() when it cannot be made.
class SmallDisk
{
public:
    enum class Kind { Tmpfs, Ext4 };

    SmallDisk(Kind kind, qint64 bytes);
    ~SmallDisk(); // unmounts
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // The mounted folder.
    QString path() const { return m_mountPoint; }

    // Takes every byte left with one file; release() gives them back.
    bool fill();
    void release();
    bool setReadOnly(bool readOnly);

private:
    bool run(const QString &program, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_error;
    bool m_mounted = false;
};
