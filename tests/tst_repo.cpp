/*
 * Drives the announcements and the report through their real entry points and compares what
 * arrives on two local servers, one for each address, with the expected bytes. The addresses come
 * from environment variables set before the first test, and a test that redirects them puts them
 * back. A report's JSON object answer sets off the online announcement, so many tests choose the
 * report's answer and then look for a request, or for none, on the other server. Failures are seen
 * through captured console lines. Where something must not happen, the test waits a little longer
 * before it counts.
 */
#include "appharness.h"
#include "core/appconfig.h"
#include "core/http.h"
#include "loopbackserver.h"
#include "muyu.h"
#include "recordingplayer.h"
#include "RePo.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

// The start announcement, the online announcement and the strike report, byte for byte on a
// loopback server.
class TestRepo : public QObject
{
    Q_OBJECT

    LoopbackServer m_stats;
    LoopbackServer m_report;
    // The expected request lines and bodies are built from this key; initTestCase() first makes
    // sure that the configuration holds the same one.
    const QByteArray m_key = QByteArrayLiteral("3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20");

    // Headers the HTTP client adds by itself, plus the ones named; the program adds no others.
    static bool onlyTransportHeaders(const LoopbackServer::Request &r, const QList<QByteArray> &own = {})
    {
        static const QList<QByteArray> transport = {"host", "connection", "accept-encoding", "accept-language",
                                                    "user-agent"};
        // Header names are compared in lower case because HTTP ignores their case, so the names
        // passed in own have to be lower case too.
        for (const auto &h : r.headers)
            if (!transport.contains(h.first.toLower()) && !own.contains(h.first.toLower()))
                return false;
        return true;
    }

    static QByteArray requestLine(const LoopbackServer::Request &r)
    {
        return r.raw.left(r.raw.indexOf("\r\n"));
    }

    // Matches the start of a line, so a short prefix such as "Masterpost" counts all of its lines,
    // while "Masterpost failed: timed out" counts that failure alone.
    static int warnings(const ConsoleCapture &console, const QString &prefix)
    {
        int n = 0;
        for (const QString &line : console.lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // The reload has to come after the variable is set, or the configuration would keep the former
    // address.
    static void pointReportsAt(const QString &base)
    {
        qputenv("ZANBO_REPORT_URL", base.toUtf8());
        AppConfig::reload();
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        qputenv("ZANBO_STATS_URL", m_stats.baseUrl().toUtf8());
        pointReportsAt(m_report.baseUrl());
        QCOMPARE(AppConfig::get().appKey.toUtf8(), m_key);
    }

    // Runs before each data row as well. The tests compare total request counts and read the first
    // request, so nothing may be left over from the row before, neither requests nor a handler or
    // answer it had set.
    void init()
    {
        TestProfile::resetSettings();
        m_stats.clear();
        m_report.clear();
        m_stats.setHandler({});
        m_report.setHandler({});
        m_report.route("/app/muyu/repo.php", LoopbackServer::json("{}")); // as if no route was set
    }

    // Waiting here until no reply is alive keeps a late answer or failure of one row from showing
    // up in the counts of the next.
    void cleanup()
    {
        // Every answered or failed request frees its reply.
        QTRY_COMPARE(http::liveReplies(), 0);
    }

    void announcementsOnTheWire_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("start") << QByteArray("add");
        QTest::newRow("online") << QByteArray("addOnlineNumber");
    }

    void announcementsOnTheWire()
    {
        QFETCH(QByteArray, type);
        if (type == "add")
            Getadd::sendRequest();
        else
            GetOnline::sendRequest();
        QVERIFY(m_stats.waitForRequests(1));
        // waitForRequests() is satisfied by the first request; the pause gives a second one time
        // to arrive, so that the count of 1 means exactly one.
        QTest::qWait(50);
        QCOMPARE(m_stats.requests().size(), 1);
        QCOMPARE(m_report.requests().size(), 0);
        const auto &r = m_stats.requests().first();
        QCOMPARE(requestLine(r), "GET /api.php?type=" + type + "&appkey=" + m_key + " HTTP/1.1");
        QVERIFY2(onlyTransportHeaders(r), r.raw.constData());
        QVERIFY(r.header("Content-Type").isEmpty());
        QVERIFY(r.body.isEmpty());
    }

    // The report of a real strike: count before the strike, light flag, and what goes out.
    void strikeReportOnTheWire_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<QByteArray>("color");
        const QByteArray white = "Color%280xffffffff%29";
        // The colour stands here as it does in the body, with its parentheses percent-encoded as
        // %28 and %29. Rows with the light flag set expect white, the others black.
        const QByteArray black = "Color%280xff000000%29";
        QTest::newRow("5") << 4 << true << QByteArray("5") << QByteArray("5") << white;
        QTest::newRow("99") << 98 << true << QByteArray("99") << QByteArray("99") << white;
        // From 100 on, other is the count without its last two digits: 100 gives 1, 199 still 1,
        // 200 gives 2 and 12345 gives 123. Below that it equals content, which the rows 99 and 100
        // pin down from both sides.
        QTest::newRow("100") << 99 << true << QByteArray("100") << QByteArray("1") << white;
        QTest::newRow("199") << 198 << false << QByteArray("199") << QByteArray("1") << black;
        QTest::newRow("200") << 199 << false << QByteArray("200") << QByteArray("2") << black;
        QTest::newRow("12345") << 12344 << true << QByteArray("12345") << QByteArray("123") << white;
        // A strike adds one below zero too, from -4 to -3, and the number goes out with its sign.
        QTest::newRow("-3") << -4 << false << QByteArray("-3") << QByteArray("-3") << black;
    }

    void strikeReportOnTheWire()
    {
        QFETCH(int, before);
        QFETCH(bool, light);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, other);
        QFETCH(QByteArray, color);
        // The settings must be in place before the counter is initialized and the fish is made,
        // since both start from them: with 99 stored, the one strike below reports 100.
        TestProfile::resetSettings({{"tapCount", before}, {"isLight", light}});
        TapCounter::initialize();
        WoodenFishState fish;
        QCOMPARE(fish.light(), light);
        fish.qiaoji();

        QVERIFY(m_report.waitForRequests(1));
        QTest::qWait(50);
        QCOMPARE(m_report.requests().size(), 1);
        const auto &r = m_report.requests().first();
        QCOMPARE(requestLine(r), QByteArray("POST /app/muyu/repo.php HTTP/1.1"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
        QCOMPARE(r.header("Content-Length"), QByteArray::number(r.body.size()));
        QVERIFY2(onlyTransportHeaders(r, {"content-type", "content-length"}), r.raw.constData());
        // The body is compared as one string, so the order of the fields is checked along with
        // their values.
        QCOMPARE(r.body, "version=1.4&content=" + content + "&appkey=" + m_key + "&other=" + other + "&color=" + color);
        // The report's answer {} brings the online announcement.
        QVERIFY(m_stats.waitForRequests(1));
        QCOMPARE(requestLine(m_stats.requests().first()),
                 "GET /api.php?type=addOnlineNumber&appkey=" + m_key + " HTTP/1.1");
    }

    // Calls the report directly with text that a strike does not produce. A space becomes + and a
    // real plus %2B, so the two stay distinct; each Chinese character becomes its three UTF-8
    // bytes; of the last field only -._~ go out unencoded.
    void formFieldsAreQueryComponents()
    {
        Masterpost::sendRequest(QStringLiteral("a b+c"), QStringLiteral("平安/&="), QStringLiteral("-._~*()!'"));
        QVERIFY(m_report.waitForRequests(1));
        QCOMPARE(m_report.requests().first().body,
                 "version=1.4&content=a+b%2Bc&appkey=" + m_key
                     + "&other=%E5%B9%B3%E5%AE%89%2F%26%3D&color=-._~%2A%28%29%21%27");
    }

    // What the report's answer must be for the online announcement to follow.
    void onlineAnnouncementOnlyAfterAnObject_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("announced");
        QTest::newRow("{}") << 200 << QByteArray("{}") << true;
        QTest::newRow("object with members") << 200 << QByteArray(R"({"ok":"平安"})") << true;
        // The body decides, not the status: an object sent with an error status still counts as an
        // answer, while the rows that fail all have status 200.
        QTest::newRow("{} with status 500") << 500 << QByteArray("{}") << true;
        QTest::newRow("[]") << 200 << QByteArray("[]") << false;
        QTest::newRow("text") << 200 << QByteArray("text") << false;
        QTest::newRow("empty body") << 200 << QByteArray() << false;
        // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it. Apart from that the text
        // has the form of an object, so the row fails on its encoding alone.
        QTest::newRow("invalid UTF-8") << 200 << QByteArray("{\"a\":\"\xC3\x28\"}") << false;
        QTest::newRow("number") << 200 << QByteArray("42") << false;
    }

    void onlineAnnouncementOnlyAfterAnObject()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, announced);
        m_report.route("/app/muyu/repo.php", LoopbackServer::json(body, status));
        ConsoleCapture console;
        TapCounter::initialize();
        WoodenFishState fish;
        fish.qiaoji();
        QVERIFY(m_report.waitForRequests(1));
        if (announced) {
            QVERIFY(m_stats.waitForRequests(1));
            QCOMPARE(m_stats.requests().first().target, "/api.php?type=addOnlineNumber&appkey=" + m_key);
            QCOMPARE(warnings(console, "Masterpost"), 0);
        } else {
            // The failure leaves exactly one line, and nothing follows it.
            QTRY_COMPARE(warnings(console, "Masterpost"), 1);
            // Time for a late announcement or a second line to appear before both are counted
            // again.
            QTest::qWait(100);
            QCOMPARE(m_stats.requests().size(), 0);
            QCOMPARE(warnings(console, "Masterpost"), 1);
        }
        QCOMPARE(m_report.requests().size(), 1); // never retried
    }

    void unreachableServersLeaveOneLineEach()
    {
        // Listening and closing again finds a local port where nobody answers. The port is read
        // before close(), because a server that no longer listens reports 0.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        qputenv("ZANBO_STATS_URL", dead.toUtf8());
        pointReportsAt(dead);
        ConsoleCapture console;

        Getadd::sendRequest();
        GetOnline::sendRequest();
        Masterpost::sendRequest("1", "1", "Color(0xffffffff)", [](const QJsonObject &) { QFAIL("no answer expected"); });
        QTRY_VERIFY(warnings(console, "Getadd") == 1 && warnings(console, "GetOnline") == 1
                    && warnings(console, "Masterpost") == 1);
        QTest::qWait(100);
        // Counts lines with any prefix, so an extra message from elsewhere would fail the test
        // too.
        QCOMPARE(console.lines().size(), 3);

        // init() does not set the addresses, so they are put back here for the tests that follow.
        qputenv("ZANBO_STATS_URL", m_stats.baseUrl().toUtf8());
        pointReportsAt(m_report.baseUrl());
        QCOMPARE(m_stats.requests().size() + m_report.requests().size(), 0);
    }

    // Every announcement and report leaves at once, whatever the others still wait for: on one
    // server that leaves the announcements hanging and drips its report answers a byte at a time,
    // all of them arrive, and each dripping report ends at its time-out (lowered here) as a
    // failure.
    void requestsNeverWaitOnEachOther()
    {
        http::setTimeoutMs(1500);
        // The guard also runs when a failed check returns early, so the short time-out and the
        // address of the local server below never reach the next test.
        const auto restore = qScopeGuard([this] {
            http::setTimeoutMs(http::kTransferTimeoutMs);
            qputenv("ZANBO_STATS_URL", m_stats.baseUrl().toUtf8());
            pointReportsAt(m_report.baseUrl());
        });
        LoopbackServer server;
        server.setHandler([](const LoopbackServer::Request &r) {
            LoopbackServer::Response response;
            // A byte every 200 ms leaves no gap as long as the 1500 ms time-out. A limit that
            // started anew with each byte would not fire between them, so it has to run over the
            // whole answer.
            if (r.path() == "/api.php")
                response.neverAnswer = true;
            else
                response.dripMs = 200;
            return response;
        });
        qputenv("ZANBO_STATS_URL", server.baseUrl().toUtf8());
        pointReportsAt(server.baseUrl());
        ConsoleCapture console;

        Getadd::sendRequest();
        for (int i = 0; i < 6; ++i)
            GetOnline::sendRequest();
        TapCounter::initialize();
        WoodenFishState fish;
        for (int i = 0; i < 12; ++i)
            fish.qiaoji();
        // 1 start announcement, 6 online announcements and 12 reports make 19. The announcements
        // are never answered, so a client that queued the reports behind them would be stuck below
        // this number until they timed out.
        QVERIFY2(server.waitForRequests(19), qPrintable(QString::number(server.requests().size())));
        QCOMPARE(server.requestsTo("/app/muyu/repo.php").size(), 12);
        // init() has reset the settings, so the twelve strikes bring the stored count to 12,
        // however their reports end.
        QCOMPARE(TestProfile::readSettingsFile().value("tapCount").toInteger(), 12);

        QTRY_VERIFY_WITH_TIMEOUT(warnings(console, "Masterpost failed: timed out") == 12
                                     && warnings(console, "GetOnline failed: timed out") == 6
                                     && warnings(console, "Getadd failed: timed out") == 1,
                                 10000);
        QCOMPARE(server.requests().size(), 19); // no online announcement followed
    }

    // An answer larger than a small JSON object is cut off as a failed report, however the
    // server sends it.
    void oversizedAnswersFail_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("1 MB object") << QByteArray("object");
        QTest::newRow("without end") << QByteArray("flood");
        QTest::newRow("announced length") << QByteArray("length");
    }

    void oversizedAnswersFail()
    {
        QFETCH(QByteArray, kind);
        LoopbackServer::Response response;
        if (kind == "object") {
            // A complete, valid object, so its size is the only reason to refuse it.
            response = LoopbackServer::json("{\"a\":\"" + QByteArray(1024 * 1024, 'x') + "\"}");
        } else if (kind == "flood") {
            response.flood = true;
        } else {
            // At one byte a second the body could not grow too large within the 5 seconds that
            // QTRY_COMPARE waits, so the announced length has to bring the failure.
            response.headers = {{"Content-Length", "100000000"}};
            response.dripMs = 1000;
        }
        m_report.route("/app/muyu/repo.php", response);
        ConsoleCapture console;
        // The callback sends the online announcement, so an answer accepted by mistake would show
        // up as a request on m_stats.
        Masterpost::sendRequest("1", "1", "Color(0xffffffff)", [](const QJsonObject &) { GetOnline::sendRequest(); });
        QTRY_COMPARE(warnings(console, "Masterpost failed: the answer is too large"), 1);
        QTest::qWait(100);
        QCOMPARE(m_stats.requests().size(), 0);
    }

    // The forms an HTTP/1.1 answer may take are read whole; a cut-off one is a failure.
    void answerForms_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("announced");
        // Two chunks of one byte each, { and }, join to {}. The second has an extension, ;x=y, and
        // a trailer follows the closing chunk; neither may end up in the body.
        QTest::newRow("chunks and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;x=y\r\n}\r\n0\r\nX-T: 1\r\n\r\n") << true;
        // With neither a length nor chunks, the closing of the connection marks the end of the
        // body.
        QTest::newRow("until the server closes") << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"a\":1}") << true;
        // The 100 is only an interim answer; the status and body that count come after it.
        QTest::newRow("after 100 Continue")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}") << true;
        // The two bytes that arrive are a valid object by themselves, so only the promised length
        // of 10 shows that the answer was cut off.
        QTest::newRow("shorter than its length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}") << false;
        // Again {} is there in full, but the closing chunk of size 0 is not, so the answer is
        // incomplete.
        QTest::newRow("chunks cut off") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n") << false;
        QTest::newRow("not HTTP") << QByteArray("{}\r\n\r\n") << false;
    }

    void answerForms()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, announced);
        LoopbackServer::Response response;
        response.raw = raw;
        m_report.route("/app/muyu/repo.php", response);
        ConsoleCapture console;
        Masterpost::sendRequest("1", "1", "Color(0xffffffff)", [](const QJsonObject &) { GetOnline::sendRequest(); });
        if (announced) {
            QVERIFY(m_stats.waitForRequests(1));
            QCOMPARE(warnings(console, "Masterpost"), 0);
        } else {
            QTRY_COMPARE(warnings(console, "Masterpost failed"), 1);
            QTest::qWait(100);
            QCOMPARE(m_stats.requests().size(), 0);
        }
    }

    // Redirects are followed as the HTTP client does: 307 keeps the POST and its body, 302 and
    // 303 go on as a GET.
    void reportsFollowRedirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("307") << 307 << QByteArray("POST");
        QTest::newRow("302") << 302 << QByteArray("GET");
        QTest::newRow("303") << 303 << QByteArray("GET");
    }

    void reportsFollowRedirects()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        LoopbackServer::Response moved;
        moved.status = status;
        // A relative address stays on the same server, so both legs are recorded in m_report: the
        // report first, the redirected request at index 1.
        moved.headers = {{"Location", "/moved"}};
        m_report.route("/app/muyu/repo.php", moved);
        m_report.route("/moved", LoopbackServer::json("{}"));
        bool answered = false;
        Masterpost::sendRequest("7", "7", "Color(0xff000000)", [&](const QJsonObject &) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(m_report.requests().size(), 2);
        const auto &r = m_report.requests().at(1);
        QCOMPARE(r.path(), QByteArray("/moved"));
        QCOMPARE(r.method, method);
        // Going on as a GET drops the form, so its body must be empty.
        QCOMPARE(r.body, method == "POST" ? Masterpost::formBody("7", "7", "Color(0xff000000)") : QByteArray());
    }

    // A redirect loop costs each request at most the first leg and 5 redirects, then it fails.
    void redirectLoopsEndAfterFiveRedirects_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("start announcement") << "add";
        QTest::newRow("online announcement") << "online";
        QTest::newRow("strike report") << "report";
    }

    void redirectLoopsEndAfterFiveRedirects()
    {
        QFETCH(QString, request);
        LoopbackServer::Response loop;
        loop.status = 302;
        loop.headers = {{"Location", "/loop"}};
        LoopbackServer &server = request == "report" ? m_report : m_stats;
        server.setHandler([loop](const LoopbackServer::Request &) { return loop; });
        // init() has given this path the answer {}, so its route is replaced as well; the handler
        // answers the later legs at /loop.
        m_report.route("/app/muyu/repo.php", loop);
        ConsoleCapture console;
        if (request == "add")
            Getadd::sendRequest();
        else if (request == "online")
            GetOnline::sendRequest();
        else
            Masterpost::sendRequest("1", "1", "Color(0xffffffff)", [](const QJsonObject &) {});
        QTRY_COMPARE(console.lines().size(), 1);
        QTest::qWait(100);
        // With 5 redirects allowed that is 6 requests: the first leg and five followed redirects.
        // The redirect that answers the sixth is not followed and ends the request with its one
        // line.
        QCOMPARE(server.requests().size(), 1 + http::kMaxRedirects);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().contains("too many redirects"), qPrintable(console.lines().first()));
    }

    void rightClickSendsTheOnlineAnnouncement()
    {
        AppHarness app;
        // Started after the application is up, so it holds the lines from the click on.
        ConsoleCapture console;
        app.click(AppHarness::findIn(app.window()->contentItem(), "fishArea"), Qt::RightButton);
        // Checked without waiting, so the line must have been written by the time click() returns.
        QVERIFY(console.lines().contains(QStringLiteral("成功")));
        QVERIFY(m_stats.waitForRequests(1));
        // The first request is the one compared, so bringing up the window in the harness must not
        // have sent an announcement of its own.
        QCOMPARE(requestLine(m_stats.requests().first()),
                 "GET /api.php?type=addOnlineNumber&appkey=" + m_key + " HTTP/1.1");
        QCOMPARE(m_report.requests().size(), 0); // a right click is not a strike
    }
};

ZANBO_TEST_MAIN(TestRepo)
#include "tst_repo.moc"
