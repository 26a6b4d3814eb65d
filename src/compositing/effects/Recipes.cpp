// The render recipes. Each takes the clip's current image and the effect's
// parameters (the reserved keys "_sec", "_t", "_w", "_h" already written
// over them) and returns the new image. Every key falls back to the default
// of its slider, so empty parameters render like the defaults.

#include "compositing/effects/Recipes.h"

#include "compositing/effects/Filters.h"
#include "compositing/effects/Simd.h"

#include <cmath>
#include <numbers>

namespace morvane::recipes {

namespace {

using Params = EffectRegistry::Params;
using simd::F4;
constexpr double kPi = std::numbers::pi;

// Parameter k, or d when missing.
double p(const Params& m, const char* k, double d) {
    const auto it = m.find(QLatin1String(k));
    return it == m.end() ? d : it->second;
}
bool has(const Params& m, const char* k) { return m.find(QLatin1String(k)) != m.end(); }
// An intensity limited to 0 ... 1 when present, d as is when missing.
double c01(const Params& m, const char* k, double d) {
    const auto it = m.find(QLatin1String(k));
    return it == m.end() ? d : std::clamp(it->second, 0.0, 1.0);
}
double seconds(const Params& m) { return p(m, "_sec", 0); }
double frac(double x) { return x - std::floor(x); }
double H(double x) { return fx::hash01(x); }
double rem512(double x) { return x - std::trunc(x / 512) * 512; }

// Where moved pictures are kept: the canvas and one canvas size around it
// on every side. Pixels are made eagerly here, so a huge scale or shift
// from an out-of-range parameter must not ask for a picture of millions of
// rows; beyond this margin nothing can be seen unless a later effect brings
// it back from that far.
RectF keepRect(const Params& m) {
    const double W = std::max(1.0, p(m, "_w", 1920)), Hh = std::max(1.0, p(m, "_h", 1080));
    return RectF{-W, -Hh, 3 * W, 3 * Hh};
}

// The input moved by (dx, dy), on the whole pixel grid.
Image movedWithin(const Image& in, double dx, double dy, const RectF& keep) {
    if (dx == 0 && dy == 0) return in;
    return in.transformed(AffineMap::translation(dx, dy), keep);
}

Image centered(const Image& in, const Params& m, double angle, double sx, double sy) {
    const AffineMap map = EffectRegistry::centeredMap(m, angle, sx, sy);
    if (map.isIdentity()) return in;
    return in.transformed(map, keepRect(m));
}

// --- still looks -----------------------------------------------------------

Image exposure(const Image& in, const Params& m) { return fx::exposureAdjust(in, p(m, "ev", 0.5)); }
Image brightness(const Image& in, const Params& m) { return fx::colorControls(in, 1, p(m, "value", 0.1), 1); }
Image saturation(const Image& in, const Params& m) { return fx::colorControls(in, p(m, "value", 1.3), 0, 1); }
Image contrast(const Image& in, const Params& m) { return fx::colorControls(in, 1, 0, p(m, "value", 1.2)); }
Image blur(const Image& in, const Params& m) { return fx::gaussianBlurClamped(in, p(m, "radius", 10)); }

Image glow(const Image& in, const Params& m) {
    return fx::glowOver(in, p(m, "radius", 12), p(m, "intensity", 0.7));
}

Image vignette(const Image& in, const Params& m) {
    return fx::vignette(in, p(m, "intensity", 1.0), p(m, "radius", 1.5));
}
Image sharpen(const Image& in, const Params& m) { return fx::sharpenLuminance(in, p(m, "value", 0.5)); }
Image sepia(const Image& in, const Params& m) { return fx::sepiaTone(in, p(m, "intensity", 1.0)); }
Image invert(const Image& in, const Params&) { return fx::colorInvert(in); }
Image colorTemperature(const Image& in, const Params& m) {
    return fx::temperatureAndTint(in, p(m, "temperature", 6500), p(m, "targetTemperature", 5500));
}

Image mirror(const Image& in, const Params&) {
    const RectF e = in.extent;
    if (!(e.w > 1)) return in;
    // L = the left half (its right edge rounded to a pixel boundary as a
    // crop is), mirrored by x -> 2 midX - x, laid over the input and cropped
    // to E. On the pixel grid mirrored column c lands on column w - 1 - c, so
    // column c of the result is the input's where the mirror does not reach
    // (c < w - k, k the half's columns) and L's column w - 1 - c over the
    // input's beyond. One pass over the frame.
    const int w = in.width();
    const int k = std::clamp(int(std::lround(e.w * 0.5)), 0, w);
    Image out{Image::allocatePixels(in.height(), w), e};
    for (int r = 0; r < in.height(); ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        const int split = w - k;
        std::copy(s, s + 4 * split, d);
        for (int c = split; c < w; ++c)
            simd::over(F4::load(s + 4 * (w - 1 - c)), F4::load(s + 4 * c)).store(d + 4 * c);
    }
    return out;
}

// --- continuous motion -----------------------------------------------------

Image shake(const Image& in, const Params& m) {
    const double phi = seconds(m) * 2 * kPi * p(m, "frequency", 8);
    const double A = p(m, "intensity", 12);
    const double dx = A * (0.6 * std::sin(phi) + 0.4 * std::sin(1.7 * phi + 1.3));
    const double dy = A * (0.6 * std::cos(0.9 * phi + 0.7) + 0.4 * std::sin(2.3 * phi + 2.1));
    return movedWithin(in, dx, dy, keepRect(m));
}

Image pulse(const Image& in, const Params& m) {
    const double s = 1 + p(m, "amount", 0.08) * std::sin(seconds(m) * 2 * kPi * p(m, "frequency", 2));
    return centered(in, m, 0, s, s);
}

Image wobble(const Image& in, const Params& m) {
    const double deg = p(m, "angle", 4) * std::sin(seconds(m) * 2 * kPi * p(m, "frequency", 1.5));
    return centered(in, m, deg * kPi / 180, 1, 1);
}

Image spinJitter(const Image& in, const Params& m) {
    const double D = has(m, "duration") ? std::max(p(m, "duration", 1), 0.2) : 1.0;
    const double J = has(m, "jitter_duration") ? std::max(p(m, "jitter_duration", 0.6), 0.1) : 0.6;
    const double A = p(m, "intensity", 16);
    const double t = seconds(m);
    if (t < D) {
        const double u = t / D;
        const double angle = 2 * kPi * (1 - std::pow(1 - u, 3));
        const double s = 1 + 0.45 * std::sin(kPi * u);
        return centered(in, m, angle, s, s);
    }
    if (t < D + J) {
        const double k = std::floor((t - D) * 14);
        const double seed = k * 127.1;
        const double fade = 1 - (t - D) / J;
        const double angle = 0.05 * fade * (2 * H(seed + 935.1) - 1);
        const double dx = A * fade * (2 * H(seed + 311.7) - 1);
        const double dy = A * fade * (2 * H(seed + 623.4) - 1);
        // The turn and the shift in one resampling.
        const AffineMap map =
            EffectRegistry::centeredMap(m, angle, 1, 1).then(AffineMap::translation(dx, dy));
        if (map.isIdentity()) return in;
        return in.transformed(map, keepRect(m));
    }
    return in;
}

// --- entry animations ------------------------------------------------------

double progress(const Params& m) { return EffectRegistry::introProgress(m); }

Image slideUp(const Image& in, const Params& m) {
    return movedWithin(in, 0, -(1 - progress(m)) * p(m, "_h", 1080), keepRect(m));
}
Image slideDown(const Image& in, const Params& m) {
    return movedWithin(in, 0, (1 - progress(m)) * p(m, "_h", 1080), keepRect(m));
}
Image slideLeft(const Image& in, const Params& m) {
    return movedWithin(in, (1 - progress(m)) * p(m, "_w", 1920), 0, keepRect(m));
}
Image slideRight(const Image& in, const Params& m) {
    return movedWithin(in, -(1 - progress(m)) * p(m, "_w", 1920), 0, keepRect(m));
}

Image zoomIn(const Image& in, const Params& m) {
    const double s = 0.2 + 0.8 * progress(m);
    return centered(in, m, 0, s, s);
}
Image zoomOut(const Image& in, const Params& m) {
    const double s = 1.8 - 0.8 * progress(m);
    return centered(in, m, 0, s, s);
}
Image flipIn(const Image& in, const Params& m) {
    double x = std::cos((1 - progress(m)) * kPi);
    if (std::abs(x) < 0.02) x = x < 0 ? -0.02 : 0.02;
    return centered(in, m, 0, x, 1);
}
Image spinIn(const Image& in, const Params& m) {
    const double P = progress(m);
    const double s = 0.3 + 0.7 * P;
    return centered(in, m, (1 - P) * kPi, s, s);
}
Image fadeIn(const Image& in, const Params& m) {
    const float P = float(progress(m));
    if (P == 1.f) return in;
    return fx::scaledComponents(in, P, P, P, P);
}

// --- stylised disturbances -------------------------------------------------

// Horizontal linear sample of row `src` (w pixels) at pixel position
// x - shift for x = 0 ... w - 1, transparent beyond the row's ends; `mask`
// keeps the channels of one colour (and alpha).
void shiftedRow(const float* src, int w, double shift, F4 mask, float* out) {
    const int ix = int(std::floor(-shift));
    const float f = float(-shift - ix);
    const F4 w0 = F4::splat(1 - f) * mask, w1 = F4::splat(f) * mask;
    for (int x = 0; x < w; ++x) {
        const int a = x + ix, b = a + 1;
        F4 v = F4::zero();
        if (a >= 0 && a < w) v = v + F4::load(src + 4 * a) * w0;
        if (b >= 0 && b < w) v = v + F4::load(src + 4 * b) * w1;
        v.store(out + 4 * x);
    }
}

Image glitch(const Image& in, const Params& m) {
    const double I = c01(m, "intensity", 0.6);
    const double R = p(m, "speed", 12);
    const RectF E = in.extent;
    if (!(E.w > 1) || !(E.h > 1) || !(I > 0)) return in;
    const double seed = std::floor(seconds(m) * R) * 127.1;
    if (H(seed + 311.7) >= 0.2 + 0.6 * I) return in;
    const double shift = 24 * I;
    const double redShift = shift * 2 * (H(seed + 623.4) - 0.5);
    const double blueShift = shift * 2 * (H(seed + 935.1) - 0.5);
    // C = Red (the red channel shifted) + Green + Blue (shifted), each
    // channel image keeping the alpha, summed and limited to 0 ... 1. Only C
    // within E is ever used (the bands are cut from it across E and the
    // result is cropped to E), so it is computed over E alone.
    const int w = in.width(), h = in.height();
    Image C{Image::allocatePixels(h, w), E};
    std::vector<float> red(size_t(4) * w), blue(size_t(4) * w), tmp(size_t(4) * w);
    const F4 redMask = F4::set(1, 0, 0, 1), blueMask = F4::set(0, 0, 1, 1), greenMask = F4::set(0, 1, 0, 1);
    const F4 one = F4::splat(1.f), zero = F4::zero();
    for (int r = 0; r < h; ++r) {
        const float* s = in.pixels.ptr<float>(r);
        shiftedRow(s, w, redShift, redMask, red.data());
        shiftedRow(s, w, blueShift, blueMask, blue.data());
        float* d = C.pixels.ptr<float>(r);
        for (int x = 0; x < w; ++x) {
            const F4 sum = F4::load(red.data() + 4 * x) + F4::load(s + 4 * x) * greenMask;
            // Two additions, each limited to 0 ... 1 (the first: Red + Green).
            const F4 rg = simd::max(zero, simd::min(one, sum));
            simd::max(zero, simd::min(one, rg + F4::load(blue.data() + 4 * x))).store(d + 4 * x);
        }
    }
    // One to three torn bands, each cut from the current C across E, moved
    // sideways and laid over C.
    const int n = int(H(seed + 1246.8) * 2.99);
    const F4 all = F4::splat(1.f);
    for (int i = 0; i <= n; ++i) {
        const double bandH = E.h * (0.02 + 0.08 * H(seed + (i + 5) * 311.7));
        const double y = E.minY() + H(seed + (i + 9) * 311.7) * (E.h - bandH);
        const double dx = shift * 6 * (H(seed + (i + 13) * 311.7) - 0.5);
        // Rows of the band, rounded to pixel boundaries as a crop is.
        const int r0 = std::clamp(int(std::lround(E.maxY() - (y + bandH))), 0, h);
        const int r1 = std::clamp(int(std::lround(E.maxY() - y)), 0, h);
        for (int r = r0; r < r1; ++r) {
            float* d = C.pixels.ptr<float>(r);
            shiftedRow(d, w, dx, all, tmp.data());
            for (int x = 0; x < w; ++x) simd::over(F4::load(tmp.data() + 4 * x), F4::load(d + 4 * x)).store(d + 4 * x);
        }
    }
    return C;
}

Image vhs(const Image& in, const Params& m) {
    const double I = c01(m, "intensity", 0.7);
    const RectF E = in.extent;
    if (!(E.w > 1) || !(I > 0)) return in;
    const double t = seconds(m);
    // Washed colour, made row by row below.
    const PixelRowFn wash = fx::colorControlsRows(1 - 0.35 * I, 0, 1 + 0.05 * I);
    Image V{Image::allocatePixels(in.height(), in.width()), E};
    std::vector<float> row(size_t(4) * V.width()), factor(static_cast<size_t>(V.width()));
    // The layers over V, one row at a time: scan lines (horizontal stripes of
    // width 2 with soft edges, black at 0.2 I), the noise field (grey, alpha
    // 0.06 I, a new pattern 30 times per second), the rolling tracking bar
    // (white at 0.05 I) and the vignette (0.8 I, radius 1.6).
    const float stripeAlpha = float(0.2 * I), noiseAlpha = float(0.06 * I), barAlpha = float(0.05 * I);
    const double k30 = std::floor(30 * t);
    const long long ndx = (long long)rem512(k30 * 97), ndy = (long long)rem512(k30 * 53);
    const double barH = 0.05 * E.h;
    const double barY0 = E.maxY() - barH - frac(0.25 * t) * (E.h - barH), barY1 = barY0 + barH;
    const double halfDiag = 0.5 * std::hypot(E.w, E.h);
    const float vk = float(1.0 / (halfDiag * halfDiag * 1.6 * 1.6));
    const float vI = float(0.8 * I);
    std::vector<float> dx2(static_cast<size_t>(V.width()));
    for (int c = 0; c < V.width(); ++c) {
        const double dx = (E.x + c + 0.5) - E.midX();
        dx2[size_t(c)] = float(dx * dx);
    }
    const long long x0 = (long long)std::floor(E.x), yTop = (long long)std::floor(E.maxY()) - 1;
    for (int r = 0; r < V.height(); ++r) {
        const double yc = E.maxY() - r - 0.5;
        // Stripe generator of width 2 centred at 150, turned a quarter so it
        // varies with y; sharpness 0 gives a cosine profile.
        const float ws = float(0.5 + 0.5 * std::cos(kPi * (yc - 150) / 2));
        const float sA = stripeAlpha * ws;
        const double cov = std::max(0.0, std::min(yc + 0.5, barY1) - std::max(yc - 0.5, barY0));
        const float bA = barAlpha * float(std::min(cov, 1.0));
        const float dy2 = float((yc - E.midY()) * (yc - E.midY()));
        const float* noise = fx::noiseRow(yTop - r - ndy);
        // The row is washed in the cache, layered and then streamed out.
        std::copy(in.pixels.ptr<float>(r), in.pixels.ptr<float>(r) + row.size(), row.begin());
        wash(row.data(), row.data(), V.width(), 0, r);
        const float* src = row.data();
        float* d = V.pixels.ptr<float>(r);
        // Black at alpha sA over the pixel: colour times 1 - sA, and alpha
        // a + sA (1 - a), so an opaque picture stays opaque.
        const F4 stripe = F4::set(0, 0, 0, sA), bar = F4::splat(bA);
        // The vignette's factor of every column first, four at a time (the
        // same floats as one by one).
        int c = 0;
#if defined(__SSE2__)
        const __m128 one4 = _mm_set1_ps(1.f), zero4 = _mm_setzero_ps(), vk4 = _mm_set1_ps(vk), vI4 = _mm_set1_ps(vI);
        const __m128 dy4 = _mm_set1_ps(dy2);
        for (; c + 4 <= V.width(); c += 4) {
            const __m128 c2 = _mm_div_ps(one4, _mm_add_ps(one4, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(dx2.data() + c), dy4), vk4)));
            _mm_storeu_ps(factor.data() + c,
                          _mm_max_ps(_mm_sub_ps(one4, _mm_mul_ps(vI4, _mm_sub_ps(one4, _mm_mul_ps(c2, c2)))), zero4));
        }
#endif
        for (; c < V.width(); ++c) {
            const float c2 = 1.f / (1.f + (dx2[size_t(c)] + dy2) * vk);
            factor[size_t(c)] = std::max(0.f, 1.f - vI * (1.f - c2 * c2));
        }
        for (int c = 0; c < V.width(); ++c) {
            F4 px = simd::over(stripe, F4::load(src + 4 * c));
            const float* n = noise + 4 * ((x0 + c - ndx) & 511);
            const float nA = n[3] * noiseAlpha;
            const float g = (0.2125f * n[0] + 0.7154f * n[1] + 0.0721f * n[2]) * nA;
            px = simd::over(F4::set(g, g, g, nA), px);
            px = simd::over(bar, px);
            simd::scaleRgb(px, factor[size_t(c)]).stream(d + 4 * c);
        }
    }
    simd::fence();
    return V;
}

Image flash(const Image& in, const Params& m) {
    const double I = c01(m, "intensity", 0.8);
    const double f = has(m, "frequency") ? std::max(p(m, "frequency", 1), 0.1) : 1.0;
    const double a = I * std::max(0.0, 1 - 5 * frac(seconds(m) * f));
    if (!(a > 0.01)) return in;
    const F4 white = F4::splat(float(a)), keep = F4::splat(float(1 - a));
    Image out{Image::allocatePixels(in.height(), in.width()), in.extent};
    for (int r = 0; r < in.height(); ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        for (int c = 0; c < in.width(); ++c) (white + F4::load(s + 4 * c) * keep).store(d + 4 * c);
    }
    return out;
}

Image zoomBlur(const Image& in, const Params& m) {
    double A = p(m, "amount", 12);
    const double f = p(m, "frequency", 2);
    if (!(has(m, "frequency") && !(f > 0))) A *= 0.5 + 0.5 * std::sin(2 * kPi * f * seconds(m));
    if (!(A > 0.5)) return in;
    return fx::zoomBlurClamped(in, in.extent.midX(), in.extent.midY(), A);
}

Image filmGrain(const Image& in, const Params& m) {
    const double k = std::floor(24 * seconds(m));
    const double I = c01(m, "intensity", 0.5);
    if (!(I > 0) || in.empty()) return in;
    const long long ndx = (long long)rem512(131 * k), ndy = (long long)rem512(71 * k);
    const float alpha = float(0.14 * I);
    const RectF E = in.extent;
    const long long x0 = (long long)std::floor(E.x), yTop = (long long)std::floor(E.maxY()) - 1;
    Image out{Image::allocatePixels(in.height(), in.width()), E};
    for (int r = 0; r < in.height(); ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        const float* noise = fx::noiseRow(yTop - r - ndy);
        for (int c = 0; c < in.width(); ++c) {
            const float* n = noise + 4 * ((x0 + c - ndx) & 511);
            // Grey (saturation 0), contrast 2, alpha scaled by 0.14 I.
            const float grey = (0.2125f * n[0] + 0.7154f * n[1] + 0.0721f * n[2] - 0.5f) * 2.f + 0.5f;
            const float a = n[3] * alpha;
            simd::over(F4::set(grey * a, grey * a, grey * a, a), F4::load(s + 4 * c)).store(d + 4 * c);
        }
    }
    return out;
}

// Row forms of the per-pixel looks, reading the parameters as above.
PixelRowFn exposureRows(const Params& m, const RectF&) { return fx::exposureRows(p(m, "ev", 0.5)); }
PixelRowFn brightnessRows(const Params& m, const RectF&) { return fx::colorControlsRows(1, p(m, "value", 0.1), 1); }
PixelRowFn saturationRows(const Params& m, const RectF&) { return fx::colorControlsRows(p(m, "value", 1.3), 0, 1); }
PixelRowFn contrastRows(const Params& m, const RectF&) { return fx::colorControlsRows(1, 0, p(m, "value", 1.2)); }
PixelRowFn vignetteRows(const Params& m, const RectF& e) {
    return fx::vignetteRows(e, p(m, "intensity", 1.0), p(m, "radius", 1.5));
}
PixelRowFn sepiaRows(const Params& m, const RectF&) { return fx::sepiaRows(p(m, "intensity", 1.0)); }
PixelRowFn invertRows(const Params&, const RectF&) { return fx::invertRows(); }
PixelRowFn colorTemperatureRows(const Params& m, const RectF&) {
    return fx::temperatureRows(p(m, "temperature", 6500), p(m, "targetTemperature", 5500));
}

}  // namespace

const std::vector<std::pair<const char*, RowFormFn>>& rowForms() {
    static const std::vector<std::pair<const char*, RowFormFn>> list = {
        {"Exposure", exposureRows}, {"Brightness", brightnessRows}, {"Saturation", saturationRows},
        {"Contrast", contrastRows}, {"Vignette", vignetteRows},     {"Sepia", sepiaRows},
        {"Invert", invertRows},     {"ColorTemperature", colorTemperatureRows}};
    return list;
}

const std::vector<std::pair<const char*, EffectRegistry::RenderFn>>& all() {
    static const std::vector<std::pair<const char*, EffectRegistry::RenderFn>> list = {
        {"Exposure", exposure},       {"Brightness", brightness},   {"Saturation", saturation},
        {"Contrast", contrast},       {"Blur", blur},               {"Glow", glow},
        {"Vignette", vignette},       {"Sharpen", sharpen},         {"Sepia", sepia},
        {"Invert", invert},           {"ColorTemperature", colorTemperature},
        {"Shake", shake},             {"Spin Jitter", spinJitter},  {"Glitch", glitch},
        {"VHS", vhs},                 {"Flash", flash},             {"Zoom Blur", zoomBlur},
        {"Film Grain", filmGrain},    {"Mirror", mirror},           {"Pulse", pulse},
        {"Wobble", wobble},           {"Slide Up", slideUp},        {"Slide Down", slideDown},
        {"Slide Left", slideLeft},    {"Slide Right", slideRight},  {"Zoom In", zoomIn},
        {"Zoom Out", zoomOut},        {"Flip In", flipIn},          {"Spin In", spinIn},
        {"Fade In", fadeIn}};
    return list;
}

}  // namespace morvane::recipes
