#include "core/outline.h"
#include "core/silhouetteprovider.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

// The outline that takes the pointer (holes filled, covering the shrink) and the picture's edge.
class TestOutline : public QObject
{
    Q_OBJECT

    // A picture drawn from a path in black on transparent, `side` pixels square.
    static QImage drawn(const QPainterPath &path, int side = 40)
    {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, Qt::black);
        return image;
    }
    static bool set(const QImage &mask, QPoint p) { return mask.pixelColor(p).value() == 255; }

private slots:
    void holesAreFilled_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QPoint>("inside");   // set in the mask, though not drawn
        QTest::addColumn<QPoint>("outside");  // left clear

        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(QRectF(4, 4, 32, 32));
        ring.addEllipse(QRectF(12, 12, 16, 16));
        QTest::newRow("ring: its hole is filled") << drawn(ring) << QPoint(20, 20) << QPoint(2, 2);

        // A C open to the right: its inside reaches the border, so it is not a hole.
        QPainterPath square, mouth;
        square.addRect(4, 4, 32, 32);
        mouth.addRect(12, 12, 30, 16);
        QTest::newRow("open C: its mouth stays clear") << drawn(square.subtracted(mouth)) << QPoint(8, 20) << QPoint(30, 20);

        // A diamond drawn with pixels that touch only at their corners encloses its middle: the
        // outside walks from neighbour to neighbour and cannot step between two such pixels.
        QImage diagonal(5, 5, QImage::Format_ARGB32_Premultiplied);
        diagonal.fill(Qt::transparent);
        for (QPoint p : {QPoint(2, 0), QPoint(1, 1), QPoint(3, 1), QPoint(0, 2), QPoint(4, 2), QPoint(1, 3),
                         QPoint(3, 3), QPoint(2, 4)})
            diagonal.setPixelColor(p, Qt::black);
        QTest::newRow("closed by a diagonal") << diagonal << QPoint(2, 2) << QPoint(0, 0);

        // A faint pixel (alpha 1) still belongs to the picture.
        QImage faint(3, 3, QImage::Format_ARGB32);
        faint.fill(Qt::transparent);
        faint.setPixel(1, 1, qRgba(0, 0, 0, 1));
        QTest::newRow("faint pixel") << faint << QPoint(1, 1) << QPoint(0, 1);
    }

    void holesAreFilled()
    {
        QFETCH(QImage, picture);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        const QImage mask = outline::filledMask(picture);
        QCOMPARE(mask.size(), picture.size());
        QVERIFY(set(mask, inside));
        QVERIFY(!set(mask, outside));
        // Everything drawn is inside.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 0)
                    QVERIFY(set(mask, QPoint(x, y)));
    }

    // The outline used while the picture springs covers it at every scale of the shrink.
    void coversEveryScaleOfTheShrink()
    {
        QPainterPath blob;
        blob.addEllipse(QRectF(10, 30, 60, 40));
        blob.addRect(60, 5, 8, 40); // a thin mallet-like stroke, the first thing a shrink moves off
        const QImage picture = drawn(blob, 80);
        const QPointF origin(40, 60);
        const QImage covered = outline::coveringScales(outline::filledMask(picture), origin, 0.9);
        for (double s : {1.0, 0.97, 0.95, 0.93, 0.9}) {
            QImage shrunk(picture.size(), QImage::Format_ARGB32_Premultiplied);
            shrunk.fill(Qt::transparent);
            QPainter p(&shrunk);
            p.translate(origin);
            p.scale(s, s);
            p.translate(-origin);
            p.drawImage(0, 0, picture);
            p.end();
            int missed = 0;
            for (int y = 0; y < shrunk.height(); ++y)
                for (int x = 0; x < shrunk.width(); ++x)
                    if (qAlpha(shrunk.pixel(x, y)) >= 128 && !set(covered, QPoint(x, y)))
                        ++missed;
            QVERIFY2(missed == 0, qPrintable(QStringLiteral("scale %1: %2 pixels").arg(s).arg(missed)));
        }
        // And nothing far from the picture.
        QVERIFY(!set(covered, QPoint(2, 2)));
        QVERIFY(!set(covered, QPoint(78, 78)));
    }

    void regionIsTheMask()
    {
        QImage mask(7, 4, QImage::Format_Grayscale8);
        mask.fill(0);
        for (QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(4, 0), QPoint(2, 2), QPoint(3, 2), QPoint(6, 3)})
            mask.setPixelColor(p, Qt::white);
        const QRegion region = outline::regionOf(mask, QPoint(10, 20));
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x)
                QCOMPARE(region.contains(QPoint(x + 10, y + 20)), set(mask, QPoint(x, y)));
        QCOMPARE(region.rectCount(), 4);
        QImage empty(3, 3, QImage::Format_Grayscale8);
        empty.fill(0);
        QVERIFY(outline::regionOf(empty).isEmpty());
    }

    void scaledToDevicePixels_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("logical");
        QTest::addColumn<QRect>("device");
        QTest::newRow("1x") << 1.0 << QRect(3, 4, 5, 6) << QRect(3, 4, 5, 6);
        QTest::newRow("2x") << 2.0 << QRect(3, 4, 5, 6) << QRect(6, 8, 10, 12);
        QTest::newRow("1.5x rounds outwards") << 1.5 << QRect(3, 3, 3, 1) << QRect(4, 4, 5, 2);
    }

    void scaledToDevicePixels()
    {
        QFETCH(double, ratio);
        QFETCH(QRect, logical);
        QFETCH(QRect, device);
        QCOMPARE(outline::scaled(QRegion(logical), ratio), QRegion(device));
    }

    // The wooden fish: its mouth slit and the cuts of its scales take the pointer, the window's
    // corners and the gap beside the mallet's head do not.
    void woodenFishOutline()
    {
        const QImage picture = SilhouetteProvider::render("muyu", Qt::black, QSize(97, 97));
        QVERIFY(!picture.isNull());
        const QImage mask = outline::filledMask(picture);
        int holes = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) == 0 && set(mask, QPoint(x, y)))
                    ++holes;
        QVERIFY2(holes > 100, qPrintable(QString::number(holes))); // the slit alone is ~60 x 3
        // The slit across the lower front: clear in the picture, inside the outline.
        const QPoint slit(42, 61);
        QCOMPARE(qAlpha(picture.pixel(slit)), 0);
        QVERIFY(set(mask, slit));
        for (QPoint corner : {QPoint(1, 1), QPoint(95, 1), QPoint(1, 95), QPoint(95, 95)})
            QVERIFY(!set(mask, corner));
    }

    // The picture with its edge: only the picture's own colour where the picture is opaque, a
    // soft halo in the other colour round it and in its holes, an alpha-1 fill over the whole
    // outline, and nothing at the corners.
    void edgeKeepsTheColour_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("other");
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    }

    void edgeKeepsTheColour()
    {
        QFETCH(QColor, colour);
        QFETCH(QColor, other);
        const int margin = SilhouetteProvider::edgeMargin(97);
        QCOMPARE(margin, 2);
        QCOMPARE(SilhouetteProvider::edgeMargin(130), 3);
        const QImage plain = SilhouetteProvider::render("muyu", colour, QSize(97, 97));
        const QImage edged = SilhouetteProvider::renderWithEdge("muyu", colour, QSize(101, 101), margin);
        QCOMPARE(edged.size(), QSize(101, 101));
        const QImage mask = outline::filledMask(plain);
        int haloPixels = 0;
        for (int y = 0; y < edged.height(); ++y)
            for (int x = 0; x < edged.width(); ++x) {
                const QColor e = edged.pixelColor(x, y);
                const QPoint inPicture(x - margin, y - margin);
                const bool onPicture = plain.rect().contains(inPicture);
                if (onPicture && plain.pixelColor(inPicture).alpha() == 255) {
                    QCOMPARE(e, colour); // the picture's own colour, untouched
                } else if (onPicture && set(mask, inPicture)) {
                    QVERIFY(e.alpha() >= 1); // hit-testable inside the outline
                }
                if (e.alpha() > 0 && e.alpha() < 255 && qAbs(e.lightness() - other.lightness()) < 40)
                    ++haloPixels;
                if (e.alpha() == 255)
                    QCOMPARE(e, colour); // nothing else is ever opaque
            }
        QVERIFY2(haloPixels > 200, qPrintable(QString::number(haloPixels)));
        for (QPoint corner : {QPoint(0, 0), QPoint(100, 0), QPoint(0, 100), QPoint(100, 100)})
            QCOMPARE(edged.pixelColor(corner).alpha(), 0);
        // No stronger than half opaque anywhere off the picture: a faint edge.
        for (int y = 0; y < edged.height(); ++y)
            for (int x = 0; x < edged.width(); ++x) {
                const QPoint p(x - margin, y - margin);
                if (!plain.rect().contains(p) || plain.pixelColor(p).alpha() == 0)
                    QVERIFY(edged.pixelColor(x, y).alpha() <= 150);
            }
    }

    void providerGivesBothForms()
    {
        SilhouetteProvider provider;
        QSize size;
        const QImage plain = provider.requestImage("muyu/000000", &size, QSize(97, 97));
        QCOMPARE(size, QSize(97, 97));
        QCOMPARE(plain, SilhouetteProvider::render("muyu", Qt::black, QSize(97, 97)));
        const QImage edged = provider.requestImage("muyu/ffffff/edge/2", &size, QSize(101, 101));
        QCOMPARE(size, QSize(101, 101));
        QCOMPARE(edged, SilhouetteProvider::renderWithEdge("muyu", Qt::white, QSize(101, 101), 2));
        QCOMPARE(SilhouetteProvider::edgeSourceFor("muyu", true, 97), QStringLiteral("image://silhouette/muyu/000000/edge/2/101"));
        // Asked for at twice the item's pixels (a display at 200 %): the margin doubles with it,
        // so the picture is the one of 100 %, only sharper.
        const QImage doubled = provider.requestImage("muyu/000000/edge/2/101", &size, QSize(202, 202));
        QCOMPARE(size, QSize(202, 202));
        QCOMPARE(doubled, SilhouetteProvider::renderWithEdge("muyu", Qt::black, QSize(202, 202), 4));
        QCOMPARE(provider.requestImage("muyu/000000/edge/2/101", &size, QSize(101, 101)),
                 SilhouetteProvider::renderWithEdge("muyu", Qt::black, QSize(101, 101), 2));
        QVERIFY(provider.requestImage("../x/000000/edge/2", &size, QSize(101, 101)).isNull());
    }
};

ZANBO_TEST_MAIN(TestOutline)
#include "tst_outline.moc"
