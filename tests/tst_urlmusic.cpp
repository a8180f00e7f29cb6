/*
 * Tests how the network sound page checks an address before saving or playing it, using a loopback
 * HTTP server and players that record their calls. A test opens the page in an AppHarness, puts an
 * address in the field and clicks a button. It then waits for the notice or the player call that
 * ends the check and compares requests, players and the settings file. The server's routes are set
 * once for the whole run, while settings, players, notices and the request log are shared state
 * that init() resets before each test.
 */
#include "appharness.h"
#include "core/http.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "loopbackserver.h"
#include "models/urlplay.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

// The network sound page against a real loopback server: the HEAD check, the check players,
// the page player, the store and the notices.
class TestUrlMusic : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;

    // Players made since the page was pushed: the page's own first, then one per check.
    static QList<QPointer<RecordingPlayer>> players()
    {
        // Guarded pointers, because check players are deleted while a test still looks at them: an
        // entry then turns null instead of dangling. The list is a snapshot, so a test calls
        // players() again to see a player made later.
        QList<QPointer<RecordingPlayer>> out;
        for (RecordingPlayer *p : RecordingPlayer::all())
            out.append(p);
        return out;
    }

    static QStringList notices() { return Notices::instance()->history(); }

    QString expand(QString address) const
    {
        const QString base = m_server.baseUrl();
        return address.replace("%1", base).replace("%2", base.mid(int(strlen("http://"))));
    }

    QQuickItem *openPage(AppHarness &app, const QString &address)
    {
        QQuickItem *page = app.push("models/urlMusicPage.qml");
        // Set after the push, since the page opens with the stored address in its field and this
        // has to replace it.
        app.find("addressField")->setProperty("text", address);
        return page;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first page is opened, so that the page's own player is a
        // recording one too.
        RecordingPlayer::install();
        // "/hopN" redirects N times before it answers 200.
        m_server.setHandler([](const LoopbackServer::Request &request) {
            LoopbackServer::Response response;
            const QByteArray path = request.path();
            // "/hop5" leads to "/hop4" and so on down to "/hop0", whose number is not above 0, so
            // it keeps the default response: five redirects, six requests.
            if (path.startsWith("/hop") && path.mid(4).toInt() > 0) {
                response.status = 302;
                response.headers.append(qMakePair(QByteArray("Location"), "/hop" + QByteArray::number(path.mid(4).toInt() - 1)));
            }
            return response;
        });
        m_server.route("/ok.mp3", LoopbackServer::Response{});
        LoopbackServer::Response moved;
        moved.status = 302;
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/ok.mp3")));
        m_server.route("/moved.mp3", moved);
        LoopbackServer::Response missing;
        missing.status = 404;
        m_server.route("/missing.mp3", missing);
        LoopbackServer::Response noHead;
        noHead.status = 405;
        m_server.route("/nohead.mp3", noHead);
        LoopbackServer::Response created;
        // A success status that is still not 200, which tells a test for exactly 200 from one for
        // the whole 2xx range.
        created.status = 204;
        m_server.route("/empty.mp3", created);
        LoopbackServer::Response silent;
        silent.neverAnswer = true;
        m_server.route("/silent.mp3", silent);
    }

    void init()
    {
        // An address that no test enters, so a refused save can be recognised by this value still
        // being in the file.
        TestProfile::resetSettings({{"musicurl", "http://old.example/ss.mp3"}});
        RecordingPlayer::clearAll();
        // The default outcome is static and some tests change it, so it would otherwise leak into
        // the next test.
        RecordingPlayer::defaultOutcome = RecordingPlayer::Outcome::Start;
        Notices::instance()->clearHistory();
        // Only the request log may go here: the routes of initTestCase() are not set again and
        // every later test needs them.
        m_server.clear();
    }

    // "%1" is the server's base address, "%2" the same without its scheme.
    void saveChecksTheAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("playable");
        // The number of requests the server sees, each step of a redirect chain included.
        QTest::addColumn<int>("heads");
        QTest::addColumn<bool>("passes");
        QTest::newRow("200") << "%1/ok.mp3" << true << 1 << true;
        QTest::newRow("302 to 200") << "%1/moved.mp3" << true << 2 << true;
        QTest::newRow("5 redirects") << "%1/hop5" << true << 6 << true;
        // The sixth request, for "/hop1", is answered with a sixth redirect that is not followed,
        // so "/hop0" is never asked for and the count stays at 6.
        QTest::newRow("6 redirects") << "%1/hop6" << true << 6 << false;
        QTest::newRow("upper-case scheme") << "HTTP://%2/ok.mp3" << true << 1 << true;
        QTest::newRow("404") << "%1/missing.mp3" << true << 1 << false;
        QTest::newRow("405") << "%1/nohead.mp3" << true << 1 << false;
        QTest::newRow("204 is not 200") << "%1/empty.mp3" << true << 1 << false;
        // The server answers 200 here, so the failure can only come from the check player.
        QTest::newRow("cannot be played") << "%1/ok.mp3" << false << 1 << false;
        QTest::newRow("no scheme") << "%2/ok.mp3" << true << 0 << false;
        QTest::newRow("no host") << "http:///ok.mp3" << true << 0 << false;
        QTest::newRow("file scheme") << "file:///etc/hostname" << true << 0 << false;
        QTest::newRow("data scheme") << "data:audio/mpeg;base64,SUQz" << true << 0 << false;
        QTest::newRow("ftp scheme") << "ftp://%2/ok.mp3" << true << 0 << false;
        QTest::newRow("empty") << "" << true << 0 << false;
    }
    void saveChecksTheAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, playable);
        QFETCH(int, heads);
        QFETCH(bool, passes);
        address = expand(address);
        RecordingPlayer::defaultOutcome = playable ? RecordingPlayer::Outcome::Start
                                                   : RecordingPlayer::Outcome::Fail;
        AppHarness app;
        openPage(app, address);
        // The counter covers the whole program run, so only its growth during this test counts.
        const long long before = http::totalReplies();
        app.click(app.find("saveButton"));

        QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 5000);
        // A redirect chain ends in a single reply: "/hop5" adds 1 here while the server logs 6
        // requests.
        QCOMPARE(http::totalReplies() - before, heads > 0 ? 1 : 0); // nothing at all is fetched for other schemes
        QCOMPARE(notices().first(), passes ? QStringLiteral("已保存音乐路径。") : QStringLiteral("无法保存此音乐路径。"));
        QCOMPARE(m_server.requests().size(), heads);
        for (const auto &request : m_server.requests())
            QCOMPARE(request.method, QByteArray("HEAD"));
        QCOMPARE(TestProfile::readSettingsFile().value("musicurl").toString(),
                 passes ? address : QStringLiteral("http://old.example/ss.mp3"));

        // The page player is untouched; a check player plays the address as typed.
        auto all = players();
        QVERIFY(all.first());
        QVERIFY(all.first()->calls.isEmpty());
        // The one row with playable false gets past the HEAD check as well, and so has a check
        // player although the save fails. For "404" both terms are false and only the page's
        // player exists.
        const bool headPassed = passes || !playable;
        QCOMPARE(all.size(), headPassed ? 2 : 1);
        if (all.size() == 2) {
            // A check player that failed may be deleted by now, which leaves a null entry in the
            // list.
            if (all.last())
                QCOMPARE(all.last()->calls, QStringList{"url " + address});
            // A started check player lives until its sound ends, so the test has to end it before
            // waiting for the release.
            if (all.last() && passes)
                all.last()->finish();
            QTRY_VERIFY(!all.last()); // released once played or failed
        }
    }

    void playChecksThenPlaysOnThePagePlayer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("passes");
        QTest::newRow("200") << "%1/ok.mp3" << true;
        QTest::newRow("404") << "%1/missing.mp3" << false;
        QTest::newRow("no scheme") << "%2/ok.mp3" << false;
        QTest::newRow("empty") << "" << false;
    }
    void playChecksThenPlaysOnThePagePlayer()
    {
        QFETCH(QString, address);
        QFETCH(bool, passes);
        address = expand(address);
        AppHarness app;
        openPage(app, address);
        app.click(app.find("playButton"));
        if (passes) {
            // Heard twice: first on the check player, then on the page player once it started.
            RecordingPlayer *pagePlayer = players().first();
            QTRY_COMPARE(pagePlayer->calls, QStringList{"url " + address});
            QCOMPARE(players().size(), 2);
            QCOMPARE(players().last()->calls, QStringList{"url " + address});
            QVERIFY(notices().isEmpty());
        } else {
            QTRY_COMPARE(notices(), QStringList{"无法播放此音乐文件。"});
            QVERIFY(players().first()->calls.isEmpty());
        }
        // Playing leaves the stored address alone, whether the check passed or not.
        QCOMPARE(TestProfile::readSettingsFile().value("musicurl").toString(),
                 QStringLiteral("http://old.example/ss.mp3"));
    }

    void theFieldShowsTheStoredAddress()
    {
        AppHarness app;
        app.push("models/urlMusicPage.qml");
        QQuickItem *field = app.find("addressField");
        QCOMPARE(field->property("text").toString(), QStringLiteral("http://old.example/ss.mp3"));
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("请输入网络音乐路径"));
        QCOMPARE(app.find("backRow")->property("trailingText").toString(), QStringLiteral("*加载慢..."));
        QCOMPARE(app.find("saveButton")->property("text").toString(), QStringLiteral("保存"));
        QCOMPARE(app.find("playButton")->property("text").toString(), QStringLiteral("播放"));

        UrlMusicPageState unloaded; // the store has not been read: both buttons fail
        unloaded.save();
        unloaded.play();
        // Compared without waiting: both refusals have to be there when the calls return.
        QCOMPARE(notices(), (QStringList{"无法保存此音乐路径。", "无法播放此音乐文件。"}));
    }

    // A server that never answers fails within the request's time-out (lowered here), and the
    // window goes on handling input meanwhile.
    void aSilentServerFailsInBoundedTime()
    {
        http::setTimeoutMs(1500);
        // A failing QVERIFY returns from the test early; the guard puts the time-out back in that
        // case too.
        const auto restore = qScopeGuard([] { http::setTimeoutMs(http::kTransferTimeoutMs); });
        AppHarness app;
        openPage(app, m_server.url("/silent.mp3").toString());
        app.click(app.find("saveButton"));
        QVERIFY(m_server.waitForRequests(1));
        QVERIFY(notices().isEmpty());
        app.click(app.find("playButton")); // handled while the first check waits
        QVERIFY(m_server.waitForRequests(2));
        QVERIFY(notices().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 2, 10000);
        // Both requests have the same time-out, so the save, clicked first, also fails first.
        QCOMPARE(notices(), (QStringList{"无法保存此音乐路径。", "无法播放此音乐文件。"}));
        QCOMPARE(players().size(), 1); // no check player was made
    }

    // A check player that never starts is given up on, stopped and released.
    void aSoundThatNeverStartsFails()
    {
        UrlMusicPageState::setStartTimeoutMs(300);
        const auto restore = qScopeGuard([] { UrlMusicPageState::setStartTimeoutMs(UrlMusicPageState::kStartTimeoutMs); });
        RecordingPlayer::defaultOutcome = RecordingPlayer::Outcome::Silent;
        AppHarness app;
        openPage(app, m_server.url("/ok.mp3").toString());
        app.click(app.find("saveButton"));
        // The second player shows that the HEAD check passed, so what follows is about the start
        // time-out alone.
        QTRY_COMPARE(players().size(), 2);
        QPointer<RecordingPlayer> checkPlayer = players().last();
        QVERIFY(notices().isEmpty());
        QTRY_COMPARE(notices(), QStringList{"无法保存此音乐路径。"});
        QTRY_VERIFY(!checkPlayer);
        QCOMPARE(TestProfile::readSettingsFile().value("musicurl").toString(),
                 QStringLiteral("http://old.example/ss.mp3"));
    }

    // Closing the page stops and releases its player; a check player plays on to its end.
    void closingThePageStopsOnlyThePagePlayer()
    {
        AppHarness app;
        openPage(app, m_server.url("/ok.mp3").toString());
        app.click(app.find("playButton"));
        QTRY_COMPARE(players().size(), 2);
        QTRY_VERIFY(!players().first()->calls.isEmpty());
        // Taken before the page closes, so that the two deletions can be watched separately.
        QPointer<RecordingPlayer> pagePlayer = players().first();
        QPointer<RecordingPlayer> checkPlayer = players().last();
        app.click(app.find("backRow"));
        QTRY_VERIFY(!pagePlayer);
        QVERIFY(checkPlayer);
        QVERIFY(checkPlayer->playing);
        QVERIFY(!checkPlayer->calls.contains("stop"));
        checkPlayer->finish();
        QTRY_VERIFY(!checkPlayer);
    }
};

ZANBO_TEST_MAIN(TestUrlMusic)
#include "tst_urlmusic.moc"
