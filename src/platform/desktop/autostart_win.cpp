#include "platform/desktop/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

// On Windows: a value under the per-user Run key, the way the shell starts programs at login.
namespace autostart {

namespace {
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kValueName = QStringLiteral("Zanbo");

QString command()
{
    return QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QLatin1Char('"');
}
} // namespace

bool isEnabled()
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    return run.contains(kValueName);
}

bool setEnabled(bool on)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (on)
        run.setValue(kValueName, command());
    else
        run.remove(kValueName);
    run.sync();
    return run.status() == QSettings::NoError && run.contains(kValueName) == on;
}

} // namespace autostart
