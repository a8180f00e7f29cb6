#include "appharness.h"
#include "config.h"
#include "core/navigator.h"
#include "core/settingsstore.h"
#include "disksettings.h"
#include "muyu.h"
#include "recordingplayer.h"
#include "testprofile.h"
#include "view.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {
// Gets at the state object behind the page, for checks on its signals and values rather than on
// visible items. The result is null for a null page and for a page without such a child, so a
// caller that dereferences it relies on the menu having opened.
MenuPageState *menuState(QQuickItem *page)
{
    return page ? page->findChild<MenuPageState *>(QStringLiteral("menuPageState")) : nullptr;
}

// Clicks without spinning the event loop afterwards, so a test can follow what the click
// starts from its very first step.
void clickNow(AppHarness &app, QQuickItem *item)
{
    // Comes before the position is computed, since bringing the item into view can move it within
    // the scene.
    app.ensureVisible(item);
    // Aims at the item's centre: an item 40 wide and 20 high at scene position (100, 200) is
    // clicked at (120, 210).
    const QPoint pos = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, pos);
}

// Follows the settings file write by write: `added` gets, for each write that reaches the disk,
// the keys it added to the file ("a+b" if one write added two).
class WriteRecorder
{
public:
    // Takes the keys already in the file as the baseline, so create the recorder before the action
    // under test. `writes` is the number of key-adding writes to follow; sampling renews itself
    // until that many have been recorded.
    explicit WriteRecorder(int writes) : m_writes(writes)
    {
        const QJsonObject disk = settingsOnDiskNow();
        for (auto it = disk.begin(); it != disk.end(); ++it)
            m_seen.insert(it.key());
    }
    // Call right after the action: the store runs waiters in the order they were registered,
    // so each sample comes after the action's own continuation for the same write.
    void follow() { SettingsStore::instance()->whenWritten(&m_context, [this] { sample(); }); }
    // Holds one entry per write that brought new keys, in the order of the writes. A write that
    // only changes the value of a known key leaves no entry.
    QStringList added;

private:
    // Compares the file on disk with the keys seen so far, records the difference and then
    // registers for the next write.
    void sample()
    {
        QStringList keys;
        const QJsonObject disk = settingsOnDiskNow();
        // QJsonObject iterates in sorted key order, so a joined entry lists its keys
        // alphabetically, whatever order they were set in.
        for (auto it = disk.begin(); it != disk.end(); ++it)
            if (!m_seen.contains(it.key())) {
                // Marked as seen at once, so that the next sample does not report the same key
                // again.
                m_seen.insert(it.key());
                keys << it.key();
            }
        // An empty entry would count towards m_writes and end the sampling too early.
        if (!keys.isEmpty())
            added << keys.join(QLatin1Char('+'));
        // Counts recorded entries, not samples: with nine expected, a write that adds no key still
        // leads to another registration, and the ninth entry ends the chain.
        if (added.size() < m_writes)
            follow();
    }
    int m_writes;
    // Starts with the keys found at construction and grows with each sample; keys are not taken
    // out again.
    QSet<QString> m_seen;
    // Context object handed over with each waiter, whose lambda captures `this`. As a member it is
    // destroyed together with the recorder.
    QObject m_context;
};

// The keys in the order one switch action adds them to an empty file, each in a write of its own.
// The test compares this list with WriteRecorder::added entry by entry, so the order matters as
// much as the names.
const QStringList kSaveOrder = {"speedMultiplier", "isLight", "moretext", "isHelpme", "autoText",
                                "_isSoundOno", "savenumber", "aboutText", "isavedNumber"};
} // namespace

// The menu page in the real window: what it shows, what its switches store, where its rows go.
class TestMenuPage : public QObject
{
    Q_OBJECT

    QQuickItem *openMenu(AppHarness &app)
    {
        QQuickItem *page = app.push("MenuPage.qml");
        // The name check turns a push that produced some other page into null, so a single QVERIFY
        // on the result covers both a failed and a wrong push.
        return page && page->objectName() == QLatin1String("menuPage") ? page : nullptr;
    }

    // Clicks the header only while the body is hidden, so a section that is already open stays
    // open. Items are found by name: "soundSection" leads to "soundSectionBody" and
    // "soundSectionHeader".
    void expand(AppHarness &app, const char *section)
    {
        if (!app.find(QStringLiteral("%1Body").arg(section))->isVisible())
            app.click(app.find(QStringLiteral("%1Header").arg(section)));
    }

private slots:
    // Runs once before the first test, so the recording player and the window side are in place
    // before a page is created.
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
    }

    // QTest calls this before each test function and before each data row, so what one row stores
    // is gone when the next begins.
    void init() { TestProfile::resetSettings(); }

    void emptyStoreShowsTheDefaults()
    {
        AppHarness app;
        QVERIFY(openMenu(app));

        // Eight entries, top to bottom, the sections closed.
        QQuickItem *entries = app.find("backRow")->parentItem();
        QStringList order;
        for (QQuickItem *child : entries->childItems())
            order << child->objectName();
        QCOMPARE(order, QStringList({"backRow", "textSection", "imageRow", "dataRow", "soundSection",
                                     "helpMeSection", "statsRow", "moreRow"}));
        for (const char *section : {"textSection", "soundSection", "helpMeSection"})
            QVERIFY2(!app.find(QStringLiteral("%1Body").arg(section))->isVisible(), section);
        for (const char *section : {"textSection", "soundSection", "helpMeSection"})
            expand(app, section);

        struct Shown { const char *item; const char *property; QVariant value; };
        const QList<Shown> shown = {
            {"backRow", "title", "< 返回"},
            {"backRow", "height", 40},
            {"textSectionHeader", "title", "文字  +1"},
            {"textSectionHeader", "subtitle", "支持滑动下拉"},
            {"textSectionHeader", "titleSize", 20},
            {"customTextRow", "title", "   前100次"},
            {"customTextRow", "trailingText", "Bug"},
            {"wordListRow", "title", "Bug/100"},
            {"wordListRow", "trailingText", "Json"},
            {"stayRow", "trailingText", "开发中..."},
            {"imageRow", "trailingText", ""},
            {"imageRow", "height", 40},
            // The light flag of a fish that no long press has changed: black.
            {"dataRow", "subtitle", "挂载"},
            {"dataRow", "height", 40},
            {"dataSwitch", "checked", true},
            {"soundRow", "title", "开"},
            {"soundRow", "height", 40},
            {"soundSwitch", "checked", true},
            {"soundSwitch", "enabled", false},
            {"sourceRow", "trailingText", "demusic"},
            {"speedRow", "trailingText", "1.0 x"},
            {"helpMeRow", "title", "开"},
            {"helpMeRow", "height", 30},
            {"helpMeSwitch", "checked", true},
            {"timerRow", "trailingText", "开发中..."},
            {"heartbeatRow", "trailingText", "开发中..."},
            {"statsRow", "title", "*统计 beta"},
            {"statsRow", "trailingText", "0 次"},
            {"moreRow", "title", "更多"},
        };
        for (const Shown &s : shown) {
            QQuickItem *item = app.find(s.item);
            QVERIFY2(item, s.item);
            QCOMPARE(item->property(s.property).toString(), s.value.toString());
        }
        // The 10-unit gap between the sound switch row and "音频".
        QCOMPARE(app.find("sourceRow")->y() - (app.find("soundRow")->y() + 40), 10.0);
        // Showing the menu writes nothing.
        QCOMPARE(TestProfile::readSettingsFile(), QJsonObject());
    }

    void storedValuesAreShown_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative count") << QJsonObject{{"tapCount", -3}} << "statsRow" << "trailingText" << "-3 次";
        QTest::newRow("speed 0.75") << QJsonObject{{"speedMultiplier", 0.75}} << "speedRow" << "trailingText" << "0.75 x";
        QTest::newRow("speed 2") << QJsonObject{{"speedMultiplier", 2.0}} << "speedRow" << "trailingText" << "2.0 x";
        QTest::newRow("custom text") << QJsonObject{{"autoText", "平安"}} << "wordListRow" << "title" << "平安/100";
        QTest::newRow("empty custom text") << QJsonObject{{"autoText", ""}} << "wordListRow" << "title" << "/100";
        QTest::newRow("light") << QJsonObject{{"isLight", true}} << "dataRow" << "subtitle" << "挂载";
        QTest::newRow("light switch") << QJsonObject{{"isLight", true}} << "dataSwitch" << "checked" << "true";
        QTest::newRow("dark") << QJsonObject{{"isLight", false}} << "dataRow" << "subtitle" << "保存";
        QTest::newRow("dark switch") << QJsonObject{{"isLight", false}} << "dataSwitch" << "checked" << "false";
        QTest::newRow("sound off") << QJsonObject{{"_isSoundOno", false}} << "soundRow" << "title" << "关";
        QTest::newRow("help off") << QJsonObject{{"isHelpme", false}} << "helpMeRow" << "title" << "关";
        QTest::newRow("source kind") << QJsonObject{{"selectedOption", "urlmusic"}} << "sourceRow" << "trailingText" << "urlmusic";
        QTest::newRow("picture") << QJsonObject{{"selectedImageName", "bagua"}} << "imageRow" << "trailingText" << "bagua";
        // A value of the wrong type reads as missing; the rest of the load goes on.
        QTest::newRow("wrong type") << QJsonObject{{"tapCount", "x"}, {"autoText", "平安"}} << "customTextRow"
                                    << "trailingText" << "平安";
        QTest::newRow("wrong type count") << QJsonObject{{"tapCount", "x"}} << "statsRow" << "trailingText" << "0 次";
        QTest::newRow("wrong type help") << QJsonObject{{"isLight", 1}} << "helpMeSwitch" << "checked" << "true";
    }

    void storedValuesAreShown()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, item);
        QFETCH(QString, property);
        QFETCH(QString, expected);
        // Replaces the empty settings left by init(). It must precede the harness and the push,
        // because the page reads the store while it opens.
        TestProfile::resetSettings(stored);
        AppHarness app;
        QVERIFY(openMenu(app));
        QCOMPARE(app.find(item)->property(property.toUtf8()).toString(), expected);
    }

    void switchesStoreAllNineKeys_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QJsonObject>("onDisk");
        QTest::addColumn<bool>("switchAfter");
        QTest::addColumn<bool>("pushesWoodenFish");

        // A missing light flag is stored as the colour the fish shows: black.
        const QJsonObject defaults{{"speedMultiplier", 1.0}, {"isLight", true}, {"moretext", "平安"},
                                   {"isHelpme", true}, {"autoText", "Bug"}, {"_isSoundOno", true},
                                   {"savenumber", "Bug"}, {"aboutText", ""}, {"isavedNumber", ""}};
        QJsonObject lightOff = defaults;
        lightOff["isLight"] = false;
        QJsonObject helpOff = defaults;
        helpOff["isHelpme"] = false;
        QStringList withoutLight = kSaveOrder;
        withoutLight.removeOne("isLight");

        // The "数据" switch stays where it is: the flag keeps its value and is stored as it was.
        QTest::newRow("数据, nothing stored") << QJsonObject() << "" << "dataSwitch" << kSaveOrder << defaults
                                         << true << true;
        QTest::newRow("数据, off") << QJsonObject{{"isLight", false}} << "" << "dataSwitch" << withoutLight
                                 << lightOff << false << true;
        QTest::newRow("数据, on") << QJsonObject{{"isLight", true}} << "" << "dataSwitch" << withoutLight << defaults
                                << true << true;
        QTest::newRow("帮我敲 off") << QJsonObject() << "helpMeSection" << "helpMeSwitch" << kSaveOrder << helpOff
                                 << false << false;
    }

    void switchesStoreAllNineKeys()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, section);
        QFETCH(QString, switchName);
        QFETCH(QStringList, added);
        QFETCH(QJsonObject, onDisk);
        QFETCH(bool, switchAfter);
        QFETCH(bool, pushesWoodenFish);

        TestProfile::resetSettings(stored);
        AppHarness app;
        QQuickItem *menu = openMenu(app);
        QVERIFY(menu);
        if (!section.isEmpty())
            expand(app, section.toUtf8());
        QQuickItem *sw = app.find(switchName);
        const int depth = app.depth();

        WriteRecorder writes(added.size());
        clickNow(app, sw);
        writes.follow();
        // One write after the other, each on disk before the next starts.
        QTRY_COMPARE(writes.added, added);
        QCOMPARE(TestProfile::readSettingsFile(), onDisk);
        QCOMPARE(sw->property("checked").toBool(), switchAfter);

        app.waitForStackIdle();
        if (pushesWoodenFish) {
            QCOMPARE(app.depth(), depth + 1);
            QCOMPARE(app.currentPage()->objectName(), QStringLiteral("woodenFish"));
            QCOMPARE(menuState(menu)->lightSubtitle(), switchAfter ? QStringLiteral("挂载") : QStringLiteral("保存"));
            return;
        }
        QCOMPARE(app.depth(), depth);
        QCOMPARE(app.find("helpMeRow")->property("title").toString(), QStringLiteral("关"));
        // Back on the wooden fish, a click strikes once and starts no automatic strike.
        app.click(app.find("backRow"));
        app.waitForStackIdle();
        QQuickItem *fishView = app.find("woodenFish");
        app.click(app.find("fishArea", fishView));
        QCOMPARE(TapCounter::getTapCount(), 1);
        QVERIFY(!fishView->findChild<WoodenFishState *>("woodenFishState")->autoStrikeRunning());
        // The next start shows the fish in the colour it had: black, as no long press changed it.
        QVERIFY(WoodenFishState().light());
    }

    void rowsInDevelopmentDoNothing_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("row");
        QTest::newRow("停留") << "textSection" << "stayRow";
        QTest::newRow("定时任务") << "helpMeSection" << "timerRow";
        QTest::newRow("跟随心跳") << "helpMeSection" << "heartbeatRow";
        QTest::newRow("数据 beside the switch") << "" << "dataRow";
        QTest::newRow("sound switch row") << "soundSection" << "soundRow";
        // The name ends in "Switch", which makes the test click the centre of the item instead of
        // its left part.
        QTest::newRow("disabled sound switch") << "soundSection" << "soundSwitch";
    }

    void rowsInDevelopmentDoNothing()
    {
        QFETCH(QString, section);
        QFETCH(QString, row);
        AppHarness app;
        QQuickItem *menu = openMenu(app);
        if (!section.isEmpty())
            expand(app, section.toUtf8());
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        QSignalSpy changes(menuState(menu), &MenuPageState::changed);
        QQuickItem *item = app.find(row);
        app.ensureVisible(item);
        // A row is tapped on its left part, beside any switch.
        const QPointF at = row.endsWith("Switch") ? QPointF(item->width() / 2, item->height() / 2)
                                                  : QPointF(20, item->height() / 2);
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(at).toPoint());
        QTest::qWait(50);
        QCOMPARE(pushes.size(), 0);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(app.find("soundSwitch")->property("checked").toBool(), true);
        QCOMPARE(app.find("dataSwitch")->property("checked").toBool(), true);
        QCOMPARE(TestProfile::readSettingsFile(), QJsonObject());
    }

    void rowsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("page");
        QTest::newRow("前100次") << "textSection" << "customTextRow" << "textPage.qml";
        QTest::newRow("word list") << "textSection" << "wordListRow" << "pageview/MyTableLayoutPage.qml";
        QTest::newRow("图片") << "" << "imageRow" << "pageview/MyImageSelectionPage.qml";
        QTest::newRow("音频") << "soundSection" << "sourceRow" << "pageview/musicSubPage.qml";
        QTest::newRow("播放速度") << "soundSection" << "speedRow" << "models/SpeedSettingPage.qml";
        QTest::newRow("统计") << "" << "statsRow" << "pageview/TapCountPage.qml";
        QTest::newRow("更多") << "" << "moreRow" << "pageview/MorePage.qml";
    }

    void rowsOpenTheirPages()
    {
        QFETCH(QString, section);
        QFETCH(QString, row);
        QFETCH(QString, page);
        // This text differs from the default "Bug", so finding it in the pushed properties shows
        // that the stored value was passed on.
        TestProfile::resetSettings({{"autoText", "平安"}});
        AppHarness app;
        QVERIFY(openMenu(app));
        if (!section.isEmpty())
            expand(app, section.toUtf8());
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(app.find(row));
        QCOMPARE(pushes.size(), 1);
        // The signal's first argument is the page's address and its second the map of initial
        // properties.
        QCOMPARE(pushes.at(0).at(0).toUrl(), Navigator::pageUrl(page));
        if (row == QLatin1String("customTextRow")) {
            // The text page gets the custom text and a callback into the menu.
            const QVariantMap properties = pushes.at(0).at(1).toMap();
            QCOMPARE(properties.value("initialText").toString(), QStringLiteral("平安"));
            // The cast gives null for an object of another type, so this checks the callback's
            // class as well as its presence.
            QVERIFY(qobject_cast<TextCallback *>(properties.value("callback").value<QObject *>()));
        }
    }

    void backRowPopsTheMenu()
    {
        AppHarness app;
        QVERIFY(openMenu(app));
        app.click(app.find("backRow"));
        app.waitForStackIdle();
        // A depth of 1 means that only the bottom page of the stack is left.
        QCOMPARE(app.depth(), 1);
        QCOMPARE(TestProfile::readSettingsFile(), QJsonObject());
    }

    // Runs this executable again with "--cross-child" and inspects the file it leaves behind. The
    // exit code tells the outcomes apart: 0 for a regular quit, 2 if the menu could not be opened,
    // 3 if the program was still running after 30 seconds.
    void crossEndsTheProgramKeepingWritesAlreadyMade()
    {
        // In a child process: the cross ends the whole program.
        const QString file = TestProfile::root() + QStringLiteral("/cross/settings.json");
        // A file left by an earlier run could otherwise pass for the child's result.
        QFile::remove(file);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cross-child"), file});
        // Twice the child's own limit of 30 seconds, so a cross that does nothing is reported by
        // the child as code 3 before this wait gives up.
        QVERIFY(child.waitForFinished(60000));
        // Checked before the exit code, which means something only if the child did not crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
        // The count written just before the cross is there; nothing of the menu is.
        QCOMPARE(root, QJsonObject({{QLatin1String(SettingsStore::kPrefix) + "tapCount", 42}}));
    }
};

// The child of crossEndsTheProgramKeepingWritesAlreadyMade: opens the menu, writes a value and
// presses the cross in the same turn of the event loop. It returns the loop's exit code
// without any flush of its own, so only what the cross did can have saved the value.
static int crossChild(const QString &settingsFile)
{
    zanboPrepareTestToolkit();
    int argc = 1;
    char name[] = "tst_menupage";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TestProfile::restart(settingsFile);
    RecordingPlayer::install();
    AppHarness harness;
    if (!harness.push("MenuPage.qml"))
        return 2;
    QTimer::singleShot(0, [&harness] {
        SettingsStore::instance()->setInt("tapCount", 42);
        clickNow(harness, harness.find("exitButton"));
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
    const int code = QGuiApplication::exec();
    std::_Exit(code);
}

int main(int argc, char *argv[])
{
    // The environment (private profile) comes from the parent test.
    if (argc == 3 && qstrcmp(argv[1], "--cross-child") == 0)
        return crossChild(QString::fromLocal8Bit(argv[2]));
    TestProfile::setUpEnvironment();
    zanboPrepareTestToolkit();
    QGuiApplication app(argc, argv);
    TestProfile::restart();
    TestMenuPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_menupage.moc"
