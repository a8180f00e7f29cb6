#include "appharness.h"
#include "config.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "core/wordlist.h"
#include "pageview/moretext.h"
#include "testprofile.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>

// The word list editor in the real root window: the add and edit sheet with the word rule,
// swipe-to-remove with its confirmation, and export / import through the real clipboard.
class TestWordList : public QObject
{
    Q_OBJECT

    static constexpr const char *kPage = "pageview/MyTableLayoutPage.qml";

    // Searches the current page, so the word list page has to be pushed before the result is used.
    static MyTableLayoutPageState *state(AppHarness &app)
    {
        return app.currentPage()->findChild<MyTableLayoutPageState *>("wordListState");
    }
    // Reads the file again on every call, so it shows what is on disk and not what the page holds
    // in memory. The value is undefined when the key is absent.
    static QJsonValue storedList() { return TestProfile::readSettingsFile().value("list"); }
    static QJsonObject listSettings(const QString &list)
    {
        return list.isNull() ? QJsonObject{} : QJsonObject{{"list", list}};
    }
    // The popup item (sheet or dialog) behind an objectName found in the page.
    static QObject *popup(AppHarness &app, const char *name)
    {
        // A Qt Quick popup is a QObject and not an item, so it is found with findChild() and not
        // with app.find(), which returns items.
        return app.currentPage()->findChild<QObject *>(name);
    }
    // Fully open.
    static bool isOpen(AppHarness &app, const char *name)
    {
        // Qt keeps "opened" false while a transition runs, so a click sent after this holds does
        // not meet a moving popup.
        return popup(app, name)->property("opened").toBool();
    }
    // Closed and gone, its closing transition over.
    static bool isClosed(AppHarness &app, const char *name)
    {
        // Not the plain opposite of isOpen(): during the closing transition "opened" is already
        // false while "visible" is still true.
        return !popup(app, name)->property("visible").toBool();
    }
    static QQuickItem *popupItem(AppHarness &app, const char *popupName, const char *child)
    {
        // An open popup is drawn in the window's overlay, not below the page. The search starts at
        // the parent of its content item, so items beside the content are covered too.
        return app.find(child, popup(app, popupName)->property("contentItem").value<QQuickItem *>()->parentItem());
    }
    // Types `text` into whatever has the keyboard focus, the way an input method commits it.
    static void type(AppHarness &app, const QString &text)
    {
        // A commit inserts whole strings at the cursor, including characters that no single key
        // produces. The event goes to the active focus item, so callers first wait until the field
        // has the focus.
        QInputMethodEvent event;
        event.setCommitString(text);
        QGuiApplication::sendEvent(app.window()->activeFocusItem(), &event);
    }
    // Matches the delegate's own index, as findAll() need not return rows in list order. Null
    // means that the delegate does not exist, which may be the case just after a word was added.
    static QQuickItem *row(AppHarness &app, int index)
    {
        for (QQuickItem *r : app.findAll("wordRow"))
            if (r->property("index").toInt() == index)
                return r;
        return nullptr;
    }
    // Takes the count from the list view instead of counting wordRow items, so rows whose
    // delegates are not created yet are included.
    static int shownRows(AppHarness &app) { return app.find("wordList")->property("count").toInt(); }
    static void openSheetWith(AppHarness &app, const char *opener)
    {
        app.click(app.find(opener));
        QTRY_VERIFY(isOpen(app, "wordSheet"));
    }
    // Takes window coordinates rather than an item, for points outside a popup. The short wait
    // lets the event loop handle the click.
    static void clickInWindow(AppHarness &app, QPoint pos)
    {
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, pos);
        QTest::qWait(10);
    }
    // Drags a row horizontally by `dx` pixels in small steps, like a finger would.
    static void swipe(AppHarness &app, QQuickItem *item, int dx)
    {
        // Starts 10 pixels inside the edge that lies opposite to the direction, the right edge for
        // a negative dx, which leaves the width of the row for the movement.
        const QPoint start = item->mapToScene(QPointF(dx < 0 ? item->width() - 10 : 10, item->height() / 2)).toPoint();
        QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing keeps the steps even and makes the last one exact: with
            // dx -150 the offsets run -12, -25, -37 and so on to -150.
            QTest::mouseMove(app.window(), start + QPoint(dx * i / steps, 0), 8);
        }
        // Released where the last move ended, so letting go adds no distance.
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0), 8);
    }

private slots:
    // Set before a harness exists, because fixed positions such as QPoint(80, 5) and QPoint(3, 3)
    // depend on the size of the window.
    void initTestCase() { Config::setWindowSide(162); }

    // The notice history and the clipboard outlive a harness, so without this a notice or text
    // from one data row would show up in the next.
    void init()
    {
        TestProfile::resetSettings();
        Notices::instance()->clearHistory();
        QGuiApplication::clipboard()->clear();
    }

    void emptyListShowsPlaceholderAndExportsNothing()
    {
        AppHarness app;
        app.push(kPage);
        QVERIFY(app.find("emptyText")->isVisible());
        QCOMPARE(app.find("emptyText")->property("text").toString(), QStringLiteral("列表为空"));
        // A marker text: an export that wrote an empty array would replace it, and the comparison
        // below would fail.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        app.click(app.find("exportButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QVERIFY(Notices::instance()->history().isEmpty());
    }

    // The rule runs when the sheet's button is pressed: a refusal shows under the field and
    // keeps the sheet open; an accepted word is appended, stored and closes the sheet.
    void addSheetAppliesTheWordRule_data()
    {
        // An empty "refusal" means that the word is accepted.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("two Chinese characters") << "木鱼" << "";
        QTest::newRow("one ASCII letter") << "a" << "";
        // One character over the limit, made of letters that are allowed, so the length is what is
        // refused.
        QTest::newRow("four letters") << "abcd" << "请输入 1-3 个字符";
        // Short enough, so the digit is what is refused.
        QTest::newRow("letter and digit") << "a1" << "请输入中英文字符";
        QTest::newRow("empty") << "" << "请输入内容";
        QTest::newRow("Chinese punctuation") << "，" << "请输入中英文字符";
        // Two characters outside the basic plane are four UTF-16 code units.
        QTest::newRow("two astral letters") << "𝐀𝐀" << "请输入 1-3 个字符";
    }
    void addSheetAppliesTheWordRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        AppHarness app;
        app.push(kPage);
        openSheetWith(app, "addButton");
        QQuickItem *field = popupItem(app, "wordSheet", "wordField");
        // The sheet has to give the field the focus by itself; type() relies on that.
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(popupItem(app, "wordSheet", "sheetButton")->property("text").toString(), QStringLiteral("添加"));
        type(app, typed);
        // The field takes the text unfiltered, so a refusal can come only from the button.
        QCOMPARE(field->property("text").toString(), typed);
        app.click(popupItem(app, "wordSheet", "sheetButton"));

        QQuickItem *error = popupItem(app, "wordSheet", "wordError");
        if (refusal.isEmpty()) {
            QTRY_VERIFY(isClosed(app, "wordSheet"));
            // The list is stored as the compact text of a JSON array, so typing a gives ["a"].
            QCOMPARE(storedList().toString(), QStringLiteral("[\"%1\"]").arg(typed));
            QCOMPARE(shownRows(app), 1);
            // Polled, because the delegate may be created later than the count changes.
            QTRY_VERIFY(row(app, 0));
            QCOMPARE(row(app, 0)->property("text").toString(), typed);
        } else {
            // There is no event to wait for when a sheet stays open. A sheet that had begun to
            // close would no longer report "opened" after this pause.
            QTest::qWait(50);
            QVERIFY(isOpen(app, "wordSheet"));
            QVERIFY(error->isVisible());
            QCOMPARE(error->property("text").toString(), refusal);
            // The key has to be absent, not an empty array: a refusal writes nothing.
            QVERIFY(storedList().isUndefined());
            QVERIFY(app.find("emptyText")->isVisible());
            // The field keeps the focus, so the word can be corrected at once.
            QVERIFY(field->hasActiveFocus());
        }
    }

    // Tapping a row edits it; the text field keeps its text into the next sheet; a click outside
    // closes a sheet without changing anything.
    // A full list takes no more words from the add sheet; its words can still be edited.
    void fullListRefusesAnotherWord()
    {
        QStringList words;
        for (int i = 0; i < MyTableLayoutPageState::kMaxWords; ++i)
            words.append(QStringLiteral("木"));
        const QString stored = wordlist::encode(words);
        TestProfile::resetSettings({{"list", stored}});
        AppHarness app;
        app.push(kPage);
        MyTableLayoutPageState *words_ = state(app);
        words_->addToList();
        words_->setFieldText(QStringLiteral("鱼"));
        words_->submitSheet();
        QCOMPARE(words_->fieldError(), QStringLiteral("列表已满"));
        QCOMPARE(words_->words().size(), MyTableLayoutPageState::kMaxWords);
        words_->editListItem(0);
        words_->setFieldText(QStringLiteral("鱼"));
        words_->submitSheet();
        QCOMPARE(words_->fieldError(), QString());
        QCOMPARE(words_->words().first(), QStringLiteral("鱼"));
        QCOMPARE(storedList().toString().size(), stored.size());
    }

    // Tapping a row edits it; the text field keeps its text into the next sheet; a click outside
    // closes a sheet without changing anything.
    void editSheetSavesAndTheFieldIsShared()
    {
        // Written over the reset from init() and before the page opens, so the page starts with
        // two words.
        TestProfile::resetSettings({{"list", "[\"甲\",\"乙\"]"}});
        AppHarness app;
        app.push(kPage);
        QCOMPARE(shownRows(app), 2);
        app.click(row(app, 1));
        QTRY_VERIFY(isOpen(app, "wordSheet"));
        QQuickItem *field = popupItem(app, "wordSheet", "wordField");
        QCOMPARE(field->property("text").toString(), QStringLiteral("乙"));
        QCOMPARE(popupItem(app, "wordSheet", "sheetButton")->property("text").toString(), QStringLiteral("保存"));
        QTRY_VERIFY(field->hasActiveFocus());
        type(app, QStringLiteral("x"));
        app.click(popupItem(app, "wordSheet", "sheetButton"));
        QTRY_VERIFY(isClosed(app, "wordSheet"));
        // The commit went in after the existing text, so 乙 became 乙x; the word was replaced in
        // place and its neighbour kept.
        QCOMPARE(storedList().toString(), QStringLiteral("[\"甲\",\"乙x\"]"));
        QCOMPARE(row(app, 1)->property("text").toString(), QStringLiteral("乙x"));

        openSheetWith(app, "addButton");
        // The add sheet opens with the word saved last and not with an empty field; the button
        // text is what tells the two uses apart.
        QCOMPARE(field->property("text").toString(), QStringLiteral("乙x"));
        QCOMPARE(popupItem(app, "wordSheet", "sheetButton")->property("text").toString(), QStringLiteral("添加"));
        type(app, QStringLiteral("y"));
        // This point lies near the top of the window, outside the sheet. The y typed just before
        // must not reach the list.
        clickInWindow(app, QPoint(80, 5));
        QTRY_VERIFY(isClosed(app, "wordSheet"));
        QCOMPARE(storedList().toString(), QStringLiteral("[\"甲\",\"乙x\"]"));
        QCOMPARE(shownRows(app), 2);
        openSheetWith(app, "addButton");
        // Text abandoned by the outside click is still in the field: 乙x plus y.
        QCOMPARE(field->property("text").toString(), QStringLiteral("乙xy"));
    }

    // Import appends the words of a JSON array and reports once they are on disk; anything
    // else (a word the add sheet would refuse, more words than the list takes) changes nothing
    // at all.
    void importFromTheClipboard_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("why"); // what the console says of a refusal
        const QString before = QStringLiteral("[\"甲\"]");
        QTest::newRow("two words") << "[\"木鱼\", \"Hi\"]" << "已写入" << "[\"甲\",\"木鱼\",\"Hi\"]" << "";
        QTest::newRow("escaped words") << "[\"\\u6728\\u9c7c\"]" << "已写入" << "[\"甲\",\"木鱼\"]" << "";
        QTest::newRow("no words") << "[]" << "已写入" << before << "";
        QTest::newRow("a word with a space") << "[\"木鱼\", \"Hello world!\"]" << "无json" << before
                                             << "word 2 is refused";
        QTest::newRow("a word too long") << QStringLiteral("[\"%1\"]").arg(QString(60000, QChar(u'木'))) << "无json"
                                         << before << "word 1 is refused";
        QTest::newRow("an empty word") << "[\"\"]" << "无json" << before << "word 1 is refused";
        QTest::newRow("text that was not UTF-8") << QStringLiteral("[\"\uFFFD\uFFFD木\"]") << "无json" << before
                                                 << "word 1 is refused";
        QString full = "[";
        for (int i = 0; i < MyTableLayoutPageState::kMaxWords; ++i)
            full += QStringLiteral("\"木\",");
        full.chop(1);
        full += "]";
        QTest::newRow("more than the list takes") << full << "无json" << before << "more than the 1000 the list takes";
        QTest::newRow("object") << "{\"a\":\"b\"}" << "无json" << before << "not a JSON array of texts";
        QTest::newRow("number") << "42" << "无json" << before << "not a JSON array of texts";
        QTest::newRow("plain text") << "hello" << "无json" << before << "not a JSON array of texts";
        QTest::newRow("array with a number") << "[\"a\", 1]" << "无json" << before << "not a JSON array of texts";
        QTest::newRow("empty clipboard") << "" << "" << before << "";
        QTest::newRow("beyond the size limit")
            << QStringLiteral("[\"%1\"]").arg(QString(MyTableLayoutPageState::kMaxImportChars, QLatin1Char('a')))
            << "无json" << before << "the clipboard holds more than 65536 characters";
    }
    void importFromTheClipboard()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, notice);
        QFETCH(QString, expected);
        QFETCH(QString, why);
        TestProfile::resetSettings({{"list", "[\"甲\"]"}});
        AppHarness app;
        app.push(kPage);
        QGuiApplication::clipboard()->setText(clipboard);
        ConsoleCapture console;
        app.click(app.find("importButton"));
        if (notice.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(Notices::instance()->history().isEmpty());
        } else {
            QTRY_COMPARE(Notices::instance()->history(), QStringList{notice});
        }
        QCOMPARE(storedList().toString(), expected);
        // The notice is the same for every refusal; the console says which it was, in one line.
        const QStringList refusals = console.lines().filter("word list: nothing imported");
        QCOMPARE(refusals.size(), why.isEmpty() ? 0 : 1);
        if (!why.isEmpty())
            QVERIFY2(refusals.first().contains(why), qPrintable(refusals.first()));
        const auto words = wordlist::decode(expected);
        QCOMPARE(state(app)->words(), *words);
        QCOMPARE(shownRows(app), words->size());
    }

    // Export puts the stored form on the clipboard; importing it doubles the list.
    void exportThenImportDoublesTheList()
    {
        // Written in the compact form that the page uses itself, so the clipboard can be compared
        // with it character by character.
        const QString stored = QStringLiteral("[\"甲\",\"b\"]");
        TestProfile::resetSettings({{"list", stored}});
        AppHarness app;
        app.push(kPage);
        app.click(app.find("exportButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), stored);
        QCOMPARE(Notices::instance()->history(), QStringList{"已复制"});
        app.click(app.find("importButton"));
        QTRY_COMPARE(Notices::instance()->history(), (QStringList{"已复制", "已写入"}));
        // Repeated words are kept, and imported ones go behind the existing ones in their order:
        // two and two make four.
        QCOMPARE(storedList().toString(), QStringLiteral("[\"甲\",\"b\",\"甲\",\"b\"]"));
        QCOMPARE(shownRows(app), 4);
    }

    void storedListThatIsNotAnArrayOfStringsIsNotLoaded_data()
    {
        // The column holds JSON values rather than strings so that a "list" that is no text at
        // all, the number 3, can be tried as well.
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("not JSON") << QJsonValue("[\"a\"");
        QTest::newRow("array with a number") << QJsonValue("[\"a\",1]");
        QTest::newRow("object") << QJsonValue("{\"a\":\"b\"}");
        QTest::newRow("not a text") << QJsonValue(3);
    }
    void storedListThatIsNotAnArrayOfStringsIsNotLoaded()
    {
        QFETCH(QJsonValue, stored);
        TestProfile::resetSettings({{"list", stored}});
        AppHarness app;
        // Started after the harness but before the page, so the single line expected below comes
        // from loading the list and not from starting the window.
        ConsoleCapture console;
        app.push(kPage);
        QVERIFY(app.find("emptyText")->isVisible());
        QCOMPARE(shownRows(app), 0);
        QCOMPARE(console.lines().size(), 1);
        // The unusable value stays on disk as it was; opening the page must not overwrite it with
        // an empty list.
        QCOMPARE(storedList(), stored);
    }

    // Only a leftward swipe asks; "取消" or a click outside slides the row back, "确认" removes
    // it and stores the shorter list.
    void swipeToRemove_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<QString>("answer"); // a button of the dialog, or "outside"
        QTest::addColumn<QString>("expected");
        const QString before = QStringLiteral("[\"甲\",\"乙\",\"丙\"]");
        QTest::newRow("left, 确认") << -150 << "confirmRemovalButton" << "[\"甲\",\"丙\"]";
        QTest::newRow("left, 取消") << -150 << "cancelRemovalButton" << before;
        QTest::newRow("left, outside") << -150 << "outside" << before;
        QTest::newRow("right") << 150 << "" << before;
    }
    void swipeToRemove()
    {
        QFETCH(int, dx);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        const QString before = QStringLiteral("[\"甲\",\"乙\",\"丙\"]");
        TestProfile::resetSettings({{"list", before}});
        AppHarness app;
        app.push(kPage);
        QQuickItem *middle = row(app, 1);
        swipe(app, middle, dx);

        QObject *swipeState = middle->property("swipe").value<QObject *>();
        if (answer.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(swipeState->property("position").toReal(), 0.0);
            QVERIFY(isClosed(app, "removeDialog"));
            QVERIFY(isClosed(app, "wordSheet"));
        } else {
            QTRY_VERIFY(isOpen(app, "removeDialog"));
            QCOMPARE(swipeState->property("position").toReal(), -1.0);
            QQuickItem *deleteBackground = app.find("deleteBackground", middle);
            QCOMPARE(deleteBackground->property("color").value<QColor>(), QColor("#f44336"));
            QVERIFY(deleteBackground->isVisible());
            QCOMPARE(popupItem(app, "removeDialog", "removeDialogTitle")->property("text").toString(), QStringLiteral("确认"));
            QCOMPARE(popupItem(app, "removeDialog", "removeDialogMessage")->property("text").toString(),
                     QStringLiteral("您确认要执行此操作吗？"));
            if (answer == QLatin1String("outside"))
                clickInWindow(app, QPoint(3, 3));
            else
                app.click(popupItem(app, "removeDialog", answer.toLatin1()));
            QTRY_VERIFY(isClosed(app, "removeDialog"));
            if (expected == before)
                QTRY_COMPARE(swipeState->property("position").toReal(), 0.0);
        }
        const auto words = wordlist::decode(expected);
        QTRY_COMPARE(shownRows(app), words->size());
        QCOMPARE(state(app)->words(), *words);
        QCOMPARE(storedList().toString(), expected);
    }
};

// The .moc include after it is needed because the Q_OBJECT class is defined in this .cpp file.
ZANBO_TEST_MAIN(TestWordList)
#include "tst_wordlist.moc"
