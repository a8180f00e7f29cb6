#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

// Pictures the program fetched and decoded itself, shown through "image://fetched/<n>": Qt
// Quick's own network loading has no cap on an answer's size and a time-out that only counts
// silence, so pictures from a server come through the program's HTTP client instead.
class FetchedPictures : public QQuickImageProvider
{
public:
    FetchedPictures();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Keeps `image` until drop() and gives the source that shows it.
    static QString put(const QImage &image);
    static void drop(const QString &source);
    static int count();
};
