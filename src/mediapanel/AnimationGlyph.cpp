/*
 * Turns an effect's name and a point in its loop into a pose for a small card, then draws the
 * card. cycleAt() gives the loop position from a clock reading, pose() looks the name up in a
 * table of rules, and paint() applies the result to a painter. A rule changes just the pose fields
 * its effect needs, so the others keep their rest values. Movement that looks random is computed
 * from the step number, so the same cycle gives the same picture.
 */
#include "mediapanel/AnimationGlyph.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace morvane::AnimationGlyph {

namespace {

constexpr double pi = std::numbers::pi;

double frac(double x) { return x - std::floor(x); }

// Hashes a step number to a repeatable value from 0 up to 1. frac() rounds down, so a negative
// sine also lands in that range. Step 0 gives exactly 0, which leaves Glitch at rest there.
double noise(double n, double k) { return frac(43758.5453 * std::sin(n * k)); }

struct Inputs {
    // c is the cycle and theta the same as an angle, 2 pi c. p is eased progress, reaching 1 at c
    // = 0.55, and q is what remains, 1 - p. w and h are the preview area's size.
    double c, theta, p, q, w, h;
};

using Rule = std::function<void(const Inputs&, Pose&)>;

const std::map<QString, Rule>& rules() {
    static const std::map<QString, Rule> table = {
        {"Shake",
         [](const Inputs& in, Pose& o) {
             o.dx = 3 * std::sin(6 * in.theta);
             o.dy = 2 * std::cos(5 * in.theta + 0.7);
         }},
        {"Spin Jitter",
         [](const Inputs& in, Pose& o) {
             // The turn slows towards 360 degrees at c = 0.55. The next branch leaves rotation at
             // 0, which looks the same, so the card doesn't jump.
             if (in.c < 0.55) {
                 o.rotation = 360 * (1 - std::pow(1 - in.c / 0.55, 3));
             } else if (in.c < 0.9) {
                 // Sixteen steps per cycle hold each offset for a moment. k fades the shaking from
                 // full at 0.55 to none at 0.9, and the last tenth rests.
                 const double n = std::floor(16 * in.c);
                 const double k = 1 - (in.c - 0.55) / 0.35;
                 o.dx = k * (2 * noise(n, 127.1) - 1) * 0.08 * in.w;
                 o.dy = k * (2 * noise(n, 311.7) - 1) * 0.08 * in.h;
             }
         }},
        {"Glitch",
         [](const Inputs& in, Pose& o) {
             const double t = noise(std::floor(12 * in.c), 127.1);
             o.dx = t > 0.35 ? 10 * (t - 0.5) : 0;
             o.scaleX = t > 0.8 ? 1.08 : 1;
             o.opacity = t > 0.9 ? 0.35 : 1;
         }},
        {"VHS",
         [](const Inputs& in, Pose& o) {
             o.dx = 2 * std::sin(in.theta);
             o.opacity = 0.75 + 0.25 * std::sin(3 * in.theta);
         }},
        {"Flash",
         [](const Inputs& in, Pose& o) {
             // Doubling the cycle gives two flashes per loop, each lasting 6% of it.
             const bool lit = frac(2 * in.c) < 0.12;
             o.scaleX = o.scaleY = lit ? 1.06 : 1;
             o.opacity = lit ? 1 : 0.45;
         }},
        {"Zoom Blur",
         [](const Inputs& in, Pose& o) {
             const double s = 1 + 0.25 * std::max(std::sin(2 * in.theta), 0.0);
             o.scaleX = o.scaleY = s;
             o.opacity = 2 - s;
         }},
        {"Film Grain",
         [](const Inputs& in, Pose& o) {
             const double t = noise(std::floor(18 * in.c), 91.7);
             o.dx = 2 * (t - 0.5);
             o.opacity = 0.8 + 0.2 * t;
         }},
        {"Mirror",
         [](const Inputs& in, Pose& o) {
             const double k = std::cos(in.theta);
             // Near the edge-on moment the width is held at 0.05, because a scale of 0 would make
             // the card vanish.
             o.scaleX = std::abs(k) < 0.05 ? 0.05 : k;
         }},
        {"Pulse", [](const Inputs& in, Pose& o) { o.scaleX = o.scaleY = 1 + 0.15 * std::sin(2 * in.theta); }},
        {"Wobble", [](const Inputs& in, Pose& o) { o.rotation = 8 * std::sin(1.5 * in.theta); }},
        {"Slide Up", [](const Inputs& in, Pose& o) { o.dy = 0.8 * in.h * in.q; }},
        {"Slide Down", [](const Inputs& in, Pose& o) { o.dy = -0.8 * in.h * in.q; }},
        {"Slide Left", [](const Inputs& in, Pose& o) { o.dx = in.w * in.q; }},
        {"Slide Right", [](const Inputs& in, Pose& o) { o.dx = -in.w * in.q; }},
        {"Zoom In", [](const Inputs& in, Pose& o) { o.scaleX = o.scaleY = 0.2 + 0.8 * in.p; }},
        {"Zoom Out", [](const Inputs& in, Pose& o) { o.scaleX = o.scaleY = 1.8 - 0.8 * in.p; }},
        {"Flip In",
         [](const Inputs& in, Pose& o) {
             // q falls from 1 to 0, so k goes from -1 (mirrored) to 1. The minimum width of 0.04
             // keeps k's sign.
             const double k = std::cos(pi * in.q);
             const double m = std::max(std::abs(k), 0.04);
             o.scaleX = k < 0 ? -m : m;
         }},
        {"Spin In",
         [](const Inputs& in, Pose& o) {
             o.scaleX = o.scaleY = 0.3 + 0.7 * in.p;
             o.rotation = -180 * in.q;
         }},
        {"Fade In", [](const Inputs& in, Pose& o) { o.opacity = in.p; }},
    };
    return table;
}

}  // namespace

Pose pose(const QString& type, double cycle, double w, double h) {
    Pose out;
    const auto it = rules().find(type);
    if (it == rules().end()) return out;
    // Without the cap at 1, p would overshoot after c = 0.55; with it, entrances hold their final
    // pose. At c = 0.3, p is about 0.91.
    const double p = 1 - std::pow(1 - std::min(cycle / 0.55, 1.0), 3);
    it->second(Inputs{cycle, 2 * pi * cycle, p, 1 - p, w, h}, out);
    return out;
}

double cycleAt(int64_t msSinceEpoch) {
    const int64_t periodMs = 1800;
    // The second remainder keeps readings before the epoch in range: -300 becomes 1500, a cycle of
    // 0.83.
    const int64_t m = ((msSinceEpoch % periodMs) + periodMs) % periodMs;
    return double(m) / double(periodMs);
}

void paint(QPainter& painter, const QRectF& area, const Pose& p) {
    const double cw = 0.44 * area.width();
    const double ch = 0.5 * area.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Painter transforms act on the card in reverse order of these calls, so the shift is neither
    // rotated nor scaled.
    painter.translate(area.center() + QPointF(p.dx, p.dy));
    painter.rotate(p.rotation);
    painter.scale(p.scaleX, p.scaleY);
    painter.setOpacity(painter.opacity() * std::clamp(p.opacity, 0.0, 1.0));
    QPainterPath card;
    card.addRoundedRect(QRectF(-cw / 2, -ch / 2, cw, ch), 3, 3);
    painter.fillPath(card, QColor::fromRgbF(1, 1, 1, 0.85f));
    painter.restore();
}

}  // namespace morvane::AnimationGlyph
