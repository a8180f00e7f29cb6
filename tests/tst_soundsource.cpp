/*
 * Drives the sound source page in a window and checks what it shows, which page it opens and what
 * it leaves in the settings file. The page tests compare item properties, a spy on
 * Navigator::pushRequested and the file read back through TestProfile. A radio press navigates
 * only after its writes, so those tests wait for the target page before they read the file. The
 * last test walks back to the home view and reads the chosen source from the calls recorded by the
 * shared player.
 */
#include "appharness.h"
#include "core/appconfig.h"
#include "core/navigator.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "loopbackserver.h"
#include "muyu.h"
#include "pageview/chmusic.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The sound source page, and the road from a choice made on the sound pages to the next strike.
class TestSoundSource : public QObject
{
    Q_OBJECT

    LoopbackServer m_servers; // statistics and report server for the strikes

    // Keeps only the file name of each pushed URL, so a push of pageview/urlMusicPage.qml is
    // listed as "urlMusicPage.qml". A repeated push appears twice, so comparing with a one-element
    // list also rules out extra pushes.
    static QStringList pushedPages(const QSignalSpy &spy)
    {
        QStringList pages;
        for (const auto &call : spy)
            pages.append(call.at(0).toUrl().fileName());
        return pages;
    }

    // Joins the kinds whose radio is checked. No mark gives an empty string, and two marks give a
    // text such as "localmusicurlmusic" that equals no single kind, so one comparison also proves
    // that the marks exclude each other. The source page must already be loaded.
    static QString markedRow(AppHarness &app)
    {
        QString marked;
        for (const char *kind : {"demusic", "localmusic", "urlmusic"})
            if (app.find(QString::fromLatin1(kind) + "Radio")->property("checked").toBool())
                marked += QString::fromLatin1(kind);
        return marked;
    }

    // Polls until the page is in front; currentPage() may be null meanwhile and then counts as an
    // empty name. The idle wait follows so that the caller's next click does not land during the
    // transition.
    static void waitForPage(AppHarness &app, const QString &objectName)
    {
        QTRY_COMPARE(app.currentPage() ? app.currentPage()->objectName() : QString(), objectName);
        app.waitForStackIdle();
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        qputenv("ZANBO_STATS_URL", m_servers.baseUrl().toUtf8());
        qputenv("ZANBO_REPORT_URL", m_servers.baseUrl().toUtf8());
        // Reloading comes after both variables are set, so that the configuration picks up the
        // loopback addresses before the first strike.
        AppConfig::reload();
    }

    void init()
    {
        TestProfile::resetSettings();
        Notices::instance()->clearHistory();
    }

    void displayNameDropsFolderAndSuffix_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("packaged") << "audio/qingcui.mp3" << "qingcui";
        QTest::newRow("empty") << "" << "";
        // Both "audio/" and both ".mp3" go, which leaves "a"; removing one match of each would
        // leave "audio/a.mp3".
        QTest::newRow("every match") << "audio/audio/a.mp3.mp3" << "a";
        QTest::newRow("case-sensitive") << "Audio/a.MP3" << "Audio/a.MP3";
        // Were the dot a pattern character, "_mp3" would match too and the result would be "a".
        QTest::newRow("dot is literal") << "audio/a_mp3" << "a_mp3";
    }
    void displayNameDropsFolderAndSuffix()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        TestProfile::resetSettings({{"selectmusic", stored}});
        MySubPageState state;
        QCOMPARE(state.zhenze1(), QStringLiteral("muyu")); // before the store is read
        // Loading replaces the initial name even when the stored text is empty: that row expects
        // an empty string, not "muyu".
        state.loadSelectedOption();
        QCOMPARE(state.zhenze1(), shown);
    }

    void rowsShowTheStoredChoice_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("builtinSubtitle");
        QTest::newRow("nothing stored") << QJsonObject{} << "" << "";
        // The built-in row names the stored packaged sound even while another kind is selected:
        // here "urlmusic" is marked and "audio/jingya.mp3" still yields the subtitle "jingya".
        QTest::newRow("url, jingya")
            << QJsonObject{{"selectedOption", "urlmusic"}, {"selectmusic", "audio/jingya.mp3"}}
            << "urlmusic" << "jingya";
        QTest::newRow("local") << QJsonObject{{"selectedOption", "localmusic"}} << "localmusic" << "";
        QTest::newRow("unknown kind") << QJsonObject{{"selectedOption", "other"}} << "" << "";
    }
    void rowsShowTheStoredChoice()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, marked);
        QFETCH(QString, builtinSubtitle);
        TestProfile::resetSettings(stored);
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QCOMPARE(markedRow(app), marked);

        const QList<QStringList> rows = {{"demusicRow", "内置", builtinSubtitle, "默认"},
                                         {"localmusicRow", "本地", "mp3、wav等", "推荐"},
                                         {"urlmusicRow", "URL", "直链", "不推荐"}};
        // Starting below zero lets a first row at y = 0 pass the strict comparison.
        qreal lastY = -1;
        for (const QStringList &row : rows) {
            QQuickItem *item = app.find(row[0]);
            QVERIFY(item);
            QCOMPARE(item->property("title").toString(), row[1]);
            QCOMPARE(item->property("subtitle").toString(), row[2]);
            QCOMPARE(item->property("trailingText").toString(), row[3]);
            QVERIFY(item->y() > lastY); // in this order, top to bottom
            lastY = item->y();
        }
        QCOMPARE(app.find("backRow")->property("title").toString(), QStringLiteral("<返回"));
    }

    void radioPressStoresTheKindAndOpensItsPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("autofile");
        QTest::newRow("built-in, autofile missing") << "demusic" << "automusicPage" << QJsonObject{} << "";
        QTest::newRow("local, autofile kept")
            << "localmusic" << "MyMusicPage" << QJsonObject{{"autofile", "keep me"}} << "keep me";
        QTest::newRow("url, after local")
            << "urlmusic" << "urlMusicPage"
            << QJsonObject{{"selectedOption", "localmusic"}, {"autofile", "x"}} << "x";
    }
    void radioPressStoresTheKindAndOpensItsPage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, page);
        QFETCH(QJsonObject, stored);
        QFETCH(QString, autofile);
        TestProfile::resetSettings(stored);
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(app.find(kind + "Radio"));
        QCOMPARE(markedRow(app), kind); // marked at once
        waitForPage(app, page);
        QCOMPARE(pushedPages(pushes), QStringList{page + ".qml"});
        const QJsonObject file = TestProfile::readSettingsFile();
        QCOMPARE(file.value("selectedOption").toString(), kind);
        // Compares the JSON values themselves: a missing key would be undefined and differ from
        // "". In the first row the press therefore has to write an empty "autofile", and in the
        // others it has to leave "keep me" or "x" as it was.
        QCOMPARE(file.value("autofile"), QJsonValue(autofile));
    }

    void pressingTheMarkedRadioChangesNothing()
    {
        TestProfile::resetSettings({{"selectedOption", "urlmusic"}});
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(app.find("urlmusicRadio"));
        // An unwanted push would arrive late, after the asynchronous writes, so the test gives it
        // time before it counts.
        QTest::qWait(100);
        QCOMPARE(pushes.size(), 0);
        QCOMPARE(markedRow(app), QStringLiteral("urlmusic"));
        // A press that stores a choice also writes "autofile", so the missing key shows that the
        // store step did not run.
        QVERIFY(!TestProfile::readSettingsFile().contains("autofile"));
    }

    void tappingARowOpensOnlyTheMarkedOne()
    {
        TestProfile::resetSettings({{"selectedOption", "urlmusic"}});
        const QJsonObject before = TestProfile::readSettingsFile();
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(app.findText("内置"));
        app.click(app.findText("本地"));
        QTest::qWait(50);
        QCOMPARE(pushes.size(), 0);
        app.click(app.findText("URL"));
        waitForPage(app, "urlMusicPage");
        QCOMPARE(pushedPages(pushes), QStringList{"urlMusicPage.qml"});
        QCOMPARE(TestProfile::readSettingsFile(), before); // nothing written
    }

    void twoQuickPressesOpenOnlyTheSecondPage()
    {
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        // The second press comes before the first choice's writes are done.
        for (const char *radio : {"localmusicRadio", "urlmusicRadio"}) {
            // Sends the clicks through QTest directly, because app.click() also waits for events,
            // which could let the first choice finish before the second press.
            QQuickItem *item = app.find(radio);
            QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        }
        QCOMPARE(pushes.size(), 0);
        waitForPage(app, "urlMusicPage");
        // The first press could still push its page late, so the pushes are counted after a pause.
        // Depth 3 is the home view, the source page and the address page.
        QTest::qWait(200);
        QCOMPARE(pushedPages(pushes), QStringList{"urlMusicPage.qml"});
        QCOMPARE(app.depth(), 3);
        QCOMPARE(TestProfile::readSettingsFile().value("selectedOption").toString(),
                 QStringLiteral("urlmusic"));
    }

    void backRowRemindsToSaveAndSaveIconShowsTheFish()
    {
        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        QQuickItem *save = app.find("saveButton");
        QCOMPARE(QQmlProperty::read(save, "icon.source").toUrl(), QUrl("qrc:/assets/icons/save.png"));
        QCOMPARE(save->property("name").toString(), QStringLiteral("保存"));
        app.click(save);
        QCOMPARE(pushedPages(pushes), QStringList{"WoodenFish.qml"});
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 3); // the source page stays beneath
        QVERIFY(Notices::instance()->history().isEmpty());

        // The stack now holds home, source page and wooden fish; a second source page makes it
        // four deep, and its back row brings it down to 3 again.
        app.push("pageview/musicSubPage.qml");
        app.click(app.find("backRow"));
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 3);
        QCOMPARE(Notices::instance()->history(), QStringList{"记得保存"});
        QVERIFY(Notices::instance()->shown()); // still shown over the page beneath
    }

    // From the source page through the sound page back to the home view, whose next strike
    // plays the new choice.
    void nextStrikePlaysTheChoice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("played");
        QTest::newRow("built-in") << "demusic" << "asset audio/qingcui.mp3";
        QTest::newRow("local file") << "localmusic" << "file %1";
        QTest::newRow("address") << "urlmusic" << "url %1";
    }
    void nextStrikePlaysTheChoice()
    {
        QFETCH(QString, kind);
        QFETCH(QString, played);
        QTemporaryDir dir;
        const QString file = dir.filePath("knock.mp3");
        QFile(file).open(QIODevice::WriteOnly);
        LoopbackServer sounds;
        sounds.route("/knock.mp3", LoopbackServer::Response{});
        const QString address = sounds.url("/knock.mp3").toString();

        AppHarness app;
        app.push("pageview/musicSubPage.qml");
        app.click(app.find(kind + "Radio"));
        if (kind == "demusic") {
            waitForPage(app, "automusicPage");
            app.click(app.find("soundRow_qingcui"));
        } else {
            const bool local = kind == "localmusic";
            waitForPage(app, local ? "MyMusicPage" : "urlMusicPage");
            app.find(local ? "pathField" : "addressField")->setProperty("text", local ? file : address);
            app.click(app.find("saveButton"));
            // Saving finishes asynchronously, so the test waits for the notice before going back.
            // init() emptied the history, so the text can only come from this save.
            QTRY_VERIFY_WITH_TIMEOUT(Notices::instance()->history().contains("已保存音乐路径。"), 5000);
        }
        // Both pages have an item named backRow, so the first return must be complete before the
        // next lookup.
        app.click(app.find("backRow"));
        waitForPage(app, "musicSubPage");
        app.click(app.find("backRow"));
        waitForPage(app, "homePage");

        auto *fish = app.find("woodenFish")->findChild<WoodenFishState *>("woodenFishState");
        fish->qiaoji();
        auto *strikePlayer = qobject_cast<RecordingPlayer *>(MuyuShared::instance()->player());
        // A strike records "stop", then the rate, then the source, so index 2 is the source;
        // value() gives an empty string if there are fewer calls. arg() runs only where a %1
        // exists.
        QCOMPARE(strikePlayer->calls.value(2),
                 played.contains("%1") ? played.arg(kind == "localmusic" ? file : address) : played);
    }
};

ZANBO_TEST_MAIN(TestSoundSource)
#include "tst_soundsource.moc"
