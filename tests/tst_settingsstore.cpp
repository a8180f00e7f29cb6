#include "app.h"
#include "appharness.h"
#include "asanyuser.h"
#include "core/settingsstore.h"
#include "muyu.h"
#include "pageview/viewdraw.h"
#include "smalldisk.h"
#include "testprofile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>


namespace {
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one when contents are
    // compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Copies of the settings file kept beside it.
QStringList keptCopies()
{
    // Copies are recognised by name: the settings file's own name followed by ".kept-" and
    // anything after it, in the same folder.
    const QFileInfo file(TestProfile::settingsPath());
    return QDir(file.absolutePath()).entryList({file.fileName() + ".kept-*"}, QDir::Files);
}
} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestProfile::resetSettings(); }

    void missingFileIsEmptyAndFirstWriteCreatesIt()
    {
        SettingsStore *store = SettingsStore::instance();
        QVERIFY(!store->getInt("tapCount").has());
        store->setInt("tapCount", 3);
        QCOMPARE(store->getInt("tapCount").valueOr(0), 3); // visible at once
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 3);
    }

    void valuesRoundTripWithTheirTypes()
    {
        SettingsStore *store = SettingsStore::instance();
        store->setBool("isLight", false);
        store->setInt("tapCount", std::numeric_limits<qint64>::max());
        store->setDouble("speedMultiplier", 1.25);
        store->setString("autoText", QStringLiteral("平安"));
        store->setString("list", QStringLiteral("[\"a\",\"b\"]"));
        store->flush();

        // A fresh process view of the same file.
        TestProfile::restart();
        store = SettingsStore::instance();
        QCOMPARE(store->getBool("isLight").value, std::optional<bool>(false));
        QCOMPARE(*store->getInt("tapCount").value, std::numeric_limits<qint64>::max());
        QCOMPARE(*store->getDouble("speedMultiplier").value, 1.25);
        QCOMPARE(*store->getString("autoText").value, QStringLiteral("平安"));
        QCOMPARE(*store->getString("list").value, QStringLiteral("[\"a\",\"b\"]"));

        // On disk every member carries the prefix.
        QFile file(TestProfile::settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(root.contains("zanbo.tapCount"));
        QVERIFY(!root.contains("tapCount"));
    }

    void theLargestFileTheProgramWritesIsReadBack()
    {
        // Its free text fields at Qt's longest (32767 characters), of characters JSON escapes
        // to six bytes, and the fullest word list: still read at the next start, not set aside.
        const QString longest(32767, QChar(1));
        SettingsStore *store = SettingsStore::instance();
        for (const char *key : {"autoText", "musicPath", "musicurl"})
            store->setString(key, longest);
        store->setString("list", QStringLiteral("[%1\"鱼木鱼\"]").arg(QStringLiteral("\"鱼木鱼\",").repeated(999)));
        store->setInt("tapCount", 42);
        store->flush();
        QVERIFY(QFileInfo(TestProfile::settingsPath()).size() > 512 * 1024);

        TestProfile::restart();
        store = SettingsStore::instance();
        QCOMPARE(store->setAsidePath(), QString());
        QCOMPARE(*store->getString("musicurl").value, longest);
        QCOMPARE(*store->getInt("tapCount").value, 42);
    }

    void wholeNumberSpeedReadsBackAsDouble()
    {
        SettingsStore::instance()->setDouble("speedMultiplier", 1.0);
        SettingsStore::instance()->flush();
        TestProfile::restart();
        QCOMPARE(SettingsStore::instance()->getDouble("speedMultiplier").valueOr(0), 1.0);
    }

    // A value of another type reads as missing, so each reader takes its own default; the
    // console says so once per key, however often it is read.
    void wrongTypeReadsAsMissing()
    {
        TestProfile::resetSettings({{"tapCount", "12"}, {"isHelpme", 1}, {"autoText", true}, {"speedMultiplier", "x"}});
        ConsoleCapture console;
        SettingsStore *store = SettingsStore::instance();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(store->getInt("tapCount").valueOr(-1), -1);
            QCOMPARE(store->getBool("isHelpme").valueOr(true), true);
            QCOMPARE(store->getString("autoText").valueOr("Bug"), QStringLiteral("Bug"));
            QCOMPARE(store->getDouble("speedMultiplier").valueOr(1.0), 1.0);
        }
        QVERIFY(store->contains("tapCount"));
        QCOMPARE(console.lines().size(), 4);
        QVERIFY2(console.lines().first().startsWith("settings: \"tapCount\" holds a text, not an integer"),
                 qPrintable(console.lines().first()));
        // A fractional number is not an integer.
        store->setDouble("x", 1.5);
        QVERIFY(!store->getInt("x").has());
        QCOMPARE(store->getDouble("x").valueOr(0), 1.5);
    }

    // What cannot be taken as one JSON object is moved aside, byte for byte, and the store
    // starts empty but for the tap count where it can still be read; that count is written to a
    // new file at once, so it is there at the next start even if nothing else is written.
    void damagedFilesAreSetAsideKeepingTheCount_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("aside"); // the tag of the kept file; empty: not moved
        QTest::addColumn<qint64>("count");  // -1: none kept
        QTest::newRow("empty") << QByteArray() << "" << qint64(-1);
        QTest::newRow("array") << QByteArray("[1,2,3]") << "corrupt" << qint64(-1);
        QTest::newRow("array of an object") << QByteArray(R"([{"zanbo.tapCount":9}])") << "corrupt" << qint64(9);
        QTest::newRow("a number") << QByteArray("42") << "corrupt" << qint64(-1);
        QTest::newRow("cut short") << QByteArray("{\"zanbo.tapCount\": 5,") << "corrupt" << qint64(5);
        QTest::newRow("cut inside the count") << QByteArray(R"({"zanbo.autoText":"a","zanbo.tapCount":12)") << "corrupt"
                                              << qint64(-1);
        QTest::newRow("not UTF-8") << QByteArray("{\"zanbo.autoText\":\"\xff\xfe\",\"zanbo.tapCount\":77}") << "corrupt"
                                   << qint64(77);
        QTest::newRow("negative count") << QByteArray(R"({"zanbo.tapCount":-3,"zanbo.list":[)") << "corrupt" << qint64(-3);
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12) << "corrupt" << qint64(-1);
        // Written by an earlier version after a great many imports: the count comes after the list.
        const QByteArray list = "\"" + QByteArray(SettingsStore::kMaxFileBytes, 'a') + "\"";
        QTest::newRow("too large") << QByteArray(R"({"zanbo.list":)" + list + R"(,"zanbo.tapCount":123})") << "toolarge"
                                   << qint64(123);
        QTest::newRow("too large, no count") << QByteArray(R"({"zanbo.list":)" + list + "}") << "toolarge" << qint64(-1);
    }

    void damagedFilesAreSetAsideKeepingTheCount()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, aside);
        QFETCH(qint64, count);
        TestProfile::writeRawSettingsFile(content);
        ConsoleCapture console;
        SettingsStore *store = SettingsStore::instance();
        QCOMPARE(store->getInt("tapCount").valueOr(-1), count);
        QCOMPARE(store->contains("autoText"), false);
        QCOMPARE(QFileInfo(store->setAsidePath()).fileName().section('.', 2, 2).section('-', 0, 0), aside);
        QCOMPARE(console.lines().size(), aside.isEmpty() ? 0 : 1);
        if (!aside.isEmpty()) {
            QCOMPARE(fileBytes(store->setAsidePath()), content);
            QCOMPARE(console.lines().first().contains("the tap count"), count != -1);
        }
        if (count != -1) {
            bool written = false;
            store->whenWritten(this, [&] { written = true; });
            QTRY_VERIFY(written);
            QCOMPARE(TestProfile::readSettingsFileAsIs(), QJsonObject({{"tapCount", count}}));
        }
        // The next write puts an object at the settings file's place.
        store->setInt("tapCount", 1);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 1);
    }

    // Something else at the settings file's place (a link to a device, a named pipe, a folder)
    // is never read: it is moved aside with one console line and the store starts empty. In a
    // child process, since reading a pipe would never end and a device could fill memory.
    void whatIsNotARegularFileIsSetAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link loop") << "loop";
    }

    void whatIsNotARegularFileIsSetAside()
    {
        QFETCH(QString, kind);
        TestProfile::resetSettings();
        const QString path = TestProfile::settingsPath();
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(folder);
        if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(QFile::link(path, path));
        const auto cleanUp = qScopeGuard([&] {
            for (const QString &f : QDir(folder).entryList({"settings.json*"}, QDir::AllEntries | QDir::System)) {
                QDir(folder + "/" + f).removeRecursively();
                QFile::remove(folder + "/" + f);
            }
        });

        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({"--open-store"});
        child.setChildProcessModifier([] {
            // A device read to its end fails in the child, not on the machine.
            struct rlimit limit = {512ull << 20, 512ull << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        child.start();
        const bool ended = child.waitForFinished(20000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "opening the store never ended");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.value(0), QByteArray("tapCount=1 written=1"));
        const QString aside = QString::fromLocal8Bit(lines.value(1));
        QVERIFY2(QFileInfo(aside).fileName().startsWith("settings.json.notafile-"), qPrintable(aside));
        // What was there is kept as it was: the link, the pipe, the folder.
        const QFileInfo kept(aside);
        QCOMPARE(kept.isSymLink(), kind == "zero" || kind == "loop");
        if (kind == "zero")
            QCOMPARE(kept.symLinkTarget(), QStringLiteral("/dev/zero"));
        QCOMPARE(kept.isDir(), kind == "folder");
        QCOMPARE(TestProfile::readSettingsFileAsIs(), QJsonObject({{"tapCount", 1}}));
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(errors.count("settings:"), 1);
        QVERIFY2(errors.contains("is not a regular file"), errors.constData());
    }

    // A file that is there but cannot be read is never replaced: the program works on in
    // memory, writes nothing and says so once.
    void aFileThatCannotBeReadIsLeftAsItIs()
    {
        const QByteArray content = R"({"zanbo.tapCount":50,"zanbo.autoText":"keep"})";
        TestProfile::writeRawSettingsFile(content);
        const QString path = TestProfile::settingsPath();
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        auto restore = qScopeGuard([path] { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
        ConsoleCapture console;
        SettingsStore *store = nullptr;
        {
            AsAnyUser asAnyUser;
            store = SettingsStore::instance();
        }
        QVERIFY(!store->contains("tapCount"));
        TapCounter::initialize();
        TapCounter::increment();
        store->setString("autoText", "new");
        QCOMPARE(store->getInt("tapCount").valueOr(0), 1);
        bool settled = false;
        store->whenWritten(this, [&] { settled = true; });
        QTRY_VERIFY(settled);
        store->flush();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(fileBytes(path), content);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith("settings: cannot read"), qPrintable(console.lines().first()));
    }

    // Before a value of another type is first overwritten (a strike over a tapCount someone
    // wrote by hand), the file as it was is copied aside, once.
    void overwritingAnotherTypeKeepsACopyOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row holds two values of the wrong type, so that overwriting the second could
        // wrongly make another copy.
        QTest::newRow("count as text") << QByteArray(R"({"zanbo.tapCount":"42","zanbo.speedMultiplier":"fast"})");
        QTest::newRow("fractional count") << QByteArray(R"({"zanbo.tapCount":1.5,"zanbo.speedMultiplier":true})");
    }

    void overwritingAnotherTypeKeepsACopyOnce()
    {
        QFETCH(QByteArray, content);
        // Copies left by earlier rows or tests would spoil the count of one expected below.
        for (const QString &old : keptCopies())
            QFile::remove(QFileInfo(TestProfile::settingsPath()).absolutePath() + "/" + old);
        TestProfile::writeRawSettingsFile(content);
        TapCounter::initialize();
        // This overwrites the first wrong value and causes the copy. The wrong speed is replaced
        // next, and the second increment meets a proper number; neither may add a copy. The
        // unusable count is taken as 0, so two strikes give 2.
        TapCounter::increment();
        SettingsStore::instance()->setDouble("speedMultiplier", 1.0);
        TapCounter::increment();
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 2);
        const QStringList copies = keptCopies();
        QCOMPARE(copies.size(), 1);
        // The copy has to show the file before the first overwrite, with both wrong values in it.
        QCOMPARE(fileBytes(QFileInfo(TestProfile::settingsPath()).absolutePath() + "/" + copies.first()), content);
        // Writes of the same type keep no copy.
        TestProfile::writeRawSettingsFile(R"({"zanbo.tapCount":7})");
        TapCounter::initialize();
        TapCounter::increment();
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 8);
        // The one copy still there is the one made above.
        QCOMPARE(keptCopies().size(), 1);
    }

    void membersWithoutThePrefixAreIgnoredButKept()
    {
        TestProfile::writeRawSettingsFile(R"({"other.app":7,"tapCount":9,"zanbo.tapCount":2})");
        SettingsStore *store = SettingsStore::instance();
        // Of the two counts in the file, the prefixed 2 is read and the bare 9 is passed over.
        QCOMPARE(store->getInt("tapCount").valueOr(0), 2);
        store->setInt("tapCount", 3);
        store->flush();
        QFile file(TestProfile::settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(root.value("other.app").toInt(), 7);
        QCOMPARE(root.value("zanbo.tapCount").toInt(), 3);
    }

    void burstOfWritesIsCoalescedAndWaitersRunAfterTheDisk()
    {
        SettingsStore *store = SettingsStore::instance();
        // Only the difference counts, so writes finished earlier do not matter.
        const quint64 before = store->writesCompleted();
        for (int i = 1; i <= 200; ++i)
            store->setInt("tapCount", i);
        bool done = false;
        QByteArray onDiskWhenDone;
        // The file is read inside the callback, at the very moment the waiter runs, to show that
        // the data was on disk by then and not merely soon after.
        store->whenWritten(this, [&] {
            done = true;
            QFile f(TestProfile::settingsPath());
            f.open(QIODevice::ReadOnly);
            onDiskWhenDone = f.readAll();
        });
        QVERIFY(!done); // never synchronous
        QTRY_VERIFY(done);
        // The last of the 200 values has to be the one on disk, whatever intermediate ones were
        // skipped.
        QVERIFY(onDiskWhenDone.contains("\"zanbo.tapCount\":200"));
        QVERIFY(store->writesCompleted() - before <= 200);
    }

    void unwritableFolderKeepsValuesInMemory()
    {
        const QString blocked = TestProfile::root() + "/blocked";
        QFile(blocked).open(QIODevice::WriteOnly); // a file where the folder should be
        TestProfile::restart(blocked + "/sub/settings.json");
        SettingsStore *store = SettingsStore::instance();
        QSignalSpy failed(store, &SettingsStore::writeFailed);
        store->setInt("tapCount", 5);
        QVERIFY(failed.wait());
        QCOMPARE(store->getInt("tapCount").valueOr(0), 5);
        TestProfile::restart();
    }

    // A write that fails on a full disk never replaces the file: it keeps what it held, the
    // console says so once (not at every strike), and the next change after space is freed
    // writes everything. On a small disk of its own, which needs root to mount.
    void aFailedWriteKeepsTheFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("size");
        QTest::newRow("tmpfs") << int(SmallDisk::Kind::Tmpfs) << qint64(64 * 1024);
        QTest::newRow("ext4, no blocks reserved") << int(SmallDisk::Kind::Ext4) << qint64(2 * 1024 * 1024);
    }

    void aFailedWriteKeepsTheFile()
    {
        QFETCH(int, kind);
        QFETCH(qint64, size);
        SmallDisk disk(SmallDisk::Kind(kind), size);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.error()));
        const QString folder = disk.path() + "/zanbo";
        const QString path = folder + "/settings.json";
        const QByteArray before = R"({"zanbo.tapCount":5000,"zanbo.selectedOption":"localmusic",)"
                                  R"("zanbo.musicPath":"/home/a/knock.wav","zanbo.isHelpme":false})";
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
        TestProfile::restart(path);
        const auto back = qScopeGuard([] { TestProfile::restart(); });
        SettingsStore *store = SettingsStore::instance();
        QCOMPARE(store->getInt("tapCount").valueOr(0), 5000);
        QVERIFY(disk.fill());

        ConsoleCapture console;
        QSignalSpy failed(store, &SettingsStore::writeFailed);
        TapCounter::initialize();
        for (int strike = 1; strike <= 3; ++strike) {
            TapCounter::increment();
            bool settled = false;
            store->whenWritten(this, [&] { settled = true; });
            QTRY_VERIFY(settled);
            QCOMPARE(fileBytes(path), before);
        }
        QCOMPARE(failed.count(), 3);
        QVERIFY(!store->flush()); // as the process ends
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().contains("could not write " + path), qPrintable(console.lines().first()));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"}); // nothing half-written left

        disk.release();
        TapCounter::increment();
        bool written = false;
        store->whenWritten(this, [&] { written = true; });
        QTRY_VERIFY(written);
        const QJsonObject after = QJsonDocument::fromJson(fileBytes(path)).object();
        QCOMPARE(after.value("zanbo.tapCount").toInteger(), 5004);
        QCOMPARE(after.value("zanbo.selectedOption").toString(), QStringLiteral("localmusic"));
        QCOMPARE(after.value("zanbo.musicPath").toString(), QStringLiteral("/home/a/knock.wav"));
        QCOMPARE(after.value("zanbo.isHelpme").toBool(true), false);
        QCOMPARE(console.lines().size(), 2);
        QVERIFY2(console.lines().last().contains("written again"), qPrintable(console.lines().last()));
    }

    // The settings are this user's alone: the folder 0700, the file 0600, whether the store
    // makes them or finds them as an earlier version left them, open to every reader.
    void theFolderAndTheFileAreThisUsersAlone_data()
    {
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("made anew") << false;
        QTest::newRow("left open by an earlier version") << true;
    }

    void theFolderAndTheFileAreThisUsersAlone()
    {
        QFETCH(bool, leftOpen);
        const QString folder = TestProfile::root() + "/private-" + QTest::currentDataTag() + "/zanbo";
        const QString path = folder + "/settings.json";
        if (leftOpen) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"zanbo.tapCount":3})");
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        TestProfile::restart(path);
        const auto back = qScopeGuard([] { TestProfile::restart(); });
        TapCounter::initialize();
        TapCounter::increment();
        QVERIFY(SettingsStore::instance()->flush());
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(QJsonDocument::fromJson(fileBytes(path)).object().value("zanbo.tapCount").toInteger(), leftOpen ? 4 : 1);
    }

    // A link put at the settings file's place is read through, but a write replaces the link
    // itself, as a rename does: what it points to is never written.
    void aLinkAtTheFilesPlaceIsReplacedNotFollowed()
    {
        const QString folder = TestProfile::root() + "/linked/zanbo";
        const QString path = folder + "/settings.json";
        const QString target = TestProfile::root() + "/linked/someone-elses.json";
        const QByteArray theirs = R"({"zanbo.tapCount":7,"theirs":true})";
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(theirs);
        }
        QVERIFY(QFile::link(target, path));
        TestProfile::restart(path);
        const auto back = qScopeGuard([] { TestProfile::restart(); });
        TapCounter::initialize();
        QCOMPARE(TapCounter::getTapCount(), 7);
        TapCounter::increment();
        QVERIFY(SettingsStore::instance()->flush());
        QCOMPARE(fileBytes(target), theirs);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(QJsonDocument::fromJson(fileBytes(path)).object().value("zanbo.tapCount").toInteger(), 8);
    }

    void tapCounterCountsOnFromTheStoredValue()
    {
        TestProfile::resetSettings({{"tapCount", 41}});
        // A strike before initialize() must not start again from 0.
        TapCounter::increment();
        QCOMPARE(TapCounter::getTapCount(), 42);
        TapCounter::increment();
        QCOMPARE(SettingsStore::instance()->getInt("tapCount").valueOr(0), 43);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 43);
    }

    void tapCounterStopsAtTheTopOfItsRange()
    {
        // The first strike reaches the largest value and the second has to leave it there, since
        // adding one more would overflow.
        TestProfile::resetSettings({{"tapCount", std::numeric_limits<qint64>::max() - 1}});
        TapCounter::increment();
        TapCounter::increment();
        QCOMPARE(TapCounter::getTapCount(), std::numeric_limits<qint64>::max());
        QCOMPARE(SettingsStore::instance()->getInt("tapCount").valueOr(0), std::numeric_limits<qint64>::max());
    }

    void tapCounterKeepsItsCopyUntilInitialized()
    {
        TestProfile::resetSettings({{"tapCount", 10}});
        TapCounter::initialize();
        SettingsStore::instance()->setInt("tapCount", 500); // another page writes the key
        // The counter goes on from its own 10 and writes 11 over the 500. Only after initialize()
        // below does it take the 500 over and write 501.
        TapCounter::increment();
        QCOMPARE(SettingsStore::instance()->getInt("tapCount").valueOr(0), 11);
        SettingsStore::instance()->setInt("tapCount", 500);
        TapCounter::initialize();
        TapCounter::increment();
        QCOMPARE(SettingsStore::instance()->getInt("tapCount").valueOr(0), 501);
    }

    void selectedImageNameHelpers()
    {
        QCOMPARE(getSelectedImageName(), QStringLiteral("muyu"));
        QVERIFY(!SelectedImageName::value()); // before init
        SelectedImageName::init();
        QVERIFY(!SelectedImageName::value());
        SettingsStore::instance()->setString("selectedImageName", "bagua");
        QCOMPARE(SelectedImageName::value().value_or("?"), QStringLiteral("bagua"));
        QCOMPARE(getSelectedImageName(), QStringLiteral("bagua"));
    }

    void killedMidBurstLeavesValidJson()
    {
        // A child process writes as fast as it can; kill -9 it at random moments and check
        // the file each time.
        const QString helper = QCoreApplication::applicationFilePath();
        for (int round = 0; round < 5; ++round) {
            QProcess child;
            child.setProgram(helper);
            // The child is this same test program; main() sees the argument and writes instead of
            // running tests.
            child.setArguments({"--burst-writer"});
            child.start();
            QVERIFY(child.waitForStarted());
            // The child prints its line after its first writes are on disk, so there is a file to
            // open even if the kill comes at the earliest moment.
            QVERIFY(child.waitForReadyRead(10000));
            // The rounds wait 20, 57, 94, 131 and 168 ms, so the kill hits the writer at different
            // points.
            QTest::qWait(20 + round * 37);
            // On Unix this is SIGKILL: the child gets no chance to finish a write or clean up.
            child.kill();
            child.waitForFinished();
            QFile file(TestProfile::settingsPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            // A file caught half written would fail to parse; the count above 0 below shows that
            // it also holds real data.
            QCOMPARE(error.error, QJsonParseError::NoError);
            QVERIFY(doc.object().value("zanbo.tapCount").toInteger() > 0);
        }
    }
};

// With --burst-writer the test binary becomes the child that writes in a loop; with
// --open-store, one that opens the store, strikes once and says what it found.
int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--open-store") == 0) {
        QCoreApplication::setOrganizationName("Zanbo");
        QCoreApplication::setApplicationName("zanbo");
        QCoreApplication app(argc, argv);
        AppRoot root;
        SettingsStore *store = SettingsStore::instance();
        TapCounter::initialize();
        TapCounter::increment();
        const bool written = store->flush();
        printf("tapCount=%lld written=%d\n%s\n", TapCounter::getTapCount(), int(written),
               qPrintable(store->setAsidePath()));
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "--burst-writer") == 0) {
        // Same profile as the parent test (inherited environment), same settings file.
        QCoreApplication::setOrganizationName("Zanbo");
        QCoreApplication::setApplicationName("zanbo");
        QCoreApplication app(argc, argv);
        AppRoot root;
        SettingsStore *store = SettingsStore::instance();
        qint64 i = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (int k = 0; k < 50; ++k)
                store->setInt("tapCount", ++i);
            store->setString("autoText", QString(2000, QChar(u'鱼')));
            if (i == 50) {
                // Tell the parent once the file exists, so every kill finds one.
                store->whenWritten(nullptr, [] {
                    printf("writing\n");
                    fflush(stdout);
                });
            }
        });
        timer.start(0);
        return app.exec();
    }
    TestProfile::setUpEnvironment();
    zanboPrepareTestToolkit();
    QGuiApplication app(argc, argv);
    TestProfile::restart();
    TestSettingsStore tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settingsstore.moc"
