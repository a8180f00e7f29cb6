#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// Keeps the program to one running instance per user. The first instance holds a lock file and
// listens on a per-user local socket; a later instance sends its arguments there as one JSON
// array and ends. The first instance checks each message and hands valid ones to the callback.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { First, Later, Failed };
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the first instance, or delivers `arguments` to the running one.
    Role ensure(const QString &name, const QStringList &arguments,
                std::function<void(const QStringList &)> onMessage);

    // Folder for the socket and the lock: private to this user.
    static QString runtimeDir();
    static QString serverName(const QString &name);
    // A message is accepted only as a JSON array of texts.
    static std::optional<QStringList> parseMessage(const QByteArray &message);

private:
    bool deliver(const QString &server, const QStringList &arguments);
    void onNewConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::function<void(const QStringList &)> m_onMessage;
};
