/*
 * Drives the running app as a user would: a test pushes a page through AppHarness, finds items by
 * object name, clicks or scrolls them, and compares what they show and where the page stack ends
 * up. Web addresses come from environment variables read into AppConfig, so they are set before
 * the app is created, and they point either at a closed local port or at a LoopbackServer. The
 * environment and AppConfig are shared by the whole process and keep their values from one test to
 * the next. Page changes and picture loading finish later, hence the waits for an idle stack and
 * the retrying checks.
 */
#include "appharness.h"
#include "core/appconfig.h"
#include "core/fetchedpictures.h"
#include "core/http.h"
#include "core/navigator.h"
#include "loopbackserver.h"
#include "testprofile.h"

#include <QAccessible>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {
// Gives an empty string when the item has no accessible interface, so a comparison with an
// expected name then fails instead of crashing.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// An address on this machine where nothing listens.
QString deadAddress(const QString &path)
{
    // Listening on port 0 makes the system pick a free port; closing the probe leaves that port
    // unused, so a connection to it is refused at once instead of waiting for a time-out. The path
    // is appended as it stands and so brings its own leading slash, or is empty.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

// A plain 60 x 30 PNG for status 200. With another status the body is a short text, while the
// content type still says image/png.
LoopbackServer::Response picture(QColor colour, int status = 200)
{
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    LoopbackServer::Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    r.body = status == 200 ? png : QByteArray("not here");
    return r;
}

// Looks at the vertical extent only, and the whole height has to fit: in a window 400 high, an
// item from 380 to 410 counts as outside.
bool insideWindow(AppHarness &app, QQuickItem *item)
{
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return r.top() >= 0 && r.bottom() <= app.window()->height();
}
} // namespace

// The more page, the about page and the sponsor page in the real window.
class TestMorePages : public QObject
{
    Q_OBJECT

    static QObject *sponsorState(AppHarness &app)
    {
        // Needs the sponsor page on top of the stack; on another page the search finds nothing and
        // gives null.
        return app.currentPage()->findChild<QObject *>("zhzuListPageState");
    }

    void pointPicturesAt(const QString &site, const QString &fallback)
    {
        // Both variables are set before the single reload, so that the configuration picks them up
        // together. Tests call this before they create the AppHarness.
        qputenv("ZANBO_SITE_QR_URL", site.toUtf8());
        qputenv("ZANBO_FALLBACK_PICTURE_URL", fallback.toUtf8());
        AppConfig::reload();
    }

private slots:
    void initTestCase()
    {
        // The version page reached from the more page asks nobody.
        qputenv("ZANBO_REPORT_URL", deadAddress("").toUtf8());
        qputenv("ZANBO_BETA_URL", deadAddress("").toUtf8());
        AppConfig::reload();
    }

    // Qt Test calls this before each test function and again before each data row, so no row
    // starts with settings left by another.
    void init() { TestProfile::resetSettings(); }

    // Each row of the more page: its texts, its arrow, where it leads and how to come back.
    void moreRows_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("page");      // page pushed, empty for none
        QTest::addColumn<QString>("pageName");  // objectName of the page now on top
        QTest::addColumn<QString>("back");      // the control on that page that comes back
        // Values are streamed in the order of the columns above. This row pushes nothing and has
        // to end on the home page, one level below the more page.
        QTest::newRow("back") << "backRow" << "<返回" << "" << "" << "homePage" << "";
        QTest::newRow("sponsor") << "sponsorRow" << "赞助" << "开发者" << "pageview/zhzuListPage.qml"
                                 << "zhzuListPage" << "sponsorBackRow";
        QTest::newRow("update") << "updateRow" << "更新" << "当前版本:v2.0" << "models/DataListPage.qml"
                                << "dataListPage" << "backRow";
        QTest::newRow("about") << "aboutRow" << "关于" << "软件协议" << "pageview/MyLicensePage.qml"
                               << "myLicensePage" << "licenseBackButton";
        // An empty page with "morePage" as the expected top means the click leads nowhere.
        QTest::newRow("ranking") << "rankingRow" << "排行榜" << "更多功能开发中" << "" << "morePage" << "";
    }

    void moreRows()
    {
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, page);
        QFETCH(QString, pageName);
        QFETCH(QString, back);
        // The sponsor row opens a page that loads pictures, so its addresses are made to fail
        // quickly and locally.
        pointPicturesAt(deadAddress("/qr"), deadAddress("/fallback"));
        AppHarness app;
        app.push("pageview/MorePage.qml");
        QQuickItem *item = app.find(row);
        QVERIFY(item);
        QCOMPARE(item->property("title").toString(), title);
        QCOMPARE(item->property("subtitle").toString(), subtitle);
        if (row != "backRow") {
            // The arrow's name comes from the row's: "sponsorRow" without its last three
            // characters is "sponsor", which gives "sponsorArrow". A new row has to follow the
            // same naming.
            QQuickItem *arrow = AppHarness::findIn(item, row.chopped(3) + "Arrow");
            QVERIFY(arrow && arrow->isVisible());
            QTRY_COMPARE(arrow->property("status").toInt(), 1); // Image.Ready
            QCOMPARE(arrow->property("source").toUrl(), QUrl("qrc:/assets/icons/arrow_forward.png"));
        }

        // Created only once the more page is open, so that the count covers just what the click
        // causes.
        QSignalSpy pushes(Navigator::instance(), &Navigator::pushRequested);
        app.click(item);
        app.waitForStackIdle();
        // A mismatch leaves the function here, so the at(0) below is reached only when one push
        // was recorded.
        QCOMPARE(pushes.size(), page.isEmpty() ? 0 : 1);
        if (!page.isEmpty())
            QCOMPARE(pushes.at(0).at(0).toUrl(), QUrl("qrc:/Zanbo/" + page));
        QCOMPARE(app.currentPage()->objectName(), pageName);
        if (back.isEmpty())
            return;
        app.click(app.find(back));
        app.waitForStackIdle();
        QCOMPARE(app.currentPage()->objectName(), QStringLiteral("morePage"));
    }

    // The about page's column, top to bottom, with sizes and weights.
    void aboutPageTexts()
    {
        struct Expected {
            const char *name;
            int size;
            bool bold;
            const char *text; // exact text, or nullptr for a paragraph
        };
        // The order of the entries matters: the loop requires each label to start lower in the
        // window than the one before it.
        const Expected expected[] = {
            {"licenseHeading", 20, true, "MIT License"},
            {"copyrightLines", 18, true, nullptr},
            {"licenseGrant", 16, false, nullptr},
            {"licenseNotice", 16, false, nullptr},
            {"licenseWarranty", 16, false, nullptr},
            {"privacyHeading", 20, true, "隐私政策"},
            {"privacyText", 16, false, nullptr},
            {"openSourceHeading", 20, true, "开源信息"},
            {"openSourceText", 16, false, nullptr},
            {"contactHeading", 20, true, "联系我们"},
            {"contactText", 16, false, nullptr},
        };
        const QStringList indented = {"licenseGrant", "licenseNotice", "licenseWarranty", "privacyText", "openSourceText"};

        AppHarness app;
        app.push("pageview/MyLicensePage.qml");
        // Starts below zero so that a first label at the very top, y = 0, still passes the strict
        // comparison.
        qreal lastY = -1;
        for (const Expected &e : expected) {
            QQuickItem *label = app.find(e.name);
            QVERIFY2(label, e.name);
            const QString text = label->property("text").toString();
            const QFont font = label->property("font").value<QFont>();
            QCOMPARE(font.pixelSize(), e.size);
            QCOMPARE(font.weight(), e.bold ? QFont::Bold : QFont::Normal);
            if (e.text)
                QCOMPARE(text, QString::fromUtf8(e.text));
            // True for exactly seven leading spaces: seven match and eight do not. The comparison
            // works both ways, so a label outside the indented list fails if it has that indent.
            QCOMPARE(text.startsWith("       ") && !text.startsWith("        "), indented.contains(e.name));
            const qreal y = label->mapToScene(QPointF()).y();
            QVERIFY2(y > lastY, e.name);
            lastY = y;
        }
        // Two line breaks make three lines.
        QCOMPARE(app.find("copyrightLines")->property("text").toString().count('\n'), 2);
        QVERIFY(app.find("copyrightLines")->property("text").toString().contains("Zanbo"));
        // As a reader sees it: the invisible line-break marks out, no-break spaces as spaces.
        const QString contact = app.find("contactText")->property("text").toString()
                                    .remove(QChar(0x2060)).remove(QChar(0x200B)).replace(QChar(0x00A0), QLatin1Char(' '));
        for (const char *part : {"开发者", "交流群", "@zanbo.example", "C++ / Qt 6"})
            QVERIFY2(contact.contains(QString::fromUtf8(part)), part);
        QVERIFY(app.find("openSourceText")->property("text").toString().contains("LGPLv3"));

        // The back arrow stays at the bottom, centred, however far the texts are scrolled.
        QQuickItem *scroll = app.find("licenseScroll");
        // Without texts taller than the view there would be nothing to scroll, and the check on
        // the button's place would prove nothing.
        QVERIFY(scroll->property("contentHeight").toReal() > scroll->height());
        // The furthest scroll position is the content height less the visible height: content of
        // 900 in a view of 300 ends at 600.
        scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
        QQuickItem *button = app.find("licenseBackButton");
        QVERIFY(insideWindow(app, button));
        QCOMPARE(accessibleName(button), QStringLiteral("返回"));
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        // One pixel of slack allows for rounding when the widths are odd.
        QVERIFY(qAbs(centre.x() - app.window()->width() / 2.0) <= 1);
        QVERIFY(centre.y() > app.window()->height() - 40);
        app.click(button);
        app.waitForStackIdle();
        // Only the page the app started with is left on the stack.
        QCOMPARE(app.depth(), 1);
    }

    // No network: both payment pictures and every text still show, and the back row at the end
    // is reached with the mouse wheel.
    void sponsorPageWithoutNetwork()
    {
        pointPicturesAt(deadAddress("/0l9rfsPI"), deadAddress("/assets/img/about-01.jpg"));
        AppHarness app;
        app.push("pageview/zhzuListPage.qml");
        const qreal pageWidth = app.currentPage()->width();

        for (const char *name : {"wechatPicture", "alipayPicture"}) {
            QQuickItem *picture = app.find(name);
            QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
            QCOMPARE(picture->width(), pageWidth);
            QCOMPARE(picture->height(), pageWidth); // square codes, scaled to the width
            QCOMPARE(accessibleName(picture), QStringLiteral("测试2"));
        }
        for (const char *text : {"向下滚动滑轮返回  ", "微信扫一扫 ↑", "支付宝扫一扫 ↓", "官网二维码 ↓", "开发不易,多多支持"}) {
            QQuickItem *label = app.findText(QString::fromUtf8(text));
            QVERIFY2(label && label->isVisible(), text);
            QCOMPARE(label->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        }
        // The placeholder appears only after the requests have failed, which takes a moment, so
        // this is retried. The check that the picture is hidden relies on that wait.
        QTRY_VERIFY(app.find("sitePictureBroken")->isVisible());
        QVERIFY(!app.find("sitePicture")->isVisible());

        // Top to bottom: hint, WeChat, its caption, Alipay caption, Alipay, site caption, back row.
        QStringList order = {"scrollHint", "wechatPicture", "wechatCaption", "alipayCaption", "alipayPicture",
                             "siteCaption", "sitePictureBroken", "supportCaption", "sponsorBackRow"};
        qreal lastY = -1;
        for (const QString &name : order) {
            const qreal y = app.find(name)->mapToScene(QPointF()).y();
            QVERIFY2(y > lastY, qPrintable(name));
            lastY = y;
        }

        QQuickItem *backRow = app.find("sponsorBackRow");
        QCOMPARE(backRow->property("title").toString(), QStringLiteral("<返回"));
        QCOMPARE(backRow->property("subtitle").toString(), QStringLiteral("           谢谢阅读"));
        QQuickItem *heart = app.find("heartBrokenIcon");
        QTRY_COMPARE(heart->property("status").toInt(), 1);
        QCOMPARE(accessibleName(heart), QStringLiteral("心碎"));
        // The row has to start out of view, or the wheel loop below would end before its first
        // turn and scrolling would go untested.
        QVERIFY(!insideWindow(app, backRow));

        const QPointF middle(app.window()->width() / 2.0, app.window()->height() / 2.0);
        QElapsedTimer clock;
        clock.start();
        // Stops as soon as the whole row is in view; the limit of 100 turns of 30 ms ends the loop
        // after roughly three seconds if scrolling has no effect.
        for (int i = 0; i < 100 && !insideWindow(app, backRow); ++i) {
            // An angle of -120 is one notch of an ordinary wheel, turned down; the pixel distance
            // stays empty, as with a mouse that reports notches only.
            QWheelEvent wheel(middle, app.window()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // An event built by hand has no time of its own, so the clock supplies one that grows
            // from notch to notch, as real input does.
            wheel.setTimestamp(ulong(clock.elapsed()));
            QGuiApplication::sendEvent(app.window(), &wheel);
            QTest::qWait(30);
        }
        QTRY_VERIFY(insideWindow(app, backRow));
        // The row's centre is worked out once, just below; if the view were still gliding, the
        // click would land where the row used to be.
        QTRY_VERIFY(!app.find("sponsorScroll")->property("moving").toBool());
        const QPoint centre = backRow->mapToScene(QPointF(backRow->width() / 2, backRow->height() / 2)).toPoint();
        QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, centre);
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 1);
    }

    // The fallback picture is asked for only once the site's QR code has failed: an error, an
    // answer larger than the cap, one that drips past the whole transfer's time-out, a picture
    // too large to decode.
    void sitePicture_data()
    {
        QTest::addColumn<QString>("qrAnswer");
        QTest::addColumn<int>("fallbackStatus");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("shown"); // path of the picture shown, empty for the placeholder
        const QStringList both{"/0l9rfsPI", "/assets/img/about-01.jpg"};
        QTest::newRow("QR code loads") << "picture" << 200 << QStringList{"/0l9rfsPI"} << "/0l9rfsPI";
        // The requested list is compared as a whole, so the order counts and a repeated request
        // fails the row too.
        QTest::newRow("QR code fails") << "404" << 200 << both << "/assets/img/about-01.jpg";
        QTest::newRow("both fail") << "404" << 500 << both << "";
        QTest::newRow("endless answer") << "flood" << 200 << both << "/assets/img/about-01.jpg";
        QTest::newRow("one byte a second") << "drip" << 200 << both << "/assets/img/about-01.jpg";
        QTest::newRow("too many pixels") << "huge" << 200 << both << "/assets/img/about-01.jpg";
        QTest::newRow("not a picture") << "text" << 200 << both << "/assets/img/about-01.jpg";
    }

    void sitePicture()
    {
        QFETCH(QString, qrAnswer);
        QFETCH(int, fallbackStatus);
        QFETCH(QStringList, requested);
        QFETCH(QString, shown);
        LoopbackServer server;
        // Every row but "404" starts from a valid picture with status 200; the branches below then
        // spoil the body or the way it is sent.
        LoopbackServer::Response qr = picture(Qt::black, qrAnswer == "404" ? 404 : 200);
        // The delay makes the order of requests visible: a fallback asked for at the same time as
        // the QR code would arrive near 0 ms, one asked for after the failure no earlier than
        // about 800 ms.
        qr.delayMs = 800;
        if (qrAnswer == "flood") {
            qr.body.clear();
            qr.flood = true;
        } else if (qrAnswer == "drip") {
            qr.body.clear();
            qr.dripMs = 1000;
            // With a byte every 1000 ms, a limit of 2000 ms on silence would never be reached;
            // only a limit on the whole transfer ends this answer.
            http::setTimeoutMs(2000);
        } else if (qrAnswer == "huge") {
            // A PNG head that claims 20000 x 20000 pixels.
            QImage small(1, 1, QImage::Format_RGB32);
            QBuffer buffer(&qr.body);
            buffer.open(QIODevice::WriteOnly);
            small.save(&buffer, "PNG");
            // In a PNG the signature takes 8 bytes and the first chunk's length and type 8 more,
            // so width and height sit at offset 16, four bytes each with the high byte first.
            // 0x4e20 is 20000.
            qr.body.replace(16, 8, QByteArray::fromHex("00004e2000004e20"));
        } else if (qrAnswer == "text") {
            // The content type still claims a PNG, so only the body can show that this is no
            // picture.
            qr.body = "<html>not found</html>";
        }
        // Runs on every way out, including a failed check that returns early, so the short
        // time-out of the drip row does not reach later rows.
        const auto restore = qScopeGuard([] { http::setTimeoutMs(0); });
        server.route("/0l9rfsPI", qr);
        server.route("/assets/img/about-01.jpg", picture(Qt::red, fallbackStatus));
        // When each request arrived, counted from the QR code's request.
        QElapsedTimer clock;
        QList<qint64> arrivals;
        connect(&server, &LoopbackServer::requestReceived, this, [&] {
            if (arrivals.isEmpty())
                clock.start();
            // The clock starts with the first request, so the first entry is about 0 and the
            // second is the gap between the two.
            arrivals << clock.elapsed();
        });
        pointPicturesAt(server.baseUrl() + "/0l9rfsPI", server.baseUrl() + "/assets/img/about-01.jpg");

        AppHarness app;
        app.push("pageview/zhzuListPage.qml");
        QQuickItem *site = app.find("sitePicture");
        QQuickItem *broken = app.find("sitePictureBroken");
        if (shown.isEmpty()) {
            // Ten seconds leave room for the 800 ms delay and the 2000 ms time-out before the
            // outcome shows.
            QTRY_VERIFY_WITH_TIMEOUT(broken->isVisible(), 10000);
            QVERIFY(!site->isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(site->property("status").toInt(), 1, 10000); // Image.Ready
            // Only the path is compared, because the server's address is not fixed in the table.
            QCOMPARE(QUrl(sponsorState(app)->property("siteAddress").toString()).path(), shown);
            // The "image" scheme means that the item gets its picture from an image provider and
            // does not load the web address itself.
            QCOMPARE(site->property("source").toUrl().scheme(), QStringLiteral("image"));
            QCOMPARE(site->width(), app.currentPage()->width());
            QVERIFY(!broken->isVisible());
        }
        // Gives an unwanted extra request time to arrive before the list is compared.
        QTest::qWait(50);
        QStringList paths;
        for (const auto &r : server.requests())
            paths << QString::fromUtf8(r.path());
        QCOMPARE(paths, requested);
        // The fallback was asked for only after the QR code's (delayed) answer had failed.
        if (arrivals.size() > 1 && qrAnswer == "404")
            QVERIFY2(arrivals[1] >= 700, qPrintable(QString::number(arrivals[1])));
        // What the page kept goes with it.
        Navigator::instance()->pop();
        // The app is still running here, so it is the page's removal, not the app's end, that has
        // to empty the store; it is retried because the page may go a little after the pop.
        QTRY_COMPARE(FetchedPictures::count(), 0);
    }
};

ZANBO_TEST_MAIN(TestMorePages)
#include "tst_morepages.moc"
