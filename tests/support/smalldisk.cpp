/*
 * Makes a small file system by running the system's mount tools and lets a test fill it, free it
 * again or turn it read-only. The constructor does all the setup and throws nothing: mounted()
 * tells whether it worked. Everything lives in one temporary folder, which holds the mount point
 * and, for ext4, the image file.
 */
#include "smalldisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

SmallDisk::SmallDisk(Kind kind, qint64 bytes) : m_dir(QDir::tempPath() + QStringLiteral("/zanbo-disk-XXXXXX"))
{
    // Stops before a mount point is set, so path() is empty here and the destructor has nothing to
    // unmount.
    if (::geteuid() != 0) {
        m_error = QStringLiteral("mounting a small disk needs root");
        return;
    }
    m_mountPoint = m_dir.path() + QStringLiteral("/mnt");
    QDir().mkpath(m_mountPoint);
    if (kind == Kind::Tmpfs) {
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"),
                                                  m_mountPoint});
    } else {
        const QString image = m_dir.path() + QStringLiteral("/disk.img");
        QFile file(image);
        m_mounted = file.open(QIODevice::WriteOnly) && file.resize(bytes);
        file.close();
        // Each step runs only if the one before it worked. -F lets mkfs.ext4 accept a plain file,
        // -m 0 reserves no blocks for root, and -o loop mounts the file as a block device.
        m_mounted = m_mounted
                    && run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                                         QStringLiteral("0"), image})
                    && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint});
    }
}

SmallDisk::~SmallDisk()
{
    // Must come before m_dir is destroyed, which happens after this body and deletes the folder
    // tree. -l detaches the mount even while a file on it is still open.
    if (m_mounted)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
}

bool SmallDisk::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Covers a program that can't be started, runs over 30 seconds, crashes or returns non-zero.
    // The message keeps its error output for error().
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')),
                                                       QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool SmallDisk::fill()
{
    const QByteArray filler = QFile::encodeName(m_mountPoint + QStringLiteral("/filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large pieces first, then single bytes for what is left of the last block.
    const QByteArray piece(4096, 'x');
    // A short or failed write ends each round. With 100 bytes left, the 4096-byte write returns
    // 100 and stops the first round; single bytes then go on until not even one fits.
    for (const qsizetype size : {qsizetype(4096), qsizetype(1)})
        while (::write(fd, piece.constData(), size_t(size)) == size) {
        }
    ::fsync(fd);
    ::close(fd);
    return true;
}

void SmallDisk::release()
{
    QFile::remove(m_mountPoint + QStringLiteral("/filler"));
}

bool SmallDisk::setReadOnly(bool readOnly)
{
    // A remount changes the mode in place, so the files on the disk stay as they are.
    return run(QStringLiteral("mount"), {QStringLiteral("-o"),
                                         readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"),
                                         m_mountPoint});
}
