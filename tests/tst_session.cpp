/*
 * Checks session::choose() against a table of desktop situations, given as plain byte strings, so
 * no row depends on the session the test runs in. Qt Test calls choice_data() first, then choice()
 * once per row.
 */
#include "platform/desktop/session.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QTest>

using session::Choice;
// Needed at global scope before the class, since test columns store Choice as a Qt meta type.
Q_DECLARE_METATYPE(session::Choice)

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        // Names must match the QFETCH names in choice(), and each row streams its values in this
        // column order.
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<Choice>("choice");
        QTest::newRow("X11 session") << QByteArray() << QByteArray("x11") << QByteArray() << QByteArray(":0") << Choice::Unchanged;
        QTest::newRow("no session type") << QByteArray() << QByteArray() << QByteArray() << QByteArray(":0") << Choice::Unchanged;
        QTest::newRow("Wayland with XWayland") << QByteArray() << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":1") << Choice::XWayland;
        QTest::newRow("Wayland display only") << QByteArray() << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << Choice::XWayland;
        // The capital W requires matching without regard to case, here with no Wayland display to
        // help.
        QTest::newRow("session type only") << QByteArray() << QByteArray("Wayland") << QByteArray() << QByteArray(":1") << Choice::XWayland;
        // Differs from "Wayland with XWayland" only in the empty display, which alone turns
        // XWayland into NativeWayland.
        QTest::newRow("no XWayland") << QByteArray() << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << Choice::NativeWayland;
        // A platform already set wins: without it these same values give XWayland.
        QTest::newRow("user chose wayland") << QByteArray("wayland") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":1") << Choice::Unchanged;
        QTest::newRow("user chose xcb") << QByteArray("xcb") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << Choice::Unchanged;
    }

    void choice()
    {
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, display);
        QFETCH(Choice, choice);
        QCOMPARE(session::choose(platform, sessionType, waylandDisplay, display), choice);
    }
};

ZANBO_TEST_MAIN(TestSession)

#include "tst_session.moc"
