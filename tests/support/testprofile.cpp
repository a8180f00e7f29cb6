/*
 * Gives a test process its own home and XDG folders and controls the life of the program's root
 * object inside them. The environment is set once, before the application object exists; after
 * that, each restart drops the old root and builds a new one. Settings are written and read as the
 * real JSON file, with the store's key prefix added on the way in and taken off on the way out.
 */
#include "testprofile.h"

#include "app.h"
#include "core/settingsstore.h"
#include "muyu.h"
#include "pageview/viewdraw.h"
#include "toast.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <utility>

// A plugin in a static library is dropped by the linker unless something refers to it; this is
// that reference.
Q_IMPORT_QML_PLUGIN(ZanboPlugin)

namespace {
QTemporaryDir *g_root = nullptr;
std::unique_ptr<AppRoot> g_app;
} // namespace

void TestProfile::setUpEnvironment()
{
    // A second call keeps the first folder, as paths into it may already be in use.
    if (g_root)
        return;
    g_root = new QTemporaryDir;
    // Removed at exit, after what the test made later (registered after this) has gone.
    std::atexit([] { delete std::exchange(g_root, nullptr); });
    const QString r = g_root->path();
    for (const char *sub : {"home", "runtime", "cache", "config", "data"})
        QDir().mkpath(r + QLatin1Char('/') + QLatin1String(sub));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(r + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (r + QStringLiteral("/home")).toUtf8());
    // Keep a PulseAudio server that null-audio started reachable.
    if (qEnvironmentVariableIsEmpty("PULSE_RUNTIME_PATH") && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("PULSE_RUNTIME_PATH", qgetenv("XDG_RUNTIME_DIR") + "/pulse");
    // Has to follow the PulseAudio step, which reads the caller's value of this variable.
    qputenv("XDG_RUNTIME_DIR", (r + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", (r + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (r + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (r + QStringLiteral("/data")).toUtf8());
    // A platform chosen by the caller wins, so the same test can run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString TestProfile::root()
{
    return g_root ? g_root->path() : QString();
}

QString TestProfile::settingsPath()
{
    return SettingsStore::defaultFilePath();
}

void TestProfile::restart(const QString &settingsFile)
{
    // A static initialiser runs once, so the routine is registered once however often the program
    // is restarted.
    static bool dropAtExit = [] {
        // The root's objects go while the application object still exists.
        qAddPostRoutine([] { g_app.reset(); });
        return true;
    }();
    Q_UNUSED(dropAtExit);
    // The old root goes before the new one is made: its store writes out what it holds, and two
    // roots never exist side by side.
    g_app.reset();
    g_app = std::make_unique<AppRoot>(settingsFile);
}

void TestProfile::resetSettings(const QJsonObject &values)
{
    // Dropped before the file is removed; otherwise the old store's last write could bring the old
    // settings back.
    g_app.reset();
    const QString path = settingsPath();
    QFile::remove(path);
    if (!values.isEmpty()) {
        QJsonObject root;
        for (auto it = values.begin(); it != values.end(); ++it)
            root.insert(QLatin1String(SettingsStore::kPrefix) + it.key(), it.value());
        writeRawSettingsFile(QJsonDocument(root).toJson(QJsonDocument::Compact));
    }
    restart();
}

void TestProfile::writeRawSettingsFile(const QByteArray &bytes)
{
    // Lets the old store finish writing before the bytes are put down. The root made here is older
    // than those bytes, so resetSettings() restarts once more afterwards.
    restart();
    const QString path = settingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

QJsonObject TestProfile::readSettingsFile()
{
    SettingsStore::instance()->flush();
    return readSettingsFileAsIs();
}

QJsonObject TestProfile::readSettingsFileAsIs()
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Broken JSON, or JSON that isn't an object, gives an empty object, the same result as a
    // missing file.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject values;
    const QString prefix = QLatin1String(SettingsStore::kPrefix);
    // Keys without the prefix are left out. The others lose it, so they compare directly with what
    // resetSettings() was given.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.key().startsWith(prefix))
            values.insert(it.key().mid(prefix.size()), it.value());
    return values;
}

// Lets ZANBO_TEST_MAIN reach prepareToolkit() without the test header including the program's own
// headers. The macro calls it before it creates the application object.
void zanboPrepareTestToolkit()
{
    prepareToolkit();
}
