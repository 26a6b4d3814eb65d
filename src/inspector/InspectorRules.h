#pragma once
// The inspector's small rules, free of widgets: fixed lists, display names,
// highlights and enablement. Tested as tables.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include "model/Clip.h"
#include "model/MediaAsset.h"

namespace morvane::inspector {

struct RGB {
    double r, g, b;
};

// The eight fill-colour swatches, in button order.
const std::array<RGB, 8>& fillSwatches();
// The speed preset chips, in order.
const std::array<double, 6>& speedPresets();
// A preset chip's title: "%g×" (0.25×, 1×, 1.5×).
QString speedChipTitle(double preset);
// A chip is highlighted when the clip's speed lies within 0.001 of it.
bool speedChipHighlighted(double speed, double preset);

// A blend-mode name as the menu shows it: first letter upper case, the rest lower.
QString capitalised(const QString& name);

// Whether the clip shows an image asset (first asset with its media id).
bool isImageClip(const Clip* clip, const std::vector<MediaAsset>& assets);

// Move-up and move-down enablement of the effect at `index` of a stack whose
// last index is `lastIndex`.
struct MoveEnablement {
    bool up;
    bool down;
    friend bool operator==(const MoveEnablement&, const MoveEnablement&) = default;
};
MoveEnablement moveEnablement(int index, int lastIndex);

// A censor style as shown ("Blur", "Mosaic", "Black Box"); any text outside
// the vocabulary shows, and is edited, as blur.
QString styleDisplayName(const QString& style);
// The shape menu's title: "Ellipse" for exactly "ellipse", else "Rectangle".
QString shapeTitle(const QString& shape);
// The strip text of a tracked region: "Tracking · N keyframes".
QString trackedText(qsizetype keyframes);

}  // namespace morvane::inspector
