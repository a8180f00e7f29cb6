#include "core/outline.h"

#include <QList>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace outline {
QImage filledMask(const QImage &picture)
{
    const QImage alpha = picture.convertToFormat(QImage::Format_Alpha8);
    const int w = alpha.width();
    const int h = alpha.height();
    // Outside: the uncovered pixels reachable from the border through uncovered pixels (their
    // four neighbours: a diagonal gap between two covered pixels does not let the outside in).
    QImage mask(w, h, QImage::Format_Grayscale8);
    mask.fill(255);
    QList<QPoint> pending;
    const auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        if (alpha.constScanLine(y)[x] != 0 || mask.constScanLine(y)[x] == 0)
            return;
        mask.scanLine(y)[x] = 0;
        pending.append(QPoint(x, y));
    };
    for (int x = 0; x < w; ++x) {
        visit(x, 0);
        visit(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        visit(0, y);
        visit(w - 1, y);
    }
    while (!pending.isEmpty()) {
        const QPoint p = pending.takeLast();
        visit(p.x() + 1, p.y());
        visit(p.x() - 1, p.y());
        visit(p.x(), p.y() + 1);
        visit(p.x(), p.y() - 1);
    }
    return mask;
}

QImage coveringScales(const QImage &mask, QPointF origin, double minScale)
{
    QImage covered = mask.convertToFormat(QImage::Format_Grayscale8);
    if (minScale >= 1.0 || covered.isNull())
        return covered;
    const int w = covered.width();
    const int h = covered.height();
    // Enough scales between 1 and minScale that no pixel moves more than one pixel between two
    // of them: the union then leaves no gap for a pointer to fall through.
    const double reach = std::hypot(std::max(origin.x(), w - origin.x()), std::max(origin.y(), h - origin.y()));
    const int steps = std::max(1, int(std::ceil((1.0 - minScale) * reach)));
    const QImage source = covered;
    for (int i = 1; i <= steps; ++i) {
        const double s = 1.0 - (1.0 - minScale) * i / steps;
        for (int y = 0; y < h; ++y) {
            // The pixel whose centre the drawing at scale s puts here.
            const int sy = int(std::floor(origin.y() + (y + 0.5 - origin.y()) / s));
            if (sy < 0 || sy >= h)
                continue;
            const uchar *from = source.constScanLine(sy);
            uchar *to = covered.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const int sx = int(std::floor(origin.x() + (x + 0.5 - origin.x()) / s));
                if (sx >= 0 && sx < w && from[sx])
                    to[x] = 255;
            }
        }
    }
    return covered;
}

QRegion regionOf(const QImage &mask, QPoint offset)
{
    const QImage m = mask.convertToFormat(QImage::Format_Grayscale8);
    QList<QRect> runs;
    for (int y = 0; y < m.height(); ++y) {
        const uchar *row = m.constScanLine(y);
        int x = 0;
        while (x < m.width()) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < m.width() && row[x])
                ++x;
            runs.append(QRect(start + offset.x(), y + offset.y(), x - start, 1));
        }
    }
    // The runs come row by row, left to right, and never overlap: the order the region keeps.
    QRegion region;
    if (!runs.isEmpty())
        region.setRects(runs.constData(), int(runs.size()));
    return region;
}

QRegion scaled(const QRegion &region, double ratio)
{
    if (ratio == 1.0)
        return region;
    QRegion out;
    for (const QRect &r : region) {
        const int left = int(std::floor(r.x() * ratio));
        const int top = int(std::floor(r.y() * ratio));
        const int right = int(std::ceil((r.x() + r.width()) * ratio));
        const int bottom = int(std::ceil((r.y() + r.height()) * ratio));
        out += QRect(left, top, right - left, bottom - top);
    }
    return out;
}
} // namespace outline
