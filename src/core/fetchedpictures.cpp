#include "core/fetchedpictures.h"

namespace {
QMutex g_mutex; // the picture loader may call in from its own thread
QHash<QString, QImage> g_pictures;
quint64 g_next = 1;
const QString kPrefix = QStringLiteral("image://fetched/");
} // namespace

FetchedPictures::FetchedPictures() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage FetchedPictures::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image;
    {
        QMutexLocker lock(&g_mutex);
        image = g_pictures.value(id);
    }
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

QString FetchedPictures::put(const QImage &image)
{
    QMutexLocker lock(&g_mutex);
    const QString id = QString::number(g_next++);
    g_pictures.insert(id, image);
    return kPrefix + id;
}

void FetchedPictures::drop(const QString &source)
{
    if (!source.startsWith(kPrefix))
        return;
    QMutexLocker lock(&g_mutex);
    g_pictures.remove(source.mid(kPrefix.size()));
}

int FetchedPictures::count()
{
    QMutexLocker lock(&g_mutex);
    return int(g_pictures.size());
}
