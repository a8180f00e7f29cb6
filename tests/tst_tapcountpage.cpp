/*
 * Drives the tap statistics page from the outside and compares three views of one number: the row
 * text on screen, the value SettingsStore returns and the value in the settings file. A test first
 * writes the starting settings, then builds an AppHarness or a bare TapCountPageState, so that the
 * starting count is in place before anything reads it. Items are looked up by object name,
 * clicked, and read back through the small static helpers. The settings, clipboard and notices
 * outlive a single test, so they are put in a known state before use.
 */
#include "appharness.h"
#include "config.h"
#include "core/appconfig.h"
#include "core/navigator.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "muyu.h"
#include "pageview/tongji.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <limits>

// The tap statistics page in the real root window: level labels, hand edits stored at once, the
// result text on the clipboard, and a fresh wooden fish view that adopts an edited count.
class TestTapCountPage : public QObject
{
    Q_OBJECT

    static constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    static constexpr qint64 kMin = std::numeric_limits<qint64>::min();

    // An invalid QVariant gives an empty object, so the key is absent from the file, which is a
    // different case from a stored 0.
    static QJsonObject countSettings(const QVariant &stored)
    {
        return stored.isValid() ? QJsonObject{{"tapCount", stored.toLongLong()}} : QJsonObject{};
    }
    // The inner find picks the row and the outer one searches within it, since several rows hold
    // an item called "rowTitle".
    static QString rowTitle(AppHarness &app, const char *row)
    {
        return app.find("rowTitle", app.find(row))->property("text").toString();
    }
    static QString rowSubtitle(AppHarness &app, const char *row)
    {
        return app.find("rowSubtitle", app.find(row))->property("text").toString();
    }
    // Reads the file rather than the store, so a change held only in memory does not count as
    // stored.
    static QJsonValue storedCount() { return TestProfile::readSettingsFile().value("tapCount"); }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
        // Strikes report to nowhere: a closed local port.
        qputenv("ZANBO_REPORT_URL", "http://127.0.0.1:9");
        qputenv("ZANBO_STATS_URL", "http://127.0.0.1:9");
        // Has to follow both qputenv calls, or the reload could not see the addresses set there.
        AppConfig::reload();
    }

    // Qt Test runs this before every data row, so neither a count nor a notice carries over from
    // the row before.
    void init()
    {
        TestProfile::resetSettings();
        Notices::instance()->clearHistory();
    }

    // The rows sit on both sides of each limit: 100 and 101, 1000 and 1001, 10000 and 10001. Each
    // upper limit belongs to the lower level, and 0 has a level of its own between the negative
    // counts and 1.
    void levelFollowsTheCount_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("level");
        QTest::newRow("-1") << qint64(-1) << "不行";
        QTest::newRow("0") << qint64(0) << "无";
        QTest::newRow("1") << qint64(1) << "可以";
        QTest::newRow("100") << qint64(100) << "可以";
        QTest::newRow("101") << qint64(101) << "厉害";
        QTest::newRow("1000") << qint64(1000) << "厉害";
        QTest::newRow("1001") << qint64(1001) << "大于1000";
        QTest::newRow("10000") << qint64(10000) << "大于1000";
        QTest::newRow("10001") << qint64(10001) << "无敌";
        QTest::newRow("min") << kMin << "不行";
    }
    // Works on the state object alone, without a window. A count of 101 must give the summary
    // "101次,   厉害", with three spaces after the comma.
    void levelFollowsTheCount()
    {
        QFETCH(qint64, count);
        QFETCH(QString, level);
        TestProfile::resetSettings({{"tapCount", count}});
        TapCountPageState state;
        state.loadTapCount();
        QCOMPARE(state.count(), count);
        QCOMPARE(state.level(), level);
        QCOMPARE(state.summary(), QString::number(count) + QStringLiteral("次,   ") + level);
    }

    // The page shows what is stored, and its copy button puts the result text on the clipboard.
    void copyPutsTheResultTextOnTheClipboard_data()
    {
        // A QVariant column lets the "missing" row stand for no stored key at all; the page must
        // then show 0.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("result");
        QTest::newRow("missing") << QVariant() << "0" << "0次,   无" << "当前水平:无,敲击次数:0";
        QTest::newRow("120") << QVariant(120) << "120" << "120次,   厉害" << "当前水平:厉害,敲击次数:120";
        // Past 2^53 a double would round to ...992.
        QTest::newRow("2^53+1") << QVariant(qint64(9007199254740993)) << "9007199254740993"
                                << "9007199254740993次,   无敌" << "当前水平:无敌,敲击次数:9007199254740993";
    }
    void copyPutsTheResultTextOnTheClipboard()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, count);
        QFETCH(QString, summary);
        QFETCH(QString, result);
        TestProfile::resetSettings(countSettings(stored));
        // A known text goes in first, so a button that copies nothing fails here instead of
        // passing on the result of an earlier row.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        AppHarness app;
        app.push("pageview/TapCountPage.qml");
        QCOMPARE(rowTitle(app, "countRow"), count);
        QCOMPARE(rowSubtitle(app, "resultRow"), summary);
        QCOMPARE(rowTitle(app, "resultRow"), QStringLiteral("Copy"));

        app.click(app.find("copyButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), result);
        // Copying succeeds silently: no notice may be posted.
        QVERIFY(Notices::instance()->history().isEmpty());
    }

    // Each button shows its change at once and stores it at once, with no lower bound and no
    // wrap-round at the ends of the 64-bit range.
    void buttonsChangeAndStoreTheCount_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("level");
        QTest::newRow("minus at 0") << qint64(0) << "minusButton" << qint64(-1) << "不行";
        QTest::newRow("plus at 100") << qint64(100) << "plusButton" << qint64(101) << "厉害";
        QTest::newRow("clear") << qint64(57) << "clearButton" << qint64(0) << "无";
        // A start value held as a double would already be ...992, and adding one could not give
        // the expected ...994.
        QTest::newRow("plus past 2^53") << qint64(9007199254740993) << "plusButton" << qint64(9007199254740994) << "无敌";
        // At either end of the range the count stays where it is, so start and expected are equal.
        QTest::newRow("plus at max") << kMax << "plusButton" << kMax << "无敌";
        QTest::newRow("minus at min") << kMin << "minusButton" << kMin << "不行";
    }
    void buttonsChangeAndStoreTheCount()
    {
        QFETCH(qint64, start);
        QFETCH(QString, button);
        QFETCH(qint64, expected);
        QFETCH(QString, level);
        TestProfile::resetSettings({{"tapCount", start}});
        AppHarness app;
        app.push("pageview/TapCountPage.qml");
        app.click(app.find(button));
        QCOMPARE(rowTitle(app, "countRow"), QString::number(expected));
        QCOMPARE(rowSubtitle(app, "resultRow"), QString::number(expected) + QStringLiteral("次,   ") + level);
        // The fallback of -7 is no row's expected value, so a failed read cannot pass as a match.
        QCOMPARE(SettingsStore::instance()->getInt("tapCount").valueOr(-7), expected); // at once
        QCOMPARE(storedCount().toInteger(), expected);
        // toInteger() returns 0 for a missing or non-numeric value, which would satisfy the
        // "clear" row; this check proves that a number was really written.
        QVERIFY(storedCount().isDouble());
    }

    // "保存(加载SP)" makes the strikes count on from the edited value; without it the next strike
    // writes the tap counter's own value plus one over the edit.
    void editedCountTakesEffectOnlyThroughANewView_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::addColumn<qint64>("afterStrike");
        // The count starts at 5 and two clicks on plus store 7. A new view loads 7 and its strike
        // writes 8; the old view still holds 5 and writes 6.
        QTest::newRow("with 保存(加载SP)") << true << qint64(8);
        QTest::newRow("without") << false << qint64(6);
    }
    void editedCountTakesEffectOnlyThroughANewView()
    {
        QFETCH(bool, reload);
        QFETCH(qint64, afterStrike);
        TestProfile::resetSettings({{"tapCount", 5}});
        AppHarness app;
        // Taken before the push, while the first page is still the current one; its fish state is
        // needed later.
        QQuickItem *home = app.currentPage();
        app.push("pageview/TapCountPage.qml");
        app.click(app.find("plusButton"));
        app.click(app.find("plusButton"));
        QCOMPARE(storedCount().toInteger(), 7);

        WoodenFishState *fish = home->findChild<WoodenFishState *>("woodenFishState");
        if (reload) {
            // The spy must exist before the click, or the push request would go unrecorded.
            QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
            app.click(app.find("reloadButton"));
            app.waitForStackIdle();
            QCOMPARE(pushes.size(), 1);
            QCOMPARE(pushes.at(0).at(0).toUrl().fileName(), QStringLiteral("WoodenFish.qml"));
            // The new view is pushed on top of the statistics page, which stays on the stack above
            // the first page.
            QCOMPARE(app.depth(), 3);
            fish = app.currentPage()->findChild<WoodenFishState *>("woodenFishState");
        }
        QVERIFY(fish);
        // Strikes through the state object directly, so the outcome depends on the count it holds
        // and not on a click landing.
        fish->qiaoji();
        QCOMPARE(storedCount().toInteger(), afterStrike);
    }

    void backRowAndExitIconPop_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("row") << "backRow";
        QTest::newRow("exit icon") << "exitButton";
    }
    void backRowAndExitIconPop()
    {
        QFETCH(QString, control);
        AppHarness app;
        app.push("pageview/TapCountPage.qml");
        QCOMPARE(app.depth(), 2);
        QCOMPARE(rowTitle(app, "backRow"), QStringLiteral("<返回"));
        app.click(app.find(control));
        // The depth is compared only once the stack has settled, and must have dropped by exactly
        // one page.
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 1);
    }

    void signSwitchStaysOff()
    {
        AppHarness app;
        app.push("pageview/TapCountPage.qml");
        QQuickItem *sign = app.find("signSwitch");
        QCOMPARE(rowSubtitle(app, "signRow"), QStringLiteral("开发中..."));
        QVERIFY(!sign->isEnabled());
        app.click(sign);
        // The row is clicked as well as the switch, since a row that passed its click on could
        // still turn the disabled switch on.
        app.click(app.find("signRow"));
        QVERIFY(!sign->property("checked").toBool());
    }
};

ZANBO_TEST_MAIN(TestTapCountPage)
#include "tst_tapcountpage.moc"
