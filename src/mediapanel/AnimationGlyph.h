#pragma once
// AnimationGlyph: the small moving card on an animation tile, showing how its
// effect moves a clip.
//
// pose() is a pure function of the type name, the cycle position c in [0, 1)
// and the preview area (w x h); paint() draws the card for a pose. The card
// is a rounded rectangle (radius 3, white at 0.85) of 0.44w x 0.5h, scaled,
// then rotated about its centre, then shifted, its opacity multiplied, and
// centred in the area. A hovered tile animates with the cycle taken from a
// fixed clock (cycleAt), so every preview loops in step with a 1.8-second
// period; a tile at rest shows the pose at c = 0.3 (stillCycle).
//
// Names match exactly (case-sensitive); an unknown name gives the rest pose
// (centred, unscaled, unrotated, opaque).

#include <QRectF>
#include <QString>

#include <cstdint>

class QPainter;

namespace morvane::AnimationGlyph {

struct Pose {
    double dx = 0;        // points, positive to the right
    double dy = 0;        // points, positive downward
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;  // degrees, positive clockwise
    double opacity = 1;   // 0...1
    friend bool operator==(const Pose&, const Pose&) = default;
};

inline constexpr double periodSeconds = 1.8;
inline constexpr double stillCycle = 0.3;
// The animated preview redraws at most this often.
inline constexpr int frameIntervalMs = 33;

Pose pose(const QString& type, double cycle, double w, double h);

// The cycle at a clock reading (milliseconds since the Unix epoch):
// (seconds mod 1.8) / 1.8.
double cycleAt(int64_t msSinceEpoch);

// Draws the card of `p` centred in `area`.
void paint(QPainter& painter, const QRectF& area, const Pose& p);

}  // namespace morvane::AnimationGlyph
