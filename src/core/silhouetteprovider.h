#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

// Draws a packaged picture in one colour, keeping its transparency:
// "image://silhouette/<name>/<rrggbb>" -> ":/assets/images/<name>.png" filled with #rrggbb.
// "image://silhouette/<name>/<rrggbb>/edge/<margin>" is the same picture with an edge that lets
// it read on any desktop: `margin` pixels round it (the requested size includes them) hold a
// soft halo in the other colour (black for a light picture, white for a dark one), which also
// lines its holes; and its outline, holes filled, carries an all but invisible fill (alpha
// 1/255), so that a window system that decides hit-testing by alpha sees the whole outline.
// Where the picture itself is opaque, only its own colour is drawn.
class SilhouetteProvider : public QQuickImageProvider
{
public:
    SilhouetteProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QString sourceFor(const QString &name, bool black);
    // The picture with its edge, `pictureSide` pixels across within its margin; the address
    // names the margin and the whole side in the item's pixels.
    static QString edgeSourceFor(const QString &name, bool black, int pictureSide);
    // The margin the edge needs round a picture of that side.
    static int edgeMargin(int pictureSide);
    static QImage render(const QString &name, const QColor &color, const QSize &requestedSize);
    // `requestedSize` includes the margin on every side.
    static QImage renderWithEdge(const QString &name, const QColor &color, const QSize &requestedSize, int margin);
    static bool isValidName(const QString &name);

private:
    QMutex m_mutex; // the picture loader may call in from its own thread
    QCache<QString, QImage> m_cache;
};
