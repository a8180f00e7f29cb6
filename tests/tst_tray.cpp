#include "app.h"
#include "config.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "muyu.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/windowcontroller.h"
#include "testprofile.h"

#include <QDir>
#include <QFile>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonObject>
#include <QScreen>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

class TestTray : public QObject
{
    Q_OBJECT

    QQuickWindow *m_window = nullptr;

    // The window controller of a fresh start takes the fish window as the program's start does.
    void showWindow()
    {
        WindowController *controller = WindowController::instance();
        controller->attach(m_window);
        controller->setHomeRule([](const QRect &display) { return Config::windowPosition(display, 162); });
        controller->setPosition(QPoint(100, 120));
        controller->show();
    }

    // The start rule's corner of the primary display as it is now.
    static QPoint corner() { return Config::windowPosition(QGuiApplication::primaryScreen()->geometry(), 162); }

    void freshStart(const QJsonObject &settings = {})
    {
        TestProfile::resetSettings(settings);
        showWindow();
    }

private slots:
    void initTestCase()
    {
        m_window = new QQuickWindow;
        m_window->resize(162, 162);
        showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // Every window of the program carries its icon, at the sizes docks and task switchers draw.
    void windowsHaveTheProgramIcon()
    {
        const QList<QSize> sizes = m_window->icon().availableSizes();
        for (int side : {16, 32, 48, 64, 128})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        QCOMPARE(QWindow().icon().availableSizes(), sizes);
    }

    void hideAndShow()
    {
        TrayState state;
        QSignalSpy changed(&state, &TrayState::fishVisibleChanged);
        QVERIFY(state.fishVisible());
        QCOMPARE(state.fishItemText(), QStringLiteral("隐藏木鱼"));
        state.toggleFish();
        QVERIFY(!m_window->isVisible());
        QVERIFY(!state.fishVisible());
        QCOMPARE(state.fishItemText(), QStringLiteral("显示木鱼"));
        state.toggleFish();
        QVERIFY(m_window->isVisible());
        // One signal for each toggle, none doubled.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(m_window->position(), QPoint(100, 120));
    }

    // A window left on a display that has gone comes back at the primary display's corner; a
    // later start brings a hidden window back too.
    void comesBackOnScreen()
    {
        TrayState state;
        m_window->setPosition(-5000, -5000);
        state.toggleFish();
        QVERIFY(!m_window->isVisible());
        WindowController::instance()->bringToFront();
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->position(), corner());

        m_window->setPosition(-5000, -5000);
        state.iconActivated(3); // a click on the icon
        QCOMPARE(m_window->position(), corner());
        m_window->setPosition(30, 40);
        state.iconActivated(3);
        QCOMPARE(m_window->position(), QPoint(30, 40)); // on screen: left where it is
        // Partly off the screen's free area: the whole fish comes back.
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        m_window->setPosition(free.right() - 20, 40);
        state.toggleFish();
        state.toggleFish();
        QCOMPARE(m_window->position(), corner());
    }

    // After the screens change: a window whose fish is no longer wholly on a screen goes to
    // the corner, one still on a screen stays.
    void keptOnScreen_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("moves");
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("on screen") << QPoint(10, 10) << false;
        QTest::newRow("16 pixels left on screen") << free.bottomRight() - QPoint(15, 15) << true;
        QTest::newRow("off every screen") << QPoint(-5000, 300) << true;
        QTest::newRow("fish just inside") << free.bottomRight() - QPoint(161, 161) << false;
    }

    void keptOnScreen()
    {
        QFETCH(QPoint, at);
        QFETCH(bool, moves);
        WindowController *controller = WindowController::instance();
        QSignalSpy moved(controller, &WindowController::movedOnScreen);
        m_window->setPosition(at);
        controller->keepOnScreen();
        QCOMPARE(m_window->position(), moves ? corner() : at);
        QCOMPARE(moved.count(), moves ? 1 : 0);
    }

    // The fish is what must be on screen, not the window's transparent margin.
    void onScreenMeansTheFish()
    {
        WindowController *controller = WindowController::instance();
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        controller->setPictureOutline(this, QRegion(32, 48, 97, 97));
        QVERIFY(controller->fishOnScreen(QPoint(free.right() + 1 - 129, 0)));
        QVERIFY(!controller->fishOnScreen(QPoint(free.right() + 2 - 129, 0)));
        QVERIFY(controller->fishOnScreen(QPoint(-32, -48)));
        // A page in front keeps the fish's place it had.
        controller->releasePictureOutline(this);
        QCOMPARE(controller->fishArea(), QRect(32, 48, 97, 97));
        // Before any picture is shown: the whole window.
        freshStart();
        QCOMPARE(WindowController::instance()->fishArea(), QRect(0, 0, 162, 162));
    }

    // "记住位置": off by default; on, it keeps the place of the last drag for the next start.
    void rememberPlace_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QPoint>("start");
        const QPoint corner = TestTray::corner();
        QTest::newRow("off") << QJsonObject{{"windowPlace", "30,40"}} << corner;
        QTest::newRow("off, explicitly") << QJsonObject{{"rememberPlace", false}, {"windowPlace", "30,40"}} << corner;
        QTest::newRow("on") << QJsonObject{{"rememberPlace", true}, {"windowPlace", "30,40"}} << QPoint(30, 40);
        QTest::newRow("on, no place") << QJsonObject{{"rememberPlace", true}} << corner;
        QTest::newRow("on, a number") << QJsonObject{{"rememberPlace", true}, {"windowPlace", 3040}} << corner;
        QTest::newRow("on, malformed") << QJsonObject{{"rememberPlace", true}, {"windowPlace", "30;40"}} << corner;
        QTest::newRow("on, off every screen")
            << QJsonObject{{"rememberPlace", true}, {"windowPlace", "-3000,40"}} << corner;
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("on, partly off")
            << QJsonObject{{"rememberPlace", true}, {"windowPlace", QStringLiteral("%1,40").arg(free.right() - 100)}}
            << corner;
        QTest::newRow("switch of the wrong type")
            << QJsonObject{{"rememberPlace", "yes"}, {"windowPlace", "30,40"}} << corner;
    }

    void rememberPlace()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QPoint, start);
        freshStart(settings);
        QCOMPARE(WindowController::instance()->placeAtStart(corner()), start);
        QCOMPARE(TrayState().rememberPlace(), settings.value("rememberPlace").toBool());
    }

    void rememberPlaceAfterADrag()
    {
        freshStart();
        TrayState state;
        QSignalSpy changed(&state, &TrayState::rememberPlaceChanged);
        WindowController *controller = WindowController::instance();
        // Off: a drag leaves nothing behind.
        QCursor::setPos(QPoint(150, 150));
        controller->startDrag(QPoint(110, 130));
        QCursor::setPos(QPoint(250, 200));
        controller->dragMove();
        controller->endDrag();
        QCOMPARE(m_window->position(), QPoint(240, 190));
        QVERIFY(!TestProfile::readSettingsFile().contains("windowPlace"));
        // Switched on: the place it is at now, then the one after each drag.
        state.setRememberPlace(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(state.rememberPlace());
        QCOMPARE(TestProfile::readSettingsFile().value("rememberPlace"), QJsonValue(true));
        QCOMPARE(TestProfile::readSettingsFile().value("windowPlace"), QJsonValue("240,190"));
        controller->startDrag(QPoint(250, 200));
        QCursor::setPos(QPoint(200, 220));
        controller->dragMove();
        controller->endDrag();
        QTRY_COMPARE(TestProfile::readSettingsFile().value("windowPlace"), QJsonValue("190,210"));
        // The program's own moves are not the user's place.
        controller->setPosition(QPoint(300, 300));
        QTRY_COMPARE(TestProfile::readSettingsFile().value("windowPlace"), QJsonValue("190,210"));
        state.setRememberPlace(false);
        QVERIFY(!state.rememberPlace());
        QCOMPARE(controller->placeAtStart(corner()), corner());
        freshStart();
    }

    // The tray finds the icon by its name at the sizes a tray draws, the simplified drawing up
    // to 32 pixels and the detailed one from 48.
    void trayIconBySize()
    {
        WindowController::provideIconTheme();
        const QIcon icon = QIcon::fromTheme("io.github.zanbo.Zanbo");
        const QList<QSize> sizes = icon.availableSizes();
        for (int side : {16, 22, 24, 32, 48, 64})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        const QString packaged = ":/assets/desktop/icons/hicolor/%1x%1/apps/io.github.zanbo.Zanbo.png";
        for (int side : {16, 32, 48}) {
            const QImage drawn = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage file = QImage(QString(packaged).arg(side)).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(drawn.size(), file.size());
            // (Within the rounding of the icon's premultiplied pixmaps.)
            int largest = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    for (int shift : {0, 8, 16, 24})
                        largest = qMax(largest, qAbs(int((drawn.pixel(x, y) >> shift) & 0xff)
                                                     - int((file.pixel(x, y) >> shift) & 0xff)));
            QVERIFY2(largest <= 8, qPrintable(QStringLiteral("%1 px: %2").arg(side).arg(largest)));
        }
        // The small picture is its own drawing, not the large one shrunk.
        const QImage shrunk = QImage(QString(packaged).arg(48)).scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(shrunk.convertToFormat(QImage::Format_ARGB32)
                != QImage(QString(packaged).arg(22)).convertToFormat(QImage::Format_ARGB32));
        QVERIFY(WindowController::programIcon().availableSizes().contains(QSize(20, 20)));
        // The Windows tray's own name: the small pictures only.
        const QList<QSize> traySizes = QIcon::fromTheme("io.github.zanbo.Zanbo-tray").availableSizes();
        QVERIFY(traySizes.contains(QSize(16, 16)) && traySizes.contains(QSize(32, 32)));
        for (const QSize &size : traySizes)
            QVERIFY(size.width() <= 32);
    }

    void toolTipFollowsTheCount()
    {
        freshStart({{"tapCount", 41}});
        TrayState state;
        QCOMPARE(state.toolTip(), QStringLiteral("赞波电子木鱼 · 已敲 41 次"));
        QSignalSpy changed(&state, &TrayState::toolTipChanged);
        TapCounter::increment();
        TapCounter::increment();
        QTRY_COMPARE(state.toolTip(), QStringLiteral("赞波电子木鱼 · 已敲 43 次"));
        QCOMPARE(changed.count(), 1); // a burst of strikes: one update
        // The statistics page writes the key directly.
        SettingsStore::instance()->setInt("tapCount", -3);
        QTRY_COMPARE(state.toolTip(), QStringLiteral("赞波电子木鱼 · 已敲 -3 次"));
        freshStart();
    }

    void startAtLogin()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
        TrayState state;
        QSignalSpy changed(&state, &TrayState::autostartChanged);
        QVERIFY(!state.autostart());
        state.setAutostart(true);
        QVERIFY(state.autostart());
        QVERIFY(QFile::exists(folder + "/io.github.zanbo.Zanbo.desktop"));
        QCOMPARE(TrayState().autostart(), true); // a new icon reads it back
        state.setAutostart(false);
        QVERIFY(!state.autostart());
        QVERIFY(!QFile::exists(folder + "/io.github.zanbo.Zanbo.desktop"));

        // Writing fails: the check mark is told the truth again, and the user is told why it
        // stays off: at the bottom of the fish, or as the tray's message while the fish is hidden.
        Notices::instance()->clearHistory();
        QSignalSpy messages(&state, &TrayState::messageRequested);
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        changed.clear();
        state.setAutostart(true);
        QVERIFY(!state.autostart());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Notices::instance()->history(), QStringList{"无法设置开机自启"});
        QCOMPARE(messages.count(), 0);
        state.toggleFish();
        state.setAutostart(true);
        QVERIFY(!state.autostart());
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0), (QVariantList{"赞波电子木鱼", "无法设置开机自启"}));
        QCOMPARE(Notices::instance()->history().size(), 1);
        state.toggleFish();
        QFile::remove(folder);

        // Removing fails (something that is no file stands at the entry's place): it stays on.
        QVERIFY(QDir().mkpath(folder + "/io.github.zanbo.Zanbo.desktop"));
        QVERIFY(state.autostart() || TrayState().autostart());
        state.setAutostart(false);
        QVERIFY(state.autostart());
        QCOMPARE(Notices::instance()->history().last(), QStringLiteral("无法取消开机自启"));
        QDir(folder).removeRecursively();
        // Nothing to tell when it works.
        Notices::instance()->clearHistory();
        state.setAutostart(false);
        QVERIFY(Notices::instance()->history().isEmpty());
    }

    // The icon's page loads with its entries (offscreen there is no tray to show it in).
    void trayPageLoads()
    {
        QQmlEngine engine;
        prepareEngine(engine);
        QQmlComponent component(&engine, QUrl("qrc:/Zanbo/platform/desktop/Tray.qml"));
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY2(icon, qPrintable(component.errorString()));
        auto *fish = icon->findChild<QObject *>("trayFishItem");
        auto *login = icon->findChild<QObject *>("trayAutostartItem");
        auto *quit = icon->findChild<QObject *>("trayQuitItem");
        auto *place = icon->findChild<QObject *>("trayRememberPlaceItem");
        QVERIFY(fish && login && quit && place);
        QCOMPARE(place->property("text").toString(), QStringLiteral("记住位置"));
        QCOMPARE(place->property("checkable").toBool(), true);
        QCOMPARE(place->property("checked").toBool(), false);
        QCOMPARE(fish->property("text").toString(), QStringLiteral("隐藏木鱼"));
        QCOMPARE(login->property("text").toString(), QStringLiteral("开机自启"));
        QCOMPARE(login->property("checkable").toBool(), true);
        QCOMPARE(login->property("checked").toBool(), false);
        QCOMPARE(quit->property("text").toString(), QStringLiteral("退出"));
        QCOMPARE(icon->property("tooltip").toString(), QStringLiteral("赞波电子木鱼 · 已敲 0 次"));
        m_window->hide();
        QCOMPARE(fish->property("text").toString(), QStringLiteral("显示木鱼"));
        m_window->show();
    }
};

ZANBO_TEST_MAIN(TestTray)

#include "tst_tray.moc"
