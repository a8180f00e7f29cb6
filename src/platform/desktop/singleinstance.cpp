#include "singleinstance.h"

#include "console.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QFile>

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() = default;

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
        // A lock naming this very process was left by a killed earlier run whose process id
        // the system has handed out again (Wine does so at every start of its server).
        qint64 owner = 0;
        QString host, app;
        if (m_lock->getLockInfo(&owner, &host, &app) && owner == QCoreApplication::applicationPid()
            && m_lock->removeStaleLockFile())
            continue;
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
