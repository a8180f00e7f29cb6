/*
 * Drives the text page in a real window with synthesized keys, pastes and input method events, and
 * checks both the text left in the field and the exact sequence of texts handed to the callback.
 * Most tests enter through openPage(), which ties the page to m_callback and so to m_calls;
 * menuStoresEveryEdit() instead reaches the page through the menu and checks the settings file.
 * rulesOnWholeTexts() needs no window and calls the rule function directly. Settings are reset
 * before each test function and each data row, so no row depends on an earlier one.
 */
#include "appharness.h"
#include "config.h"
#include "core/settingsstore.h"
#include "recordingplayer.h"
#include "testprofile.h"
#include "view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>

// The floating text page in the real window: its input rules, its callback and its button.
class TestTextPage : public QObject
{
    Q_OBJECT

    QStringList m_calls;
    TextCallback m_callback{[this](const QString &text) { m_calls << text; }};

    // Returns the focused field with the cursor at its end, or nullptr when the push fails or
    // brings up another page. Callers must check the result before using it.
    QQuickItem *openPage(AppHarness &app, const QString &initial)
    {
        // Cleared before the push, so a callback fired while the page loads its initial text would
        // be recorded and noticed.
        m_calls.clear();
        QQuickItem *page = app.push("textPage.qml", {{"initialText", initial},
                                                     {"callback", QVariant::fromValue<QObject *>(&m_callback)}});
        if (!page || page->objectName() != QLatin1String("textPage"))
            return nullptr;
        QQuickItem *field = app.find("textField");
        app.click(field);
        // The click puts the cursor wherever it lands in the text; End makes later typing append.
        QTest::keyClick(app.window(), Qt::Key_End);
        return field;
    }

    static void type(QWindow *window, const QString &text)
    {
        // One key event per UTF-16 unit, so the rules run after every character and the callback
        // sees the steps between: "gy" after "Bug" gives "Bugg", then "Buggy". The event's text
        // carries the character, so Chinese needs no key code.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
    }

    void init() { TestProfile::resetSettings(); }

    void pageShowsItsParts()
    {
        AppHarness app;
        QQuickItem *field = openPage(app, "Bug");
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Bug"));
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("最大:15 仅允许中英文"));
        QCOMPARE(app.find("saveButton")->property("text").toString(), QStringLiteral("保存"));
        for (const char *hint : {"英文逗号,隔开", "每个词语不超3字符", "若异常,请恢复默认"}) {
            QQuickItem *row = app.findText(QString::fromUtf8(hint));
            // Checked before the height is read, since a missing hint gives a null row; the
            // message names the hint.
            QVERIFY2(row, hint);
            QCOMPARE(row->height(), 20.0);
        }
        QVERIFY(!app.find("backRow"));
        QCOMPARE(m_calls, QStringList()); // showing the initial text is not a change
    }

    void inputRules_data()
    {
        // "action" picks the branch in inputRules(), and a misspelt one would send no input at
        // all. "calls" lists each reported text in order; an empty list means the callback must
        // stay silent.
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("calls");

        // Exactly fills the field, whose limit in these rows is 20 characters.
        const QString twenty = "abcdefghijklmnopqrst";
        const QString twentyFive = twenty + "uvwxy";
        QTest::newRow("letters") << "Bug" << "type" << "gy" << "Buggy" << QStringList{"Bugg", "Buggy"};
        QTest::newRow("chinese") << "" << "type" << "平安" << "平安" << QStringList{"平", "平安"};
        QTest::newRow("comma and space") << "平安" << "type" << ", a" << "平安, a"
                                         << QStringList{"平安,", "平安, ", "平安, a"};
        // A forbidden character is not just dropped: it empties the whole field, reported as one
        // call with an empty text.
        QTest::newRow("digit") << "平安" << "type" << "1" << "" << QStringList{""};
        QTest::newRow("full-width comma") << "平安" << "type" << "，" << "" << QStringList{""};
        QTest::newRow("full-width comma at start") << "平安" << "typeAtStart" << "，" << "" << QStringList{""};
        // A paste is a single change, so it gives one call, already cut to the limit.
        QTest::newRow("paste 25") << "" << "paste" << twentyFive << twenty << QStringList{twenty};
        // 3 characters are there, so 17 of the pasted 25 fit.
        QTest::newRow("paste past the limit") << "abc" << "paste" << twentyFive << "abc" + twentyFive.left(17)
                                              << QStringList{"abc" + twentyFive.left(17)};
        QTest::newRow("paste with a digit") << "Bug" << "paste" << "ab1" << "" << QStringList{""};
        QTest::newRow("21st character") << twenty << "type" << "u" << twenty << QStringList();
        // In a full field the length limit comes first: the digit never gets in, so it cannot
        // empty the text as it does in the "digit" row.
        QTest::newRow("21st character, a digit") << twenty << "type" << "1" << twenty << QStringList();
        QTest::newRow("input method") << "Bug" << "commit" << "平安" << "Bug平安" << QStringList{"Bug平安"};
        QTest::newRow("input method, full-width comma") << "Bug" << "commit" << "，" << "" << QStringList{""};
        // 19 + 2 characters: only the first of the two still fits.
        QTest::newRow("input method past the limit") << twenty.left(19) << "commit" << "平安"
                                                     << twenty.left(19) + "平" << QStringList{twenty.left(19) + "平"};
        QTest::newRow("delete") << "平安" << "backspace" << "" << "平" << QStringList{"平"};
        QTest::newRow("delete the last character") << "a" << "backspace" << "" << "" << QStringList{""};
        QTest::newRow("delete in the empty field") << "" << "backspace" << "" << "" << QStringList();
    }

    void inputRules()
    {
        QFETCH(QString, initial);
        QFETCH(QString, action);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(QStringList, calls);

        AppHarness app;
        QQuickItem *field = openPage(app, initial);
        QVERIFY(field);
        // Keys are sent to the window and reach the field only through its focus; without this
        // check a lost focus would look like a broken rule.
        QVERIFY(field->hasActiveFocus());
        if (action == "type") {
            type(app.window(), input);
        } else if (action == "typeAtStart") {
            QTest::keyClick(app.window(), Qt::Key_Home);
            type(app.window(), input);
        } else if (action == "paste") {
            QGuiApplication::clipboard()->setText(input);
            QTest::keyClick(app.window(), Qt::Key_V, Qt::ControlModifier);
        } else if (action == "commit") {
            QInputMethodEvent commit;
            commit.setCommitString(input);
            // Delivered synchronously, so the text can be compared right away.
            QCoreApplication::sendEvent(field, &commit);
        } else if (action == "backspace") {
            QTest::keyClick(app.window(), Qt::Key_Backspace);
        }
        QCOMPARE(field->property("text").toString(), expected);
        QCOMPARE(m_calls, calls);
    }

    void rulesOnWholeTexts_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");
        // The pattern holds for the whole text: a trailing line break does not slip through.
        QTest::newRow("line break") << "ab" << "ab\n" << "";
        // Both ends of the accepted Chinese range, U+4E00 and U+9FA5, belong to it; the next row
        // takes the first character beyond.
        QTest::newRow("edge of the range") << "" << QString(QChar(0x4e00)) + QChar(0x9fa5) << QString(QChar(0x4e00)) + QChar(0x9fa5);
        QTest::newRow("past the range") << "" << QString(QChar(0x9fa6)) << "";
        QTest::newRow("upper case") << "" << "ABC xyz" << "ABC xyz";
    }

    void rulesOnWholeTexts()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        QCOMPARE(TextRules::apply(before, after), expected);
    }

    void saveCallsBackAndCloses_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::newRow("Bug") << "Bug";
        QTest::newRow("empty") << "";
    }

    void saveCallsBackAndCloses()
    {
        QFETCH(QString, initial);
        AppHarness app;
        QVERIFY(openPage(app, initial));
        app.click(app.find("saveButton"));
        app.waitForStackIdle();
        // Saving reports the text once even when nothing was edited. For the empty row this
        // expects a list holding one empty string, not an empty list.
        QCOMPARE(m_calls, QStringList{initial});
        QCOMPARE(app.depth(), 1);
    }

    void menuStoresEveryEdit()
    {
        // Stored before the harness starts, so the menu has this text to pass on to the page.
        TestProfile::resetSettings({{"autoText", "平安"}});
        AppHarness app;
        QQuickItem *menu = app.push("MenuPage.qml");
        app.click(app.find("textSectionHeader"));
        app.click(app.find("customTextRow"));
        app.waitForStackIdle();
        QQuickItem *field = app.find("textField");
        QCOMPARE(field->property("text").toString(), QStringLiteral("平安"));
        app.click(field);
        QTest::keyClick(app.window(), Qt::Key_End);

        // The digit empties the field, and the menu stores the empty text at once.
        type(app.window(), "1");
        QCOMPARE(field->property("text").toString(), QString());
        // "savenumber" is written after "autoText".
        QTRY_COMPARE(TestProfile::readSettingsFile().value("savenumber"), QJsonValue(""));
        QCOMPARE(TestProfile::readSettingsFile().value("autoText"), QJsonValue(""));

        // The digit left the field empty and focused, so "Ok" becomes the whole text.
        type(app.window(), "Ok");
        app.click(app.find("saveButton"));
        app.waitForStackIdle();
        QCOMPARE(app.currentPage(), menu);
        QCOMPARE(app.find("customTextRow")->property("trailingText").toString(), QStringLiteral("Ok"));
        QCOMPARE(app.find("wordListRow")->property("title").toString(), QStringLiteral("Ok/100"));
        // The file held an empty text before, so an old state cannot satisfy this wait.
        QTRY_COMPARE(TestProfile::readSettingsFile().value("savenumber"), QJsonValue("Ok"));
        QCOMPARE(TestProfile::readSettingsFile().value("autoText"), QJsonValue("Ok"));
    }
};

ZANBO_TEST_MAIN(TestTextPage)
#include "tst_textpage.moc"
