#include "core/console.h"
#include "platform/desktop/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A folder that is this user's alone: made with mode 0700 when missing, otherwise accepted only
// if it is a real folder (not a link) owned by this user that no one else may enter. Anyone
// may make folders under /tmp, so a name there proves nothing by itself.
bool privateFolder(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
} // namespace

QString SingleInstance::runtimeDir()
{
    // The session's runtime folder (Qt checks its owner and mode too); without one, a folder
    // named after the user in the temporary folder; if someone else has taken that name, a
    // folder in the user's own cache folder, which no one else can make.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (privateFolder(runtime))
        return runtime;
    const QString temp = QDir::tempPath() + QStringLiteral("/zanbo-%1").arg(::geteuid());
    if (privateFolder(temp))
        return temp;
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    QDir().mkpath(cache);
    const QString own = cache + QStringLiteral("/zanbo-%1").arg(::geteuid());
    if (privateFolder(own))
        return own;
    console::warn(QStringLiteral("single instance: no private folder for the guard (tried %1, %2, %3)")
                      .arg(runtime, temp, own));
    return {};
}

QString SingleInstance::serverName(const QString &name)
{
    // A full path puts the socket in the user's private runtime folder.
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/zanbo-") + name + QStringLiteral(".sock");
}

QString SingleInstance::fallbackLockPath(const QString &name)
{
    // Beside the socket, in the user's private runtime folder, which a read-only or full
    // settings folder does not touch.
    const QString server = serverName(name);
    return server.isEmpty() ? QString() : server + QStringLiteral(".lock");
}
