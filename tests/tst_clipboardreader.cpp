#include "platform/ui/clipboardreader.h"
#include "testprofile.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

// The clipboard read off the window thread, against a real X server and a test client that
// owns the CLIPBOARD selection: one that answers, one that never does.
class TestClipboardReader : public QObject
{
    Q_OBJECT

#if defined(ZANBO_HAVE_XCB) && defined(CLIPBOARD_OWNER)
    const QByteArray m_display = qgetenv("DISPLAY");

    // Starts the owner and waits until it owns the selection.
    bool startOwner(QProcess &owner, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(m_display));
        owner.setProcessEnvironment(env);
        owner.start(QStringLiteral(CLIPBOARD_OWNER), arguments);
        return owner.waitForReadyRead(5000) && owner.readAll().startsWith("owning");
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("no X server to test with (Xvfb)");
    }

    void ownerThatAnswers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("outcome");
        QTest::newRow("a word list") << QStringLiteral("[\"木鱼\",\"ab\"]") << 1024 << int(clipboard::Outcome::Text);
        QTest::newRow("longer than asked for") << QString(300, QChar(u'a')) << 200 << int(clipboard::Outcome::TooLarge);
    }

    void ownerThatAnswers()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(int, outcome);
        QProcess owner;
        QVERIFY(startOwner(owner, {"--answer", text}));
        const clipboard::Read read = clipboard::detail::readX11(m_display, maxBytes, clipboard::kAnswerMs);
        QCOMPARE(int(read.outcome), outcome);
        QCOMPARE(read.text, outcome == int(clipboard::Outcome::Text) ? text : QString());
        owner.kill();
        owner.waitForFinished();
    }

    // A text field on a page does not ask a new clipboard owner for its contents on the window
    // thread (Qt Quick's fields do, to update canPaste, and wait 5 s for each answer).
    void textFieldsLeaveANewOwnerAlone()
    {
        clipboard::keepToolkitFromReading();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextInput { text: \"平安\" }", QUrl());
        std::unique_ptr<QObject> field(component.create());
        QVERIFY2(field, qPrintable(component.errorString()));
        QVERIFY(!field->property("canPaste").toBool()); // read once, as a binding would
        QProcess owner;
        QVERIFY(startOwner(owner, {"--silent"}));
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QVERIFY2(ticks >= 15, qPrintable(QStringLiteral("the event loop ran %1 times in 1.5 s").arg(ticks)));
        owner.kill();
        owner.waitForFinished();
    }

    // What the program itself put on the clipboard (the word list's export) comes back.
    void ownTextComesBack()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("[\"甲\",\"b\"]"));
        std::optional<clipboard::Read> answer;
        QObject context;
        clipboard::readText(&context, 1024, [&](const clipboard::Read &r) { answer = r; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(int(answer->outcome), int(clipboard::Outcome::Text));
        QCOMPARE(answer->text, QStringLiteral("[\"甲\",\"b\"]"));
        QGuiApplication::clipboard()->clear();
    }

    void noOwnerIsNoText()
    {
        const clipboard::Read read = clipboard::detail::readX11(m_display, 1024, clipboard::kAnswerMs);
        QCOMPARE(int(read.outcome), int(clipboard::Outcome::NoText));
    }

    // An owner that never answers: no text, and the window thread runs on meanwhile.
    void ownerThatNeverAnswers()
    {
        QProcess owner;
        QVERIFY(startOwner(owner, {"--silent"}));
        const clipboard::Read read = clipboard::detail::readX11(m_display, 1024, clipboard::kAnswerMs);
        QCOMPARE(int(read.outcome), int(clipboard::Outcome::NoAnswer));

        // Through the program's own entry point, as the word list editor reads: the answer
        // comes on this thread while its event loop keeps running.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        std::optional<clipboard::Read> answer;
        QObject context;
        clipboard::readText(&context, 1024, [&](const clipboard::Read &r) { answer = r; });
        QVERIFY(!answer); // never on the spot
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(int(answer->outcome), int(clipboard::Outcome::NoAnswer));
        QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("the event loop ran %1 times").arg(ticks)));
        owner.kill();
        owner.waitForFinished();
    }
#else
private slots:
    void noX11() { QSKIP("built without X11"); }
#endif
};

// The test runs on an X server of its own (Xvfb), started before the application connects.
int main(int argc, char *argv[])
{
    TestProfile::setUpEnvironment();
    QProcess server;
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    for (int n = 150; n < 200 && !xvfb.isEmpty(); ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        server.start(xvfb, {QStringLiteral(":%1").arg(n), "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        server.waitForStarted();
        for (int i = 0; i < 100 && !QFile::exists(socket) && server.state() == QProcess::Running; ++i)
            server.waitForFinished(50);
        if (QFile::exists(socket)) {
            qputenv("DISPLAY", ":" + QByteArray::number(n));
            qputenv("QT_QPA_PLATFORM", "xcb");
            break;
        }
        server.kill();
        server.waitForFinished();
    }
    zanboPrepareTestToolkit();
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        TestProfile::restart();
        TestClipboardReader tc;
        status = QTest::qExec(&tc, argc, argv);
    }
    server.terminate();
    server.waitForFinished();
    return status;
}
#include "tst_clipboardreader.moc"
