#include "appharness.h"
#include "testprofile.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QTest>
#include <QtQuickTest/quicktest.h>

// The page layer in windows of every size: below the reference side (162) a page is the
// reference page scaled down, from it up the page is laid out at the window's size; and through
// that scale the pointer, the mouse wheel, a swipe, the slider, a text field with its input
// method and the file dialog work as at the reference.
namespace {
QRectF sceneBox(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

bool inside(const QRectF &outer, const QRectF &inner)
{
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

// The root window at the side of the current data row, showing `page`, loaded.
std::unique_ptr<AppHarness> openAtSide(const QString &page)
{
    QFETCH(int, side);
    auto app = std::make_unique<AppHarness>(QSize(side, side));
    app->push(page);
    QTest::qWait(100);
    return app;
}
} // namespace

class TestFittedPage : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestProfile::resetSettings({{"isHelpme", false}, {"list", "[\"平安\",\"好运\"]"}}); }

    void sides_data()
    {
        QTest::addColumn<int>("side");
        for (int side : {80, 108, 115, 162, 216, 400})
            QTest::addRow("%d", side) << side;
    }

    // Laid out at the reference side and scaled below it; at the window's side from it up.
    void pageSize_data() { sides_data(); }
    void pageSize()
    {
        QFETCH(int, side);
        AppHarness app(QSize(side, side));
        QQuickItem *page = app.push(QStringLiteral("pageview/MorePage.qml"));
        const int laidOut = qMax(side, 162);
        QCOMPARE(page->width(), qreal(laidOut));
        QCOMPARE(page->height(), qreal(laidOut));
        QCOMPARE(page->scale(), qMin(1.0, side / 162.0));
        QCOMPARE(sceneBox(page), QRectF(0, 0, side, side));
        // The wooden fish beneath is not scaled: its box follows the window's own side.
        QCOMPARE(app.find(QStringLiteral("woodenFish"), app.stack())->scale(), 1.0);
    }

    // The slider follows the pointer: its ends, and a step in between, where they are drawn.
    void sliderFollowsThePointer_data() { sides_data(); }
    void sliderFollowsThePointer()
    {
        auto harness = openAtSide(QStringLiteral("models/SpeedSettingPage.qml"));
        AppHarness &app = *harness;
        QObject *speed = app.currentPage()->findChild<QObject *>(QStringLiteral("speedPageState"));
        QQuickItem *slider = app.find(QStringLiteral("speedSlider"));
        QQuickItem *handle = slider->property("handle").value<QQuickItem *>();
        const QRectF track = sceneBox(slider->property("background").value<QQuickItem *>());
        for (const auto &[to, expected] : {std::pair{track.left() - 5, 0.5}, std::pair{track.right() + 5, 2.0},
                                           std::pair{track.left() + track.width() * 2 / 3, 1.5}}) {
            const QPoint from = sceneBox(handle).center().toPoint();
            QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, from);
            for (int i = 1; i <= 8; ++i)
                QTest::mouseMove(app.window(), QPoint(int(from.x() + (to - from.x()) * i / 8), from.y()), 5);
            QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, QPoint(int(to), from.y()), 5);
            QCOMPARE(speed->property("speed").toDouble(), expected);
        }
    }

    // One turn of the wheel scrolls the same length of page as at the reference side.
    void wheelScrollsAsAtTheReference_data() { sides_data(); }
    void wheelScrollsAsAtTheReference()
    {
        QFETCH(int, side);
        auto scrolled = [](int s) -> qreal {
            AppHarness app(QSize(s, s));
            app.push(QStringLiteral("pageview/zhzuListPage.qml"));
            QQuickItem *list = app.find(QStringLiteral("sponsorScroll"));
            const QPointF middle(s / 2.0, s / 2.0);
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < 3; ++i) {
                QWheelEvent wheel(middle, app.window()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                wheel.setTimestamp(ulong(clock.elapsed()));
                QGuiApplication::sendEvent(app.window(), &wheel);
                QTest::qWait(30);
            }
            // A list still moving after 5 s has no place to compare: NaN fails the comparison.
            if (!QTest::qWaitFor([list] { return !list->property("moving").toBool(); }, 5000))
                return qQNaN();
            return list->property("contentY").toReal();
        };
        const qreal here = scrolled(side);
        QVERIFY(here > 0);
        if (side < 162)
            QCOMPARE(here, scrolled(162));
    }

    // A row swiped to the left asks for its removal; the dialog lies over the page, inside the
    // window, and its buttons answer the pointer.
    void swipeAndDialog_data() { sides_data(); }
    void swipeAndDialog()
    {
        QFETCH(int, side);
        auto harness = openAtSide(QStringLiteral("pageview/MyTableLayoutPage.qml"));
        AppHarness &app = *harness;
        QQuickItem *row = app.find(QStringLiteral("wordRow"));
        const QRectF box = sceneBox(row);
        const QPoint start(int(box.right() - 3), int(box.center().y()));
        const int dx = -int(box.width() * 0.8);
        QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, start);
        for (int i = 1; i <= 12; ++i)
            QTest::mouseMove(app.window(), start + QPoint(dx * i / 12, 0), 8);
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0), 8);
        QObject *dialog = app.currentPage()->findChild<QObject *>(QStringLiteral("removeDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto *frame = dialog->property("contentItem").value<QQuickItem *>()->parentItem();
        QVERIFY(inside(QRectF(0, 0, side, side), sceneBox(frame)));
        app.click(AppHarness::findIn(frame, QStringLiteral("confirmRemovalButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(TestProfile::readSettingsFile().value("list").toString(), QStringLiteral("[\"好运\"]"));
    }

    // A text field takes what the input method commits, and tells the input method where it is
    // drawn (the candidate window opens there).
    void textFieldWithInputMethod_data() { sides_data(); }
    void textFieldWithInputMethod()
    {
        auto harness = openAtSide(QStringLiteral("models/urlMusicPage.qml"));
        AppHarness &app = *harness;
        QQuickItem *field = app.find(QStringLiteral("addressField"));
        app.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("http://127.0.0.1:9/knock.mp3"));
        QGuiApplication::sendEvent(field, &commit);
        QCOMPARE(field->property("text").toString(), QStringLiteral("http://127.0.0.1:9/knock.mp3"));
        QInputMethod *im = QGuiApplication::inputMethod();
        im->update(Qt::ImQueryAll);
        const QRectF cursor = im->cursorRectangle();
        QVERIFY2(inside(sceneBox(field), cursor), qPrintable(QStringLiteral("cursor %1,%2 %3x%4").arg(cursor.x()).arg(cursor.y()).arg(cursor.width()).arg(cursor.height())));
        // The whole input rectangle is the field as drawn.
        QVERIFY(inside(sceneBox(field).adjusted(-1, -1, 1, 1), im->inputItemClipRectangle()));
    }

    // The file dialog opens in a window of its own, of the same size whatever the fish's size.
    void fileDialogHasItsOwnWindow_data() { sides_data(); }
    void fileDialogHasItsOwnWindow()
    {
        auto harness = openAtSide(QStringLiteral("models/MyMusicPage.qml"));
        AppHarness &app = *harness;
        QQuickItem *page = app.currentPage();
        QObject *dialog = page->findChild<QObject *>(QStringLiteral("musicFileDialog"));
        app.click(app.find(QStringLiteral("openButton")));
        QTRY_VERIFY(dialog->property("visible").toBool());
        auto *host = page->findChild<QQuickWindow *>(QStringLiteral("musicFileDialogWindow"));
        QTRY_VERIFY(host->isVisible());
        QCOMPARE(host->size(), QSize(640, 460));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!host->isVisible());
    }
};

ZANBO_TEST_MAIN(TestFittedPage)
#include "tst_fittedpage.moc"
