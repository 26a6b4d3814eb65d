#pragma once
// Drawing of shape stickers: a flat white figure on a transparent square
// picture, encoded as PNG.
//
// Outlines are laid out in a rectangle with y growing upward (y0 is the bottom
// edge); the renderer flips them so the top of a figure is the top row of the
// picture: the triangle's apex and the star's top point are at the top, the
// heart's tip at the bottom.
//
// Stateless: every call draws into its own image with its own painter, so it
// may run on any thread.

#include "model/ShapePreset.h"

#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <optional>

namespace morvane::ShapeRenderer {

// PNG bytes of the sticker: a size x size picture (size truncated to a whole
// number), transparent, with the figure filled in opaque white inside the
// square shrunk by 0.08 x size on every side. Absent when the size gives no
// picture (not finite, below 1 pixel, above kMaxSize) or encoding fails.
std::optional<QByteArray> pngData(ShapePreset preset, double size);

// The same picture before encoding (RGBA, 8 bits per channel, premultiplied).
// A null image where pngData() answers absent.
QImage image(ShapePreset preset, double size);

// The outline of `preset` in `rect`, given with y growing upward: rect.y() is
// the bottom edge and rect.y() + rect.height() the top. The path carries its
// fill rule (even-odd for the ring, winding otherwise).
QPainterPath bezierPath(ShapePreset preset, const QRectF& rect);

// Largest picture side accepted (pixels).
inline constexpr int kMaxSize = 8192;

}  // namespace morvane::ShapeRenderer
