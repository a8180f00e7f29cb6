/*
 * Tests the version page, which shows a JSON document from a beta or a release server as its
 * switch says, and stores the document in the settings. Two loopback servers stand for the two
 * sources, and init() gives each its normal document, which a test may replace before it opens the
 * page. A test then waits for a row title, a console line or the loaded flag before it compares
 * rows, requests and the settings file. Addresses opened by the page end up in a shared catcher
 * that init() empties.
 */
#include "appharness.h"
#include "core/appconfig.h"
#include "core/settingsstore.h"
#include "loopbackserver.h"
#include "models/version.h"
#include "testprofile.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Catches every address handed to the system's URL opener, so nothing really opens.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to stay a slot taking one QUrl, because QDesktopServices::setUrlHandler() is given it by
    // name, as "open".
    void open(const QUrl &url) { opened.append(url); }
};

namespace {
// visibleRows() reports in this order, so comparing its result with this list checks which rows
// are visible, not how they are laid out.
const QStringList kRowNames = {"backRow", "switchRow", "infoRow1", "infoRow2", "infoRow3", "infoRow4", "siteRow"};

QByteArray document(const QString &appName, const QString &download = QStringLiteral("http://dl.zanbo.example/get/zanbo.exe"))
{
    // The members fill the info rows in pairs, title and trailing text: appName and version,
    // packageName and buildNumber, buildSignature and installerStore, appbuild and newlog. The
    // names do not describe what the rows show; infoRow2, for one, labels buildNumber as the
    // development environment.
    const QJsonObject doc{{"appName", appName},          {"version", "2.0.1"},
                          {"packageName", "desktop"},    {"buildNumber", "Qt 6.4"},
                          {"buildSignature", "2026-12"}, {"installerStore", "2026-12-01"},
                          {"appbuild", "更新内容"},       {"newlog", "修复若干问题"},
                          {"download", download}};
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}
} // namespace

// The version page in the real window, against a loopback release server and beta server.
class TestVersionPage : public QObject
{
    Q_OBJECT

    LoopbackServer release;
    LoopbackServer beta;
    UrlCatcher catcher;

    // A missing row gives a text of its own, so it cannot pass for a row with an empty title,
    // which documentShapes() expects in one case.
    static QString rowTitle(AppHarness &app, const QString &row)
    {
        QQuickItem *item = app.find(row);
        return item ? item->property("title").toString() : QStringLiteral("<no row>");
    }

    // A row that does not exist and one that is hidden are both left out. QQuickItem::isVisible()
    // is also false when a parent item is hidden.
    static QStringList visibleRows(AppHarness &app)
    {
        QStringList out;
        for (const QString &name : kRowNames)
            if (QQuickItem *item = app.find(name); item && item->isVisible())
                out << name;
        return out;
    }

    // Null when the current page has no such child, so check the result before using it.
    static DataListPageState *state(AppHarness &app)
    {
        return app.currentPage()->findChild<DataListPageState *>("dataListPageState");
    }

private slots:
    void initTestCase()
    {
        // The addresses have to be in the environment before AppConfig::reload() for the page to
        // reach the loopback servers.
        qputenv("ZANBO_REPORT_URL", release.baseUrl().toUtf8());
        qputenv("ZANBO_BETA_URL", beta.baseUrl().toUtf8());
        AppConfig::reload();
        // Schemes the page must refuse are caught as well: a wrong opening then shows up in the
        // catcher instead of starting something on the machine.
        for (const char *scheme : {"http", "https", "file", "javascript", "zanbo"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
    }

    // The handlers point at a member of this object and must be gone before it is destroyed.
    void cleanupTestCase()
    {
        for (const char *scheme : {"http", "https", "file", "javascript", "zanbo"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init()
    {
        TestProfile::resetSettings();
        release.clear();
        beta.clear();
        // Set again for every test, because tests replace these answers with errors, slow replies
        // or other documents. The two servers use different paths.
        release.route("/app/muyu/version.json", LoopbackServer::json(document("Zanbo 正式版")));
        beta.route("/app/version.json", LoopbackServer::json(document("Zanbo 测试版")));
        catcher.opened.clear();
    }

    void switchChoosesTheDocument_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("appName");
        // An undefined value marks a key that is absent; the test turns it into empty settings
        // rather than storing it.
        QTest::newRow("nothing stored") << QJsonValue(QJsonValue::Undefined) << false << "beta" << "Zanbo 测试版";
        QTest::newRow("false") << QJsonValue(false) << false << "beta" << "Zanbo 测试版";
        QTest::newRow("true") << QJsonValue(true) << true << "release" << "Zanbo 正式版";
    }

    void switchChoosesTheDocument()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, on);
        QFETCH(QString, subtitle);
        QFETCH(QString, appName);
        TestProfile::resetSettings(stored.isUndefined() ? QJsonObject{} : QJsonObject{{"switchValue", stored}});

        AppHarness app;
        app.push("models/DataListPage.qml");
        QTRY_COMPARE(rowTitle(app, "infoRow1"), appName);
        QCOMPARE(app.find("releaseSwitch")->property("checked").toBool(), on);
        QCOMPARE(app.find("switchRow")->property("subtitle").toString(), subtitle);
        // Only the chosen server may be asked, and only once.
        QCOMPARE(release.requests().size(), on ? 1 : 0);
        QCOMPARE(beta.requests().size(), on ? 0 : 1);
        QCOMPARE((on ? release : beta).requests().at(0).method, QByteArray("GET"));

        // Every member lands in its place.
        const QList<QStringList> rows = {{"infoRow1", "Zanbo", "服务器版本号", "2.0.1"},
                                         {"infoRow2", "desktop", "开发环境", "Qt 6.4"},
                                         {"infoRow3", "2026-12", "构建日期", "2026-12-01"},
                                         {"infoRow4", "更新内容", "更新日志", "修复若干问题"}};
        for (const QStringList &r : rows) {
            QQuickItem *row = app.find(r[0]);
            // Only the start is compared, since the first title goes on after "Zanbo" with the
            // name of its edition.
            QVERIFY(row->property("title").toString().startsWith(r[1]));
            QCOMPARE(row->property("subtitle").toString(), r[2]);
            QCOMPARE(row->property("trailingText").toString(), r[3]);
        }
        QCOMPARE(app.find("siteRow")->property("title").toString(), QStringLiteral("ZW官网"));
        // Of the download address, the row shows the host alone.
        QCOMPARE(app.find("siteRow")->property("subtitle").toString(), QStringLiteral("dl.zanbo.example"));
        QCOMPARE(visibleRows(app), kRowNames);
    }

    void flippingStoresTheSwitchAndFetchesTheOtherDocument()
    {
        {
            // This harness is destroyed at the end of the block, so the page opened afterwards can
            // only know the switch position from the settings.
            AppHarness app;
            app.push("models/DataListPage.qml");
            QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版"));

            app.click(app.find("releaseSwitch"));
            // Read without waiting: the click itself has to write the switch to the file.
            QCOMPARE(TestProfile::readSettingsFile().value("switchValue"), QJsonValue(true));
            QCOMPARE(app.find("switchRow")->property("subtitle").toString(), QStringLiteral("release"));
            QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 正式版"));
            QCOMPARE(release.requests().size(), 1);

            // Back to beta, then away and back: the page opens on the stored position.
            app.click(app.find("releaseSwitch"));
            QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版"));
            QCOMPARE(TestProfile::readSettingsFile().value("switchValue"), QJsonValue(false));
            app.click(app.find("releaseSwitch"));
            QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 正式版"));
            app.click(app.find("backRow"));
            QTRY_COMPARE(app.depth(), 1);
        }
        // Empties the logs so that the last check counts only the requests of the reopened page.
        // The release route is still needed after this.
        release.clear();
        beta.clear();
        AppHarness app;
        app.push("models/DataListPage.qml");
        QVERIFY(app.find("releaseSwitch")->property("checked").toBool());
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 正式版"));
        QCOMPARE(beta.requests().size(), 0);
    }

    // A first load that fails leaves the page with its back row and switch row only.
    void failedFirstLoad_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        // The body is a valid document, so the status alone must make the load fail.
        QTest::newRow("404") << 404 << document("x") << "Failed to load data";
        QTest::newRow("500") << 500 << document("x") << "Failed to load data";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "version page: the document is not a JSON object";
        // This parses as JSON, but its top level is an array and not an object.
        QTest::newRow("JSON array") << 200 << QByteArray("[{\"appName\":\"x\"}]") << "version page: the document is not a JSON object";
        // The bytes FF and FE never occur in UTF-8, while the text around them is well-formed
        // JSON.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"appName\":\"\xff\xfe\"}") << "version page: the document is not UTF-8";
        // Cut off at its cap: it is never shown or stored.
        QTest::newRow("1 MB title") << 200 << document(QString(1024 * 1024, QLatin1Char('x')))
                                    << "version page: the document is larger than 16384 bytes";
    }

    void failedFirstLoad()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        beta.route("/app/version.json", LoopbackServer::json(body, status));
        // Created before the page, so that the line of its very first load is captured.
        ConsoleCapture console;
        AppHarness app;
        app.push("models/DataListPage.qml");
        // The line marks the end of the load; checking the rows before it would pass simply
        // because nothing had arrived yet.
        QTRY_VERIFY(console.lines().contains(line));
        QCOMPARE(visibleRows(app), (QStringList{"backRow", "switchRow"}));
        QVERIFY(!TestProfile::readSettingsFile().contains("data"));

        // Still usable: the switch loads the other document.
        app.click(app.find("releaseSwitch"));
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 正式版"));
    }

    void failedLoadKeepsTheEarlierDocument()
    {
        release.route("/app/muyu/version.json", LoopbackServer::json("nope", 404));
        ConsoleCapture console;
        AppHarness app;
        app.push("models/DataListPage.qml");
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版"));
        app.click(app.find("releaseSwitch"));
        QTRY_VERIFY(console.lines().contains(QStringLiteral("Failed to load data")));
        QCOMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版"));
        // The switch is not turned back when its load fails: it says release while the rows still
        // show the beta document.
        QCOMPARE(app.find("switchRow")->property("subtitle").toString(), QStringLiteral("release"));
        QCOMPARE(visibleRows(app), kRowNames);
    }

    // A late answer for the document the switch no longer chooses is dropped: the rows and
    // "data" keep the document the switch says.
    void anAnswerForAChoiceNoLongerCurrentIsDropped()
    {
        LoopbackServer::Response slow = LoopbackServer::json(document("Zanbo 测试版"));
        slow.delayMs = 1500;
        beta.route("/app/version.json", slow);
        ConsoleCapture console;
        AppHarness app;
        app.push("models/DataListPage.qml");
        // The beta request must have arrived before the switch is flipped, otherwise there would
        // be no outstanding answer to drop.
        QVERIFY(beta.waitForRequests(1));
        DataListPageState *page = state(app);
        QVERIFY(page);
        QStringList shown;
        // Collects each document as it is shown, so a beta document that appeared only for a
        // moment would fail the test too.
        connect(page, &DataListPageState::documentChanged, this,
                [&] { shown << page->document().value("appName").toString(); });
        app.click(app.find("releaseSwitch"));
        QTRY_COMPARE(shown, QStringList{"Zanbo 正式版"});
        QTRY_VERIFY(console.lines().contains("version page: dropped the beta document, the switch now says release"));
        QCOMPARE(shown, QStringList{"Zanbo 正式版"});
        QCOMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 正式版"));
        QCOMPARE(app.find("switchRow")->property("subtitle").toString(), QStringLiteral("release"));
        // "data" holds the document as a string of JSON text, so it has to be parsed a second time
        // after the settings file.
        const QJsonObject data = QJsonDocument::fromJson(TestProfile::readSettingsFile().value("data").toString().toUtf8()).object();
        QCOMPARE(data.value("appName").toString(), QStringLiteral("Zanbo 正式版"));
    }

    // Of loads for the same choice, the one that completes last decides.
    void lastLoadOfTheCurrentChoiceWins()
    {
        AppHarness app;
        app.push("models/DataListPage.qml");
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版"));
        LoopbackServer::Response slow = LoopbackServer::json(document("Zanbo 测试版 旧"));
        slow.delayMs = 1000;
        beta.route("/app/version.json", slow);
        DataListPageState *page = state(app);
        page->loadData();
        // The page's opening made the first request. The slow one must have arrived before the
        // route is replaced, or it could get the new answer.
        QVERIFY(beta.waitForRequests(2));
        beta.route("/app/version.json", LoopbackServer::json(document("Zanbo 测试版 新")));
        page->loadData();
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版 新"));
        // The delayed answer was asked for first but arrives last, and replaces the newer one: the
        // order of completion counts, not the order of the requests.
        QTRY_COMPARE(rowTitle(app, "infoRow1"), QStringLiteral("Zanbo 测试版 旧"));
    }

    // What reaches "data" and what the rows show for documents of various shapes.
    void documentShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("title1");
        QTest::addColumn<QString>("trailing1");
        QTest::addColumn<QString>("host");
        auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        // The host comes out without port, path and query, and the unknown members have to reach
        // "data" along with the rest.
        QTest::newRow("extra members")
            << json({{"appName", "A"}, {"version", "1"}, {"download", "https://get.zanbo.example:8443/a?b=c"},
                     {"extra", QJsonObject{{"n", QJsonArray{1, 2}}}}, {"notes", "更多"}})
            << true << "A" << "1" << "get.zanbo.example";
        // A number or null shows as empty text. The document is still stored, because its download
        // member is a string.
        QTest::newRow("non-string members")
            << json({{"appName", 5}, {"version", QJsonValue::Null}, {"download", "http://h.zanbo.example/"}})
            << true << "" << "" << "h.zanbo.example";
        // Without a string in download, the document is shown but not stored.
        QTest::newRow("no download") << json({{"appName", "A"}, {"version", "1"}}) << false << "A" << "1" << "";
        QTest::newRow("download not a string") << json({{"appName", "A"}, {"download", 42}}) << false << "A" << "" << "";
        // Any string is enough for storing; one that is no address only leaves the host empty.
        QTest::newRow("download not an address") << json({{"appName", "A"}, {"download", "::not a url"}})
                                                 << true << "A" << "" << "";
    }

    void documentShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, stored);
        QFETCH(QString, title1);
        QFETCH(QString, trailing1);
        QFETCH(QString, host);
        beta.route("/app/version.json", LoopbackServer::json(body));
        AppHarness app;
        app.push("models/DataListPage.qml");
        QVERIFY(state(app));
        // Waits for the flag and not for a title, since the expected title may be empty.
        QTRY_VERIFY(state(app)->loaded());
        QCOMPARE(rowTitle(app, "infoRow1"), title1);
        QCOMPARE(app.find("infoRow1")->property("trailingText").toString(), trailing1);
        QCOMPARE(app.find("siteRow")->property("subtitle").toString(), host);
        QCOMPARE(visibleRows(app), kRowNames);
        const QJsonObject file = TestProfile::readSettingsFile();
        QCOMPARE(file.contains("data"), stored);
        // Compared as objects, so spacing and member order in the stored text do not matter, but
        // each member and its type do.
        if (stored)
            QCOMPARE(QJsonDocument::fromJson(file.value("data").toString().toUtf8()).object(),
                     QJsonDocument::fromJson(body).object());
    }

    // "打开" writes its two lines; only web addresses with a host reach the system's opener.
    void openButton_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://dl.zanbo.example/get/zanbo.exe" << true;
        QTest::newRow("https") << "https://dl.zanbo.example/get?v=2" << true;
        QTest::newRow("upper-case scheme") << "HTTP://dl.zanbo.example/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "zanbo://run/this" << false;
        // The scheme is accepted, but the host is empty, which is enough for a refusal.
        QTest::newRow("no host") << "http:///etc/passwd" << false;
        QTest::newRow("relative") << "zanbo.exe" << false;
        QTest::newRow("empty") << "" << false;
    }

    void openButton()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        beta.route("/app/version.json", LoopbackServer::json(document("Zanbo 测试版", address)));
        AppHarness app;
        app.push("models/DataListPage.qml");
        QVERIFY(state(app));
        QTRY_VERIFY(state(app)->loaded());

        // Started only after the load, so the lines compared below come from the click.
        ConsoleCapture console;
        app.click(app.find("openButton"));
        // The first two lines are written for a refused address too, so "Opened URL:" does not
        // prove that anything was opened. A refusal adds a third line.
        QStringList expected = {"Opened URL: " + address, address};
        if (!opened)
            expected << "Could not launch " + address;
        QTRY_COMPARE(console.lines(), expected);
        // Gives a surplus line time to appear; the comparison above succeeds as soon as the
        // expected lines are there.
        QTest::qWait(20);
        QCOMPARE(console.lines(), expected);
        QCOMPARE(catcher.opened, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
    }
};

ZANBO_TEST_MAIN(TestVersionPage)
#include "tst_versionpage.moc"
