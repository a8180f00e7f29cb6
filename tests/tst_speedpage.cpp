/*
 * Follows the speed from the settings file to the sound of a strike: label and slider show the
 * stored value, a drag snaps to steps of 0.25 without storing anything, and the save button writes
 * the setting. Drags go through dragTo(), which leaves the button pressed so that a test can look
 * at the page in mid-drag. The save test checks that the speed is on disk before the page leaves,
 * then strikes in the new view. The last test shows a notice directly and checks that it outlives
 * its page.
 */
#include "appharness.h"
#include "config.h"
#include "core/navigator.h"
#include "core/notices.h"
#include "core/numbertext.h"
#include "core/settingsstore.h"
#include "disksettings.h"
#include "models/beisu.h"
#include "muyu.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// The speed page in the real window, and the notice its save shows.
class TestSpeedPage : public QObject
{
    Q_OBJECT

    // Drags the slider's handle to where `value` would sit on a continuous track, holding the
    // button down; returns the press point's window so the caller can release it.
    static QPoint dragTo(AppHarness &app, QQuickItem *slider, double value)
    {
        auto *handle = slider->property("handle").value<QQuickItem *>();
        // The handle's centre can travel only from half a handle inside one end to half a handle
        // inside the other, so the span is the available width less one handle. (value - 0.5) /
        // 1.5 places the value on it: 1.25 gives 0.5, the middle, while 0.4 and 2.1 fall just
        // outside the ends.
        const double left = slider->property("leftPadding").toDouble() + handle->width() / 2;
        const double span = slider->property("availableWidth").toDouble() - handle->width();
        const double y = slider->height() / 2;
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        const QPoint to = slider->mapToScene(QPointF(left + span * (value - 0.5) / 1.5, y)).toPoint();
        QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(app.window(), from + (to - from) * i / 8, 5);
        // This is where the pointer ended and the button is still down, so the caller must release
        // it here.
        return to;
    }

    static QQuickItem *notice(AppHarness &app)
    {
        // Searched from the window's root, because the notice lies outside the page stack and must
        // be found after its page has gone.
        return AppHarness::findIn(app.window()->contentItem(), "notice");
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        // The notice test relies on this size when it expects the notice's lower edge at y = 162.
        Config::setWindowSide(162);
    }

    void init()
    {
        TestProfile::resetSettings();
        Notices::instance()->hide();
        Notices::instance()->clearHistory();
    }

    void doubleTextIsTheShortestDecimal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1.0 << "1.0";
        QTest::newRow("0.75") << 0.75 << "0.75";
        QTest::newRow("2") << 2.0 << "2.0";
        // The sum is not the double nearest to 0.3, so no text shorter than these 17 digits reads
        // back as the same value.
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("negative") << -3.0 << "-3.0";
        // Very small and very large values are written out in full, without an exponent, and whole
        // numbers keep ".0".
        QTest::newRow("small") << 1e-7 << "0.0000001";
        QTest::newRow("large") << 1e21 << "1000000000000000000000.0";
    }

    void doubleTextIsTheShortestDecimal()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(doubleText(value), text);
        QCOMPARE(text.toDouble(), value); // reads back
    }

    void showsTheStoredSpeed_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("position");
        // The range 0.5 to 2.0 holds six steps of 0.25, so the position is the number of steps
        // over 6: 1.0 lies two steps in, 0.75 one, 2.0 all six. An empty store counts as 1.0.
        QTest::newRow("empty store") << QJsonObject() << "1.0 x \n 敲击速度 " << 2.0 / 6;
        QTest::newRow("0.75") << QJsonObject{{"speedMultiplier", 0.75}} << "0.75 x \n 敲击速度 " << 1.0 / 6;
        QTest::newRow("2") << QJsonObject{{"speedMultiplier", 2}} << "2.0 x \n 敲击速度 " << 1.0;
    }

    void showsTheStoredSpeed()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, label);
        QFETCH(double, position);
        TestProfile::resetSettings(stored);
        AppHarness app;
        QCOMPARE(app.push("models/SpeedSettingPage.qml")->objectName(), QStringLiteral("speedPage"));
        QQuickItem *text = app.find("speedLabel");
        QCOMPARE(text->property("text").toString(), label);
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 24);
        QQuickItem *slider = app.find("speedSlider");
        QCOMPARE(slider->property("position").toDouble(), position);
        QCOMPARE(slider->property("from").toDouble(), 0.5);
        QCOMPARE(slider->property("to").toDouble(), 2.0);
        QCOMPARE(slider->property("stepSize").toDouble(), 0.25);
        QVERIFY(!app.find("backRow"));
    }

    void sliderStopsOnlyAtTheSevenSpeeds_data()
    {
        QTest::addColumn<double>("dragTo");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("left end") << 0.4 << 0.5 << "0.5";
        // The value snaps to the nearest step: 0.6 is 0.4 steps above 0.5 and falls back, 0.7 is
        // 0.8 steps above and goes on to 0.75.
        QTest::newRow("0.6") << 0.6 << 0.5 << "0.5";
        QTest::newRow("0.7") << 0.7 << 0.75 << "0.75";
        QTest::newRow("1.3") << 1.3 << 1.25 << "1.25";
        QTest::newRow("1.55") << 1.55 << 1.5 << "1.5";
        QTest::newRow("1.8") << 1.8 << 1.75 << "1.75";
        QTest::newRow("right end") << 2.1 << 2.0 << "2.0";
    }

    void sliderStopsOnlyAtTheSevenSpeeds()
    {
        QFETCH(double, dragTo);
        QFETCH(double, speed);
        QFETCH(QString, text);
        AppHarness app;
        QQuickItem *page = app.push("models/SpeedSettingPage.qml");
        auto *state = page->findChild<SpeedSettingPageState *>("speedPageState");
        QQuickItem *slider = app.find("speedSlider");
        QQuickItem *valueLabel = app.find("speedValueLabel");
        QVERIFY(valueLabel);
        // The class name is needed because the fetched local variable dragTo hides the function.
        const QPoint at = TestSpeedPage::dragTo(app, slider, dragTo);

        // While dragging, the value label shows the speed.
        QTRY_VERIFY(valueLabel->property("visible").toBool());
        QCOMPARE(valueLabel->property("text").toString(), text);
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY(!valueLabel->property("visible").toBool());

        QCOMPARE(state->speed(), speed); // exactly one of the seven values
        QCOMPARE(app.find("speedLabel")->property("text").toString(), text + " x \n 敲击速度 ");
        QCOMPARE(TestProfile::readSettingsFile(), QJsonObject()); // moving stores nothing
    }

    // The filled track ends under the handle's centre: at 2.0 nothing of it shows right of the
    // handle, at 0.5 nothing of the track shows left of it, and between them the fill runs up
    // to the handle from the left and the bare track on from its right.
    void trackEndsAtTheHandle_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("0.5") << 0.5;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("2.0") << 2.0;
    }

    void trackEndsAtTheHandle()
    {
        QFETCH(double, speed);
        TestProfile::resetSettings({{"speedMultiplier", speed}});
        AppHarness app;
        app.push("models/SpeedSettingPage.qml");
        QQuickItem *slider = app.find("speedSlider");
        auto *handle = slider->property("handle").value<QQuickItem *>();
        QTest::qWait(100);
        const QImage shot = app.window()->grabWindow();
        // Scene coordinates serve as pixel coordinates below, which needs a window drawn at a
        // device pixel ratio of 1.
        const QRectF dot = handle->mapRectToScene(QRectF(0, 0, handle->width(), handle->height()));
        const QRectF body = slider->mapRectToScene(QRectF(0, 0, slider->width(), slider->height()));
        const int y = qRound(dot.center().y());
        const QColor page = shot.pixelColor(qRound(body.left()) + 1, y);
        // What lies on the track's line left and right of the handle's dot (its 14-pixel knob).
        const int knob = 8;
        // Only which colours occur matters, not how often. The gap of 8 is half the 14-pixel knob
        // plus one, which keeps the knob's edge out of both sets.
        QSet<QRgb> left, right;
        for (int x = qRound(body.left()) + 1; x < qRound(dot.center().x()) - knob; ++x)
            left.insert(shot.pixel(x, y));
        for (int x = qRound(dot.center().x()) + knob; x < qRound(body.right()) - 1; ++x)
            right.insert(shot.pixel(x, y));
        const QRgb knobColour = shot.pixel(qRound(dot.center().x()), y); // the accent colour
        if (speed == 0.5)
            QCOMPARE(left, QSet<QRgb>{page.rgb()});
        else
            QVERIFY2(left.contains(knobColour), "no fill left of the handle");
        // Right of the handle, the bare track and the background must give at least two colours,
        // neither of them the fill's; at 2.0 no track is left there, so the background alone
        // remains.
        if (speed == 2.0)
            QCOMPARE(right, QSet<QRgb>{page.rgb()});
        else
            QVERIFY2(!right.contains(knobColour) && right.size() > 1, "the fill runs past the handle");
    }

    void savedSpeedPlaysAtTheNextStrike()
    {
        AppHarness app;
        QQuickItem *menu = app.push("MenuPage.qml");
        app.click(app.find("soundSectionHeader"));
        app.click(app.find("speedRow"));
        app.waitForStackIdle();
        QCOMPARE(app.currentPage()->objectName(), QStringLiteral("speedPage"));
        QQuickItem *slider = app.find("speedSlider");
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, dragTo(app, slider, 1.25));

        // The page leaves only after the speed is on disk.
        QJsonValue onDiskAtPop;
        // Declared after onDiskAtPop, so it is destroyed first and the connection ends before the
        // variable that the lambda writes to.
        QObject context;
        // The lambda runs inside the signal's emission, so it reads the disk at the very moment
        // the page asks to leave; a speed written later would not show up in it.
        connect(Navigator::instance(), &Navigator::popRequested, &context,
                [&] { onDiskAtPop = settingsOnDiskNow().value("speedMultiplier"); });
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        // Two presses before the write is done: the second changes nothing.
        QQuickItem *save = app.find("speedSaveButton");
        const QPoint at = save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint();
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_COMPARE(pushes.size(), 1);
        app.waitForStackIdle();
        // Counted again after the transition, because a second press that took effect could push
        // its page later than the first.
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(onDiskAtPop, QJsonValue(1.25));
        QCOMPARE(Notices::instance()->history(), QStringList{"已保存(非实时更新)"});

        // From the bottom: the first wooden fish, the menu, the new wooden fish.
        QCOMPARE(app.depth(), 3);
        QQuickItem *fishView = app.currentPage();
        QCOMPARE(fishView->objectName(), QStringLiteral("woodenFish"));
        QVERIFY(notice(app)->isVisible());
        QCOMPARE(menu->findChild<QObject *>("menuPageState")->property("speedText").toString(),
                 QStringLiteral("1.0 x")); // the menu keeps the speed it loaded

        auto *player = qobject_cast<RecordingPlayer *>(MuyuShared::instance()->player());
        player->calls.clear();
        // Looked up inside the new view, because the first wooden fish at the bottom of the stack
        // has an area of the same name.
        app.click(app.find("fishArea", fishView));
        QVERIFY2(player->calls.contains("rate 1.25"), qPrintable(player->calls.join(", ")));
    }

    void noticeOutlivesThePageThatShowedIt_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("4 s") << 4000;
        QTest::newRow("1 s") << 1000;
    }

    void noticeOutlivesThePageThatShowedIt()
    {
        QFETCH(int, milliseconds);
        AppHarness app;
        app.push("models/SpeedSettingPage.qml");
        QElapsedTimer clock;
        clock.start();
        Notices::instance()->show("已保存(非实时更新)", milliseconds);
        Navigator::instance()->pop();
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 1);
        QQuickItem *shown = notice(app);
        QVERIFY(shown->isVisible());
        QCOMPARE(AppHarness::findIn(shown, "noticeText")->property("text").toString(),
                 QStringLiteral("已保存(非实时更新)"));
        // At the bottom of the window, above the pages.
        QCOMPARE(shown->mapToScene(QPointF(0, shown->height())).y(), 162.0);

        // Waits until three quarters of the duration have passed since the clock started: 3000 of
        // 4000 ms. qMax keeps the wait from going negative when closing the page took longer than
        // that. The notice must still be visible then, and must go within one more full duration.
        QTest::qWait(qMax<qint64>(0, milliseconds * 3 / 4 - clock.elapsed()));
        QVERIFY(shown->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!shown->isVisible(), milliseconds);
    }
};

ZANBO_TEST_MAIN(TestSpeedPage)
#include "tst_speedpage.moc"
