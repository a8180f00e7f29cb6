/*
 * Drives the built-in sound page through AppHarness, clicking rows and radio buttons by object
 * name. Each outcome is read from up to three places: the checked radio buttons, the stored
 * "selectmusic" setting and the calls recorded by the page's player. Settings and recorded players
 * are reset before each test, and a test that needs other settings writes them before it builds
 * its harness. The last test swaps the recording player for the real engine and counts live
 * players and sinks instead.
 */
#include "appharness.h"
#include "core/audio/audioengine.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "models/automusic.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

// The built-in sound list on the real page: rows, marks, stored choice and the page's preview.
class TestAutomusic : public QObject
{
    Q_OBJECT

    // The rows as the user sees them, in this order: label and stored value.
    const QList<QPair<QString, QString>> m_expected = {
        {"清脆", "qingcui"}, {"低沉(默认)", "muyu"}, {"水滴", "shuidi"},  {"okay", "okay"},
        {"~~叮~", "ding"},   {"咚~", "dong"},        {"你干嘛", "ngm"},    {"卡带", "error"},
        {"飞盘", "feipan"},  {"放屁", "fenpi"},      {"只因", "gee"},      {"娇喘", "jiaochuan"},
        {"喵~~", "miao"},    {"哞~~", "mou"},        {"气泡", "qipao"},    {"惊讶", "jingya"},
        {"解压", "jieya"},   {"叮咚", "dingdong"},   {"打鼾", "hang"},     {"wow", "wow"},
        {"咩~~", "yang"},    {"啊哈", "ah"},         {"驴叫", "lu"},
    };

    // Asks each radio button rather than the setting, so two marks at once, or none, show up as a
    // list of the wrong length.
    static QStringList markedStems(AppHarness &app)
    {
        QStringList marked;
        for (const auto &s : MyHomePageState::builtinSounds()) {
            // Cuts the 6 characters of "audio/" in front and the 4 of ".mp3" behind:
            // "audio/miao.mp3" gives "miao".
            const QString stem = s.value.mid(6).chopped(4);
            if (app.find("soundRadio_" + stem)->property("checked").toBool())
                marked.append(stem);
        }
        return marked;
    }

    // The page's own player: the only living recording player.
    static RecordingPlayer *pagePlayer()
    {
        QList<RecordingPlayer *> living = RecordingPlayer::all();
        living.removeAll(nullptr);
        // None or several living players give null, so a player left over from elsewhere is not
        // mistaken for the page's.
        return living.size() == 1 ? living.first() : nullptr;
    }

private slots:
    void initTestCase() { RecordingPlayer::install(); }

    // Qt Test runs this before every test function and every data row, so no row sees the choice
    // or the players of the one before.
    void init()
    {
        TestProfile::resetSettings();
        RecordingPlayer::clearAll();
    }

    // Every row in order with its label; choosing it stores its value at once and, but for
    // "~~叮~" and "咚~", previews it on the page's player at normal speed whatever the speed setting.
    void everyRowStoresItsSoundAndPreviewsIt()
    {
        // Set before the harness is built, so a page that applied the speed setting to previews
        // would be caught by the rate checks at the end.
        TestProfile::resetSettings({{"speedMultiplier", 1.5}});
        AppHarness app;
        app.push("models/automusicPage.qml");
        QCOMPARE(app.find("backRow")->property("title").toString(), QStringLiteral("<返回"));
        // Equal sizes make the loop cover the whole list: a sound added without an expected row
        // fails here.
        QCOMPARE(MyHomePageState::builtinSounds().size(), m_expected.size());
        // Each row must lie strictly below the one before, starting from the back row, which
        // checks the order on screen and not just that the rows exist.
        qreal lastY = app.find("backRow")->y();
        QStringList previews;
        for (const auto &[label, stem] : m_expected) {
            QQuickItem *row = app.find("soundRow_" + stem);
            QVERIFY2(row, qPrintable(stem));
            QCOMPARE(row->property("title").toString(), label);
            QVERIFY(row->y() > lastY);
            lastY = row->y();

            app.click(row);
            const QString value = "audio/" + stem + ".mp3";
            QCOMPARE(markedStems(app), QStringList{stem});
            QCOMPARE(SettingsStore::instance()->getString("selectmusic").valueOr(""), value);
            if (stem != "ding" && stem != "dong")
                previews.append("asset " + value);
            // The filter drops the "stop" calls between previews. After the fifth row, "ding", the
            // list still holds the four assets of the rows above it.
            QCOMPARE(pagePlayer()->calls.filter("asset "), previews);
        }
        // The final rate alone would miss a change that was undone later, so the recorded calls
        // must hold no rate change either.
        QCOMPARE(pagePlayer()->playbackRate(), 1.0);
        QVERIFY(pagePlayer()->calls.filter("rate").isEmpty());
        QCOMPARE(TestProfile::readSettingsFile().value("selectmusic").toString(), "audio/lu.mp3");
    }

    void theStoredSoundIsMarked_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QStringList>("marked");
        // Neither a missing setting nor an unknown value falls back to marking the row labelled as
        // the default.
        QTest::newRow("missing") << QJsonObject{} << QStringList{};
        QTest::newRow("jingya") << QJsonObject{{"selectmusic", "audio/jingya.mp3"}} << QStringList{"jingya"};
        QTest::newRow("no such row") << QJsonObject{{"selectmusic", "audio/none.mp3"}} << QStringList{};
    }
    void theStoredSoundIsMarked()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QStringList, marked);
        TestProfile::resetSettings(stored);
        // A fresh state answers muyu whatever is stored, even in the row where the settings
        // already hold jingya.
        QCOMPARE(MyHomePageState().currentSound(), QStringLiteral("audio/muyu.mp3")); // before loading
        AppHarness app;
        app.push("models/automusicPage.qml");
        QCOMPARE(markedStems(app), marked);
    }

    void theRadioButtonChoosesLikeTheRow()
    {
        AppHarness app;
        app.push("models/automusicPage.qml");
        app.click(app.find("soundRadio_shuidi"));
        QCOMPARE(markedStems(app), QStringList{"shuidi"});
        // Exactly one call: the click is not handled a second time by the row around the button.
        QCOMPARE(pagePlayer()->calls, QStringList{"asset audio/shuidi.mp3"});
    }

    void tappingTheMarkedRowDoesNothing()
    {
        TestProfile::resetSettings({{"selectmusic", "audio/jingya.mp3"}});
        // The whole file is compared later, so a write to any other key would fail the test too.
        const QJsonObject before = TestProfile::readSettingsFile();
        AppHarness app;
        app.push("models/automusicPage.qml");
        app.click(app.find("soundRow_jingya"));
        app.click(app.find("soundRadio_jingya"));
        QCOMPARE(markedStems(app), QStringList{"jingya"});
        // The page has its player before any preview is asked for, so an empty list means that
        // neither click played or stopped anything.
        QVERIFY(pagePlayer()->calls.isEmpty());
        QCOMPARE(TestProfile::readSettingsFile(), before);
    }

    void aNewPreviewReplacesThePlayingOne()
    {
        AppHarness app;
        app.push("models/automusicPage.qml");
        app.click(app.find("soundRow_qingcui"));
        app.click(app.find("soundRow_ding")); // plays nothing: the preview goes on
        QVERIFY(pagePlayer()->playing);
        app.click(app.find("soundRow_shuidi"));
        // The player was still playing after the "ding" click, so the single "stop" belongs to the
        // change to shuidi.
        QCOMPARE(pagePlayer()->calls,
                 (QStringList{"asset audio/qingcui.mp3", "stop", "asset audio/shuidi.mp3"}));
        QCOMPARE(TestProfile::readSettingsFile().value("selectmusic").toString(), "audio/shuidi.mp3");
    }

    // The page's player outlives the page only as long as its preview plays.
    void poppingLetsThePreviewFinishThenReleasesThePlayer_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("end");
        QTest::newRow("preview playing, then finishes") << "qingcui" << "finish";
        QTest::newRow("preview playing, then fails") << "qingcui" << "fail";
        QTest::newRow("nothing playing") << "ding" << "";
    }
    void poppingLetsThePreviewFinishThenReleasesThePlayer()
    {
        QFETCH(QString, stem);
        QFETCH(QString, end);
        AppHarness app;
        app.push("models/automusicPage.qml");
        app.click(app.find("soundRow_" + stem));
        // QPointer turns null when its object is destroyed, which lets the test watch the player
        // and the page without keeping either alive.
        QPointer<RecordingPlayer> player = pagePlayer();
        QPointer<QQuickItem> page = app.currentPage();
        app.click(app.find("backRow"));
        app.waitForStackIdle();
        // The page must be gone first, so that the checks below are about a player that has
        // outlived it.
        QTRY_VERIFY(!page);
        if (end.isEmpty()) {
            QTRY_VERIFY(!player);
            return;
        }
        // Runs the event loop for a moment, so that a stop or a deferred deletion caused by the
        // page's end would have happened before the player is checked.
        QTest::qWait(50);
        QVERIFY(player);
        QVERIFY(player->playing);
        QVERIFY(!player->calls.contains("stop"));
        // Both ways for a preview to end must release the player; handling only the normal finish
        // would leave it alive after an error.
        if (end == "finish")
            player->finish();
        else
            emit player->failed("gone");
        QTRY_VERIFY(!player);
    }

    // The same with the real engine (with or without an output device): the preview plays on
    // after the page has gone, then the player and its output are released.
    void theRealEngineReleasesThePreviewPlayer()
    {
        RecordingPlayer::uninstall();
        // The guard puts the recording player back even when a failed check returns early, so
        // later tests still get it.
        const auto restore = qScopeGuard([] { RecordingPlayer::install(); });
        // Taken as a baseline, since only the page's own player matters here.
        const int before = PcmAudioPlayer::livePlayers();
        {
            AppHarness app;
            app.push("models/automusicPage.qml");
            app.click(app.find("soundRow_qingcui"));
            QCOMPARE(PcmAudioPlayer::livePlayers(), before + 1);
            app.click(app.find("backRow"));
            app.waitForStackIdle();
        }
        // The harness is already destroyed. The wait is long because the real preview may have to
        // play to its end before its player goes.
        QTRY_COMPARE_WITH_TIMEOUT(PcmAudioPlayer::livePlayers(), before, 10000);
        QTRY_COMPARE(PcmAudioPlayer::liveSinks(), 0);
    }
};

ZANBO_TEST_MAIN(TestAutomusic)
#include "tst_automusic.moc"
