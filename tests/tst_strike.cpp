#include "appharness.h"
#include "config.h"
#include "core/appconfig.h"
#include "core/http.h"
#include "core/navigator.h"
#include "core/settingsstore.h"
#include "core/silhouetteprovider.h"
#include "loopbackserver.h"
#include "muyu.h"
#include "recordingplayer.h"
#include "testprofile.h"
#include "toast.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <sys/resource.h>

// The strike: settings read at every strike, count, sound, console lines, and the automatic
// strike of each view.
class TestStrike : public QObject
{
    Q_OBJECT

    LoopbackServer m_servers;

    // Gives null if the shared player is not a RecordingPlayer; initTestCase() installs that class
    // first, and the tests dereference the result unchecked.
    static RecordingPlayer *strikePlayer()
    {
        return qobject_cast<RecordingPlayer *>(MuyuShared::instance()->player());
    }

    static WoodenFishState *stateOf(QQuickItem *page)
    {
        return page ? page->findChild<WoodenFishState *>("woodenFishState") : nullptr;
    }

    // Descriptors this process has open.
    static int openDescriptors()
    {
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    }

    static int countOf(const QStringList &lines, const QString &prefix)
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private slots:
    // The loopback addresses go into the environment before reload(), so that the configuration
    // the tests use points at m_servers.
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
        qputenv("ZANBO_STATS_URL", m_servers.baseUrl().toUtf8());
        qputenv("ZANBO_REPORT_URL", m_servers.baseUrl().toUtf8());
        AppConfig::reload();
    }

    // Qt Test runs this before each test function and each data row. The outcome is set back to
    // Start because hundredStrikesWithoutNetworkOrSound() switches it to Fail.
    void init()
    {
        RecordingPlayer::defaultOutcome = RecordingPlayer::Outcome::Start;
        TestProfile::resetSettings();
        m_servers.clear();
    }

    void strikePlaysTheStoredSource_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("console");
        const QString fallback = AppConfig::get().defaultSoundUrl;
        QTest::newRow("nothing stored") << QJsonObject{} << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"}
                                        << QStringList{"audio/muyu.mp3", "demusic"};
        QTest::newRow("packaged sound at 1.25")
            << QJsonObject{{"selectedOption", "demusic"}, {"selectmusic", "audio/qingcui.mp3"}, {"speedMultiplier", 1.25}}
            << QStringList{"stop", "rate 1.25", "asset audio/qingcui.mp3"}
            << QStringList{"audio/qingcui.mp3", "demusic"};
        QTest::newRow("network, no address stored")
            << QJsonObject{{"selectedOption", "urlmusic"}} << QStringList{"stop", "rate 1", "url " + fallback}
            << QStringList{fallback, "urlmusic"};
        QTest::newRow("network, stored address")
            << QJsonObject{{"selectedOption", "urlmusic"}, {"musicurl", "http://127.0.0.1:9/钟.mp3"}}
            << QStringList{"stop", "rate 1", "url http://127.0.0.1:9/钟.mp3"}
            << QStringList{"http://127.0.0.1:9/钟.mp3", "urlmusic"};
        QTest::newRow("local file at 0.5")
            << QJsonObject{{"selectedOption", "localmusic"}, {"musicPath", "/music/平安.mp3"}, {"speedMultiplier", 0.5}}
            << QStringList{"stop", "rate 0.5", "file /music/平安.mp3"} << QStringList{"/music/平安.mp3", "localmusic"};
        // A path or address is one console line whatever it holds: a line break in it could
        // otherwise write a line of the program's own.
        QTest::newRow("local file with a line break in its path")
            << QJsonObject{{"selectedOption", "localmusic"}, {"musicPath", "/music/a\nzanbo: 成功\t.mp3"}}
            << QStringList{"stop", "rate 1", "file /music/a\nzanbo: 成功\t.mp3"}
            << QStringList{"/music/a\\nzanbo: 成功\\t.mp3", "localmusic"};
        QTest::newRow("address with a carriage return and a line separator")
            << QJsonObject{{"selectedOption", "urlmusic"}, {"musicurl", QStringLiteral("http://127.0.0.1:9/a\r\u2028b.mp3")}}
            << QStringList{"stop", "rate 1", QStringLiteral("url http://127.0.0.1:9/a\r\u2028b.mp3")}
            << QStringList{"http://127.0.0.1:9/a\\r\\u2028b.mp3", "urlmusic"};
        QTest::newRow("local file, no path") << QJsonObject{{"selectedOption", "localmusic"}}
                                             << QStringList{"stop", "rate 1", "file "}
                                             << QStringList{"", "localmusic"};
        QTest::newRow("other kind") << QJsonObject{{"selectedOption", "radio"}} << QStringList{"stop", "rate 1"}
                                    << QStringList{"失败", "radio"};
    }

    void strikePlaysTheStoredSource()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, console);
        TestProfile::resetSettings(settings);
        WoodenFishState fish;
        fish.loadSelectedImageName();
        QSignalSpy struck(&fish, &WoodenFishState::struck);

        ConsoleCapture capture;
        fish.qiaoji();
        QCOMPARE(capture.lines(), console); // the strike's own lines, written before it returns
        QCOMPARE(strikePlayer()->calls, calls);
        QCOMPARE(struck.size(), 1);
        QCOMPARE(TapCounter::getTapCount(), 1);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount"), QJsonValue(1));
        QCOMPARE(ToastOverlay::instance()->count(), 1);
        // The report arrives through the event loop after qiaoji() has returned, so it has to be
        // waited for; the checks above need no waiting.
        QVERIFY(m_servers.waitForRequests(1)); // the report
    }

    // One value of the wrong type is read as missing: the click still strikes, counts, plays
    // the default and reports, and the view still shows the fish.
    void wrongTypedValuesReadAsMissing_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("source kind") << QJsonObject{{"tapCount", 100}, {"selectedOption", 5}}
                                     << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
        QTest::newRow("help me") << QJsonObject{{"tapCount", 100}, {"isHelpme", "yes"}}
                                 << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
        QTest::newRow("packaged sound") << QJsonObject{{"tapCount", 100}, {"selectmusic", true}}
                                        << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
        QTest::newRow("network address")
            << QJsonObject{{"tapCount", 100}, {"selectedOption", "urlmusic"}, {"musicurl", QJsonArray{1}}}
            << QStringList{"stop", "rate 1", "url " + AppConfig::get().defaultSoundUrl};
        QTest::newRow("local path") << QJsonObject{{"tapCount", 100}, {"selectedOption", "localmusic"}, {"musicPath", 7}}
                                    << QStringList{"stop", "rate 1", "file "};
        QTest::newRow("speed") << QJsonObject{{"tapCount", 100}, {"speedMultiplier", "fast"}}
                               << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
        QTest::newRow("picture") << QJsonObject{{"tapCount", 100}, {"selectedImageName", 3}}
                                 << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
        QTest::newRow("count") << QJsonObject{{"tapCount", "100"}}
                               << QStringList{"stop", "rate 1", "asset audio/muyu.mp3"};
    }

    void wrongTypedValuesReadAsMissing()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QStringList, calls);
        TestProfile::resetSettings(settings);
        TapCounter::initialize();
        WoodenFishState fish;
        fish.loadSelectedImageName();
        QVERIFY(fish.hasImage());
        QCOMPARE(fish.imageSource(), SilhouetteProvider::sourceFor("muyu", true));
        fish.primaryClick();
        const qint64 expected = settings.value("tapCount").isString() ? 1 : 101;
        QCOMPARE(TapCounter::getTapCount(), expected);
        QCOMPARE(strikePlayer()->calls, calls);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount"), QJsonValue(expected));
        const QByteArray report = "&content=" + QByteArray::number(expected) + "&";
        const auto reported = [&] {
            for (const auto &r : m_servers.requestsTo("/app/muyu/repo.php"))
                if (r.body.contains(report))
                    return true;
            return false;
        };
        QTRY_VERIFY(reported());
    }

    void soundSettingsAreReadAtEveryStrike()
    {
        TestProfile::resetSettings({{"tapCount", 41}, {"speedMultiplier", 1.5}});
        WoodenFishState fish;
        fish.loadSelectedImageName();
        SettingsStore *store = SettingsStore::instance();

        fish.qiaoji();
        store->setString("selectedOption", "urlmusic");
        store->setString("musicurl", "http://127.0.0.1:9/b.mp3");
        // The speed is the view's, loaded when it was shown; a new stored value waits for a new view.
        store->setDouble("speedMultiplier", 2.0);
        fish.qiaoji();
        store->setString("selectedOption", "localmusic");
        store->setString("musicPath", "/music/c.mp3");
        // This view never calls loadSelectedImageName(), and the stored speed is 2.0 by now, yet
        // the third strike is still expected at rate 1.5.
        WoodenFishState other; // a second view strikes through the same player
        other.qiaoji();

        QCOMPARE(strikePlayer()->calls,
                 (QStringList{"stop", "rate 1.5", "asset audio/muyu.mp3", "stop", "rate 1.5",
                              "url http://127.0.0.1:9/b.mp3", "stop", "rate 1.5", "file /music/c.mp3"}));
        // Null entries in the list are subtracted, so the comparison is about players that still
        // exist.
        QCOMPARE(RecordingPlayer::all().size() - RecordingPlayer::all().count(nullptr), 1); // one shared player
        QCOMPARE(MuyuShared::instance()->localSoundPath, QStringLiteral("/music/c.mp3"));
        // Three strikes on top of the stored 41, two from the first view and one from the second:
        // both add to the same counter.
        QCOMPARE(TapCounter::getTapCount(), 44);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount"), QJsonValue(44));
    }

    void autoStrikeKeepsItsOwnRhythm()
    {
        WoodenFishState fish;
        fish.loadSelectedImageName();
        QElapsedTimer clock;
        QList<qint64> times;
        // Declared after clock and times, so it is destroyed before them and the lambda can no
        // longer run on dead locals when fish goes last.
        QObject guard; // ends the listeners below with the test
        connect(&fish, &WoodenFishState::struck, &guard, [&] { times.append(clock.elapsed()); });

        clock.start();
        fish.primaryClick(); // "isHelpme" missing: on
        // A second click while the timer runs strikes at once but does not restart the rhythm: the
        // next strike is due at 1000 ms, not at 1500.
        QTimer::singleShot(500, &fish, [&] { fish.primaryClick(); });
        // Ends between the strike due at 3000 ms (accepted up to 3250) and the one at 4000, so
        // exactly five are expected.
        QTest::qWait(3400);

        const QList<qint64> expected = {0, 500, 1000, 2000, 3000};
        // Checked before the loop: QCOMPARE leaves the function on a mismatch, so times[i] cannot
        // run past the end of the list.
        QCOMPARE(times.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(times[i] >= expected[i] - 60 && times[i] <= expected[i] + 250,
                     qPrintable(QStringLiteral("strike %1 at %2 ms").arg(i).arg(times[i])));
        QCOMPARE(TapCounter::getTapCount(), 5);
    }

    void clickWithAutoStrikeOffStopsTheTimer()
    {
        WoodenFishState fish;
        QSignalSpy struck(&fish, &WoodenFishState::struck);
        fish.primaryClick();
        QVERIFY(fish.autoStrikeRunning());
        // From here a click still strikes, but stops the timer instead of keeping it going. That
        // gives two strikes in all, one for each click.
        SettingsStore::instance()->setBool("isHelpme", false);
        QVERIFY(fish.autoStrikeRunning()); // changing the setting alone stops nothing
        fish.primaryClick();
        QVERIFY(!fish.autoStrikeRunning());
        QCOMPARE(struck.size(), 2);
        // Longer than the one-second interval, so a timer still running would have added a third
        // strike.
        QTest::qWait(1300);
        QCOMPARE(struck.size(), 2);
        QCOMPARE(TapCounter::getTapCount(), 2);
    }

    void closingAViewStopsItsTimer()
    {
        AppHarness app;
        Navigator::instance()->pushWoodenFish();
        QVERIFY(app.waitForStackIdle());
        QCOMPARE(app.depth(), 2);
        // A QPointer turns null when the view's state is destroyed, which is how the test sees
        // below that the popped page is really gone.
        QPointer<WoodenFishState> pushed = stateOf(app.currentPage());
        QVERIFY(pushed);
        app.click(AppHarness::findIn(app.currentPage(), "fishArea"));
        QVERIFY(pushed->autoStrikeRunning());
        QTRY_COMPARE_WITH_TIMEOUT(TapCounter::getTapCount(), 2, 1500); // one tick of its timer

        Navigator::instance()->pop();
        QTRY_VERIFY(!pushed);
        // Read only after the state is gone, not assumed to be 2: another tick may land while the
        // page is still closing.
        const qint64 count = TapCounter::getTapCount();
        QTest::qWait(1300);
        QCOMPARE(TapCounter::getTapCount(), count);
    }

    // One automatic strike for the whole program, in the view in front: a view pushed over a
    // striking one takes the strike over, and a click with "帮我敲" off stops it wherever it runs.
    void autoStrikeRunsOnlyInTheViewInFront()
    {
        AppHarness app;
        QPointer<WoodenFishState> home = stateOf(app.currentPage());
        app.click(app.find("fishArea"));
        QVERIFY(home->autoStrikeRunning());

        // A page that shows a new view (the speed page's save) while it strikes.
        Navigator::instance()->pushWoodenFish();
        QVERIFY(app.waitForStackIdle());
        QPointer<WoodenFishState> front = stateOf(app.currentPage());
        QVERIFY(front && front != home);
        QVERIFY(!home->autoStrikeRunning());
        QVERIFY(front->autoStrikeRunning());
        // Started again from the covered view (no pointer reaches it there), it stays in front.
        home->primaryClick();
        QVERIFY(!home->autoStrikeRunning());
        QVERIFY(front->autoStrikeRunning());

        QElapsedTimer clock;
        clock.start();
        QList<qint64> times;
        QObject guard; // ends the listeners below with the test
        for (WoodenFishState *view : {home.data(), front.data()})
            connect(view, &WoodenFishState::struck, &guard, [&] { times.append(clock.elapsed()); });
        QTest::qWait(2500);
        QVERIFY2(times.size() >= 2, qPrintable(QString::number(times.size())));
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 900,
                     qPrintable(QStringLiteral("strikes %1 ms apart").arg(times[i] - times[i - 1])));

        // "帮我敲" switched off on the menu: a click on the view in front strikes once, and
        // nothing strikes on anywhere.
        SettingsStore::instance()->setBool("isHelpme", false);
        times.clear();
        app.click(app.find("fishArea", app.currentPage()));
        QCOMPARE(times.size(), 1);
        QVERIFY(!home->autoStrikeRunning());
        QVERIFY(!front->autoStrikeRunning());
        QTest::qWait(1300);
        QCOMPARE(times.size(), 1);
    }

    // Report and statistics servers that drip their answers a byte a second, and 100 clicks a
    // second: the requests under way to each stay within their bound, so the descriptors do
    // (here under a soft limit far below the usual 1024), no settings write fails, and the
    // reports that cannot go are dropped with one console line.
    void slowServersLeaveDescriptorsForTheSettings()
    {
        auto slow = std::make_unique<LoopbackServer>();
        slow->setHandler([](const LoopbackServer::Request &) {
            LoopbackServer::Response response;
            response.dripMs = 1000;
            return response;
        });
        qputenv("ZANBO_REPORT_URL", slow->baseUrl().toUtf8());
        qputenv("ZANBO_STATS_URL", slow->baseUrl().toUtf8());
        AppConfig::reload();
        TestProfile::resetSettings({{"isHelpme", false}});
        AppHarness app;
        QQuickItem *area = app.find("fishArea");
        const int before = openDescriptors();
        struct rlimit saved = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit low = saved;
        low.rlim_cur = rlim_t(before + 3 * http::kMaxInFlightPerServer);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_NOFILE, &saved);
            qputenv("ZANBO_REPORT_URL", m_servers.baseUrl().toUtf8());
            qputenv("ZANBO_STATS_URL", m_servers.baseUrl().toUtf8());
            AppConfig::reload();
        });
        QSignalSpy failedWrites(SettingsStore::instance(), &SettingsStore::writeFailed);
        ConsoleCapture console;
        int most = before;
        const int strikes = 300;
        for (int i = 0; i < strikes; ++i) {
            app.click(area); // each click waits 10 ms for events
            most = qMax(most, openDescriptors());
        }
        QCOMPARE(TapCounter::getTapCount(), strikes);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount"), QJsonValue(strikes));
        QCOMPARE(failedWrites.count(), 0);
        // One connection per report under way, whose other end is the server in this process;
        // the settings write and the toolkit take a few more.
        QVERIFY2(most - before <= 2 * http::kMaxInFlightPerServer + 8, qPrintable(QStringLiteral("%1 descriptors more").arg(most - before)));
        QCOMPARE(countOf(console.lines(), "http: more than"), 1);
        QCOMPARE(countOf(console.lines(), "Masterpost failed"), 0);
        QVERIFY(slow->requestsTo("/app/muyu/repo.php").size() <= http::kMaxInFlightPerServer);
        // The requests still under way end with the server, before the next test.
        slow.reset();
        QTRY_COMPARE_WITH_TIMEOUT(http::liveReplies(), 0, 10000);
    }

    // No network and no sound: every strike still counts, persists, animates and shows its text.
    void hundredStrikesWithoutNetworkOrSound()
    {
        RecordingPlayer::defaultOutcome = RecordingPlayer::Outcome::Fail;
        TestProfile::resetSettings({{"isHelpme", false}});
        // Listening without a port number lets the system pick a free one. The number is read
        // before close(), since a closed server reports port 0; connections to it are then
        // refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QByteArray dead = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        qputenv("ZANBO_REPORT_URL", dead); // the announcements still go to the loopback server, to see none
        AppConfig::reload();

        AppHarness app;
        ConsoleCapture console;
        WoodenFishState *fish = stateOf(app.currentPage());
        QQuickItem *area = app.find("fishArea");
        int frames = 0;
        double deepest = 0;
        QObject guard; // ends the listeners below with the test
        // Counts the scale changes and keeps the largest animation value, so the checks after the
        // loop can tell that the fish moved and how far it was pressed.
        connect(fish, &WoodenFishState::scaleChanged, &guard, [&] {
            ++frames;
            deepest = qMax(deepest, fish->animationValue());
        });
        QSignalSpy struck(fish, &WoodenFishState::struck);
        int failedPlays = 0;
        connect(strikePlayer(), &AudioPlayer::failed, &guard, [&] { ++failedPlays; });
        int maxTexts = 0;
        for (int i = 0; i < 100; ++i) {
            app.click(area); // each click waits 10 ms for events
            // Texts disappear again by themselves, so the highest number seen during the loop is
            // kept rather than the number at its end.
            maxTexts = qMax(maxTexts, ToastOverlay::instance()->count());
        }
        QCOMPARE(struck.size(), 100);
        QCOMPARE(TapCounter::getTapCount(), 100);
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount"), QJsonValue(100));
        QCOMPARE(strikePlayer()->calls.count("asset audio/muyu.mp3"), 100);
        // Failures may be signalled after the click that caused them, so this waits until each of
        // the 100 strikes has reported one.
        QTRY_COMPARE(failedPlays, 100);
        QVERIFY(frames >= 5); // quicker than its frames, the strikes hold it down; then it springs back
        QVERIFY(deepest > 0.9);
        QVERIFY(maxTexts > 1);
        QTRY_COMPARE(countOf(console.lines(), "Masterpost failed"), 100);

        // Still responsive: the animation and the texts settle, and the next click still strikes.
        QTRY_COMPARE(fish->animationValue(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(ToastOverlay::instance()->count(), 0, 3000);
        app.click(area);
        QCOMPARE(TapCounter::getTapCount(), 101);
        QCOMPARE(m_servers.requests().size(), 0); // no answered report, no online announcement

        // init() does not touch the environment, so the loopback address is put back here for
        // whatever runs afterwards.
        qputenv("ZANBO_REPORT_URL", m_servers.baseUrl().toUtf8());
        AppConfig::reload();
    }
};

ZANBO_TEST_MAIN(TestStrike)
#include "tst_strike.moc"
