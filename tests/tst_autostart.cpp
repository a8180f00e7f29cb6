/*
 * Checks the desktop entry that starts the program with the user's session, at three levels. The
 * quoting of the program's path is compared with literal strings, the entry text is validated and
 * launched by real tools, and the entry file is switched on and off under XDG_CONFIG_HOME. The
 * last two tests share that autostart folder, and each leaves it without an entry.
 */
#include "platform/desktop/autostart.h"
#include "testprofile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    // The expected values carry two layers of escaping: one for the quoted argument, and one for
    // string values in a desktop entry, which doubles each backslash again.
    void execArgument_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/zanbo" << "/usr/bin/zanbo";
        QTest::newRow("space") << "/home/a b/zanbo" << "\"/home/a b/zanbo\"";
        // In the file this reads \\$ inside quotes: the value layer turns it into \$, and the
        // quoting layer into a plain $.
        QTest::newRow("dollar") << "/x/$y/zanbo" << "\"/x/\\\\$y/zanbo\"";
        QTest::newRow("double quote") << "/x/\"y/zanbo" << "\"/x/\\\\\"y/zanbo\"";
        // One backslash becomes four, as each of the two layers doubles it.
        QTest::newRow("backslash") << "/x/a\\b/zanbo" << "\"/x/a\\\\\\\\b/zanbo\"";
        // A single percent sign would start a field code such as %f, so it is doubled; that alone
        // needs no quotes.
        QTest::newRow("percent") << "/x/100%/zanbo" << "/x/100%%/zanbo";
        QTest::newRow("quote and semicolon") << "/x/it's;/zanbo" << "\"/x/it's;/zanbo\"";
        QTest::newRow("chinese") << "/home/木鱼/zanbo" << "/home/木鱼/zanbo";
    }

    void execArgument()
    {
        QFETCH(QString, binary);
        QFETCH(QString, exec);
        QCOMPARE(autostart::quoteExecArgument(binary), exec);
    }

    // A real desktop-entry reader (GLib's, through `gio launch`) starts the program from the
    // entry, whatever the characters in its path.
    void entryStartsTheBinary_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "bin";
        // No percent sign: GLib looks for the program before it turns "%%" back into "%".
        QTest::newRow("awkward") << "a b$c\"d'e\\f;h`i(j)木鱼";
    }

    void entryStartsTheBinary()
    {
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable("gio");
        if (gio.isEmpty())
            QSKIP("gio (libglib2.0-bin) is not installed");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString binary = dir.path() + '/' + folder + "/zanbo";
        // Lies outside the awkward folder, so the script's own shell quoting need not cope with
        // its characters.
        const QString marker = dir.path() + "/started";
        QFile script(binary);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"" + marker.toUtf8() + "\"\n");
        // Closed before the launch: this flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile entry(dir.path() + "/entry.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(autostart::entryText(binary).toUtf8());
        entry.close();

        QProcess validate;
        validate.start("desktop-file-validate", {entry.fileName()});
        QVERIFY(validate.waitForFinished());
        // Text on standard output fails the test as well as a non-zero exit code.
        QCOMPARE(validate.readAll(), QByteArray());
        QCOMPARE(validate.exitCode(), 0);

        QProcess launch;
        launch.start(gio, {"launch", entry.fileName()});
        QVERIFY(launch.waitForFinished());
        QCOMPARE(launch.exitCode(), 0);
        // The launcher can return before the script has run, so the marker is polled for.
        QTRY_VERIFY(QFile::exists(marker));
    }

    void writtenAndRemoved()
    {
        const QString path = autostart::entryPath();
        QCOMPARE(path, qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/io.github.zanbo.Zanbo.desktop");
        QVERIFY(!autostart::isEnabled());
        QVERIFY(autostart::setEnabled(true));
        QVERIFY(autostart::isEnabled());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The line breaks on both sides make this match the whole line, so anything added after
        // the path would fail.
        QVERIFY(text.contains("\nExec=" + autostart::quoteExecArgument(QCoreApplication::applicationFilePath()) + "\n"));
        QVERIFY(autostart::setEnabled(true)); // again: still one entry
        QVERIFY(autostart::setEnabled(false));
        QVERIFY(!QFile::exists(path));
        QVERIFY(autostart::setEnabled(false)); // nothing to remove is fine
    }

    void unwritableFolderFails()
    {
        // A file where the autostart folder should be.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
        // Opening the blocker for writing would fail if a folder of that name were still there.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A plain file in the folder's place stops root as well, which permission bits would not.
        QVERIFY(!autostart::setEnabled(true));
        QVERIFY(!autostart::isEnabled());
        QFile::remove(folder);
    }
};

ZANBO_TEST_MAIN(TestAutostart)

#include "tst_autostart.moc"
