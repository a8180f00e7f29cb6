// The single-instance guard on the system's local socket or pipe and a file lock (_unix, _win beside).
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Keeps the program to one running instance per settings folder. The first instance holds a
// lock file in that folder and listens on a per-user local socket (Windows: named pipe), whose
// address it writes beside the lock; a later instance sends its arguments there as one JSON
// array and ends. Two copies that find different runtime folders still meet at the lock and at
// the address written there. Where the lock cannot be made (a read-only folder, a full disk),
// or a stale one cannot be removed, a lock beside the socket stands in for it; a copy that gets
// the lock still looks first for one that answers at the socket (a running copy's lock may have
// gone with its deleted folder). The first instance checks each message and hands valid ones
// to the callback.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { First, Later, Failed };
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the first instance for the settings folder `home`, or delivers `arguments` to the
    // running one.
    Role ensure(const QString &name, const QString &home, const QStringList &arguments,
                std::function<void(const QStringList &)> onMessage);

    static QString lockPath(const QString &name, const QString &home);
    // The lock taken where the settings folder's cannot be made: in the socket's private folder
    // (Windows: the user's temporary folder).
    static QString fallbackLockPath(const QString &name);
    static QString addressPath(const QString &name, const QString &home);
#ifndef Q_OS_WIN
    // Folder for the socket: private to this user.
    static QString runtimeDir();
#endif
    // Where this process would listen.
    static QString serverName(const QString &name);
    // A message is accepted only as a JSON array of texts.
    static std::optional<QStringList> parseMessage(const QByteArray &message);

private:
    bool deliver(const QString &server, const QStringList &arguments);
    // Hands the arguments to a running instance, if one answers.
    bool deliverToRunning(const QString &server, const QString &address, const QStringList &arguments);
    bool listen(const QString &server, const QString &address, bool withoutFolderLock);
    // Whether a file can be made in `folder` (a lock there can be removed).
    static bool folderWritable(const QString &folder);
    // Removes the lock if no live process holds it (its owner is gone, whatever process now
    // has that owner's process id); false while an instance holds it.
    bool removeUnheldLock();
    void onNewConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QString m_address; // the address file this instance wrote, removed when it ends
    std::function<void(const QStringList &)> m_onMessage;
};
