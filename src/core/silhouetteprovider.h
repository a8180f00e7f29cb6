#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

// Draws a packaged picture in one colour, keeping its transparency:
// "image://silhouette/<name>/<rrggbb>" -> ":/assets/images/<name>.png" filled with #rrggbb.
class SilhouetteProvider : public QQuickImageProvider
{
public:
    SilhouetteProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QString sourceFor(const QString &name, bool black);
    static QImage render(const QString &name, const QColor &color, const QSize &requestedSize);
    static bool isValidName(const QString &name);

private:
    QMutex m_mutex; // the picture loader may call in from its own thread
    QCache<QString, QImage> m_cache;
};
