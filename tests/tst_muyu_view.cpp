#include "appharness.h"
#include "config.h"
#include "core/navigator.h"
#include "core/settingsstore.h"
#include "core/silhouetteprovider.h"
#include "muyu.h"
#include "platform/desktop/windowcontroller.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// The wooden fish view in the real root window: load steps, picture, shrink and gestures.
class TestWoodenFishView : public QObject
{
    Q_OBJECT

    WoodenFishState *state(AppHarness &app)
    {
        // Gives null when the view or its state object is missing, so a failed load shows up as a
        // failed check in the first test.
        QQuickItem *view = app.find("woodenFish");
        return view ? view->findChild<WoodenFishState *>("woodenFishState") : nullptr;
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        // The sizes expected below follow from this side, so it is set before any window is built:
        // 97.2 is 60% of 162, and 81 is its middle.
        Config::setWindowSide(162);
    }

    void init() { TestProfile::resetSettings(); }

    void firstRunShowsTheWoodenFish()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        QVERIFY(fish);
        QVERIFY(fish->hasImage());
        QCOMPARE(fish->imageSource(), QStringLiteral("image://silhouette/muyu/000000"));
        QCOMPARE(MuyuShared::instance()->currentSpeed, 1.0);
        QQuickItem *box = app.find("fishBox");
        QCOMPARE(box->width(), 97.2);
        QCOMPARE(box->height(), 97.2);
        // Centred, with three quarters of the free height above the box.
        QVERIFY(qAbs(box->x() + box->width() / 2 - 81) <= 0.5);
        // The free height is 162 - 97.2 = 64.8; three quarters of it, 48.6, lie above the box and
        // 16.2 below.
        QCOMPARE(box->y(), (162 - 97.2) * 0.75);
    }

    void storedSettingsAreLoadedWhenShown()
    {
        // The values must be stored before the window is built, since the test expects them to be
        // taken over without any further call. isLight = false shows as the ffffff picture.
        TestProfile::resetSettings({{"selectedImageName", "bagua"},
                                    {"speedMultiplier", 1.25},
                                    {"musicPath", "/music/a.mp3"},
                                    {"tapCount", 7},
                                    {"isLight", false}});
        AppHarness app;
        WoodenFishState *fish = state(app);
        QCOMPARE(fish->imageSource(), QStringLiteral("image://silhouette/bagua/ffffff"));
        QCOMPARE(MuyuShared::instance()->currentSpeed, 1.25);
        QCOMPARE(MuyuShared::instance()->localSoundPath, QStringLiteral("/music/a.mp3"));
        QCOMPARE(TapCounter::getTapCount(), 7);
    }

    // The picture is drawn in one colour: wherever the silhouette is opaque, exactly black (or
    // white); its soft edge is only the other colour blended in, never a third colour.
    void silhouetteIsDrawnInOneColour_data()
    {
        QTest::addColumn<bool>("light");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("black") << true << QRgb(0x000000);
        QTest::newRow("white") << false << QRgb(0xffffff);
    }

    void silhouetteIsDrawnInOneColour()
    {
        QFETCH(bool, light);
        QFETCH(QRgb, colour);
        TestProfile::resetSettings({{"isLight", light}});
        AppHarness app;
        QQuickItem *picture = app.find("fishPicture");
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        const QImage shot = app.window()->grabWindow();
        const QImage plain = SilhouetteProvider::render("muyu", Qt::black, QSize(97, 97));
        QQuickItem *box = app.find("fishBox");
        const QRectF b = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        const double f = b.width() / plain.width();
        // Opaque with all its neighbours (away from the resampled edge): the colour itself.
        int checked = 0;
        for (int y = 1; y < plain.height() - 1; ++y)
            for (int x = 1; x < plain.width() - 1; ++x) {
                bool solid = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        solid = solid && qAlpha(plain.pixel(x + dx, y + dy)) == 255;
                if (!solid)
                    continue;
                const QPoint at = (b.topLeft() + QPointF(x + 0.5, y + 0.5) * f).toPoint();
                QCOMPARE(shot.pixel(at) & 0xffffff, colour);
                ++checked;
            }
        QVERIFY(checked > 1000);
        // Everywhere else only the two colours blended (the shot is taken on black).
        QSet<QRgb> colours;
        const QRectF r = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height()));
        for (int y = int(r.top()); y < int(r.bottom()); ++y)
            for (int x = int(r.left()); x < int(r.right()); ++x) {
                const QColor c = shot.pixelColor(x, y);
                QVERIFY(c.red() == c.green() && c.green() == c.blue());
                colours.insert(c.rgb() & 0xffffff);
            }
        QVERIFY(colours.contains(colour));
    }

    void longPressInvertsAndStoresTheColour()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        QVERIFY(fish->light());
        app.longPress(app.find("fishArea"));
        QVERIFY(!fish->light());
        QCOMPARE(fish->imageSource(), QStringLiteral("image://silhouette/muyu/ffffff"));
        QCOMPARE(TestProfile::readSettingsFile().value("isLight"), QJsonValue(false));
        app.longPress(app.find("fishArea"));
        QVERIFY(fish->light());
        QCOMPARE(TestProfile::readSettingsFile().value("isLight"), QJsonValue(true));
        // A long press is not a strike.
        QCOMPARE(TapCounter::getTapCount(), 0);
    }

    void rightClickOpensTheMenu()
    {
        AppHarness app;
        // Capture and spy both have to exist before the click, or they would miss what it causes.
        ConsoleCapture console;
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(app.find("fishArea"), Qt::RightButton);
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes.at(0).at(0).toUrl().fileName(), QStringLiteral("MenuPage.qml"));
        QVERIFY(console.lines().contains(QStringLiteral("成功")));
        QCOMPARE(TapCounter::getTapCount(), 0);
    }

    // The keyboard does what the pointer does: Space and Enter strike as a click does (once for a
    // held key), the Menu key and Shift+F10 open the menu as a right click does; the view holds
    // the keyboard again once the page above it is gone.
    void keysStrikeAndOpenTheMenu()
    {
        SettingsStore::instance()->setBool("isHelpme", false);
        AppHarness app;
        app.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        QTRY_VERIFY(app.find("woodenFish")->hasActiveFocus());
        QTest::keyClick(app.window(), Qt::Key_Space);
        QTRY_COMPARE(TapCounter::getTapCount(), 1);
        QTest::keyClick(app.window(), Qt::Key_Return);
        QTest::keyClick(app.window(), Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(TapCounter::getTapCount(), 3);
        // A held key: one press, then the system's repeats.
        for (int i = 0; i < 4; ++i)
            QTest::simulateEvent(app.window(), true, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), i > 0);
        QTest::simulateEvent(app.window(), false, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false);
        QTest::qWait(50);
        QCOMPARE(TapCounter::getTapCount(), 4);

        ConsoleCapture console;
        for (const auto &[key, modifiers] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
            QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
            QTest::keyClick(app.window(), key, modifiers);
            QTRY_COMPARE(pushes.size(), 1);
            QCOMPARE(pushes.at(0).at(0).toUrl().fileName(), QStringLiteral("MenuPage.qml"));
            QVERIFY(app.waitForStackIdle());
            // On the menu the keys are the menu's: Space strikes nothing.
            QTest::keyClick(app.window(), Qt::Key_Space);
            QTest::keyClick(app.window(), Qt::Key_Escape);
            QVERIFY(app.waitForStackIdle());
            QCOMPARE(app.depth(), 1);
            QTRY_VERIFY(app.find("woodenFish")->hasActiveFocus());
        }
        QCOMPARE(console.lines().count(QStringLiteral("成功")), 2);
        QCOMPARE(TapCounter::getTapCount(), 4);
    }

    void clickOutsideThePictureDoesNothing()
    {
        AppHarness app;
        // At rest the box spans 32.4 to 129.6 across and 48.6 to 145.8 down, so (5, 5) is well
        // clear of it.
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // Gives a wrongly handled click time to take effect before the count is checked.
        QTest::qWait(20);
        QCOMPARE(TapCounter::getTapCount(), 0);
    }

    // While a wooden fish view is in front the window takes the pointer only within the
    // picture's outline (holes included); while a page is, everywhere.
    void pointerAreaFollowsThePageInFront()
    {
        AppHarness app;
        WindowController *controller = WindowController::instance();
        QTRY_VERIFY(!controller->inputRegion().isEmpty());
        const QRegion outline = controller->inputRegion();
        QQuickItem *box = app.find("fishBox");
        const QRectF b = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        QVERIFY(outline.contains(b.center().toPoint()));
        // The mouth slit, a hole of the picture (see tst_outline).
        QVERIFY(outline.contains((b.topLeft() + QPointF(42, 61)).toPoint()));
        for (QPoint corner : {QPoint(3, 3), QPoint(158, 3), QPoint(3, 158), QPoint(158, 158)})
            QVERIFY(!outline.contains(corner));
        QVERIFY(b.adjusted(-1, -1, 1, 1).contains(outline.boundingRect()));
        QCOMPARE(controller->fishArea(), outline.boundingRect());

        app.click(app.find("fishArea"), Qt::RightButton);
        QVERIFY(app.waitForStackIdle());
        QCOMPARE(app.depth(), 2);
        QVERIFY(controller->inputRegion().isEmpty());
        Navigator::instance()->pop();
        QVERIFY(app.waitForStackIdle());
        QTRY_COMPARE(controller->inputRegion(), outline);

        // A pushed wooden fish view in front: its own outline, the same picture's.
        Navigator::instance()->pushWoodenFish();
        QVERIFY(app.waitForStackIdle());
        QTRY_COMPARE(controller->inputRegion(), outline);
        // Another picture: another outline.
        SettingsStore::instance()->setString("selectedImageName", "bagua");
        Navigator::instance()->pushWoodenFish();
        QVERIFY(app.waitForStackIdle());
        QTRY_VERIFY(!controller->inputRegion().isEmpty() && controller->inputRegion() != outline);
    }

    void shrinkGoesToNinetyPercentAndBack()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        QQuickItem *box = app.find("fishBox");
        // The box as drawn: centred across, three quarters of the free height above it, at
        // every frame of the shrink (drawn through a single-precision matrix: 1e-4 px).
        const auto drawn = [box] { return box->mapRectToScene(QRectF(0, 0, box->width(), box->height())); };
        const QRectF rest = drawn();
        qreal smallest = rest.width();
        QStringList misplaced;
        QObject::connect(fish, &WoodenFishState::scaleChanged, [&] {
            const QRectF r = drawn();
            smallest = qMin(smallest, r.width());
            // A frame is misplaced when the box is not square, its centre has moved sideways, the
            // space above is not three quarters of the free height, or the drawn width differs
            // from boxSize().
            if (qAbs(r.width() - r.height()) > 1e-4 || qAbs(r.center().x() - rest.center().x()) > 1e-4
                || qAbs(r.top() - (162 - r.height()) * 0.75) > 1e-4 || qAbs(r.width() - fish->boxSize()) > 1e-4)
                misplaced << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        });
        fish->qiaoji();
        // Waits for the bottom of the shrink, either seen by polling or recorded by the handler.
        // Without this step the next wait could succeed at once, as the value is also 0 before the
        // animation starts.
        QTRY_VERIFY(fish->animationValue() > 0.99 || smallest < 88);
        QTRY_COMPARE(fish->animationValue(), 0.0);
        // 90% of 97.2 is 87.48: the box may not get smaller than that, and the next check makes
        // sure it came close.
        QVERIFY2(smallest >= 87.48 - 1e-4, qPrintable(QString::number(smallest, 'g', 17)));
        QVERIFY(smallest < 89.5);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QStringLiteral("; "))));
        QCOMPARE(drawn(), rest);
    }

    void strikeDuringSpringBackShrinksAgainFromThere()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        // Strike again at the first frame of the way back below 0.6 (polling could miss that moment).
        double from = -1;
        // Context object of the connection. Declared after the variable the handler captures, it
        // is destroyed first, which ends the connection while that variable still exists.
        QObject guard;
        connect(fish, &WoodenFishState::scaleChanged, &guard, [&] {
            // A negative "from" means the second strike is still to come. It is set before
            // qiaoji() is called, so the handler strikes once only and the animation can come to
            // rest.
            if (from < 0 && fish->springingBack() && fish->animationValue() < 0.6) {
                from = fish->animationValue();
                fish->qiaoji();
            }
        });
        fish->qiaoji();
        QTRY_VERIFY(from >= 0);
        QTest::qWait(30);
        QVERIFY(fish->animationValue() > from); // going down again, not jumping to rest
        QTRY_COMPARE(fish->animationValue(), 0.0);
    }

    // The size changes only in the animation's frames: a strike itself makes no jump (a wasted
    // layout, and a flicker), and a strike while shrinking keeps the same way down.
    void strikeMovesThePictureWithoutAJump()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        QList<double> values;
        int inStrike = 0;
        bool striking = false;
        QObject guard;
        connect(fish, &WoodenFishState::scaleChanged, &guard, [&] {
            values.append(fish->animationValue());
            // The handler runs directly inside the emitting call, so the flag tells a change made
            // by qiaoji() itself from one made by a later frame.
            inStrike += striking ? 1 : 0;
        });
        striking = true;
        fish->qiaoji();
        striking = false;
        // Past 0.2 the picture is already shrinking, so the second strike falls on the way down.
        QTRY_VERIFY(fish->animationValue() > 0.2);
        striking = true;
        fish->qiaoji();
        striking = false;
        QCOMPARE(inStrike, 0);
        QTRY_COMPARE(fish->animationValue(), 0.0);
        // The lowest point has to be reached as exactly 1.0. If it never is, indexOf() gives -1
        // and the next check fails.
        const int deepest = int(values.indexOf(1.0));
        QVERIFY(deepest > 0);
        // Values must rise strictly up to the lowest point and fall strictly after it; two equal
        // neighbours would mean a signal without a change of size.
        for (int i = 1; i < values.size(); ++i)
            QVERIFY2(i <= deepest ? values[i] > values[i - 1] : values[i] < values[i - 1], qPrintable(QString::number(i)));
    }

    void primaryClickFollowsTheAutoStrikeSetting()
    {
        AppHarness app;
        WoodenFishState *fish = state(app);
        app.click(app.find("fishArea"));
        QCOMPARE(TapCounter::getTapCount(), 1);
        QVERIFY(fish->autoStrikeRunning()); // missing "isHelpme" means on

        // Changed while the window is open, so the next click has to read it anew. That click
        // still counts as a strike, hence 2, but stops the automatic ones.
        SettingsStore::instance()->setBool("isHelpme", false);
        app.click(app.find("fishArea"));
        QVERIFY(!fish->autoStrikeRunning());
        QCOMPARE(TapCounter::getTapCount(), 2);
    }
};

ZANBO_TEST_MAIN(TestWoodenFishView)
#include "tst_muyu_view.moc"
