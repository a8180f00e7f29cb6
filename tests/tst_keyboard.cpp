#include "appharness.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QTest>
#include <QtQuickTest/quicktest.h>

// The pages used from the keyboard in the real root window: Escape leaves every page (closing
// an open sheet, dialog or card first), Tab and Shift+Tab move a visible focus ring through a
// page in reading order and keep it in view, Enter and Space act on the focused control, the
// arrow keys move between the rows of a list and move the speed slider. At the reference side and
// in a window below it, where the page is drawn scaled. ZANBO_KEYBOARD_SHOTS=<folder> saves the
// menu at each Tab stop as a 3x picture for looking.
namespace {
QQuickItem *focused(AppHarness &app) { return app.window()->activeFocusItem(); }

void press(AppHarness &app, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(app.window(), key, modifiers);
    QQuickTest::qWaitForPolish(app.window(), 2000);
    QTest::qWait(10);
}

// The control's own ring (a slider's is on its handle): the one shown, if any.
QQuickItem *focusRing(QQuickItem *control)
{
    const QList<QQuickItem *> children = control->childItems();
    for (QQuickItem *child : children)
        if (child->objectName() == QLatin1String("focusRing"))
            return child;
    if (QQuickItem *handle = control->property("handle").value<QQuickItem *>())
        return focusRing(handle);
    return nullptr;
}

bool inWindow(AppHarness &app, QQuickItem *item)
{
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(0, 0, app.window()->width(), app.window()->height()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(box);
}

qreal middle(QQuickItem *item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); }

// The names of what Tab (or Shift+Tab) visits from where the focus is, until it comes round.
QStringList tabRound(AppHarness &app, Qt::KeyboardModifiers modifiers, QStringList *faults)
{
    QStringList names;
    QQuickItem *first = nullptr;
    QQuickItem *previous = nullptr;
    for (int i = 0; i < 60; ++i) {
        press(app, Qt::Key_Tab, modifiers);
        QQuickItem *item = focused(app);
        if (!item)
            break;
        if (item == first)
            return names;
        if (!first)
            first = item;
        names << item->objectName();
        if (const QString shots = qEnvironmentVariable("ZANBO_KEYBOARD_SHOTS"); !shots.isEmpty()) {
            const QImage shot = app.window()->grabWindow();
            shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(QStringLiteral("%1/%2-%3-%4.png").arg(shots, QString::fromUtf8(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0))
                          .arg(modifiers ? "back" : "tab").arg(i, 2, 10, QLatin1Char('0')));
        }
        // Shown where it is: the ring drawn (a text field draws its own frame), the control
        // scrolled into the window.
        QQuickItem *ring = focusRing(item);
        if (!item->inherits("QQuickTextField") && (!ring || !ring->isVisible()))
            *faults << QStringLiteral("no focus ring on %1").arg(item->objectName());
        if (!inWindow(app, item))
            *faults << QStringLiteral("%1 not scrolled into view").arg(item->objectName());
        // Reading order: each stop below the one before or on its line, as both are drawn when
        // it is reached; the other way round backwards.
        if (previous && (modifiers ? middle(item) > middle(previous) + 0.5 : middle(item) < middle(previous) - 0.5))
            *faults << QStringLiteral("%1 out of reading order after %2").arg(item->objectName(), previous->objectName());
        previous = item;
    }
    return names;
}
// Every page: its file, what it is opened with, and its first stop for Tab.
struct PageCase {
    const char *name;
    const char *qml;
    QVariantMap properties;
    const char *first;
};
const QList<PageCase> &pageCases()
{
    static const QList<PageCase> cases = {
        {"menu", "MenuPage.qml", {}, "backRow"},
        {"text", "textPage.qml", {{"initialText", "Bug"}}, "textField"},
        {"speed", "models/SpeedSettingPage.qml", {}, "speedSaveButton"},
        {"image", "pageview/MyImageSelectionPage.qml", {}, "imageRow_0"},
        {"source", "pageview/musicSubPage.qml", {}, "backRow"},
        {"builtin", "models/automusicPage.qml", {}, "backRow"},
        {"local", "models/MyMusicPage.qml", {}, "backRow"},
        {"url", "models/urlMusicPage.qml", {}, "backRow"},
        {"tapCount", "pageview/TapCountPage.qml", {}, "backRow"},
        {"words", "pageview/MyTableLayoutPage.qml", {}, "backButton"},
        {"more", "pageview/MorePage.qml", {}, "backRow"},
        {"version", "models/DataListPage.qml", {}, "backRow"},
        {"about", "pageview/MyLicensePage.qml", {}, "licenseBackButton"},
        {"sponsor", "pageview/zhzuListPage.qml", {}, "sponsorBackRow"},
    };
    return cases;
}
} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

    // The page of the current data row ("page" of pageCases()) in a window of that side.
    AppHarness *openCase(int side)
    {
        QFETCH(int, page);
        return open(side, QLatin1String(pageCases().at(page).qml), pageCases().at(page).properties);
    }

    AppHarness *open(int side, const QString &page, const QVariantMap &properties = {})
    {
        m_app = std::make_unique<AppHarness>(QSize(side, side));
        m_app->window()->requestActivate();
        if (!QTest::qWaitForWindowActive(m_app->window()))
            return nullptr; // keys go to the active window only
        QQuickItem *shown = m_app->push(page, properties);
        QTest::qWait(200); // the page loads what it shows
        QQuickTest::qWaitForPolish(m_app->window(), 2000);
        return shown ? m_app.get() : nullptr;
    }

private slots:
    void initTestCase() { RecordingPlayer::install(); }
    void init() { TestProfile::resetSettings({{"isHelpme", false}, {"list", "[\"平安\",\"好运\"]"}}); }
    void cleanup() { m_app.reset(); }

    // Escape leaves every page as its back row or its own way out does: the page is no longer on
    // top. With the first control focused (a text field keeps Escape for nothing) too.
    void escapeLeavesEveryPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("tabFirst");
        for (int i = 0; i < pageCases().size(); ++i) {
            QTest::addRow("%s", pageCases().at(i).name) << i << false;
            QTest::addRow("%s-focused", pageCases().at(i).name) << i << true;
        }
    }

    void escapeLeavesEveryPage()
    {
        QFETCH(bool, tabFirst);
        AppHarness *app = openCase(162);
        QVERIFY(app);
        QQuickItem *shown = app->currentPage();
        if (tabFirst) {
            press(*app, Qt::Key_Tab);
            QVERIFY(focused(*app) && focused(*app) != shown);
        }
        Notices::instance()->clearHistory();
        press(*app, Qt::Key_Escape);
        // The speed page stores first and leaves once the store holds the speed.
        QTRY_VERIFY2(app->currentPage() != shown, "the page is still on top");
        QVERIFY(app->waitForStackIdle());
        // The page beneath holds the keyboard again.
        QVERIFY(app->currentPage()->hasActiveFocus());
        // The sound source page's back row reminds to save; so does its Escape.
        if (QByteArray(QTest::currentDataTag()).startsWith("source"))
            QCOMPARE(Notices::instance()->history(), QStringList{"记得保存"});
    }

    // Over a page, Escape first closes what lies on it; the next Escape leaves the page.
    void escapeClosesWhatLiesOverThePage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("opener"); // clicked to open it
        QTest::addColumn<QString>("popup");
        QTest::newRow("word sheet") << "pageview/MyTableLayoutPage.qml" << "addButton" << "wordSheet";
        QTest::newRow("edit sheet") << "pageview/MyTableLayoutPage.qml" << "wordRow" << "wordSheet";
        QTest::newRow("removal dialog") << "pageview/MyTableLayoutPage.qml" << "" << "removeDialog";
        QTest::newRow("whole text") << "models/DataListPage.qml" << "switchRow" << "wholeText";
    }

    void escapeClosesWhatLiesOverThePage()
    {
        QFETCH(QString, page);
        QFETCH(QString, opener);
        QFETCH(QString, popup);
        AppHarness *app = open(108, page);
        QVERIFY(app);
        QQuickItem *shown = app->currentPage();
        QObject *over = shown->findChild<QObject *>(popup);
        QVERIFY(over);
        if (popup == QLatin1String("wholeText"))
            QMetaObject::invokeMethod(over, "show", Q_ARG(QVariant, QVariant::fromValue(app->find(opener))));
        else if (opener.isEmpty())
            QMetaObject::invokeMethod(over, "open");
        else
            app->click(app->find(opener));
        QTRY_VERIFY(over->property("opened").toBool());
        press(*app, Qt::Key_Escape);
        QTRY_VERIFY(!over->property("visible").toBool());
        QVERIFY(app->waitForStackIdle());
        QCOMPARE(app->currentPage(), shown);
        press(*app, Qt::Key_Escape);
        QVERIFY(app->waitForStackIdle());
        QVERIFY(app->currentPage() != shown);
    }

    // Tab shows a ring moving through the menu's rows and their controls in reading order, each
    // scrolled into view; Shift+Tab goes the same way back. An opened section's rows join in.
    void tabMovesThroughTheMenu_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("162") << 162;
        QTest::newRow("81 (200 % on 1920x1080)") << 81;
        QTest::newRow("400") << 400;
    }

    void tabMovesThroughTheMenu()
    {
        QFETCH(int, side);
        AppHarness *app = open(side, QStringLiteral("MenuPage.qml"));
        QVERIFY(app);
        QStringList faults;
        const QStringList forward = tabRound(*app, Qt::NoModifier, &faults);
        QCOMPARE(forward, (QStringList{"backRow", "exitButton", "textSectionHeader", "imageRow", "dataRow",
                                       "dataSwitch", "soundSectionHeader", "helpMeSectionHeader",
                                       "statsRow", "moreRow"}));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

        // Shift+Tab from the first stop: the last stop, then back up.
        const QStringList backward = tabRound(*app, Qt::ShiftModifier, &faults);
        QCOMPARE(backward, QStringList(forward.rbegin(), forward.rend()));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

        // Space opens the focused section; its rows follow it in the round.
        app->find(QStringLiteral("textSectionHeader"))->forceActiveFocus(Qt::TabFocusReason);
        press(*app, Qt::Key_Space);
        QVERIFY(app->find(QStringLiteral("textSectionBody"))->isVisible());
        press(*app, Qt::Key_Tab);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("customTextRow"));
        press(*app, Qt::Key_Tab);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("wordListRow"));
        QVERIFY(inWindow(*app, focused(*app)));
    }

    // On every page Tab visits each control once in reading order, ring shown and scrolled into
    // view, and comes round; Shift+Tab the same the other way. Where nothing is focused yet, the
    // down arrow goes in at the first control.
    void tabGoesThroughEveryPage_data()
    {
        QTest::addColumn<int>("page");
        for (int i = 0; i < pageCases().size(); ++i)
            QTest::addRow("%s", pageCases().at(i).name) << i;
    }

    void tabGoesThroughEveryPage()
    {
        QFETCH(int, page);
        const QString first = QLatin1String(pageCases().at(page).first);
        AppHarness *app = openCase(108);
        QVERIFY(app);
        QQuickItem *shown = app->currentPage();
        press(*app, Qt::Key_Down);
        QCOMPARE(focused(*app)->objectName(), first);
        focused(*app)->nextItemInFocusChain(false)->forceActiveFocus(Qt::BacktabFocusReason);
        QStringList faults;
        const QStringList forward = tabRound(*app, Qt::NoModifier, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(forward.value(0), first);
        const QStringList backward = tabRound(*app, Qt::ShiftModifier, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(backward.size(), forward.size());
        QCOMPARE(app->currentPage(), shown);
    }

    // A click acts without moving the keyboard focus: the ring shows only for the keyboard.
    void clickShowsNoRing()
    {
        AppHarness *app = open(162, QStringLiteral("MenuPage.qml"));
        QVERIFY(app);
        QQuickItem *header = app->find(QStringLiteral("helpMeSectionHeader"));
        app->click(header);
        QVERIFY(app->find(QStringLiteral("helpMeSectionBody"))->isVisible());
        QVERIFY(!header->hasActiveFocus());
        QVERIFY(!focusRing(header)->isVisible());
        header->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(focusRing(header)->isVisible());
    }

    // Enter does what Space does: on a switch it toggles (and the menu stores it), on a row it
    // acts (a page opens).
    void enterAndSpaceActivate_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Enter") << int(Qt::Key_Return);
    }

    void enterAndSpaceActivate()
    {
        QFETCH(int, key);
        AppHarness *app = open(115, QStringLiteral("MenuPage.qml"));
        QVERIFY(app);
        app->find(QStringLiteral("helpMeSectionHeader"))->forceActiveFocus(Qt::TabFocusReason);
        press(*app, Qt::Key(key));
        QVERIFY(app->find(QStringLiteral("helpMeSectionBody"))->isVisible());
        press(*app, Qt::Key_Tab);
        press(*app, Qt::Key_Tab);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("helpMeSwitch"));
        QVERIFY(!focused(*app)->property("checked").toBool());
        press(*app, Qt::Key(key));
        QVERIFY(focused(*app)->property("checked").toBool());
        QTRY_COMPARE(TestProfile::readSettingsFile().value("isHelpme").toBool(), true);

        QQuickItem *stats = app->find(QStringLiteral("statsRow"));
        stats->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem *menu = app->currentPage();
        press(*app, Qt::Key(key));
        QVERIFY(app->waitForStackIdle());
        QCOMPARE(app->currentPage()->objectName(), QStringLiteral("tapCountPage"));
        QVERIFY(app->currentPage() != menu);
        // Back on the menu, the keyboard is where it was, the ring shown.
        press(*app, Qt::Key_Escape);
        QVERIFY(app->waitForStackIdle());
        QCOMPARE(focused(*app), stats);
        QVERIFY(focusRing(stats)->isVisible());
    }

    // Up and down move from row to row (past the controls inside a row, and from such a control
    // to its row); the view follows. Enter chooses the focused sound.
    void arrowsMoveBetweenRows()
    {
        AppHarness *app = open(108, QStringLiteral("MenuPage.qml"));
        QVERIFY(app);
        app->find(QStringLiteral("backRow"))->forceActiveFocus(Qt::TabFocusReason);
        QStringList down;
        for (int i = 0; i < 9; ++i) {
            press(*app, Qt::Key_Down);
            down << focused(*app)->objectName();
        }
        QCOMPARE(down, (QStringList{"textSectionHeader", "imageRow", "dataRow", "soundSectionHeader",
                                    "helpMeSectionHeader", "statsRow", "moreRow", "moreRow", "moreRow"}));
        QVERIFY(inWindow(*app, focused(*app)));
        press(*app, Qt::Key_Up);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("statsRow"));
        app->find(QStringLiteral("dataSwitch"))->forceActiveFocus(Qt::TabFocusReason);
        press(*app, Qt::Key_Up);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("dataRow"));
        app->find(QStringLiteral("dataSwitch"))->forceActiveFocus(Qt::TabFocusReason);
        press(*app, Qt::Key_Down);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("soundSectionHeader"));

        // The built-in sounds: down to the fifth sound, far below the window, then Enter.
        app->push(QStringLiteral("models/automusicPage.qml"));
        QTest::qWait(200);
        app->find(QStringLiteral("backRow"))->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 5; ++i)
            press(*app, Qt::Key_Down);
        QQuickItem *row = focused(*app);
        QCOMPARE(row->property("title").toString(), QStringLiteral("~~叮~"));
        QVERIFY(inWindow(*app, row));
        press(*app, Qt::Key_Return);
        QTRY_COMPARE(TestProfile::readSettingsFile().value("selectmusic").toString(), QStringLiteral("audio/ding.mp3"));

        // The picture list is a list view: its rows further down are made as it scrolls.
        app->push(QStringLiteral("pageview/MyImageSelectionPage.qml"));
        QTest::qWait(200);
        press(*app, Qt::Key_Tab);
        for (int i = 0; i < 30; ++i)
            press(*app, Qt::Key_Down);
        QCOMPARE(focused(*app)->objectName(), QStringLiteral("imageRow_30"));
        QVERIFY(inWindow(*app, focused(*app)));
    }

    // The speed slider: Tab reaches it, the arrow keys move it one step at a time.
    void arrowsMoveTheSlider()
    {
        AppHarness *app = open(81, QStringLiteral("models/SpeedSettingPage.qml"));
        QVERIFY(app);
        QQuickItem *slider = app->find(QStringLiteral("speedSlider"));
        for (int i = 0; i < 3 && focused(*app) != slider; ++i)
            press(*app, Qt::Key_Tab);
        QCOMPARE(focused(*app), slider);
        QVERIFY(slider->property("visualFocus").toBool());
        QObject *speed = app->currentPage()->findChild<QObject *>(QStringLiteral("speedPageState"));
        press(*app, Qt::Key_Right);
        QCOMPARE(speed->property("speed").toDouble(), 1.25);
        press(*app, Qt::Key_Left);
        press(*app, Qt::Key_Left);
        QCOMPARE(speed->property("speed").toDouble(), 0.75);
        QCOMPARE(speed->property("label").toString(), QStringLiteral("0.75 x \n 敲击速度 "));
    }

private:
    std::unique_ptr<AppHarness> m_app;
};

ZANBO_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
