#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private, throw-away user profile for one test process: HOME and the XDG folders point into
// a temporary folder, and the settings store reads and writes a real file there.
class TestProfile
{
public:
    // Sets the environment; call before the application object exists (ZANBO_TEST_MAIN does).
    static void setUpEnvironment();
    static QString root();

    // The settings file the process's store uses.
    static QString settingsPath();
    // A fresh start of the program's state: drops the root object (its store writes what it
    // holds), then makes a new one on `settingsFile` (empty: the default file), as a new process
    // would.
    static void restart(const QString &settingsFile = {});
    // Replaces the file with `values` (keys without prefix; an empty object removes the file)
    // and restarts: a fresh tap counter, shared view values, text source and floating texts.
    static void resetSettings(const QJsonObject &values = {});
    static void writeRawSettingsFile(const QByteArray &bytes);
    // The file as it is on disk now (keys without prefix), after flushing the store.
    static QJsonObject readSettingsFile();
    // The same without flushing first: what the writes waited for have really put there.
    static QJsonObject readSettingsFileAsIs();
};

// Replaces QTEST_MAIN: prepares a private profile and the toolkit like the program does.
#define ZANBO_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestProfile::setUpEnvironment();                                                           \
        zanboPrepareTestToolkit();                                                                 \
        QGuiApplication app(argc, argv);                                                           \
        TestProfile::restart();                                                                    \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

void zanboPrepareTestToolkit();
