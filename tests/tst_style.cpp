#include "app.h"
#include "appharness.h"
#include "testprofile.h"

#include <cmath>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The software renderer cannot draw the Material style's shadows; raised controls must still
// be visible (their background and handles drawn, only the shadow missing).
class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The offscreen platform reports no mouse; hovering is what is being checked.
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    }

    void raisedControlsAreDrawn()
    {
        QQmlApplicationEngine engine;
        prepareEngine(engine);
        engine.loadData(
            "import QtQuick\n"
            "import QtQuick.Controls\n"
            "import QtQuick.Controls.Material\n"
            "ApplicationWindow {\n"
            "width: 200; height: 200; visible: true; color: \"white\"\n"
            "Material.theme: Material.Light\n"
            "Button { objectName: \"button\"; x: 10; y: 10; text: \"保存\"; Material.background: \"#2196f3\" }\n"
            "Switch { objectName: \"switch\"; x: 10; y: 80; checked: true }\n"
            "}\n");
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        const QImage shot = window->grabWindow();

        // Inside the button, left of its text: the button colour, not the white window.
        auto *button = window->findChild<QQuickItem *>("button");
        const QPointF inButton = button->mapToScene(QPointF(8, button->height() / 2));
        QCOMPARE(shot.pixelColor(inButton.toPoint()).name(), QStringLiteral("#2196f3"));

        // The switch's handle sits at its right end when checked: not white.
        auto *sw = window->findChild<QQuickItem *>("switch");
        QQuickItem *indicator = sw->property("indicator").value<QQuickItem *>();
        const QPointF handle = indicator->mapToScene(QPointF(indicator->width() - 10, indicator->height() / 2));
        QVERIFY2(shot.pixelColor(handle.toPoint()) != QColor(Qt::white), "switch handle not drawn");
    }

    // Hovering a control shades the control itself (or nothing), never another place of the
    // window: the style's ripple, which the software renderer draws at the window's corner, is
    // not used. The point first rests on the row (or the page) beside the control, so only the
    // control's own feedback differs between the two pictures.
    void hoverIsDrawnWhereTheControlIs_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("open"); // items to click first
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("part");     // a property of the control to hover instead of it
        QTest::newRow("menu cross") << "MenuPage.qml" << QStringList() << "exitButton" << "";
        QTest::newRow("menu switch") << "MenuPage.qml" << QStringList{"helpMeSectionHeader"} << "helpMeSwitch" << "";
        QTest::newRow("tap count plus") << "pageview/TapCountPage.qml" << QStringList() << "plusButton" << "";
        QTest::newRow("speed handle") << "models/SpeedSettingPage.qml" << QStringList() << "speedSlider" << "handle";
        QTest::newRow("speed save") << "models/SpeedSettingPage.qml" << QStringList() << "speedSaveButton" << "";
        QTest::newRow("source radio") << "pageview/musicSubPage.qml" << QStringList() << "localmusicRadio" << "";
        QTest::newRow("word list back") << "pageview/MyTableLayoutPage.qml" << QStringList() << "backButton" << "";
        QTest::newRow("word list add") << "pageview/MyTableLayoutPage.qml" << QStringList() << "addButton" << "";
        QTest::newRow("local save") << "models/MyMusicPage.qml" << QStringList() << "saveButton" << "";
    }

    void hoverIsDrawnWhereTheControlIs()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, open);
        QFETCH(QString, control);
        QFETCH(QString, part);
        TestProfile::resetSettings();
        AppHarness app(QSize(216, 216));
        app.push(page);
        for (const QString &name : open)
            app.click(app.find(name));
        QQuickItem *item = app.find(control);
        QVERIFY(item);
        app.ensureVisible(item);
        if (!part.isEmpty())
            item = item->property(part.toLatin1()).value<QQuickItem *>();
        QVERIFY(item);
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));

        // Rest beside the control: on its row if it has one, else on the page's empty left edge.
        QQuickItem *row = item->parentItem();
        while (row && !row->inherits("QQuickItemDelegate"))
            row = row->parentItem();
        const QPointF beside = row ? row->mapToScene(QPointF(2, row->height() / 2)) : QPointF(2, box.center().y());
        QTest::mouseMove(app.window(), beside.toPoint());
        QTest::qWait(400);
        const QImage before = app.window()->grabWindow();
        QTest::mouseMove(app.window(), box.center().toPoint());
        QTest::qWait(400);
        const QImage after = app.window()->grabWindow();

        QRect changed;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        QVERIFY2(changed.isNull() || box.adjusted(-3, -3, 3, 3).contains(QRectF(changed)),
                 qPrintable(QStringLiteral("hover changed %1,%2 %3x%4 outside the control at %5,%6 %7x%8")
                                .arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())
                                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
    }

    // A switch that is off reads on a white page: its knob, where it rises above the track, is
    // outlined, not white on white.
    void offSwitchIsVisible()
    {
        TestProfile::resetSettings({{"isLight", false}});
        AppHarness app(QSize(216, 216));
        app.push(QStringLiteral("MenuPage.qml"));
        QQuickItem *sw = app.find(QStringLiteral("dataSwitch"));
        QVERIFY(sw);
        QVERIFY(!sw->property("checked").toBool());
        QQuickItem *knob = sw->property("indicator").value<QQuickItem *>()->property("handle").value<QQuickItem *>();
        QVERIFY(knob);
        app.ensureVisible(sw);
        QTest::qWait(100);
        const QImage shot = app.window()->grabWindow();
        const QRectF r = knob->mapRectToScene(QRectF(0, 0, knob->width(), knob->height()));
        int darkest = 255;
        for (qreal y : {r.top(), r.top() + 1, r.bottom() - 1, r.bottom() - 2})
            for (qreal dx = -2; dx <= 2; ++dx)
                darkest = qMin(darkest, qGray(shot.pixel(QPointF(r.center().x() + dx, y).toPoint())));
        QVERIFY2(darkest < 170, qPrintable(QString::number(darkest)));
    }

    // The word list's bar is the style's dark indigo: its icons are drawn in the bar's own
    // foreground, so that each reads on it (a contrast of 3 or more between some pixel of the
    // icon and the bar).
    void barIconsReadOnTheBar()
    {
        TestProfile::resetSettings();
        AppHarness app;
        app.push(QStringLiteral("pageview/MyTableLayoutPage.qml"));
        QTest::qWait(100);
        const QImage shot = app.window()->grabWindow();
        QQuickItem *bar = app.find(QStringLiteral("wordListBar"));
        const QColor barColour = shot.pixelColor(bar->mapToScene(QPointF(bar->width() / 2, 3)).toPoint());
        const auto luminance = [](const QColor &c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        for (const char *name : {"backButton", "exportButton", "importButton"}) {
            QQuickItem *icon = app.find(QString::fromLatin1(name))->property("contentItem").value<QQuickItem *>();
            const QRect box = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height())).toRect();
            qreal best = 1;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const qreal a = luminance(shot.pixelColor(x, y)) + 0.05, b = luminance(barColour) + 0.05;
                    best = qMax(best, qMax(a, b) / qMin(a, b));
                }
            QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1: contrast %2 on %3").arg(name).arg(best).arg(barColour.name())));
        }
    }

    // A row swiped under the add button, part way or wholly: nothing covers its delete mark.
    void deleteMarkIsNeverCovered()
    {
        TestProfile::resetSettings({{"list", QStringLiteral("[\"甲\",\"乙\",\"丙\",\"丁\"]")}});
        AppHarness app;
        app.push(QStringLiteral("pageview/MyTableLayoutPage.qml"));
        QQuickItem *add = app.find(QStringLiteral("addButton"));
        const QRectF addBox = add->mapRectToScene(QRectF(0, 0, add->width(), add->height()));
        QQuickItem *row = nullptr;
        for (QQuickItem *r : app.findAll(QStringLiteral("wordRow")))
            if (r->mapRectToScene(QRectF(0, 0, r->width(), r->height())).intersects(addBox))
                row = r;
        QVERIFY2(row, "no row lies under the add button");
        QObject *swipe = row->property("swipe").value<QObject *>();
        const auto markCovered = [&] {
            QQuickItem *mark = app.find(QStringLiteral("deleteIcon"), row);
            if (!mark || !mark->isVisible() || !add->isVisible())
                return false;
            return mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height())).intersects(addBox);
        };

        const QPoint start = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, start);
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(app.window(), start - QPoint(8 * i, 0), 8);
        QTRY_VERIFY(swipe->property("position").toReal() < -0.2);
        QVERIFY(!markCovered());
        for (int i = 9; i <= 16; ++i)
            QTest::mouseMove(app.window(), start - QPoint(8 * i, 0), 8);
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, start - QPoint(128, 0), 8);
        QTRY_COMPARE(swipe->property("position").toReal(), -1.0);
        QVERIFY(!markCovered());

        // Refused: the row slides back and the add button is there again.
        QObject *dialog = app.currentPage()->findChild<QObject *>(QStringLiteral("removeDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_COMPARE(swipe->property("position").toReal(), 0.0);
        QTRY_VERIFY(add->isVisible());
    }
};

ZANBO_TEST_MAIN(TestStyle)
#include "tst_style.moc"
