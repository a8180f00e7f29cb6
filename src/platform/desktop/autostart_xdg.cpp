/*
 * Turns login start on and off by writing or deleting one desktop entry file in the user's
 * autostart folder. setEnabled() and isEnabled() both take the file's place from entryPath(), so
 * they agree on it; entryText() fills in the running binary, escaped differently for each key.
 */
#include "core/console.h"
#include "platform/desktop/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QString kAppId = QStringLiteral("io.github.zanbo.Zanbo");
} // namespace

namespace autostart {

QString entryPath()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME, ~/.config when unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/") + kAppId + QStringLiteral(".desktop");
}

QString quoteExecArgument(const QString &binary)
{
    // The percent sign is not in this list: it needs doubling but no quotes, so /opt/50%/z becomes
    // /opt/50%%/z, unquoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : binary)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString arg;
    if (needsQuotes) {
        arg += QLatin1Char('"');
        for (QChar c : binary) {
            // Inside double quotes these four take a backslash.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += c;
        }
        arg += QLatin1Char('"');
    } else {
        arg = binary;
    }
    // The Exec value is also a string value, whose own escapes are read first.
    QString value;
    // Backslashes added above are doubled as well: a $ in the path becomes \$ inside the quotes
    // and \\$ here, and a single backslash ends up as four.
    for (QChar c : arg) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

QString entryText(const QString &binary)
{
    // TryExec is a plain path, not a command line, so it gets the string escapes but no quotes or
    // doubled percent signs. Backslashes go first, or those added for newline and tab would be
    // doubled.
    QString tryExec = binary;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Zanbo\n"
                          "Name[zh_CN]=赞波电子木鱼\n"
                          "Comment=Start the wooden fish at login\n"
                          "Comment[zh_CN]=登录时启动电子木鱼\n"
                          // The session skips the entry once the program is gone (uninstalled).
                          "TryExec=%1\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(tryExec, quoteExecArgument(binary), kAppId);
}

bool isEnabled()
{
    // Only the file's presence counts; its text is not read.
    return QFileInfo::exists(entryPath());
}

bool setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        console::warn(QStringLiteral("autostart: cannot remove %1").arg(path));
        return false;
    }
    // A failure here is left to show up in open() below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file that replaces the entry only in commit(), so a failed
    // write keeps the old one.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)
        && file.write(entryText(QCoreApplication::applicationFilePath()).toUtf8()) >= 0 && file.commit())
        return true;
    console::warn(QStringLiteral("autostart: cannot write %1: %2").arg(path, file.errorString()));
    return false;
}

} // namespace autostart
