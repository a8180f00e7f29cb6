#include "config.h"
#include "core/appconfig.h"
#include "appharness.h"
#include "asanyuser.h"
#include "platform/desktop/singleinstance.h"
#include "smalldisk.h"
#include "testprofile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

    // The settings folder the guards in these tests belong to.
    static QString home() { return TestProfile::root() + QStringLiteral("/data/Zanbo/zanbo"); }

    // A later instance for `name` and `folder` hands its arguments to the first (which puts them
    // in `received`) and ends with 0, as a second copy must.
    static void laterIsRefused(const QString &name, const QString &folder, const QStringList &received)
    {
        QProcess later;
        startLater(later, name, {"again"}, folder);
        QTRY_COMPARE(received, QStringList({"again"}));
        QTRY_COMPARE(later.state(), QProcess::NotRunning);
        QCOMPARE(later.exitCode(), 0); // 3: it ran as a second copy
    }

    // Starts this test binary as a later instance for `name` with `arguments`.
    static void startLater(QProcess &later, const QString &name, const QStringList &arguments = {},
                           const QString &folder = home())
    {
        later.start(QCoreApplication::applicationFilePath(), QStringList{"--later", name, folder} + arguments);
    }

private slots:
    void windowSideAndPlace_data()
    {
        QTest::addColumn<QRect>("display");
        QTest::addColumn<int>("side");
        QTest::addColumn<QPoint>("position");
        // The rows fit a side of 15 % of the display's height and a gap of 100 to the right and
        // bottom edges: 1080 * 0.15 = 162, x = 1920 - 162 - 100 = 1658, y = 1080 - 162 - 100 =
        // 818.
        QTest::newRow("1080p") << QRect(0, 0, 1920, 1080) << 162 << QPoint(1658, 818);
        QTest::newRow("1440p") << QRect(0, 0, 2560, 1440) << 216 << QPoint(2244, 1124);
        // The height counts even when it is the longer edge: 1920 * 0.15 = 288, not the 162 that
        // the width would give.
        QTest::newRow("portrait") << QRect(0, 0, 1080, 1920) << 288 << QPoint(692, 1532);
        // The display's own offset is added: 1920 + 1658 = 3578.
        QTest::newRow("display not at origin") << QRect(1920, 0, 1920, 1080) << 162 << QPoint(3578, 818);
    }

    void windowSideAndPlace()
    {
        QFETCH(QRect, display);
        QFETCH(int, side);
        QFETCH(QPoint, position);
        const double s = Config::sideForDisplay(display);
        // Rounded only for the comparison; the position is computed from the exact side.
        QCOMPARE(qRound(s), side);
        QCOMPARE(Config::windowPosition(display, s), position);
    }

    void configurationLayers()
    {
        const QString file = TestProfile::root() + "/config-test.json";
        // Defaults: the application key of the program, reserved placeholder hosts.
        AppConfig c = AppConfig::load(file);
        QCOMPARE(c.appKey, QStringLiteral("3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20"));
        QVERIFY(c.statsUrl.startsWith("http://"));
        QVERIFY(c.defaultSoundUrl.endsWith("/ss.mp3"));

        // The file overrides the defaults, the environment overrides the file.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"statsUrl\":\"http://file.test/\",\"appKey\":\"00000000000000000000000000000001\",\"betaUrl\":5}");
        f.close();
        qputenv("ZANBO_STATS_URL", "http://env.test");
        c = AppConfig::load(file);
        QCOMPARE(c.statsUrl, QStringLiteral("http://env.test"));
        QCOMPARE(c.appKey, QStringLiteral("00000000000000000000000000000001"));
        QCOMPARE(c.betaUrl, AppConfig::defaults().betaUrl); // wrong type in the file: ignored
        qunsetenv("ZANBO_STATS_URL");
        QCOMPARE(AppConfig::load(file).statsUrl, QStringLiteral("http://file.test")); // no trailing slash

        // A broken file leaves the defaults.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{not json");
        f.close();
        QCOMPARE(AppConfig::load(file).statsUrl, AppConfig::defaults().statsUrl);
    }

    // Servers and pictures are reached over http or https only, as sounds are: another address
    // in the file or the environment is not used (the one below it stands) and the console says so.
    void addressesAreWebAddressesOnly_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        QTest::newRow("file: in the file") << "file" << "file:///etc/passwd" << false;
        QTest::newRow("file: in the environment") << "env" << "file:///etc/passwd" << false;
        QTest::newRow("ftp:") << "file" << "ftp://files.test" << false;
        QTest::newRow("no host") << "file" << "http://" << false;
        QTest::newRow("no scheme") << "env" << "stats.test/api" << false;
        QTest::newRow("https") << "file" << "https://stats.test" << true;
        QTest::newRow("http in the environment") << "env" << "http://127.0.0.1:8080" << true;
    }

    void addressesAreWebAddressesOnly()
    {
        QFETCH(QString, where);
        QFETCH(QString, address);
        QFETCH(bool, taken);
        const QString file = TestProfile::root() + "/config-address.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QJsonObject fields = where == "file" ? QJsonObject{{"statsUrl", address}, {"siteQrUrl", address}}
                                                   : QJsonObject{};
        f.write(QJsonDocument(fields).toJson());
        f.close();
        if (where == "env") {
            qputenv("ZANBO_STATS_URL", address.toUtf8());
            qputenv("ZANBO_SITE_QR_URL", address.toUtf8());
        }
        const auto restore = qScopeGuard([] {
            qunsetenv("ZANBO_STATS_URL");
            qunsetenv("ZANBO_SITE_QR_URL");
        });
        ConsoleCapture console;
        const AppConfig c = AppConfig::load(file);
        QCOMPARE(c.statsUrl, taken ? address : AppConfig::defaults().statsUrl);
        QCOMPARE(c.siteQrUrl, taken ? address : AppConfig::defaults().siteQrUrl);
        QCOMPARE(console.lines().size(), taken ? 0 : 2);
        if (!taken)
            QVERIFY2(console.lines().first().contains("statsUrl in ") && console.lines().first().contains("not an http or https address"),
                     qPrintable(console.lines().first()));
    }

    // A configuration file that is a named pipe or a link to a device is not read (opening a
    // pipe would wait for a writer for ever): the defaults stand.
    void configurationThatIsNoFileIsIgnored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
    }

    void configurationThatIsNoFileIsIgnored()
    {
        QFETCH(QString, kind);
        const QString file = TestProfile::root() + "/config-" + kind + ".json";
        QFile::remove(file);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            QVERIFY(QFile::link("/dev/zero", file));
        const auto cleanUp = qScopeGuard([&] { QFile::remove(file); });
        std::atomic<bool> done = false;
        AppConfig loaded;
        std::thread reader([&] {
            loaded = AppConfig::load(file);
            done = true;
        });
        QDeadlineTimer deadline(10000);
        while (!done && !deadline.hasExpired())
            QThread::msleep(10);
        if (!done && kind == "fifo") {
            // Lets a reader stuck in open() go, so the test can end.
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        const bool ended = done;
        reader.join();
        QVERIFY2(ended, "reading the configuration never ended");
        QCOMPARE(loaded.statsUrl, AppConfig::defaults().statsUrl);
    }

    void messagesFromLaterInstances_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("arguments") << QByteArray("[\"/usr/bin/zanbo\",\"--x\",\"鱼\"]") << true;
        // An empty list is a valid message, since a later instance may have no arguments; zero
        // bytes are not.
        QTest::newRow("no arguments") << QByteArray("[]") << true;
        QTest::newRow("object") << QByteArray("{\"a\":1}") << false;
        // One element that is not text rejects the whole message; the good ones are not passed on.
        QTest::newRow("number inside") << QByteArray("[\"a\",1]") << false;
        QTest::newRow("not json") << QByteArray("hello") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Well-formed JSON with a single string, so its length of more than 70 KiB is the only
        // reason to refuse it.
        QTest::newRow("oversized") << ("[\"" + QByteArray(70 * 1024, 'a') + "\"]") << false;
    }

    void messagesFromLaterInstances()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, accepted);
        QCOMPARE(SingleInstance::parseMessage(message).has_value(), accepted);

        // The same through the real socket of a first instance.
        SingleInstance first;
        int calls = 0;
        QStringList received;
        const QString name = QStringLiteral("zanbo_test_%1").arg(QTest::currentDataTag()).replace(' ', '_');
        QCOMPARE(first.ensure(name, home(), {}, [&](const QStringList &l) { ++calls; received = l; }),
                 SingleInstance::Role::First);
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(name));
        QVERIFY(socket.waitForConnected(1000));
        socket.write(message);
        socket.flush();
        socket.disconnectFromServer();
        QTest::qWait(200);
        QCOMPARE(calls, accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(received, *SingleInstance::parseMessage(message));
    }

    // Without a session runtime folder, folders that someone else made first under the
    // temporary folder (under the names Qt and the guard would use) never decide whether the
    // program runs: the guard uses a folder of this user's alone, and a later instance finds it.
    void foldersOfOthersAreRefused_data()
    {
        QTest::addColumn<QString>("squat");
        QTest::newRow("another user's") << "other";
        QTest::newRow("open to all") << "open";
        QTest::newRow("a link") << "link";
    }

    void foldersOfOthersAreRefused()
    {
        QFETCH(QString, squat);
        if (squat == "other" && geteuid() != 0)
            QSKIP("making a folder owned by another user needs root");
        QTemporaryDir tmp(TestProfile::root() + "/tmp-XXXXXX");
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([=] {
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
            qputenv("XDG_CACHE_HOME", oldCache);
            if (oldTmp.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", oldTmp);
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (tmp.path() + "/own-cache").toUtf8());

        const QStringList squatted = {tmp.path() + "/runtime-" + QString::fromLocal8Bit(getpwuid(geteuid())->pw_name),
                                      tmp.path() + QStringLiteral("/zanbo-%1").arg(geteuid())};
        QDir().mkpath(tmp.path() + "/elsewhere");
        for (const QString &dir : squatted) {
            const QByteArray path = QFile::encodeName(dir);
            if (squat == "link") {
                QVERIFY(QFile::link(tmp.path() + "/elsewhere", dir));
                continue;
            }
            QVERIFY(QDir().mkpath(dir));
            QCOMPARE(::chmod(path.constData(), 0777), 0);
            if (squat == "other")
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }

        const QString dir = SingleInstance::runtimeDir();
        QVERIFY(!dir.isEmpty());
        for (const QString &bad : squatted)
            QVERIFY2(!dir.startsWith(bad) && !dir.startsWith(tmp.path() + "/elsewhere"), qPrintable(dir));
        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        QCOMPARE(st.st_mode & 0777, 0700u);

        SingleInstance first;
        QStringList received;
        QCOMPARE(first.ensure("zanbo_test_squat", home(), {}, [&](const QStringList &l) { received = l; }),
                 SingleInstance::Role::First);
        QProcess later;
        startLater(later, "zanbo_test_squat", {"x"});
        QTRY_COMPARE(received, QStringList({"x"}));
        QTRY_COMPARE(later.state(), QProcess::NotRunning);
        QCOMPARE(later.exitCode(), 0);
    }

    // Two copies on one settings folder meet whatever runtime folder each finds: the later one
    // reaches the first at the address written beside the lock.
    void laterInstanceWithAnotherRuntimeFolderFindsTheFirst_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("none") << "";
        QTest::newRow("another one") << "other";
    }

    void laterInstanceWithAnotherRuntimeFolderFindsTheFirst()
    {
        QFETCH(QString, runtime);
        SingleInstance first;
        QStringList received;
        QCOMPARE(first.ensure("zanbo_test_runtime", home(), {}, [&](const QStringList &l) { received = l; }),
                 SingleInstance::Role::First);
        QTemporaryDir tmp(TestProfile::root() + "/tmp-XXXXXX");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path()); // where a copy without a runtime folder makes its own
        if (runtime.isEmpty()) {
            env.remove("XDG_RUNTIME_DIR");
        } else {
            const QString other = tmp.path() + "/runtime";
            QVERIFY(QDir().mkpath(other));
            QVERIFY(QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            env.insert("XDG_RUNTIME_DIR", other);
        }
        QProcess later;
        later.setProcessEnvironment(env);
        startLater(later, "zanbo_test_runtime", {"x"});
        QTRY_COMPARE(later.state(), QProcess::NotRunning);
        QCOMPARE(later.exitCode(), 0); // 3: it became a first instance of its own
        QTRY_COMPARE(received, QStringList({"x"}));
    }

    // A lock that no live process holds never stops the start, whatever process now has the
    // process id it names.
    void aLockNoProcessHoldsIsTakenOver_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("another program's process") << "other";
        QTest::newRow("a process of the same name") << "same name";
        QTest::newRow("another host's") << "host";
        QTest::newRow("not a lock") << "garbage";
    }

    void aLockNoProcessHoldsIsTakenOver()
    {
        QFETCH(QString, owner);
        // A live process that holds no lock: sleep, or sleep under this program's own name.
        QTemporaryDir dir;
        QString exe = QStandardPaths::findExecutable("sleep");
        QVERIFY(!exe.isEmpty());
        if (owner == "same name") {
            const QString copy = dir.path() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
            QVERIFY(QFile::copy(exe, copy));
            exe = copy;
        }
        QProcess sleeper;
        sleeper.start(exe, {"30"});
        QVERIFY(sleeper.waitForStarted());
        const auto stop = qScopeGuard([&] { sleeper.kill(); sleeper.waitForFinished(); });
        const QByteArray pid = QByteArray::number(sleeper.processId());
        const QByteArray name = QFileInfo(exe).fileName().toUtf8();
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QByteArray content = pid + "\n" + name + "\n" + host + "\n";
        if (owner == "host")
            content = pid + "\n" + name + "\nelsewhere.example\n";
        else if (owner == "garbage")
            content = "not a lock";
        const QString lock = SingleInstance::lockPath("zanbo_test_stale", home());
        QVERIFY(QDir().mkpath(home()));
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        SingleInstance first;
        QCOMPARE(first.ensure("zanbo_test_stale", home(), {}, [](const QStringList &) {}), SingleInstance::Role::First);
        qint64 holder = 0;
        QString hostName, app;
        QVERIFY(QLockFile(lock).getLockInfo(&holder, &hostName, &app));
        QCOMPARE(holder, QCoreApplication::applicationPid());
    }

    // A lock that a process holds is left alone, even when nothing answers at the address: a
    // first instance may be starting.
    void aLockThatIsHeldIsKept()
    {
        QVERIFY(QDir().mkpath(home()));
        QLockFile held(SingleInstance::lockPath("zanbo_test_held", home()));
        QVERIFY(held.tryLock(0));
        QProcess later;
        startLater(later, "zanbo_test_held");
        QVERIFY(later.waitForFinished(15000));
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(held.isLocked());
        qint64 holder = 0;
        QString hostName, app;
        QVERIFY(held.getLockInfo(&holder, &hostName, &app));
        QCOMPARE(holder, QCoreApplication::applicationPid());
    }

    void lockNamingThisProcessIsStale()
    {
        // Left by a killed run whose process id came round again: this process cannot hold it.
        QVERIFY(QDir().mkpath(home()));
        const QString path = SingleInstance::lockPath("zanbo_test_reused", home());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                   + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                   + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n');
        file.close();
        SingleInstance first;
        QCOMPARE(first.ensure("zanbo_test_reused", home(), {}, [](const QStringList &) {}), SingleInstance::Role::First);
    }

    // A lock that cannot be made at all (the settings folder read-only, the disk full) is no
    // other copy: this one runs and says why on the console, and a later one is still refused,
    // by the lock beside the socket.
    void aLockThatCannotBeMadeIsNoOtherCopy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("why"); // the console line's start
        QTest::newRow("folder of mode 0555") << "mode" << "cannot make the lock";
        QTest::newRow("read-only disk") << "read-only" << "cannot make the lock";
        QTest::newRow("full disk") << "full" << "cannot make the lock";
        // Left by a copy that was killed, before the disk became read-only: it cannot go.
        QTest::newRow("stale lock on a read-only disk") << "stale" << "the lock";
    }

    void aLockThatCannotBeMadeIsNoOtherCopy()
    {
        QFETCH(QString, how);
        QFETCH(QString, why);
        std::unique_ptr<SmallDisk> disk;
        QString folder = TestProfile::root() + "/locked-out/zanbo";
        if (how != "mode") {
            disk = std::make_unique<SmallDisk>(SmallDisk::Kind::Tmpfs, 64 * 1024);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->error()));
            folder = disk->path() + "/zanbo";
        }
        QVERIFY(QDir().mkpath(folder));
        const QString name = QStringLiteral("zanbo_test_nolock_%1").arg(how).replace('-', '_');
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        if (how == "stale") {
            QFile lock(SingleInstance::lockPath(name, folder));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("999999999\nzanbo\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        }
        if (how == "mode")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        else if (how == "full")
            QVERIFY(disk->fill());
        else
            QVERIFY(disk->setReadOnly(true));

        ConsoleCapture console;
        SingleInstance first;
        QStringList received;
        SingleInstance::Role role;
        {
            AsAnyUser asAnyUser;
            role = first.ensure(name, folder, {}, [&](const QStringList &l) { received = l; });
        }
        QCOMPARE(role, SingleInstance::Role::First);
        QCOMPARE(QFileInfo::exists(SingleInstance::lockPath(name, folder)), how == "stale");
        QVERIFY2(console.lines().join('\n').contains(why + " " + SingleInstance::lockPath(name, folder)),
                 qPrintable(console.lines().join('\n')));
        QVERIFY(!console.lines().join('\n').contains("does not answer"));
        laterIsRefused(name, folder, received);
    }

    // A copy whose settings folder is deleted while it runs still keeps a later one out, both
    // while the folder is gone and once something has made it again.
    void aCopyWhoseFolderWasDeletedStillKeepsOthersOut_data()
    {
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("folder gone") << false;
        QTest::newRow("folder made again") << true;
    }

    void aCopyWhoseFolderWasDeletedStillKeepsOthersOut()
    {
        QFETCH(bool, madeAgain);
        const QString folder = TestProfile::root() + "/deleted/zanbo";
        const QString name = madeAgain ? "zanbo_test_deleted_again" : "zanbo_test_deleted";
        SingleInstance first;
        QStringList received;
        QCOMPARE(first.ensure(name, folder, {}, [&](const QStringList &l) { received = l; }), SingleInstance::Role::First);
        QVERIFY(QDir(folder).removeRecursively());
        if (madeAgain)
            QVERIFY(QDir().mkpath(folder));
        laterIsRefused(name, folder, received);
    }

    // What the guard leaves in the settings folder is this user's alone.
    void theLockAndTheAddressAreThisUsersAlone()
    {
        const QString folder = TestProfile::root() + "/guarded/zanbo";
        SingleInstance first;
        QCOMPARE(first.ensure("zanbo_test_modes", folder, {}, [](const QStringList &) {}), SingleInstance::Role::First);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(SingleInstance::lockPath("zanbo_test_modes", folder)), mode_t(0600));
        QCOMPARE(modeOf(SingleInstance::addressPath("zanbo_test_modes", folder)), mode_t(0600));
    }

    void laterInstanceDeliversItsArguments()
    {
        SingleInstance first;
        QStringList received;
        QCOMPARE(first.ensure("zanbo_test_pair", home(), {}, [&](const QStringList &l) { received = l; }),
                 SingleInstance::Role::First);
        // A later instance, started from another process (it must not return as First).
        QProcess later;
        startLater(later, "zanbo_test_pair", {"a b", "鱼"});
        QTRY_COMPARE(received, QStringList({"a b", "鱼"}));
        QTRY_COMPARE(later.state(), QProcess::NotRunning);
        QCOMPARE(later.exitCode(), 0);
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--later") == 0) {
        // Inherits the parent's private runtime folder through the environment.
        QCoreApplication app(argc, argv);
        SingleInstance later;
        const QStringList args = app.arguments().mid(4);
        const auto role = later.ensure(app.arguments().at(2), app.arguments().at(3), args, [](const QStringList &) {});
        return role == SingleInstance::Role::Later ? 0 : 3;
    }
    TestProfile::setUpEnvironment();
    zanboPrepareTestToolkit();
    QGuiApplication app(argc, argv);
    TestProfile::restart();
    TestConfig tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_config.moc"
