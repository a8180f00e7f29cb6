#include "core/silhouetteprovider.h"

#include <QPainter>
#include <QRegularExpression>

SilhouetteProvider::SilhouetteProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
    m_cache.setMaxCost(16);
}

bool SilhouetteProvider::isValidName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return form.match(name).hasMatch();
}

QString SilhouetteProvider::sourceFor(const QString &name, bool black)
{
    return QStringLiteral("image://silhouette/%1/%2").arg(name, black ? QStringLiteral("000000")
                                                                      : QStringLiteral("ffffff"));
}

QImage SilhouetteProvider::render(const QString &name, const QColor &color, const QSize &requestedSize)
{
    if (!isValidName(name))
        return {};
    QImage source(QStringLiteral(":/assets/images/%1.png").arg(name));
    if (source.isNull())
        return {};
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        source = source.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    painter.end();
    return out;
}

QImage SilhouetteProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString key = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x')
                        + QString::number(requestedSize.height());
    QMutexLocker lock(&m_mutex);
    QImage image;
    if (QImage *cached = m_cache.object(key)) {
        image = *cached;
    } else {
        const QString name = id.section(QLatin1Char('/'), 0, 0);
        const QColor color(QLatin1Char('#') + id.section(QLatin1Char('/'), 1, 1));
        image = render(name, color.isValid() ? color : QColor(Qt::black), requestedSize);
        m_cache.insert(key, new QImage(image), 1);
    }
    if (size)
        *size = image.size();
    return image;
}
