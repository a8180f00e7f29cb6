// The single-instance guard on the system's local socket or pipe and a file lock (_unix, _win beside).
#include "platform/desktop/singleinstance.h"

#include "core/console.h"
#include "core/regularfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QFile>

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    if (!m_address.isEmpty())
        QFile::remove(m_address);
}

QString SingleInstance::lockPath(const QString &name, const QString &home)
{
    return home + QStringLiteral("/zanbo-") + name + QStringLiteral(".lock");
}

QString SingleInstance::addressPath(const QString &name, const QString &home)
{
    return home + QStringLiteral("/zanbo-") + name + QStringLiteral(".address");
}

std::optional<QStringList> SingleInstance::parseMessage(const QByteArray &message)
{
    // Checked here too, because bytes read at disconnection have not passed the limit in the
    // readyRead handler.
    if (message.size() > kMaxMessageBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &v : doc.array()) {
        // One wrong element rejects the whole message: `["a",1]` gives nothing, while `[]` is a
        // valid empty list.
        if (!v.isString())
            return std::nullopt;
        list.append(v.toString());
    }
    return list;
}

SingleInstance::Role SingleInstance::ensure(const QString &name, const QString &home, const QStringList &arguments,
                                            std::function<void(const QStringList &)> onMessage)
{
    m_onMessage = std::move(onMessage);
    const QString server = serverName(name);
    QString folderError;
    if (server.isEmpty() || home.isEmpty())
        return Role::Failed; // the program runs without the guard rather than not at all
    if (!regularfile::makePrivateFolder(home, &folderError))
        console::warn(QStringLiteral("single instance: %1").arg(folderError));
    m_lock = std::make_unique<QLockFile>(lockPath(name, home));
    // Only a dead owner makes the lock stale, never its age.
    m_lock->setStaleLockTime(0);
    const QString address = addressPath(name, home);
    bool besideTheSocket = false; // the lock is the one beside the socket (none in the settings folder)

    const QDeadlineTimer deadline(3000);
    while (true) {
        if (m_lock->tryLock(0)) {
            regularfile::makePrivate(m_lock->fileName());
            // A running copy whose lock went with its folder (deleted while it ran) still
            // answers at its socket: it is the first instance, not this one.
            if (deliverToRunning(server, address, arguments)) {
                m_lock->unlock();
                return Role::Later;
            }
            return listen(server, address, besideTheSocket) ? Role::First : Role::Failed;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // The lock file cannot be made at all (a read-only folder, a full disk): that is
            // no other copy. The lock beside the socket stands in for it.
            const QString why = m_lock->error() == QLockFile::PermissionError
                                    ? QStringLiteral("the folder cannot be written")
                                    : QStringLiteral("it cannot be written, the disk may be full");
            if (!besideTheSocket) {
                console::warn(QStringLiteral("single instance: cannot make the lock %1 (%2); the lock beside the "
                                             "socket keeps a second copy out")
                                  .arg(m_lock->fileName(), why));
                besideTheSocket = true;
                m_lock = std::make_unique<QLockFile>(fallbackLockPath(name));
                m_lock->setStaleLockTime(0);
                continue;
            }
            console::warn(QStringLiteral("single instance: cannot make the lock %1 either (%2); the socket alone "
                                         "keeps a second copy out")
                              .arg(m_lock->fileName(), why));
            m_lock.reset();
            if (deliverToRunning(server, address, arguments))
                return Role::Later;
            return listen(server, address, true) ? Role::First : Role::Failed;
        }
        // Another instance holds the lock: it is running or just starting to listen.
        if (deliverToRunning(server, address, arguments))
            return Role::Later;
        if (removeUnheldLock())
            continue;
        if (deadline.hasExpired()) {
            if (!besideTheSocket && !folderWritable(home)) {
                // A lock left by a copy that is gone stays for good in a folder that cannot be
                // written, and nothing has answered for its holder: the lock beside the socket
                // stands in for it.
                console::warn(QStringLiteral("single instance: the lock %1 cannot be removed (the folder cannot be "
                                             "written) and no copy answers; the lock beside the socket keeps a "
                                             "second copy out")
                                  .arg(m_lock->fileName()));
                besideTheSocket = true;
                m_lock = std::make_unique<QLockFile>(fallbackLockPath(name));
                m_lock->setStaleLockTime(0);
                continue;
            }
            console::warn(QStringLiteral("single instance: another instance holds the lock %1 but does not answer")
                              .arg(m_lock->fileName()));
            return Role::Later;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::folderWritable(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/zanbo-probe-XXXXXX"));
    return probe.open();
}

bool SingleInstance::deliverToRunning(const QString &server, const QString &address, const QStringList &arguments)
{
    // At the address the running copy wrote (its runtime folder may not be ours) or, before it
    // wrote one, at ours.
    const regularfile::Result written = regularfile::read(address, 4096);
    const QString theirs = written.outcome == regularfile::Outcome::Read
                               ? QString::fromUtf8(written.data).trimmed() : QString();
    return (!theirs.isEmpty() && deliver(theirs, arguments)) || (theirs != server && deliver(server, arguments));
}

bool SingleInstance::listen(const QString &server, const QString &address, bool withoutFolderLock)
{
    // Nothing answered there: a socket left by a crashed instance would make listen() fail.
    QLocalServer::removeServer(server);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(server)) {
        console::warn(QStringLiteral("single instance: cannot listen on %1: %2").arg(server, m_server.errorString()));
        return false;
    }
    QString error;
    if (regularfile::replace(address, m_server.fullServerName().toUtf8(), &error))
        m_address = address;
    else if (!withoutFolderLock)
        console::warn(QStringLiteral("single instance: cannot write %1 (%2)").arg(address, error));
    return true;
}

bool SingleInstance::removeUnheldLock()
{
    // The lock's process id may name a live process that is another program, or a copy of
    // this one for other settings: only whether a process holds the file decides. A holder's
    // system lock (Windows: its open handle) makes the removal fail. Two starts that both find
    // a stale lock take turns, as Qt's own stale-lock removal does.
    QLockFile turn(m_lock->fileName() + QStringLiteral(".rmlock"));
    return turn.tryLock(0) && m_lock->removeStaleLockFile();
}

bool SingleInstance::deliver(const QString &server, const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
    socket.waitForBytesWritten(1000);
    // Closing the connection marks the end of the message, as no length is sent.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return true;
}

void SingleInstance::onNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                // Cleared first, since abort() can run the disconnected handler at once; that
                // handler then finds an empty text and logs it as malformed.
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
