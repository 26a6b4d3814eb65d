/*
 * Supplies the inspector's widgets with fixed choices, display texts and yes-or-no decisions. The
 * functions depend only on their arguments and constant tables, and they keep no state between
 * calls.
 */
#include "inspector/InspectorRules.h"

#include <cmath>

#include "inspector/SliderText.h"
#include "model/BlurRegionStyle.h"

namespace morvane::inspector {

const std::array<RGB, 8>& fillSwatches() {
    static const std::array<RGB, 8> swatches{{
        {1.0, 1.0, 1.0},
        {0.92, 0.2, 0.2},
        {1.0, 0.62, 0.11},
        {0.98, 0.85, 0.2},
        {0.25, 0.78, 0.35},
        {0.2, 0.51, 0.96},
        {0.62, 0.35, 0.9},
        {0.1, 0.1, 0.1},
    }};
    return swatches;
}

const std::array<double, 6>& speedPresets() {
    static const std::array<double, 6> presets{0.25, 0.5, 1, 1.5, 2, 4};
    return presets;
}

QString speedChipTitle(double preset) { return slidertext::format(QStringLiteral("%g\u00d7"), preset); }

// Tolerates small rounding in a stored speed: 1.0004 still lights the chip for 1. The presets lie
// at least 0.25 apart, so two chips can't light together.
bool speedChipHighlighted(double speed, double preset) { return std::abs(speed - preset) < 0.001; }

// The rest is lowered too, so an inner capital is lost: "softLight" becomes "Softlight".
QString capitalised(const QString& name) {
    if (name.isEmpty()) return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

// The first asset with the id decides and ends the search; a null clip, a clip without media or an
// unknown id counts as no image.
bool isImageClip(const Clip* clip, const std::vector<MediaAsset>& assets) {
    if (!clip || !clip->mediaID) return false;
    for (const MediaAsset& a : assets)
        if (a.id == *clip->mediaID) return a.kind == MediaAsset::Kind::image;
    return false;
}

// A lone effect (0, 0) can move neither way; the first of three (0, 2) can only move down.
MoveEnablement moveEnablement(int index, int lastIndex) { return {index > 0, index < lastIndex}; }

QString styleDisplayName(const QString& style) {
    switch (fromRawValue<BlurRegionStyle>(style).value_or(BlurRegionStyle::blur)) {
        case BlurRegionStyle::pixelate: return QStringLiteral("Mosaic");
        case BlurRegionStyle::black: return QStringLiteral("Black Box");
        case BlurRegionStyle::blur: break;
    }
    return QStringLiteral("Blur");
}

QString shapeTitle(const QString& shape) {
    return shape == QLatin1String("ellipse") ? QStringLiteral("Ellipse") : QStringLiteral("Rectangle");
}

QString trackedText(qsizetype keyframes) {
    return QStringLiteral("Tracking \u00b7 %1 keyframes").arg(keyframes);
}

}  // namespace morvane::inspector
