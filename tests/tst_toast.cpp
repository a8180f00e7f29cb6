#include "appharness.h"
#include "config.h"
#include "core/appconfig.h"
#include "core/settingsstore.h"
#include "core/wordlist.h"
#include "loopbackserver.h"
#include "muyu.h"
#include "pageview/moretext.h"
#include "recordingplayer.h"
#include "scriptgarbage.h"
#include "testprofile.h"
#include "toast.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>

// The floating text: its words and numbers, its phases on the window, its life and the layer
// above every page.
class TestToast : public QObject
{
    Q_OBJECT

    LoopbackServer m_servers;

    // Finds the page item first and the state object by name beneath it; null if either is absent.
    static WoodenFishState *homeFish(AppHarness &app)
    {
        QQuickItem *view = app.find("woodenFish");
        return view ? view->findChild<WoodenFishState *>("woodenFishState") : nullptr;
    }

    // The search starts at overlayLayer, so an item elsewhere in the window does not count. An
    // item that waits for reuse goes by the name "waitingText" and is therefore left out: the
    // result is the texts on show.
    static QList<QQuickItem *> floatingTexts(AppHarness &app)
    {
        return app.findAll("floatingText", AppHarness::findIn(app.window()->contentItem(), "overlayLayer"));
    }

    // A point is 1/72 inch, so at 96 dots per inch a font of 12.96 points is 12.96 * 96 / 72 =
    // 17.28 pixels high. pointSizeF() gives -1 for a font that was set in pixels, so a check
    // through this function also needs the item to set its size in points.
    static double pixelsOf(const QFont &font)
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        return font.pointSizeF() * qRound(screen->logicalDotsPerInchY()) / 72.0;
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
        // Both addresses lead to the loopback server, and they are in the environment before
        // reload() runs so that the configuration can pick them up.
        qputenv("ZANBO_STATS_URL", m_servers.baseUrl().toUtf8());
        qputenv("ZANBO_REPORT_URL", m_servers.baseUrl().toUtf8());
        AppConfig::reload();
    }

    // Qt Test calls this before each test function and, where there is a data table, before each
    // of its rows, so no row sees the settings of the one before.
    void init() { TestProfile::resetSettings(); }

    // A strike and the life of its floating text leave nothing for the script engine's
    // collector: the text goes straight into the text item's own property. A text written into
    // a property declared in QML is kept as a script value until the collector runs, which a
    // strike a second did not bring about for a long time (memory grew with every strike).
    void strikesLeaveNoScriptGarbage()
    {
        scriptgarbage::start();
        const auto restore = qScopeGuard([] { scriptgarbage::stop(); });
        TestProfile::resetSettings({{"isHelpme", false}});
        AppHarness app(QSize(162, 162));
        WoodenFishState *fish = homeFish(app);
        QVERIFY(fish);
        const int strikes = 20;
        const auto round = [&] {
            for (int i = 0; i < strikes; ++i) {
                fish->primaryClick();
                QTest::qWait(i % 2 ? 40 : 300); // some texts alone, some side by side
            }
            QTRY_COMPARE_WITH_TIMEOUT(ToastOverlay::instance()->count(), 0, 3000);
        };
        // A first round makes the text items the pool keeps (and their bindings, once).
        round();
        app.engine()->collectGarbage();
        scriptgarbage::reset();
        round();
        app.engine()->collectGarbage();
        // Less than one script text (32 bytes and more) per strike.
        const qint64 freed = scriptgarbage::freed();
        QVERIFY2(freed < strikes * 32, qPrintable(QStringLiteral("%1 bytes of script garbage after %2 strikes")
                                                      .arg(freed)
                                                      .arg(strikes)));
    }

    // The text at the first drawing of a fresh process and at the next one.
    void textRules_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");
        QTest::newRow("first strike, nothing stored") << QJsonObject{{"tapCount", 1}} << "Bug+1" << "Bug+1";
        QTest::newRow("custom text, one refresh behind")
            << QJsonObject{{"tapCount", 42}, {"autoText", "平安"}} << "Bug+42" << "平安+42";
        QTest::newRow("99: custom text and the count")
            << QJsonObject{{"tapCount", 99}, {"autoText", "平安"}, {"list", R"(["甲"])"}} << "Bug+99" << "平安+99";
        QTest::newRow("100: a word and the hundreds")
            << QJsonObject{{"tapCount", 100}, {"autoText", "平安"}, {"list", R"(["甲"])"}} << "甲+1" << "甲+1";
        QTest::newRow("12345") << QJsonObject{{"tapCount", 12345}, {"list", R"(["甲"])"}} << "甲+123" << "甲+123";
        QTest::newRow("150, no list") << QJsonObject{{"tapCount", 150}} << "Error+1" << "Error+1";
        QTest::newRow("150, empty list") << QJsonObject{{"tapCount", 150}, {"list", "[]"}} << "Error+1" << "Error+1";
        QTest::newRow("150, list of numbers") << QJsonObject{{"tapCount", 150}, {"list", "[1,2]"}} << "Error+1"
                                              << "Error+1";
        // A failed word request shows "Bug", not the custom text, below 100.
        QTest::newRow("42, list not JSON") << QJsonObject{{"tapCount", 42}, {"autoText", "平安"}, {"list", "木鱼"}}
                                           << "Bug+42" << "Bug+42";
        QTest::newRow("42, list an object") << QJsonObject{{"tapCount", 42}, {"autoText", "平安"}, {"list", "{}"}}
                                            << "Bug+42" << "Bug+42";
        // A "list" of another type reads as missing: the answer "Error", and the custom text below 100.
        QTest::newRow("42, list not a text") << QJsonObject{{"tapCount", 42}, {"autoText", "平安"}, {"list", true}}
                                             << "Bug+42" << "平安+42";
        QTest::newRow("150, list not a text") << QJsonObject{{"tapCount", 150}, {"list", 3}} << "Error+1" << "Error+1";
        QTest::newRow("custom text not a text") << QJsonObject{{"tapCount", 42}, {"autoText", 7}} << "Bug+42"
                                                << "Bug+42";
        QTest::newRow("negative count") << QJsonObject{{"tapCount", -3}, {"autoText", "平安"}} << "Bug+-3"
                                        << "平安+-3";
    }

    void textRules()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QString, first);
        QFETCH(QString, next);
        TestProfile::resetSettings(settings);
        TapCounter::initialize();
        QCOMPARE(Toast::drawText(TapCounter::getTapCount()), first);
        QCOMPARE(Toast::drawText(TapCounter::getTapCount()), next);
    }

    void wordIsDrawnAtRandomFromTheList()
    {
        TestProfile::resetSettings({{"tapCount", 150}, {"list", R"(["木","鱼"])"}});
        TapCounter::initialize();
        QMap<QString, int> seen;
        for (int i = 0; i < 400; ++i)
            ++seen[Toast::drawText(TapCounter::getTapCount())];
        QCOMPARE(seen.keys(), (QStringList{"木+1", "鱼+1"}));
        QVERIFY2(seen.value("木+1") > 120 && seen.value("木+1") < 280, qPrintable(QString::number(seen.value("木+1"))));
    }

    // The word list is decoded once and kept until "list" is written again, however long it
    // is: a drawing of a floating text only picks a word.
    void wordListIsDecodedOnceUntilItChanges()
    {
        QStringList words;
        for (int i = 0; i < MyTableLayoutPageState::kMaxWords; ++i)
            words.append(QString(QChar(0x4e00 + i)) + QChar(u'a' + i % 26) + QChar(u'A' + i / 26 % 26));
        TestProfile::resetSettings({{"tapCount", 150}, {"list", wordlist::encode(words)}});
        TapCounter::initialize();
        const mytextClass &source = mytextClass::singleton();
        const quint64 before = source.listDecodes();
        for (int i = 0; i < 50; ++i)
            QVERIFY(words.contains(Toast::drawText(TapCounter::getTapCount()).section('+', 0, 0)));
        QCOMPARE(source.listDecodes() - before, 1u);
        // A change shows at the next drawing.
        SettingsStore::instance()->setString("list", R"(["鱼"])");
        QCOMPARE(Toast::drawText(TapCounter::getTapCount()), QStringLiteral("鱼+1"));
        QCOMPARE(Toast::drawText(TapCounter::getTapCount()), QStringLiteral("鱼+1"));
        QCOMPARE(source.listDecodes() - before, 2u);
        SettingsStore::instance()->setString("list", "[]");
        QCOMPARE(Toast::drawText(TapCounter::getTapCount()), QStringLiteral("Error+1"));
    }

    // The remainder is 500 less the elapsed time and never below 0: 499 leaves 1, while 730 leaves
    // 0 and not -230. Qt's coarse timers may fire slightly early, which is when the remainder
    // matters.
    void fadeWaitsForTheFullHalfSecond_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("remaining");
        QTest::newRow("on time") << qint64(500) << qint64(0);
        QTest::newRow("late") << qint64(730) << qint64(0);
        QTest::newRow("early") << qint64(499) << qint64(1);
        QTest::newRow("far too early") << qint64(0) << qint64(500);
    }

    void fadeWaitsForTheFullHalfSecond()
    {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, remaining);
        QCOMPARE(Toast::remainingBeforeFade(elapsed), remaining);
    }

    // One strike on a 162-pixel window: places, opacity, size and colour through the three phases.
    void lifeOfOneFloatingText()
    {
        TestProfile::resetSettings({{"isHelpme", false}}); // one strike, no automatic ones after it
        AppHarness app(QSize(162, 162));
        WoodenFishState *fish = homeFish(app);
        ToastOverlay *overlay = ToastOverlay::instance();
        QElapsedTimer clock;
        QList<QPair<int, qint64>> phases; // (phase, ms) as they change
        QObject guard; // ends the listeners below with the test
        // Notes a phase only when it differs from the last one noted, since dataChanged can also
        // come for other changes to the row. The count is tested first so that phase(0) is asked
        // for an existing row.
        connect(overlay, &QAbstractItemModel::dataChanged, &guard, [&] {
            if (overlay->count() == 1 && (phases.isEmpty() || phases.last().first != overlay->phase(0)))
                phases.append({overlay->phase(0), clock.elapsed()});
        });
        qint64 removedAt = -1;
        connect(overlay, &QAbstractItemModel::rowsRemoved, &guard, [&] { removedAt = clock.elapsed(); });

        // The clock starts before the click because the click adds the row at once: the count is
        // compared directly below, without waiting.
        clock.start();
        app.click(app.find("fishArea"));
        QCOMPARE(overlay->count(), 1);
        QList<QQuickItem *> items = floatingTexts(app);
        QCOMPARE(items.size(), 1);
        QQuickItem *text = items.first();
        QCOMPARE(text->property("text").toString(), QStringLiteral("Bug+1"));
        QCOMPARE(text->property("color").value<QColor>(), QColor(Qt::black));
        // 81 is half of 162, so the left edge of the text starts at the middle of the window. It
        // starts fully transparent, at the lowest of its three heights: 21.6, then 10.8, then 0.
        QCOMPARE(text->x(), 81.0);
        QCOMPARE(text->y(), 21.6);
        QCOMPARE(text->opacity(), 0.0);
        QCOMPARE(ToastOverlay::fontPixelSize(), 17.28);
        // The size has gone from pixels to points and back, so a tiny rounding difference is
        // allowed.
        QVERIFY(qAbs(pixelsOf(text->property("font").value<QFont>()) - 17.28) < 1e-9);
        QCOMPARE(text->property("lineCount").toInt(), 1);

        // Phase 1: up to 10.8 and visible, the change animated.
        QTRY_COMPARE(overlay->phase(0), 1);
        // A jump to the new place would already fail here. After 40 ms more the movement must be
        // under way but not finished, hence the strict limits on both sides for height and
        // opacity.
        QVERIFY(text->y() > 10.8);
        QTest::qWait(40);
        QVERIFY2(text->y() > 10.8 && text->y() < 21.6, qPrintable(QString::number(text->y())));
        QVERIFY(text->opacity() > 0.0 && text->opacity() < 1.0);
        QTRY_COMPARE(text->y(), 10.8);
        QTRY_COMPARE(text->opacity(), 1.0);
        QCOMPARE(text->x(), 81.0);

        // Phase 2: to the top and faded out, then removed.
        QTRY_COMPARE(overlay->phase(0), 2);
        QTRY_COMPARE(text->y(), 0.0);
        QTRY_COMPARE(text->opacity(), 0.0);
        QTRY_COMPARE(overlay->count(), 0);
        // The row leaves the model first; the item may give up its name a little later, so this is
        // polled too.
        QTRY_VERIFY(floatingTexts(app).isEmpty());

        QCOMPARE(phases.size(), 2);
        QCOMPARE(phases[0].first, 1);
        QCOMPARE(phases[1].first, 2);
        // The lower limits are the rule: rise not before 200 ms, fade not before 500, removal not
        // before 1000, all counted from the click. The upper limits leave 200, 250 and 300 ms of
        // slack for timers and a busy machine.
        QVERIFY2(phases[0].second >= 200 && phases[0].second < 400, qPrintable(QString::number(phases[0].second)));
        QVERIFY2(phases[1].second >= 500 && phases[1].second < 750, qPrintable(QString::number(phases[1].second)));
        QVERIFY2(removedAt >= 1000 && removedAt < 1300, qPrintable(QString::number(removedAt)));
        // Nothing keeps running once the text is gone.
        QTRY_VERIFY(overlay->findChildren<QTimer *>().isEmpty());
    }

    // A text item whose text is gone waits hidden and serves the next text from the start place,
    // not from where the last one ended.
    void nextTextReusesTheItemFromTheStart()
    {
        TestProfile::resetSettings({{"isHelpme", false}});
        AppHarness app(QSize(162, 162));
        WoodenFishState *fish = homeFish(app);
        QQuickItem *layer = AppHarness::findIn(app.window()->contentItem(), "overlayLayer");
        fish->qiaoji();
        QQuickItem *first = floatingTexts(app).value(0);
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(ToastOverlay::instance()->count(), 0, 3000);
        QTRY_VERIFY(floatingTexts(app).isEmpty());
        // The same item is still in the layer under its waiting name, which is why the pointer
        // taken during the first strike may still be used.
        QVERIFY(app.findAll("waitingText", layer).contains(first));
        QVERIFY(!first->isVisible());
        // Taken while the item is idle. If the next strike made a new item instead of using this
        // one, the number would have grown by the end of the test.
        const int pooled = ToastItemPool::instance()->items();

        fish->qiaoji();
        const QList<QQuickItem *> shown = floatingTexts(app);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first(), first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->property("text").toString(), QStringLiteral("Bug+2"));
        // Compared with no wait after the strike, so the return to the start must be immediate. An
        // animated return would still show the item near the top, where the last text ended.
        QCOMPARE(first->y(), 21.6);
        QCOMPARE(first->opacity(), 0.0);
        QCOMPARE(ToastItemPool::instance()->items(), pooled);
        QTRY_COMPARE(ToastOverlay::instance()->phase(0), 1);
        QTRY_COMPARE(first->y(), 10.8);
    }

    // A text that would run past the right edge moves left just enough to end at it, and never
    // past the left edge: a number cut at the edge would read as another number.
    void longTextStaysInsideTheWindow_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("fits from the middle") << QStringLiteral("Bug");
        QTest::newRow("moves left") << QStringLiteral("LuckyLucky");
        QTest::newRow("wider than the window") << QStringLiteral("一二三四五六七八九十一二");
    }

    void longTextStaysInsideTheWindow()
    {
        QFETCH(QString, word);
        // The strike raises 98 to 99, the highest count that still shows the custom text; at 100
        // the list would take over.
        TestProfile::resetSettings({{"isHelpme", false}, {"autoText", word}, {"tapCount", 98}});
        AppHarness app(QSize(162, 162));
        homeFish(app)->qiaoji();
        QQuickItem *text = floatingTexts(app).value(0);
        QVERIFY(text);
        // The custom text can come one refresh late, as textRules() shows, so the first words on
        // the item may be others.
        QTRY_COMPARE(text->property("text").toString(), word + QStringLiteral("+99"));
        QTRY_VERIFY(text->width() > 0);
        const qreal width = text->width();
        // The start is the middle, pulled left when too little room remains, but not below 0. A
        // width of 60 stays at 81, as 162 - 60 = 102 is further right; a width of 100 gives 62; a
        // width of 200 would give -38 and is held at 0.
        QCOMPARE(text->x(), qMax(0.0, qMin(81.0, 162.0 - width)));
        QVERIFY(text->x() >= 0);
        if (width <= 162)
            QVERIFY(text->x() + width <= 162.0);
    }

    void textTakesTheViewsColour()
    {
        AppHarness app;
        WoodenFishState *fish = homeFish(app);
        fish->longPress(); // light off: white picture, white text
        fish->qiaoji();
        QCOMPARE(ToastOverlay::instance()->color(0), QColor(Qt::white));
        QCOMPARE(floatingTexts(app).first()->property("color").value<QColor>(), QColor(Qt::white));
        fish->longPress();
        fish->qiaoji();
        QCOMPARE(ToastOverlay::instance()->color(1), QColor(Qt::black));
        // Each text carries a thin edge in the other colour, half transparent.
        QList<QColor> edges;
        for (QQuickItem *text : floatingTexts(app)) {
            QCOMPARE(text->property("style").toInt(), 1); // Text.Outline
            edges << text->property("styleColor").value<QColor>();
        }
        QSet<QRgb> seen;
        for (const QColor &edge : edges) {
            QVERIFY2(qAbs(edge.alpha() - 128) <= 1, qPrintable(edge.name(QColor::HexArgb)));
            seen.insert(edge.rgb() & 0xffffff);
        }
        QCOMPARE(seen, (QSet<QRgb>{0xffffff, 0x000000}));
    }

    void twoStrikesShowTwoTexts()
    {
        AppHarness app;
        WoodenFishState *fish = homeFish(app);
        ToastOverlay *overlay = ToastOverlay::instance();
        QElapsedTimer clock;
        QList<qint64> inserted, removed;
        // It is declared after the clock and the lists and so is destroyed before them. No
        // listener can then run on what it captured by reference, although the overlay outlives
        // the test.
        QObject guard; // ends the listeners below with the test
        connect(overlay, &QAbstractItemModel::rowsInserted, &guard, [&] { inserted.append(clock.elapsed()); });
        connect(overlay, &QAbstractItemModel::rowsAboutToBeRemoved, &guard, [&](const QModelIndex &, int first) {
            QCOMPARE(first, 0); // the oldest goes first
            removed.append(clock.elapsed());
        });

        clock.start();
        fish->qiaoji();
        // The second strike comes from the event loop, which runs while the next line waits for
        // the count. With fish as its context the timer is dropped if the fish goes first.
        QTimer::singleShot(100, fish, [fish] { fish->qiaoji(); });
        QTRY_COMPARE(overlay->count(), 2);
        // Inserting redraws every text with the count of now.
        QCOMPARE(overlay->text(0), QStringLiteral("Bug+2"));
        QCOMPARE(overlay->text(1), QStringLiteral("Bug+2"));
        const QList<QQuickItem *> items = floatingTexts(app);
        QCOMPARE(items.size(), 2);
        // Same place, the newer drawn on top: a higher z, or the same z and later among the
        // siblings (text items are reused, so their order among siblings is not the texts').
        QCOMPARE(items[0]->position(), items[1]->position());
        const QList<QQuickItem *> order = items[0]->parentItem()->childItems();
        QVERIFY(items[1]->z() > items[0]->z()
                || (items[1]->z() == items[0]->z() && order.indexOf(items[1]) > order.indexOf(items[0])));

        QTRY_COMPARE_WITH_TIMEOUT(overlay->count(), 0, 3000);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(removed.size(), 2);
        QVERIFY(inserted[1] - inserted[0] >= 100);
        // As the oldest goes first, removed[i] belongs to inserted[i]. Each text has its own full
        // life: inserted at about 0 and 100 ms, they go at about 1000 and 1100, not together.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(removed[i] - inserted[i] >= 1000 && removed[i] - inserted[i] < 1300,
                     qPrintable(QString::number(removed[i] - inserted[i])));
        QTRY_VERIFY(overlay->findChildren<QTimer *>().isEmpty());
    }

    void textShowsAboveAPushedPage()
    {
        AppHarness app;
        WoodenFishState *fish = homeFish(app);
        // An opaque white page in front of the wooden fish.
        QQmlComponent component(app.engine());
        component.setData("import QtQuick\nRectangle { objectName: \"whitePage\"; color: \"white\" }", QUrl());
        QObject *page = component.create();
        QVERIFY(page);
        // push() belongs to the QML stack, so it is called as a script function with the stack
        // itself as "this".
        QJSValue stack = app.engine()->toScriptValue(static_cast<QObject *>(app.stack()));
        stack.property("push").callWithInstance(stack, {app.engine()->toScriptValue(page)});
        QVERIFY(app.waitForStackIdle());
        QCOMPARE(app.depth(), 2);
        QVERIFY(fish->covered());

        fish->qiaoji(); // e.g. a tick of the automatic strike behind the page
        QQuickItem *text = floatingTexts(app).value(0);
        QVERIFY(text);
        // Waits for the end of phase 1, when the text is at full strength and at rest, so that the
        // picture below shows it clearly.
        QTRY_COMPARE(text->opacity(), 1.0);
        QTRY_COMPARE(text->y(), 10.8);
        const QImage shot = app.window()->grabWindow();
        QCOMPARE(shot.pixelColor(10, 150), QColor(Qt::white)); // the page covers the window
        // Clipped to the window so that the loop stays inside the picture. Item coordinates are
        // used directly as pixels, which holds for a device pixel ratio of 1.
        const QRectF r = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())) & QRectF(0, 0, 162, 162);
        int dark = 0;
        for (int y = int(r.top()); y < int(r.bottom()); ++y)
            for (int x = int(r.left()); x < int(r.right()); ++x)
                dark += shot.pixelColor(x, y).lightness() < 80 ? 1 : 0;
        // Black strokes on a white page give dark pixels; a text hidden behind the page would give
        // none.
        QVERIFY2(dark > 20, qPrintable(QString::number(dark)));
        // The test created the page and so deletes it, while the harness with the stack is still
        // alive.
        delete page;
    }
};

ZANBO_TEST_MAIN(TestToast)
#include "tst_toast.moc"
