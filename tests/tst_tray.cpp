#include "app.h"
#include "core/notices.h"
#include "core/settingsstore.h"
#include "muyu.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/windowcontroller.h"
#include "testprofile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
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
        controller->setPosition(QPoint(100, 120));
        controller->show();
    }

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
        QCOMPARE(changed.count(), 2);
        QCOMPARE(m_window->position(), QPoint(100, 120));
    }

    // A window left on a display that has gone comes back where it was first shown; a later
    // start brings a hidden window back too.
    void comesBackOnScreen()
    {
        TrayState state;
        m_window->setPosition(-5000, -5000);
        state.toggleFish();
        QVERIFY(!m_window->isVisible());
        WindowController::instance()->bringToFront();
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->position(), QPoint(100, 120));

        m_window->setPosition(-5000, -5000);
        state.iconActivated(3); // a click on the icon
        QCOMPARE(m_window->position(), QPoint(100, 120));
        m_window->setPosition(30, 40);
        state.iconActivated(3);
        QCOMPARE(m_window->position(), QPoint(30, 40)); // on screen: left where it is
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

    // The icon's page loads with its three entries (offscreen there is no tray to show it in).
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
        QVERIFY(fish && login && quit);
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
