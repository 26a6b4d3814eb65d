#pragma once
// Per-layer colour and censor functions of the frame compositor: tint and
// colour grading (tone curve, shadows/midtones/highlights wheels), the blend
// modes, censor regions (blur, pixelate, black; rectangle or soft ellipse)
// and the red veil that previews a mask.

#include "compositing/Image.h"
#include "compositing/compositor/ImageOps.h"
#include "model/BlurRegion.h"
#include "model/Clip.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

namespace morvane::grading {

// The blend-mode names the transform inspector offers, in order.
const QStringList& blendModeNames();

// Whether the clip's tone curve or colour wheels change anything.
bool curveIsIdentity(const Clip& clip);
bool wheelsAreNeutral(const Clip& clip);

// The tone curve through (0, curve0) ... (1, curve4) at x (unpremultiplied).
double toneCurve(const Clip& clip, double x);

// Tint, then tone curve, then colour wheels, in one pass. Returns the image
// unchanged (sharing its pixels) when the clip is neutral in all three. An
// image passed by move is graded in place.
Image applyTintAndGrading(Image image, const Clip& clip);
// Grading alone (tone curve and colour wheels).
Image applyColorGrading(Image image, const Clip& clip);

// Tint, curve and wheels as per-channel tables, for grading while a picture
// is converted; nothing when the clip changes no colour.
std::unique_ptr<ops::ChannelTables> channelTables(const Clip& clip);

// `top` laid onto `bottom` by a blend-mode name, `top` first scaled by
// `topOpacity`. Names outside blendModeNames(), and "normal", composite
// source-over. Limited to bottom's extent (the canvas).
void blendInPlace(Image& bottom, const Image& top, const QString& mode, double topOpacity = 1);
Image blend(const Image& top, const Image& bottom, const QString& mode);

// The censor rectangle of a region on a W x H canvas: at least 8 x 8,
// centred on the canvas centre plus the region's position.
RectF regionRect(const BlurRegion& region, QSizeF renderSize);
// The picture with one censor region blurred, pixelated or blacked out. The
// region is used as given (callers resolve tracked regions first).
// An image passed by move is changed in place.
Image applyBlurRegion(const BlurRegion& region, Image image, QSizeF renderSize);
// The rectangle of the picture applyBlurRegion reads beyond the part of the
// canvas it covers (a blur's or a pixellation's samples reach past its
// edges; empty when it reads nothing there).
RectF blurRegionReads(const BlurRegion& region, QSizeF renderSize);

// A canvas-sized 38 % red veil where `mask` is white.
Image maskPreviewTint(const Image& mask, QSizeF renderSize);
// The same veil over `within` only (its pixels there are the whole veil's).
Image maskPreviewTint(const Image& mask, QSizeF renderSize, const RectF& within);

}  // namespace morvane::grading
