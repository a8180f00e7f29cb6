#pragma once

#include <QImage>
#include <QPointF>
#include <QRegion>

// The outline of a picture: the part of the window that is the picture, its interior holes
// filled, which takes the pointer while the rest of the window lets it through.
namespace outline {
// A mask (Format_Grayscale8: 255 inside, 0 outside) of the pixels the picture covers (alpha > 0)
// and of every pixel they enclose, that is, every pixel that cannot be reached from the image's
// border through uncovered pixels.
QImage filledMask(const QImage &picture);

// The mask as it covers the picture drawn at every scale from `minScale` to 1 about `origin`
// (mask coordinates): the shrink of a strike draws the picture smaller about that point.
QImage coveringScales(const QImage &mask, QPointF origin, double minScale);

// The set pixels of a mask as a region, each row's runs one rectangle each, moved by `offset`.
QRegion regionOf(const QImage &mask, QPoint offset = {});

// A region in logical pixels as device pixels at `ratio`, every rectangle rounded outwards.
QRegion scaled(const QRegion &region, double ratio);
} // namespace outline
