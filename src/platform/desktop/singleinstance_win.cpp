#include "platform/desktop/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace {
// The account's security identifier: the same for every session of this user, never another's.
QByteArray userIdentity()
{
    QByteArray id;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD length = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        std::vector<BYTE> buffer(length);
        LPWSTR text = nullptr;
        if (length && GetTokenInformation(token, TokenUser, buffer.data(), length, &length)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
            id = QString::fromWCharArray(text).toUtf8();
            LocalFree(text);
        }
        CloseHandle(token);
    }
    if (id.isEmpty())
        id = qgetenv("USERNAME") + '@' + qgetenv("USERDOMAIN");
    return id;
}
} // namespace

QString SingleInstance::serverName(const QString &name)
{
    // Named pipes share one namespace for all users of the machine: the name is made per user,
    // and the pipe admits only this user (QLocalServer::UserAccessOption).
    return name + QLatin1Char('-')
           + QString::fromLatin1(QCryptographicHash::hash(userIdentity(), QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::fallbackLockPath(const QString &name)
{
    // The pipe has no folder: the user's own temporary folder (under the per-user AppData).
    return QDir::tempPath() + QStringLiteral("/zanbo-") + serverName(name) + QStringLiteral(".lock");
}
