/*
 * Serves one-colour pictures to the QML image loader. A request's id is split into a name, a
 * colour and optional edge parts; the colour is laid over the packaged picture's alpha, and for an
 * edge a faint fill and a blurred halo are drawn beneath it. Finished images are cached by id and
 * requested size, with lookup, drawing and insertion all under one mutex.
 */
#include "core/silhouetteprovider.h"

#include "core/outline.h"

#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {
// The halo: at most this opaque, just outside the picture's edge, fading out across the margin.
constexpr double kHaloStrength = 0.55;
// Applied before the cap at 1, so a blurred alpha of about 0.42 or more already gets the full halo
// strength.
constexpr double kHaloGain = 2.4;

// One pass of a box blur of radius r over rows (or columns), in place.
void boxBlur(std::vector<float> &v, int w, int h, int r, bool rows)
{
    const int n = rows ? w : h;
    const int lines = rows ? h : w;
    std::vector<float> line(n);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float & { return rows ? v[size_t(l) * w + i] : v[size_t(i) * w + l]; };
        // Work from a copy: the results overwrite the pixels, while the running sum must still
        // subtract their old values.
        for (int i = 0; i < n; ++i)
            line[i] = at(i);
        float sum = 0;
        // Pixels beyond the ends count as 0 but the divisor stays 2r + 1, so opacity thins out
        // towards the image's border.
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < n) ? line[i] : 0.0f;
        for (int i = 0; i < n; ++i) {
            at(i) = sum / float(2 * r + 1);
            const int out = i - r;
            const int in = i + r + 1;
            sum += (in < n ? line[in] : 0.0f) - (out >= 0 ? line[out] : 0.0f);
        }
    }
}
} // namespace

SilhouetteProvider::SilhouetteProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
    // Each image is inserted at cost 1, so this is a limit of 16 images, whatever their size.
    m_cache.setMaxCost(16);
}

bool SilhouetteProvider::isValidName(const QString &name)
{
    // The name becomes part of a resource path, so dots and slashes must not match.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return form.match(name).hasMatch();
}

QString SilhouetteProvider::sourceFor(const QString &name, bool black)
{
    return QStringLiteral("image://silhouette/%1/%2").arg(name, black ? QStringLiteral("000000")
                                                                      : QStringLiteral("ffffff"));
}

QString SilhouetteProvider::edgeSourceFor(const QString &name, bool black, int pictureSide)
{
    // The item's side goes with the margin, so that a picture asked for at the display's pixels
    // (twice the side at 200 %) gets its margin scaled alike and looks the same, only sharper.
    const int margin = edgeMargin(pictureSide);
    // A side of 97 has a margin of 2 and gives "/edge/2/101".
    return sourceFor(name, black) + QStringLiteral("/edge/%1/%2").arg(margin).arg(pictureSide + 2 * margin);
}

int SilhouetteProvider::edgeMargin(int pictureSide)
{
    // A couple of pixels on the 97-pixel fish, a few on larger ones.
    return std::max(2, qRound(pictureSide / 40.0));
}

QImage SilhouetteProvider::render(const QString &name, const QColor &color, const QSize &requestedSize)
{
    if (!isValidName(name))
        return {};
    QImage source(QStringLiteral(":/assets/images/%1.png").arg(name));
    if (source.isNull())
        return {};
    // The aspect ratio is kept, so the result can be smaller than requested in one direction;
    // without a usable size the picture keeps its own.
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        source = source.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    // SourceIn takes the fill's colour and scales it by the alpha already there, which preserves
    // soft edges.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    painter.end();
    return out;
}

QImage SilhouetteProvider::renderWithEdge(const QString &name, const QColor &color, const QSize &requestedSize,
                                          int margin)
{
    margin = std::clamp(margin, 0, 32);
    // A request of 101 with margin 2 leaves 97 for the picture. If nothing is left, the picture is
    // drawn at its own size and the result exceeds the request.
    const QSize inner = requestedSize.isValid() ? requestedSize - QSize(2 * margin, 2 * margin) : QSize();
    QImage picture = render(name, color, inner.isEmpty() ? QSize() : inner);
    if (picture.isNull())
        return {};
    // Measured from the scaled picture, not the request, because keeping the aspect ratio may have
    // made it smaller.
    const int w = picture.width() + 2 * margin;
    const int h = picture.height() + 2 * margin;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);

    // The fill under the outline, in the picture's own colour.
    QImage padded(w, h, QImage::Format_ARGB32_Premultiplied);
    padded.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the padded image is read.
        QPainter p(&padded);
        p.drawImage(margin, margin, picture);
    }
    const QImage mask = outline::filledMask(padded);
    QImage fill(w, h, QImage::Format_ARGB32_Premultiplied);
    fill.fill(Qt::transparent);
    const QRgb faint = qPremultiply(qRgba(color.red(), color.green(), color.blue(), 1));
    for (int y = 0; y < h; ++y) {
        const uchar *m = mask.constScanLine(y);
        auto *line = reinterpret_cast<QRgb *>(fill.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (m[x])
                line[x] = faint;
    }
    painter.drawImage(0, 0, fill);

    // The halo: the picture's alpha blurred twice by the margin (near a Gaussian), strengthened
    // so that it is solid at the edge and gone at the margin's end, in the other colour.
    if (margin > 0) {
        std::vector<float> a(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(padded.constScanLine(y));
            for (int x = 0; x < w; ++x)
                a[size_t(y) * w + x] = qAlpha(line[x]) / 255.0f;
        }
        // Two passes reach 2r pixels, within the margin from 2 upwards: margin 5 gives r = 2 and a
        // reach of 4.
        const int r = std::max(1, margin / 2);
        for (int pass = 0; pass < 2; ++pass) {
            boxBlur(a, w, h, r, true);
            boxBlur(a, w, h, r, false);
        }
        const QColor other = color.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
        QImage halo(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(halo.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // A blurred alpha of 0.2 gives 0.48 after the gain, 0.264 after the strength, and
                // is stored as 67 of 255.
                const double alpha = std::min(1.0, a[size_t(y) * w + x] * kHaloGain) * kHaloStrength;
                line[x] = qPremultiply(qRgba(other.red(), other.green(), other.blue(), qRound(alpha * 255)));
            }
        }
        painter.drawImage(0, 0, halo);
    }
    // Drawn last, so the picture covers the halo that the blur also left beneath it.
    painter.drawImage(margin, margin, picture);
    painter.end();
    return out;
}

QImage SilhouetteProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString key = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x')
                        + QString::number(requestedSize.height());
    QMutexLocker lock(&m_mutex);
    QImage image;
    // The cache owns this object and may evict it later; the copy shares its pixels and stays
    // valid.
    if (QImage *cached = m_cache.object(key)) {
        image = *cached;
    } else {
        const QStringList parts = id.split(QLatin1Char('/'));
        const QString name = parts.value(0);
        const QColor parsed(QLatin1Char('#') + parts.value(1));
        const QColor color = parsed.isValid() ? parsed : QColor(Qt::black);
        if (parts.value(2) == QLatin1String("edge")) {
            int margin = parts.value(3).toInt();
            const int itemSide = parts.value(4).toInt();
            // The id's margin is in item pixels: margin 2 for a side of 101, requested at 202,
            // becomes 4.
            if (itemSide > 0 && requestedSize.width() > 0)
                margin = qRound(margin * double(requestedSize.width()) / itemSide);
            image = renderWithEdge(name, color, requestedSize, margin);
        }
        else
            image = render(name, color, requestedSize);
        // A null image is cached too, so a repeated request for an unknown name is answered
        // without another load while the entry lasts.
        m_cache.insert(key, new QImage(image), 1);
    }
    if (size)
        *size = image.size();
    return image;
}
