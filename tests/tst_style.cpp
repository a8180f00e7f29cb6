#include "app.h"
#include "testprofile.h"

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
};

ZANBO_TEST_MAIN(TestStyle)
#include "tst_style.moc"
