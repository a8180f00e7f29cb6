#include "singleinstance.h"

#include "console.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() = default;

#ifdef Q_OS_UNIX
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
#endif

QString SingleInstance::runtimeDir()
{
#ifdef Q_OS_UNIX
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
#else
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);
    return dir;
#endif
}

QString SingleInstance::serverName(const QString &name)
{
#ifdef Q_OS_WIN
    // Named pipes share one namespace: make the name per user.
    const QByteArray user = qgetenv("USERNAME") + '@' + qgetenv("USERDOMAIN");
    return name + QLatin1Char('-')
           + QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16));
#else
    // A full path puts the socket in the user's private runtime folder.
    return runtimeDir() + QStringLiteral("/zanbo-") + name + QStringLiteral(".sock");
#endif
}

std::optional<QStringList> SingleInstance::parseMessage(const QByteArray &message)
{
    if (message.size() > kMaxMessageBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        list.append(v.toString());
    }
    return list;
}

SingleInstance::Role SingleInstance::ensure(const QString &name, const QStringList &arguments,
                                            std::function<void(const QStringList &)> onMessage)
{
    m_onMessage = std::move(onMessage);
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        return Role::Failed; // the program runs without the guard rather than not at all
    const QString server = serverName(name);
    m_lock = std::make_unique<QLockFile>(dir + QStringLiteral("/zanbo-") + name + QStringLiteral(".lock"));
    // Only a dead owner makes the lock stale, never its age.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(3000);
    while (true) {
        if (m_lock->tryLock(0)) {
            // A socket left by a crashed instance would make listen() fail.
            QLocalServer::removeServer(server);
            m_server.setSocketOptions(QLocalServer::UserAccessOption);
            if (!m_server.listen(server)) {
                console::warn(QStringLiteral("single instance: cannot listen on %1: %2")
                                  .arg(server, m_server.errorString()));
                return Role::Failed;
            }
            return Role::First;
        }
        // Another instance holds the lock: it is running or just starting to listen.
        if (deliver(server, arguments))
            return Role::Later;
        if (deadline.hasExpired()) {
            console::warn(QStringLiteral("single instance: another instance holds the lock but does not answer"));
            return Role::Later;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::deliver(const QString &server, const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                buffer->clear();
                socket->abort(); // oversized: dropped
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (const auto list = parseMessage(*buffer)) {
                if (m_onMessage)
                    m_onMessage(*list);
            } else {
                console::warn(QStringLiteral("single instance: dropped a malformed message"));
            }
        });
        // A peer that never finishes its message is cut off.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}
