/*
 * Applies a clip's colour settings, blend modes and censor regions to premultiplied float RGBA
 * pictures. Grading takes one of two routes, a pass over finished pixels or tables used while a
 * picture is converted; both draw on the same spline and wheel coefficients and must keep the
 * order tint, curve, wheels. Extents are canvas rectangles whose y grows upward while pixel rows
 * run downward, so row numbers are counted from an extent's maxY. Pixels that may be shared are
 * detached before being written.
 */
#include "compositing/compositor/Grading.h"

#include "compositing/compositor/ImageOps.h"
#include "compositing/effects/Simd.h"

#include <algorithm>
#include <cmath>

namespace morvane::grading {

using ops::Rgba;

// The spelling must match modeOf: a name listed here but not handled there would composite as
// normal.
const QStringList& blendModeNames() {
    static const QStringList names{QStringLiteral("normal"), QStringLiteral("multiply"), QStringLiteral("screen"),
                                   QStringLiteral("overlay"), QStringLiteral("darken"), QStringLiteral("lighten"),
                                   QStringLiteral("add")};
    return names;
}

// The comparison is exact. A neutral curve is skipped rather than evaluated, so values above 1
// pass through, whereas the spline would clamp its input to 0..1.
bool curveIsIdentity(const Clip& c) {
    return c.curve0 == 0 && c.curve1 == 0.25 && c.curve2 == 0.5 && c.curve3 == 0.75 && c.curve4 == 1;
}

bool wheelsAreNeutral(const Clip& c) {
    return c.shadowsX == 0 && c.shadowsY == 0 && c.midtonesX == 0 && c.midtonesY == 0 && c.highlightsX == 0 &&
           c.highlightsY == 0;
}

namespace {

// A Catmull-Rom spline through five evenly spaced points, reproducing a
// straight line exactly (the end tangents extrapolate linearly).
struct Curve {
    double p[7];
    explicit Curve(const Clip& c) {
        p[1] = c.curve0;
        p[2] = c.curve1;
        p[3] = c.curve2;
        p[4] = c.curve3;
        p[5] = c.curve4;
        // Mirrored end points keep the slope at the ends: the neutral curve gets -0.25 in front
        // and 1.25 behind.
        p[0] = 2 * p[1] - p[2];
        p[6] = 2 * p[5] - p[4];
    }
    double operator()(double x) const {
        x = std::clamp(x, 0.0, 1.0);
        // At x = 1 the product is 4, so the cap selects the last segment with t = 1 and keeps p[k
        // + 3] inside the array.
        int k = std::min(3, int(x * 4));
        const double t = x * 4 - k;
        const double p0 = p[k], p1 = p[k + 1], p2 = p[k + 2], p3 = p[k + 3];
        const double t2 = t * t, t3 = t2 * t;
        // Neutral curve at x = 0.6: k = 2, t = 0.4, the square and cubic terms vanish, and the
        // result is 0.5 * (1 + 0.5 * 0.4) = 0.6. The output isn't clamped: points 0, 0, 1, 1, 1
        // give 1.0625 at x = 0.625.
        return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
    }
};

// A 4096-entry table of the curve, linearly interpolated, exact at the five
// control inputs.
struct CurveTable {
    static constexpr int N = 4096;
    float v[N + 1];
    explicit CurveTable(const Clip& c) {
        Curve cv(c);
        for (int i = 0; i <= N; ++i) v[i] = float(cv(double(i) / N));
    }
    float operator()(float x) const {
        // Written as a negation so that NaN also lands on the first entry instead of reaching the
        // integer conversion.
        if (!(x > 0)) return v[0];
        if (x >= 1) return v[N];
        const float f = x * N;
        // x is below 1 here, so i is at most N - 1 and v[i + 1] exists.
        const int i = int(f);
        const float t = f - float(i);
        return v[i] + (v[i + 1] - v[i]) * t;
    }
};

// Reduces the three wheels to one line per channel, c0 + c1 * v. Shadows move the offset,
// highlights the slope, and midtones half as much of both. X drives red, Y green, and blue goes
// the opposite way at half strength: shadowsX = 0.4 alone gives red +0.1 and blue -0.05.
struct Wheels {
    float c0[3], c1[3];
    explicit Wheels(const Clip& c) {
        const double sx = c.shadowsX, sy = c.shadowsY, mx = c.midtonesX, my = c.midtonesY, hx = c.highlightsX,
                     hy = c.highlightsY;
        c0[0] = float(0.25 * sx + 0.125 * mx);
        c1[0] = float(1 + 0.25 * hx + 0.125 * mx);
        c0[1] = float(0.25 * sy + 0.125 * my);
        c1[1] = float(1 + 0.25 * hy + 0.125 * my);
        c0[2] = float(-0.125 * (sx + sy) - 0.0625 * (mx + my));
        c1[2] = float(1 - 0.125 * (hx + hy) - 0.0625 * (mx + my));
    }
};

Image gradePass(Image image, const Clip& clip, bool tint) {
    const bool doTint = tint && !(clip.tintR == 1 && clip.tintG == 1 && clip.tintB == 1);
    const bool doCurve = !curveIsIdentity(clip);
    const bool doWheels = !wheelsAreNeutral(clip);
    // Returning before the detach is what lets a neutral clip keep sharing its pixels.
    if (image.empty() || (!doTint && !doCurve && !doWheels)) return image;
    Image out = std::move(image);
    // Besides ending any sharing, this makes the pixels continuous, which the single run over n
    // pixels below relies on.
    ops::detach(out);
    const float tr = float(clip.tintR), tg = float(clip.tintG), tb = float(clip.tintB);
    std::optional<CurveTable> curve;
    if (doCurve) curve.emplace(clip);
    const Wheels w(clip);
    const int n = out.pixels.rows * out.pixels.cols;
    Rgba* p = out.pixels.ptr<Rgba>(0);
    for (int i = 0; i < n; ++i) {
        Rgba& c = p[i];
        // A plain factor gives the same result on premultiplied colour, so tint needs no division
        // by alpha; curve and wheels do.
        if (doTint) {
            c[0] *= tr;
            c[1] *= tg;
            c[2] *= tb;
        }
        if (!doCurve && !doWheels) continue;
        const float a = c[3];
        // A clear pixel has no straight colour to recover, and dividing by its alpha would give
        // infinities or NaN.
        if (!(a > 0)) continue;
        const float inv = 1.0f / a;
        float rgb[3] = {c[0] * inv, c[1] * inv, c[2] * inv};
        for (int k = 0; k < 3; ++k) {
            float v = rgb[k];
            if (doCurve) v = (*curve)(v);
            if (doWheels) v = w.c0[k] + w.c1[k] * v;
            // Alpha stays as it was, and the graded colour may leave 0..alpha because nothing here
            // clamps it.
            c[k] = v * a;
        }
    }
    return out;
}

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A new mode needs an entry here, in blendModeNames, in modeOf and in blendPixel's switch.
enum class Mode { normal, multiply, screen, overlay, darken, lighten, add };

Mode modeOf(const QString& name) {
    if (name == QLatin1String("multiply")) return Mode::multiply;
    if (name == QLatin1String("screen")) return Mode::screen;
    if (name == QLatin1String("overlay")) return Mode::overlay;
    if (name == QLatin1String("darken")) return Mode::darken;
    if (name == QLatin1String("lighten")) return Mode::lighten;
    if (name == QLatin1String("add")) return Mode::add;
    return Mode::normal;
}

// Separable blend of premultiplied S over D.
inline Rgba blendPixel(Mode mode, const Rgba& s, const Rgba& d) {
    const float sa = s[3], da = d[3];
    if (mode == Mode::normal) return s + d * (1 - sa);
    if (mode == Mode::add)
        return Rgba(clamp01(s[0] + d[0]), clamp01(s[1] + d[1]), clamp01(s[2] + d[2]), clamp01(sa + da));
    Rgba out;
    for (int k = 0; k < 3; ++k) {
        const float sc = s[k], dc = d[k];
        // The parts where only one picture covers the pixel; f below is the part where both do.
        // Multiplying half-covering white (sc = sa = 0.5) onto opaque 0.4 gives f = 0.2 and rest =
        // 0.2, so the bottom stays 0.4.
        const float rest = sc * (1 - da) + dc * (1 - sa);
        float f = 0;
        switch (mode) {
        case Mode::multiply: f = sc * dc; break;
        case Mode::screen: f = sc * da + dc * sa - sc * dc; break;
        case Mode::overlay:
            // 2 * dc <= da asks whether the bottom's straight colour is at most one half, without
            // dividing by alpha.
            f = (2 * dc <= da) ? 2 * sc * dc : sa * da - 2 * (da - dc) * (sa - sc);
            break;
        case Mode::darken: f = std::min(sc * da, dc * sa); break;
        case Mode::lighten: f = std::max(sc * da, dc * sa); break;
        default: break;
        }
        out[k] = f + rest;
    }
    // Coverage of the union: two half-covering pixels give 0.75.
    out[3] = sa + da - sa * da;
    return out;
}

// Replaces `pic`'s pixels over `patch`'s extent by `patch`, growing `pic`
// when the patch reaches beyond it.
Image pasted(Image pic, const Image& patch) {
    if (patch.empty()) return pic;
    Image out;
    // When the patch lies inside, the picture's own buffer can be reused; otherwise it is laid
    // onto a clear, larger one.
    if (!pic.empty() && ops::unite(pic.extent, patch.extent) == pic.extent) {
        out = std::move(pic);
        ops::detach(out);
    } else {
        out = ops::solid(ops::unite(pic.extent, patch.extent), Rgba(0, 0, 0, 0));
        if (!pic.empty()) ops::overInPlace(out, pic);
    }
    const int i0 = int(patch.extent.x - out.extent.x);
    // Counted down from the top edge: with out reaching y = 100 and the patch y = 80, the patch
    // starts at row 20.
    const int j0 = int(out.extent.maxY() - patch.extent.maxY());
    patch.pixels.copyTo(out.pixels(cv::Rect(i0, j0, patch.width(), patch.height())));
    return out;
}

}  // namespace

// Evaluates the spline itself, so it can differ minutely from gradePass, which interpolates a
// table.
double toneCurve(const Clip& clip, double x) { return Curve(clip)(x); }

Image applyTintAndGrading(Image image, const Clip& clip) { return gradePass(std::move(image), clip, true); }
Image applyColorGrading(Image image, const Clip& clip) { return gradePass(std::move(image), clip, false); }

std::unique_ptr<ops::ChannelTables> channelTables(const Clip& clip) {
    const bool doTint = !(clip.tintR == 1 && clip.tintG == 1 && clip.tintB == 1);
    const bool doCurve = !curveIsIdentity(clip);
    const bool doWheels = !wheelsAreNeutral(clip);
    if (!doTint && !doCurve && !doWheels) return nullptr;
    auto t = std::make_unique<ops::ChannelTables>();
    const Curve curve(clip);
    const Wheels w(clip);
    const double tint[3] = {clip.tintR, clip.tintG, clip.tintB};
    // Maps one straight channel value; its steps must stay in line with gradePass.
    auto f = [&](int k, double v) {
        v *= tint[k];
        if (doCurve) v = curve(v);
        if (doWheels) v = w.c0[k] + w.c1[k] * v;
        return float(v);
    };
    for (int k = 0; k < 3; ++k) {
        // Opaque pixels look up their 8-bit level in the byte table; partly clear ones are divided
        // by alpha first and interpolate in the fine table.
        for (int i = 0; i < 256; ++i) t->byte[k][i] = f(k, i / 255.0);
        for (int i = 0; i <= 4096; ++i) t->fine[k][i] = f(k, i / 4096.0);
    }
    // The same grading as coefficients, for resampling, where values fall between the 8-bit
    // levels. Steps that are off still get neutral numbers.
    ops::ColorSteps& s = t->steps;
    s.tint = doTint;
    s.curve = doCurve;
    s.wheels = doWheels;
    for (int k = 0; k < 3; ++k) {
        s.tintK[k] = float(tint[k]);
        s.c0[k] = w.c0[k];
        s.c1[k] = w.c1[k];
    }
    // Each spline segment as A + B*t + C*t^2 + D*t^3, with Curve's factor 0.5 multiplied in; a
    // change to one formula must be made in the other.
    for (int k = 0; k < 4; ++k) {
        const double p0 = curve.p[k], p1 = curve.p[k + 1], p2 = curve.p[k + 2], p3 = curve.p[k + 3];
        s.A[k] = float(p1);
        s.B[k] = float(0.5 * (-p0 + p2));
        s.C[k] = float(0.5 * (2 * p0 - 5 * p1 + 4 * p2 - p3));
        s.D[k] = float(0.5 * (-p0 + 3 * p1 - 3 * p2 + p3));
    }
    return t;
}

void blendInPlace(Image& bottom, const Image& top, const QString& modeName, double topOpacity) {
    if (top.empty() || bottom.empty()) return;
    const RectF r = ops::intersect(bottom.extent, top.extent);
    if (r.isEmpty()) return;
    ops::detach(bottom);
    const Mode mode = modeOf(modeName);
    const float o = float(std::clamp(topOpacity, 0.0, 1.0));
    const int x0 = int(r.x), w = int(r.w), h = int(r.h);
    const int topMaxY = int(top.extent.maxY()), botMaxY = int(bottom.extent.maxY());
    for (int jy = 0; jy < h; ++jy) {
        // Canvas row, from the top of the overlap downward; each picture turns it into its own row
        // through its own maxY.
        const int Y = int(r.maxY()) - 1 - jy;
        const Rgba* t = top.pixels.ptr<Rgba>(topMaxY - 1 - Y) + (x0 - int(top.extent.x));
        Rgba* d = bottom.pixels.ptr<Rgba>(botMaxY - 1 - Y) + (x0 - int(bottom.extent.x));
        if (mode == Mode::normal) {
            ops::overRow(reinterpret_cast<const float*>(t), reinterpret_cast<float*>(d), w, o);
        } else {
            // Scaling all four premultiplied channels fades the top; the normal branch hands the
            // opacity to overRow instead.
            for (int i = 0; i < w; ++i) d[i] = blendPixel(mode, o == 1 ? t[i] : t[i] * o, d[i]);
        }
    }
}

Image blend(const Image& top, const Image& bottom, const QString& mode) {
    if (bottom.empty()) return top;
    Image out = bottom;
    out.pixels = bottom.pixels.clone();
    // Unlike blendInPlace, a top reaching past the bottom isn't cut: the bottom is first laid on a
    // clear picture covering both.
    if (ops::unite(top.extent, bottom.extent) != bottom.extent) {
        out = ops::solid(ops::unite(top.extent, bottom.extent), Rgba(0, 0, 0, 0));
        ops::overInPlace(out, bottom);
    }
    blendInPlace(out, top, mode);
    return out;
}

// A 200 x 100 region at position 0, 0 on a 1920 x 1080 canvas starts at x = 860, y = 490. A
// positive positionY moves it up.
RectF regionRect(const BlurRegion& region, QSizeF size) {
    const double w = std::max(region.width, 8.0), h = std::max(region.height, 8.0);
    return RectF{size.width() / 2 + region.positionX - w / 2, size.height() / 2 + region.positionY - h / 2, w, h};
}

namespace {

// The censor's place on the canvas and strength.
struct Censor {
    // R stays unrounded and uncut, so the cell grid and the ellipse keep their centre when part of
    // the region is off the canvas.
    RectF R, Rc;  // the region, and its part on the canvas
    double k = 1;
    Censor(const BlurRegion& region, QSizeF renderSize) : R(regionRect(region, renderSize)) {
        // Only the part on the canvas is ever seen; huge regions cost no more.
        const RectF canvas{0, 0, renderSize.width(), renderSize.height()};
        Rc = ops::intersect(ops::snapped(R), canvas);
        k = region.intensity;
        // std::clamp would let NaN through, so it is turned into full strength first.
        if (std::isnan(k)) k = 1;
        k = std::clamp(k, 0.0, 1.0);
    }
    // Even intensity 0 censors, with 10-pixel cells or a blur radius of 6; 0.5 gives 45 and 28,
    // and 1 gives 80 and 50.
    double cell() const { return 10 + 70 * k; }
    double radius() const { return 6 + 44 * k; }
};

}  // namespace

// Must pick the same style branch, cell and radius as applyBlurRegion, or the caller is told the
// wrong rectangle. Unknown styles count as blur in both.
RectF blurRegionReads(const BlurRegion& region, QSizeF renderSize) {
    const Censor c(region, renderSize);
    if (c.Rc.isEmpty()) return RectF{};
    if (region.style == QLatin1String("pixelate")) return ops::pixellatedClampedReads(c.cell(), c.R.midX(), c.R.midY(), c.Rc);
    if (region.style == QLatin1String("black")) return RectF{};
    return ops::blurredClampedReads(c.radius(), c.Rc);
}

Image applyBlurRegion(const BlurRegion& region, Image image, QSizeF renderSize) {
    const Censor c(region, renderSize);
    const RectF R = c.R, Rc = c.Rc;
    if (Rc.isEmpty()) return image;

    Image effect;
    if (region.style == QLatin1String("pixelate")) {
        effect = ops::pixellatedClamped(image, c.cell(), R.midX(), R.midY(), Rc);
    } else if (region.style == QLatin1String("black")) {
        effect = ops::solid(Rc, Rgba(0, 0, 0, 1));
    } else {
        effect = ops::blurredClamped(image, c.radius(), Rc);
    }
    if (effect.empty()) return image;

    if (region.shape != QLatin1String("ellipse")) {
        // Writing in place works only if the picture already covers the effect; otherwise over
        // builds a larger one.
        if (!image.empty() && ops::unite(image.extent, effect.extent) == image.extent) {
            ops::overInPlace(image, effect);
            return image;
        }
        return ops::over(effect, image);
    }
    // A circle of radius m / 2 is stretched to touch all four sides. For 200 x 100, m is 100 and
    // the scales are 2 and 1, so the effect is full out to 82 pixels sideways and gone at 100.
    // regionRect's minimum size keeps m above zero.
    const double m = std::min(R.w, R.h);
    const Image mask = ops::radialGradient(R.midX(), R.midY(), 0.82 * m / 2, m / 2, Rgba(1, 1, 1, 1),
                                           Rgba(0, 0, 0, 0), R.w / m, R.h / m, Rc);
    // The patch already contains the picture's share where the mask fades, so it must replace
    // those pixels; laying it over them would count translucent ones twice.
    const Image patch = ops::blendWithMask(effect, image, mask, effect.extent);
    return pasted(std::move(image), patch);
}

Image maskPreviewTint(const Image& mask, QSizeF size) {
    return maskPreviewTint(mask, size, RectF{0, 0, size.width(), size.height()});
}

Image maskPreviewTint(const Image& mask, QSizeF size, const RectF& within) {
    const RectF r = ops::intersect(within, RectF{0, 0, size.width(), size.height()});
    const Image veil = ops::solid(r, ops::premultiplied(1, 0.15, 0.2, 0.38));
    // The empty background reads as clear pixels, so the veil fades to nothing where the mask is
    // black or doesn't reach.
    return ops::blendWithMask(veil, Image{}, mask, r);
}

}  // namespace morvane::grading
