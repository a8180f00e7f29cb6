/*
 * Drives the sound file page in a real window, with a recording player standing in for audio
 * output, and checks what reaches the field, the notice history and the settings file. One-time
 * setup creates the sample files. The per-test reset then stores a known old path and empties the
 * player and notice records, so each test reads only its own effects. Most tests push the page,
 * act through its items and compare those three outputs. Saving is asynchronous, so those tests
 * wait for the notice before they read the settings.
 */
#include "appharness.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "models/palymusic.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

// The local sound file page on the real page: the check by a one-second preview, the store,
// the notices and the file dialog.
class TestLocalMusic : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled in by initTestCase(). The file lives in m_dir, so it disappears along with that
    // folder.
    QString m_mp3;

    // Gives the page's player only when exactly one is alive. With none or several it returns
    // null, so a caller must ask while a single page's player exists.
    static RecordingPlayer *pagePlayer()
    {
        QList<RecordingPlayer *> living = RecordingPlayer::all();
        living.removeAll(nullptr);
        return living.size() == 1 ? living.first() : nullptr;
    }

    // Holds what was shown since init() cleared it, so comparing with a one-element list also
    // proves that no second notice appeared.
    static QStringList notices() { return Notices::instance()->history(); }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        m_mp3 = m_dir.filePath("knock.mp3");
        QFile mp3(m_mp3);
        QVERIFY(mp3.open(QIODevice::WriteOnly));
        // The explicit length 10 is needed because the literal contains zero bytes. Without it
        // QByteArray would stop at the first one and keep only four bytes.
        mp3.write(QByteArray("ID3\x03\0\0\0\0\0\0", 10) + QByteArray(512, '\xff'));
        QFile text(m_dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a sound\n");
        QFile spaced(m_dir.filePath("knock.mp3 "));
        // Opening for writing is enough to create the file. It stays empty, since the row that
        // uses it is about the trailing space in the name.
        QVERIFY(spaced.open(QIODevice::WriteOnly));
    }

    // Qt Test runs this before every test function and every data row, so no row sees the settings
    // or notices of the one before.
    void init()
    {
        // The old path is a marker: if it is still on disk after an action, nothing was stored.
        TestProfile::resetSettings({{"musicPath", "/old.mp3"}});
        RecordingPlayer::clearAll();
        RecordingPlayer::defaultOutcome = RecordingPlayer::Outcome::Start;
        Notices::instance()->clearHistory();
    }

    // "%1" stands for the temporary folder.
    void saveChecksThePath_data()
    {
        QTest::addColumn<QString>("typed");
        // Decides whether the recording player starts or fails, independently of the path. The
        // text file row fails to play and still passes, while the refused rows have a player that
        // would start, so there the path alone causes the refusal.
        QTest::addColumn<bool>("playable");
        QTest::addColumn<bool>("passes");
        QTest::newRow("mp3 file") << "%1/knock.mp3" << true << true;
        QTest::newRow("text file: a second of silence") << "%1/notes.txt" << false << true;
        QTest::newRow("kept as typed, no trimming") << "%1/knock.mp3 " << true << true;
        QTest::newRow("folder") << "%1" << true << false;
        QTest::newRow("missing file") << "%1/none.mp3" << true << false;
        QTest::newRow("quoted path") << "\"%1/knock.mp3\"" << true << false;
        QTest::newRow("empty") << "" << true << false;
    }
    void saveChecksThePath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, playable);
        QFETCH(bool, passes);
        // The row without a placeholder bypasses arg(), which would print a warning when there is
        // no "%1" to replace.
        const QString path = typed.contains("%1") ? typed.arg(m_dir.path()) : typed;
        RecordingPlayer::defaultOutcome = playable ? RecordingPlayer::Outcome::Start
                                                   : RecordingPlayer::Outcome::Fail;
        AppHarness app;
        app.push("models/MyMusicPage.qml");
        app.find("pathField")->setProperty("text", path);
        // Started before the click, so the measured time covers the whole preview and the lower
        // bound below cannot fail through a late start.
        QElapsedTimer clock;
        clock.start();
        app.click(app.find("saveButton"));

        if (!passes) {
            QCOMPARE(notices(), QStringList{"无法保存此音乐路径。"});
            // An empty call list shows that a refused path never gets as far as the preview.
            QVERIFY(pagePlayer()->calls.isEmpty());
            QCOMPARE(TestProfile::readSettingsFile().value("musicPath").toString(), "/old.mp3");
            return;
        }
        // Plays at once, is stopped a second later, and only then is the path stored.
        QCOMPARE(pagePlayer()->calls, QStringList{"file " + path});
        // Read straight after the click, while the preview is still running. A success notice here
        // would mean the path was accepted too early.
        QVERIFY(notices().isEmpty());
        // The 5000 ms is only a ceiling for slow machines; the elapsed time check below sets the
        // minimum.
        QTRY_COMPARE_WITH_TIMEOUT(notices(), QStringList{"已保存音乐路径。"}, 5000);
        QVERIFY(clock.elapsed() >= MyMusicPageState::kPreviewMs);
        QCOMPARE(pagePlayer()->calls, (QStringList{"file " + path, "stop"}));
        QVERIFY(pagePlayer()->calls.filter("rate").isEmpty());
        QCOMPARE(TestProfile::readSettingsFile().value("musicPath").toString(), path);
    }

    void theFieldShowsTheStoredPath_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("shown");
        // The leading space, the backslashes and the non-ASCII folder must all come back
        // unchanged.
        QTest::newRow("stored") << QJsonObject{{"musicPath", " C:\\音乐\\a b.mp3"}} << " C:\\音乐\\a b.mp3";
        QTest::newRow("missing") << QJsonObject{} << "";
    }
    void theFieldShowsTheStoredPath()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, shown);
        // Replaces the settings written by init(); otherwise the "missing" row would find
        // "/old.mp3" instead of no key.
        TestProfile::resetSettings(stored);
        AppHarness app;
        app.push("models/MyMusicPage.qml");
        QQuickItem *field = app.find("pathField");
        QCOMPARE(field->property("text").toString(), shown);
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("请输入本地音乐路径"));
        QCOMPARE(app.find("backRow")->property("trailingText").toString(), QStringLiteral("(录音开发中)"));
        QCOMPARE(app.find("saveButton")->property("text").toString(), QStringLiteral("保存"));
        QCOMPARE(app.find("openButton")->property("text").toString(), QStringLiteral("打开"));
    }

    void withoutAPathSaveFails()
    {
        // Built without a page, so its path is still empty although init() put one in the settings
        // file.
        MyMusicPageState state; // the store has not been read
        QVERIFY(!state.hasPath());
        state.save();
        QCOMPARE(notices(), QStringList{"无法保存此音乐路径。"});
    }

    void theDialogOnlyFillsTheField()
    {
        AppHarness app;
        QQuickItem *page = app.push("models/MyMusicPage.qml");
        // Searched for as a plain QObject because a file dialog is not a visual item.
        QObject *dialog = page->findChild<QObject *>("musicFileDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("fileMode").toInt(), 0); // one existing file
        QCOMPARE(dialog->property("nameFilters").toStringList().size(), 1);
        // What the native dialogs show (text before the last "(") and the patterns they use.
        const QString filter = dialog->property("nameFilters").toStringList().first();
        // The label has brackets of its own, so only the last "(" starts the patterns. To its left
        // remains "Audios (*.aac,...)"; to its right "*.aac *.midi ...)" loses the closing bracket
        // and has its spaces turned into semicolons.
        const qsizetype last = filter.lastIndexOf('(');
        QCOMPARE(filter.left(last).trimmed(), QStringLiteral("Audios (*.aac,*.midi,*.mp3,*.ogg,*.wav)"));
        QCOMPARE(filter.mid(last + 1).chopped(1).simplified().replace(' ', ';'),
                 QStringLiteral("*.aac;*.midi;*.mp3;*.ogg;*.wav"));
        QCOMPARE(dialog->property("options").toInt() & 0x20, 0x20); // HideNameFilterDetails

        // Opening does not block: the click returns with the dialog open.
        app.click(app.find("openButton"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        // Kept for a second comparison further down, after the filter list has been opened and
        // closed.
        const QStringList globs = QQmlProperty::read(dialog, "selectedNameFilter.globs").toStringList();
        for (const char *pattern : {"*.aac", "*.midi", "*.mp3", "*.ogg", "*.wav"})
            QVERIFY2(globs.contains(pattern), pattern);
        // Pick the file in Qt's own dialog, the one used where the system offers none. It opens in
        // a window of its own, never inside the little fish window, and fills that window.
        for (QObject *o : app.window()->findChildren<QObject *>())
            QVERIFY2(!o->inherits("QQuickFileDialogImpl") || o->parent() != app.window(),
                     "the dialog opened inside the fish window");
        auto *host = page->findChild<QQuickWindow *>("musicFileDialogWindow");
        QVERIFY(host);
        QTRY_VERIFY(host->isVisible());
        QVERIFY(host->width() >= 600 && host->height() >= 400);
        QCOMPARE(host->transientParent(), app.window());
        QObject *impl = nullptr;
        // Matched by class name because the type is private to Qt and has no public header to cast
        // to.
        for (QObject *o : host->findChildren<QObject *>())
            if (o->inherits("QQuickFileDialogImpl"))
                impl = o;
        QVERIFY(impl);
        QCOMPARE(impl->property("width").toReal(), qreal(host->width()));
        QCOMPARE(impl->property("height").toReal(), qreal(host->height()));
        // Its filter box shows the filter's label, whole, in the box and in its list; Qt's dialog
        // would show the whole filter text, patterns and all, and cut it off.
        const QString label = QStringLiteral("Audios (*.aac,*.midi,*.mp3,*.ogg,*.wav)");
        QObject *box = nullptr;
        for (QObject *o : impl->findChildren<QObject *>())
            if (!box && o->inherits("QQuickComboBox"))
                box = o;
        QVERIFY(box);
        QCOMPARE(box->property("displayText").toString(), label);
        auto *shown = box->property("contentItem").value<QQuickItem *>();
        // The text's natural width must fit between the paddings, otherwise it would be cut off.
        // An item 300 wide with paddings of 10 and 30, for example, leaves 260 for the text.
        QVERIFY(shown->property("contentWidth").toReal() <= shown->width() - shown->property("leftPadding").toReal()
                                                                - shown->property("rightPadding").toReal());
        auto *list = box->property("popup").value<QObject *>();
        QMetaObject::invokeMethod(list, "open");
        // The row is looked up only once the list is fully open, as its entries may not exist
        // before that.
        QTRY_VERIFY(list->property("opened").toBool());
        QQuickItem *row = AppHarness::findIn(list->property("contentItem").value<QQuickItem *>(), "filterItem");
        QVERIFY(row);
        QCOMPARE(row->property("text").toString(), label);
        QMetaObject::invokeMethod(list, "close");
        // Looking through the list must not change which patterns are in force.
        QCOMPARE(QQmlProperty::read(dialog, "selectedNameFilter.globs").toStringList(), globs);
        // The selection has to be set before accept, which hands it on to the field.
        impl->setProperty("selectedFile", QUrl::fromLocalFile(m_mp3));
        QMetaObject::invokeMethod(impl, "accept");
        QCOMPARE(app.find("pathField")->property("text").toString(), QDir::toNativeSeparators(m_mp3));
        QTRY_VERIFY(!host->isVisible());

        app.click(app.find("openButton"));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QTRY_VERIFY(host->isVisible());
        QMetaObject::invokeMethod(impl, "reject");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(!host->isVisible());

        // Closing the dialog's window is a cancel as well.
        app.click(app.find("openButton"));
        QTRY_VERIFY(host->isVisible());
        host->close();
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!host->isVisible());
        // Covers both cancels above: neither the reject nor the closed window may change the path
        // picked earlier.
        QCOMPARE(app.find("pathField")->property("text").toString(), QDir::toNativeSeparators(m_mp3));
        // Gives a late write or notice time to appear, so the two checks below can catch a dialog
        // that stores the path by itself.
        QTest::qWait(50);
        QCOMPARE(TestProfile::readSettingsFile().value("musicPath").toString(), "/old.mp3");
        QVERIFY(notices().isEmpty());
    }

    // Closing the page does not cut a check short; the player goes once it has been stopped.
    void closingThePageLetsTheCheckFinish()
    {
        AppHarness app;
        app.push("models/MyMusicPage.qml");
        app.find("pathField")->setProperty("text", m_mp3);
        app.click(app.find("saveButton"));
        // QPointer turns null when its object is destroyed, which lets the test follow the order
        // in which page and player go.
        QPointer<RecordingPlayer> player = pagePlayer();
        QPointer<QQuickItem> page = app.currentPage();
        app.click(app.find("backRow"));
        QTRY_VERIFY(!page);
        // The page is already gone here and the preview still runs, so the player must have
        // outlived its page.
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(notices(), QStringList{"已保存音乐路径。"}, 5000);
        // This wait also matters for the next part: pagePlayer() returns null while the old player
        // still exists beside a new one.
        QTRY_VERIFY(!player);
        QCOMPARE(TestProfile::readSettingsFile().value("musicPath").toString(), m_mp3);

        // An idle page's player goes with the page.
        app.push("models/MyMusicPage.qml");
        player = pagePlayer();
        QVERIFY(player);
        app.click(app.find("backRow"));
        QTRY_VERIFY(!player);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file
// rather than in a header.
ZANBO_TEST_MAIN(TestLocalMusic)
#include "tst_localmusic.moc"
