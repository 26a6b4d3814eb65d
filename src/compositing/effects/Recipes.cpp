// The render recipes. Each takes the clip's current image and the effect's
// parameters (the reserved keys "_sec", "_t", "_w", "_h" already written
// over them) and returns the new image. Every key falls back to the default
// of its slider, so empty parameters render like the defaults.

#include "compositing/effects/Recipes.h"

#include "compositing/effects/Filters.h"
#include "compositing/effects/Simd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORVANE_WIDE_ROWS 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace morvane::recipes {

namespace {

using Params = EffectRegistry::Params;
using simd::F4;
using simd::splatB;
using simd::splatG;
using simd::splatR;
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
// it back from that far. A caller that will look at the canvas alone gets
// the canvas alone (a picture turned by 45 degrees and enlarged would fill
// over four canvases), one that names the region it will read gets that
// region alone.
RectF keepRect(const Params& m) {
    const double W = std::max(1.0, p(m, "_w", 1920)), Hh = std::max(1.0, p(m, "_h", 1080));
    const auto only = m.find(EffectRegistry::canvasOnlyKey());
    RectF keep = only != m.end() && only->second == 1 ? RectF{0, 0, W, Hh} : RectF{-W, -Hh, 3 * W, 3 * Hh};
    if (const auto read = EffectRegistry::regionRead(m)) keep = keep.intersected(read->integral());
    return keep;
}

// The input moved by `map` and kept within keepRect (nothing when that is
// empty).
Image moved(const Image& in, const Params& m, const AffineMap& map) {
    if (map.isIdentity()) return in;
    const RectF keep = keepRect(m);
    if (keep.isEmpty()) return Image{};
    return in.transformed(map, keep);
}

// Noise cells per batch of a row whose layers are made and laid at once
// (a multiple of eight).
constexpr int kCellBatch = 64;

// Whether an output is far larger than the caches, so that its stores should
// bypass them (a plain store first reads every line it fills).
bool wholeFrame(const Image& out) { return out.pixels.total() * out.pixels.elemSize() > (size_t(4) << 20); }

// --- still looks -----------------------------------------------------------

Image exposure(const Image& in, const Params& m) { return fx::exposureAdjust(in, p(m, "ev", 0.5)); }
Image brightness(const Image& in, const Params& m) { return fx::colorControls(in, 1, p(m, "value", 0.1), 1); }
Image saturation(const Image& in, const Params& m) { return fx::colorControls(in, p(m, "value", 1.3), 0, 1); }
Image contrast(const Image& in, const Params& m) { return fx::colorControls(in, 1, 0, p(m, "value", 1.2)); }
// The extent of the whole picture `in` is a part of (its own when whole).
RectF wholeOf(const Image& in, const Params& m) { return EffectRegistry::wholeExtent(m, in.extent); }

Image blur(const Image& in, const Params& m) {
    const RectF whole = wholeOf(in, m);
    return fx::gaussianBlurClamped(in, p(m, "radius", 10), &whole);
}

Image glow(const Image& in, const Params& m) {
    const RectF whole = wholeOf(in, m);
    return fx::glowOver(in, p(m, "radius", 12), p(m, "intensity", 0.7), &whole);
}

Image vignette(const Image& in, const Params& m) {
    const RectF whole = wholeOf(in, m);
    return fx::vignette(in, p(m, "intensity", 1.0), p(m, "radius", 1.5), &whole);
}
Image sharpen(const Image& in, const Params& m) { return fx::sharpenLuminance(in, p(m, "value", 0.5)); }
Image sepia(const Image& in, const Params& m) { return fx::sepiaTone(in, p(m, "intensity", 1.0)); }
Image invert(const Image& in, const Params&) { return fx::colorInvert(in); }
Image colorTemperature(const Image& in, const Params& m) {
    return fx::temperatureAndTint(in, p(m, "temperature", 6500), p(m, "targetTemperature", 5500));
}

// Where the mirror's half lands in a whole picture `cols` wide: columns from
// the split on show the left half's column cols - 1 - c over their own.
int mirrorSplit(double wholeW, int cols) { return cols - std::clamp(int(std::lround(wholeW * 0.5)), 0, cols); }

Image mirror(const Image& in, const Params& m) {
    const RectF whole = wholeOf(in, m);
    const fx::PartOf part = fx::PartOf::of(in, &whole);
    if (!(part.whole.w > 1) || in.empty()) return in;
    // L = the left half (its right edge rounded to a pixel boundary as a
    // crop is), mirrored by x -> 2 midX - x, laid over the input and cropped
    // to E. On the pixel grid mirrored column c lands on column w - 1 - c, so
    // column c of the result is the input's where the mirror does not reach
    // (c < w - k, k the half's columns) and L's column w - 1 - c over the
    // input's beyond. One pass over the frame. In a part of the whole picture
    // (columns counted in the whole) a column whose mirrored one lies beyond
    // the part is nobody's to read; it keeps the input's.
    const int w = in.width(), col = part.col, cols = part.cols;
    const int split = std::clamp(mirrorSplit(part.whole.w, cols) - col, 0, w);
    // Columns [split, end) have their mirrored column cols - 1 - col - c in
    // the part.
    const int end = std::clamp(cols - 2 * col, split, w);
    Image out{Image::allocatePixels(in.height(), w), in.extent};
    const bool stream = wholeFrame(out);
    const int back = cols - 1 - 2 * col;  // column c's mirror is back - c
    for (int r = 0; r < in.height(); ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        if (stream) {
            for (int c = 0; c < split; ++c) F4::load(s + 4 * c).stream(d + 4 * c);
            for (int c = split; c < end; ++c)
                simd::over(F4::load(s + 4 * (back - c)), F4::load(s + 4 * c)).stream(d + 4 * c);
            for (int c = end; c < w; ++c) F4::load(s + 4 * c).stream(d + 4 * c);
        } else {
            std::copy(s, s + 4 * split, d);
            for (int c = split; c < end; ++c)
                simd::over(F4::load(s + 4 * (back - c)), F4::load(s + 4 * c)).store(d + 4 * c);
            std::copy(s + 4 * end, s + 4 * w, d + 4 * end);
        }
    }
    simd::fence();
    return out;
}

// --- continuous motion -----------------------------------------------------
//
// Every move is a map of canvas points at the moment "_sec"; the identity
// leaves the picture as it is. The render functions and the regions they
// read (inputRegion) both come from these maps.

AffineMap centeredMap(const Params& m, double angle, double sx, double sy) {
    return EffectRegistry::centeredMap(m, angle, sx, sy);
}

AffineMap shakeMap(const Params& m) {
    const double phi = seconds(m) * 2 * kPi * p(m, "frequency", 8);
    const double A = p(m, "intensity", 12);
    const double dx = A * (0.6 * std::sin(phi) + 0.4 * std::sin(1.7 * phi + 1.3));
    const double dy = A * (0.6 * std::cos(0.9 * phi + 0.7) + 0.4 * std::sin(2.3 * phi + 2.1));
    return AffineMap::translation(dx, dy);
}

AffineMap pulseMap(const Params& m) {
    const double s = 1 + p(m, "amount", 0.08) * std::sin(seconds(m) * 2 * kPi * p(m, "frequency", 2));
    return centeredMap(m, 0, s, s);
}

AffineMap wobbleMap(const Params& m) {
    const double deg = p(m, "angle", 4) * std::sin(seconds(m) * 2 * kPi * p(m, "frequency", 1.5));
    return centeredMap(m, deg * kPi / 180, 1, 1);
}

AffineMap spinJitterMap(const Params& m) {
    const double D = has(m, "duration") ? std::max(p(m, "duration", 1), 0.2) : 1.0;
    const double J = has(m, "jitter_duration") ? std::max(p(m, "jitter_duration", 0.6), 0.1) : 0.6;
    const double A = p(m, "intensity", 16);
    const double t = seconds(m);
    if (t < D) {
        const double u = t / D;
        const double angle = 2 * kPi * (1 - std::pow(1 - u, 3));
        const double s = 1 + 0.45 * std::sin(kPi * u);
        return centeredMap(m, angle, s, s);
    }
    if (t < D + J) {
        const double k = std::floor((t - D) * 14);
        const double seed = k * 127.1;
        const double fade = 1 - (t - D) / J;
        const double angle = 0.05 * fade * (2 * H(seed + 935.1) - 1);
        const double dx = A * fade * (2 * H(seed + 311.7) - 1);
        const double dy = A * fade * (2 * H(seed + 623.4) - 1);
        // The turn and the shift in one resampling.
        return centeredMap(m, angle, 1, 1).then(AffineMap::translation(dx, dy));
    }
    return AffineMap{};
}

// --- entry animations ------------------------------------------------------

double progress(const Params& m) { return EffectRegistry::introProgress(m); }

AffineMap slideUpMap(const Params& m) { return AffineMap::translation(0, -(1 - progress(m)) * p(m, "_h", 1080)); }
AffineMap slideDownMap(const Params& m) { return AffineMap::translation(0, (1 - progress(m)) * p(m, "_h", 1080)); }
AffineMap slideLeftMap(const Params& m) { return AffineMap::translation((1 - progress(m)) * p(m, "_w", 1920), 0); }
AffineMap slideRightMap(const Params& m) {
    return AffineMap::translation(-(1 - progress(m)) * p(m, "_w", 1920), 0);
}

AffineMap zoomInMap(const Params& m) {
    const double s = 0.2 + 0.8 * progress(m);
    return centeredMap(m, 0, s, s);
}
AffineMap zoomOutMap(const Params& m) {
    const double s = 1.8 - 0.8 * progress(m);
    return centeredMap(m, 0, s, s);
}
AffineMap flipInMap(const Params& m) {
    double x = std::cos((1 - progress(m)) * kPi);
    if (std::abs(x) < 0.02) x = x < 0 ? -0.02 : 0.02;
    return centeredMap(m, 0, x, 1);
}
AffineMap spinInMap(const Params& m) {
    const double P = progress(m);
    const double s = 0.3 + 0.7 * P;
    return centeredMap(m, (1 - P) * kPi, s, s);
}

// The render function of the move whose map is Map.
template <AffineMap (*Map)(const Params&)>
Image move(const Image& in, const Params& m) {
    return moved(in, m, Map(m));
}

// The region of its input the move whose map is Map reads for its result
// over `r`: the bilinear taps of r's pixel centres taken back through the
// map lie within 1.5 pixels of r's image there.
template <AffineMap (*Map)(const Params&)>
std::optional<RectF> readThrough(const Params& m, const RectF& r) {
    const AffineMap map = Map(m);
    if (map.isIdentity()) return r;
    const double det = map.a * map.d - map.b * map.c;
    if (!(std::abs(det) > 1e-12)) return RectF{};  // nothing is drawn
    const AffineMap inv = map.inverted();
    double xs[4], ys[4];
    inv.map(r.minX(), r.minY(), xs[0], ys[0]);
    inv.map(r.maxX(), r.minY(), xs[1], ys[1]);
    inv.map(r.minX(), r.maxY(), xs[2], ys[2]);
    inv.map(r.maxX(), r.maxY(), xs[3], ys[3]);
    const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    constexpr double margin = 2;
    return RectF{x0 - margin, y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin}.integral();
}

// The extent of the move's result for an input at `e` (its whole picture,
// as moved() makes it without a region read).
template <AffineMap (*Map)(const Params&)>
RectF extentThrough(const Params& m, const RectF& e) {
    const AffineMap map = Map(m);
    if (map.isIdentity()) return e;
    const RectF keep = keepRect(m);
    if (keep.isEmpty()) return RectF{};
    return Image::transformedExtent(e, map, keep);
}

// A per-pixel look reads each pixel where it writes it.
std::optional<RectF> readInPlace(const Params&, const RectF& r) { return r; }

RectF grown(const RectF& r, double dx, double dy) { return RectF{r.x - dx, r.y - dy, r.w + 2 * dx, r.h + 2 * dy}.integral(); }

// The whole picture the keys name, if they do.
std::optional<RectF> namedWhole(const Params& m) {
    if (!has(m, "_wholeX") || !has(m, "_wholeY") || !has(m, "_wholeW") || !has(m, "_wholeH")) return std::nullopt;
    return EffectRegistry::wholeExtent(m, RectF{});
}

// The blurs read within their kernel's reach (the whole picture's size
// decides how they are computed).
template <double kRadius>
std::optional<RectF> readNear(const Params& m, const RectF& r) {
    const auto whole = namedWhole(m);
    const double reach = fx::blurReach(p(m, "radius", kRadius), whole ? &*whole : nullptr);
    return grown(r, reach, reach);
}

// The sharpening's 11-tap blur of luma (five pixels either way). Its rows
// are made eight columns and four rows at a time from the picture's corner,
// the last few of each one by one (in another order of the same sums): the
// part read starts on the whole picture's grid of eight by four and reaches
// far enough that its own last ones lie beyond the region.
std::optional<RectF> readSharpen(const Params& m, const RectF& r) {
    const auto whole = namedWhole(m);
    const RectF g = grown(r, 5 + 8, 5 + 4);
    if (!whole) return g;
    const double x0 = whole->x + 8 * std::floor((g.x - whole->x) / 8);
    const double top = whole->maxY() - 4 * std::floor((whole->maxY() - g.maxY()) / 4);
    return RectF{x0, g.y, g.maxX() - x0, top - g.y};
}

// The glitch moves pixels along their rows: the colour split by up to 24 I
// pixels, the torn bands by up to three times that.
std::optional<RectF> readGlitch(const Params& m, const RectF& r) {
    const double I = c01(m, "intensity", 0.6);
    return grown(r, std::ceil(96 * I) + 4, 0);
}

// The mirror reads the mirrored columns of those of the right half.
std::optional<RectF> readMirror(const Params& m, const RectF& r) {
    const auto whole = namedWhole(m);
    if (!whole) return std::nullopt;
    const int cols = int(std::lround(whole->w));
    const int split = mirrorSplit(whole->w, cols);
    const double a = std::clamp(std::floor(r.minX() - whole->x), 0.0, double(cols));
    const double b = std::clamp(std::ceil(r.maxX() - whole->x), a, double(cols));
    if (!(b > std::max(a, double(split)))) return r;
    // Columns c in [max(a, split), b) read cols - 1 - c too.
    const double lo = std::min(a, cols - b), hi = std::max(b, cols - std::max(a, double(split)));
    const RectF mirrored{whole->x + lo, r.y, hi - lo, r.h};
    return r.united(mirrored).integral();
}

double zoomAmount(const Params& m);

// The zoom blur reads along the segment from each pixel toward the centre
// as far as its smallest scale, within a pixel per pass.
std::optional<RectF> readZoom(const Params& m, const RectF& r) {
    const auto whole = namedWhole(m);
    if (!whole) return std::nullopt;
    const double A = zoomAmount(m);
    if (!(A > 0.5)) return r;
    double s = 1;
    int passes = 1;
    fx::zoomBlurSpan(*whole, A, s, passes);
    const double cx = whole->midX(), cy = whole->midY();
    const RectF shrunk{cx + s * (r.x - cx), cy + s * (r.y - cy), s * r.w, s * r.h};
    const RectF span = r.united(shrunk);
    return grown(span, passes + 3, passes + 3);
}

Image fadeIn(const Image& in, const Params& m) {
    const float P = float(progress(m));
    if (P == 1.f) return in;
    return fx::scaledComponents(in, P, P, P, P);
}

// --- stylised disturbances -------------------------------------------------

#if MORVANE_WIDE_ROWS
// Row loops of the disturbances two pixels at a time. Each does the same
// operations in the same order as its four-float loop below (no fused
// multiply-adds), so both give the same floats; each returns how many
// pixels it did (an even count).
__attribute__((target("avx2"))) inline void put8(float* d, __m256 v, bool stream) {
    if (stream && (reinterpret_cast<uintptr_t>(d) & 31) == 0) _mm256_stream_ps(d, v);
    else _mm256_storeu_ps(d, v);
}

// d[x] = top[x] + s[x] keep[x].
__attribute__((target("avx2"))) int overRowsWide(const float* top, const float* keep, const float* s, float* d, int n,
                                                 bool stream) {
    int c = 0;
    for (; c + 2 <= n; c += 2)
        put8(d + 4 * c,
             _mm256_add_ps(_mm256_loadu_ps(top + 4 * c), _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c), _mm256_loadu_ps(keep + 4 * c))),
             stream);
    return c;
}

// The channel split where all taps are inside: rs and bs point at the red
// and blue taps of column 0; weights are per pixel (4 floats each).
__attribute__((target("avx2"))) int splitRowWide(const float* s, const float* rs, const float* bs, const float* r0,
                                                 const float* r1, const float* b0, const float* b1, float* d, int x,
                                                 int hi, bool stream) {
    const __m256 R0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(r0));
    const __m256 R1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(r1));
    const __m256 B0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b0));
    const __m256 B1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b1));
    const __m256 G = _mm256_setr_ps(0, 1, 0, 1, 0, 1, 0, 1), one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps();
    for (; x + 2 <= hi; x += 2) {
        const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(rs + 4 * x), R0),
                                       _mm256_mul_ps(_mm256_loadu_ps(rs + 4 * x + 4), R1));
        const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(bs + 4 * x), B0),
                                       _mm256_mul_ps(_mm256_loadu_ps(bs + 4 * x + 4), B1));
        const __m256 rg = _mm256_max_ps(zero, _mm256_min_ps(one, _mm256_add_ps(r, _mm256_mul_ps(_mm256_loadu_ps(s + 4 * x), G))));
        put8(d + 4 * x, _mm256_max_ps(zero, _mm256_min_ps(one, _mm256_add_ps(rg, b))), stream);
    }
    return x;
}

// The washed, layered and vignetted VHS pixels: with p the input pixel,
// washed = cr p.r + cg p.g + cb p.b + ct p.a, then (lift + washed gain) with
// its colour times f.
__attribute__((target("avx2"))) int vhsRowWide(const float* s, const float* lift, const float* gain, const float* f,
                                               const float* coeffs, float* d, int n, bool stream) {
    const __m256 cr = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(coeffs));
    const __m256 cg = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(coeffs + 4));
    const __m256 cb = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(coeffs + 8));
    const __m256 ct = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(coeffs + 12));
    const __m256 ones = _mm256_set1_ps(1.f);
    // From [f0 f1 f2 f3 | 1 1 1 1]: pixel pairs' factors (f, f, f, 1).
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 4, 1, 1, 1, 4), second = _mm256_setr_epi32(2, 2, 2, 4, 3, 3, 3, 4);
    // The pairs' stores are 32-byte aligned when the row's first is.
    const bool streamed = stream && (reinterpret_cast<uintptr_t>(d) & 31) == 0;
    auto pair = [&](int c, __m256 k) __attribute__((target("avx2"))) {
        const __m256 p = _mm256_loadu_ps(s + 4 * c);
        const __m256 washed = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cr, _mm256_permute_ps(p, 0x00)), _mm256_mul_ps(cg, _mm256_permute_ps(p, 0x55))),
                          _mm256_mul_ps(cb, _mm256_permute_ps(p, 0xAA))),
            _mm256_mul_ps(ct, _mm256_permute_ps(p, 0xFF)));
        const __m256 v = _mm256_add_ps(_mm256_loadu_ps(lift + 4 * c), _mm256_mul_ps(washed, _mm256_loadu_ps(gain + 4 * c)));
        if (streamed) _mm256_stream_ps(d + 4 * c, _mm256_mul_ps(v, k));
        else _mm256_storeu_ps(d + 4 * c, _mm256_mul_ps(v, k));
    };
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const __m256 fs = _mm256_insertf128_ps(ones, _mm_loadu_ps(f + c), 0);
        pair(c, _mm256_permutevar8x32_ps(fs, first));
        pair(c + 2, _mm256_permutevar8x32_ps(fs, second));
    }
    return c;
}

// The VHS layers of n noise cells (luma and alpha from these pointers on),
// spread to pixels: gain (G in every lane) and lift (L, L, L, La) per cell,
// eight cells at a time in the order of the one-by-one loop (the same
// floats); k holds the noise alpha, 1 - sA, 1 - bA, bA and sA. Returns how
// many cells it did.
__attribute__((target("avx2"))) int vhsCellsWide(const float* luma, const float* alpha, int n, const float* k,
                                                 float* gain, float* lift) {
    const __m256 one = _mm256_set1_ps(1.f), na = _mm256_set1_ps(k[0]), kS = _mm256_set1_ps(k[1]);
    const __m256 kB = _mm256_set1_ps(k[2]), b = _mm256_set1_ps(k[3]), s = _mm256_set1_ps(k[4]);
    const __m256i pairs[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                              _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256 nA = _mm256_mul_ps(_mm256_loadu_ps(alpha + c), na);
        const __m256 g = _mm256_mul_ps(_mm256_loadu_ps(luma + c), nA);
        const __m256 keepN = _mm256_sub_ps(one, nA);
        const __m256 G = _mm256_mul_ps(_mm256_mul_ps(kS, keepN), kB);
        const __m256 L = _mm256_add_ps(b, _mm256_mul_ps(g, kB));
        const __m256 La = _mm256_add_ps(b, _mm256_mul_ps(_mm256_add_ps(nA, _mm256_mul_ps(s, keepN)), kB));
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_ps(gain + 4 * c + 8 * q, _mm256_permutevar8x32_ps(G, pairs[q]));
            _mm256_storeu_ps(lift + 4 * c + 8 * q, _mm256_blend_ps(_mm256_permutevar8x32_ps(L, pairs[q]),
                                                                   _mm256_permutevar8x32_ps(La, pairs[q]), 0x88));
        }
    }
    return c;
}

// The VHS vignette's factor of columns [0, n): with cos^2 = 1 / (1 + (dx2[c]
// + dy2) k), max(1 - I (1 - cos^4), 0), eight at a time in the order of the
// four-float loop (the same floats); returns how many it did.
__attribute__((target("avx2"))) int vhsFactorsWide(const float* dx2, float dy2, float k, float I, float* factor,
                                                   int n) {
    const __m256 one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps(), vk = _mm256_set1_ps(k), vI = _mm256_set1_ps(I);
    const __m256 dy = _mm256_set1_ps(dy2);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256 c2 = _mm256_div_ps(one, _mm256_add_ps(one, _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(dx2 + c), dy), vk)));
        _mm256_storeu_ps(factor + c, _mm256_max_ps(_mm256_sub_ps(one, _mm256_mul_ps(vI, _mm256_sub_ps(one, _mm256_mul_ps(c2, c2)))), zero));
    }
    return c;
}
#endif

// Asks for noise row y's luma and alpha cells (2 KiB each): a row's cells
// are read once per frame row and a frame's pass pushes the planes out of
// the cache, so each row would otherwise wait for them to come in.
void prefetchNoiseRow(long long y) {
#if defined(__SSE2__)
    const char* luma = reinterpret_cast<const char*>(fx::noiseLumaRow(y));
    const char* alpha = reinterpret_cast<const char*>(fx::noiseAlphaRow(y));
    for (int b = 0; b < 512 * int(sizeof(float)); b += 64) {
        _mm_prefetch(luma + b, _MM_HINT_T0);
        _mm_prefetch(alpha + b, _MM_HINT_T0);
    }
#else
    (void)y;
#endif
}

// Asks for the n pixels from px on into the second-level cache: the row
// loops below ask for the next row's pixels a batch at a time while they
// work on this one. Between their reads of the input they do enough other
// work (the noise layers, the vignette's factors) that the hardware's own
// prefetching falls behind, and the reads then wait on memory.
void prefetchRun(const float* px, int n) {
#if defined(__SSE2__)
    const char* b = reinterpret_cast<const char*>(px);
    for (int i = 0; i < 16 * n; i += 64) _mm_prefetch(b + i, _MM_HINT_T1);
#else
    (void)px, (void)n;
#endif
}

// Whether the row loops above run.
bool wideRows() {
#if MORVANE_WIDE_ROWS
    return fx::wideVectorsInUse();
#else
    return false;
#endif
}

// A sideways linear sample: output column x reads the source at x - shift,
// i.e. taps x + ix and x + ix + 1 with weights w0 and w1 (each already
// multiplied by the mask of the channels it keeps).
struct Shift {
    int ix = 0;
    F4 w0, w1;
    Shift(double shift, F4 mask) : ix(int(std::floor(-shift))) {
        const float f = float(-shift - ix);
        w0 = F4::splat(1 - f) * mask;
        w1 = F4::splat(f) * mask;
    }
    // Columns [lo, hi) whose two taps both lie inside a row of w pixels.
    int lo(int w) const { return std::clamp(-ix, 0, w); }
    int hi(int w) const { return std::max(lo(w), std::min(w, w - 1 - ix)); }
    // The sample at column x, transparent beyond the row's ends.
    F4 at(const float* src, int w, int x) const {
        const int a = x + ix, b = a + 1;
        F4 v = F4::zero();
        if (a >= 0 && a < w) v = v + F4::load(src + 4 * a) * w0;
        if (b >= 0 && b < w) v = v + F4::load(src + 4 * b) * w1;
        return v;
    }
};

// One row of the channel split: red and blue moved sideways, green in place,
// Red + Green limited to 0 ... 1, then + Blue limited again. `stream` stores
// past the caches.
void splitRow(const float* s, int w, const Shift& red, const Shift& blue, float* d, bool stream, bool wide) {
    const F4 greenMask = F4::set(0, 1, 0, 1), one = F4::splat(1.f), zero = F4::zero();
    auto pixel = [&](F4 r, F4 b, int x) {
        const F4 rg = simd::max(zero, simd::min(one, r + F4::load(s + 4 * x) * greenMask));
        const F4 v = simd::max(zero, simd::min(one, rg + b));
        if (stream) v.stream(d + 4 * x);
        else v.store(d + 4 * x);
    };
    const int lo = std::max(red.lo(w), blue.lo(w)), hi = std::max(lo, std::min(red.hi(w), blue.hi(w)));
    int x = 0;
    for (; x < lo; ++x) pixel(red.at(s, w, x), blue.at(s, w, x), x);
    {
        // The stores may alias anything: the loop keeps its weights and
        // taps in locals.
        const F4 r0 = red.w0, r1 = red.w1, b0 = blue.w0, b1 = blue.w1;
        const float* rs = s + 4 * red.ix;
        const float* bs = s + 4 * blue.ix;
#if MORVANE_WIDE_ROWS
        if (wide) {
            alignas(16) float wts[16];
            r0.store(wts), r1.store(wts + 4), b0.store(wts + 8), b1.store(wts + 12);
            x = splitRowWide(s, rs, bs, wts, wts + 4, wts + 8, wts + 12, d, x, hi, stream);
        }
#endif
        for (; x < hi; ++x) {
            const F4 r = F4::load(rs + 4 * x) * r0 + F4::load(rs + 4 * x + 4) * r1;
            const F4 b = F4::load(bs + 4 * x) * b0 + F4::load(bs + 4 * x + 4) * b1;
            const F4 rg = simd::max(zero, simd::min(one, r + F4::load(s + 4 * x) * greenMask));
            const F4 v = simd::max(zero, simd::min(one, rg + b));
            if (stream) v.stream(d + 4 * x);
            else v.store(d + 4 * x);
        }
    }
    for (; x < w; ++x) pixel(red.at(s, w, x), blue.at(s, w, x), x);
}

// A torn band on one row: the row moved sideways laid over itself, in place
// (`tmp` holds the moved row).
void tearRow(float* d, int w, const Shift& move, float* tmp) {
    int x = 0;
    const int lo = move.lo(w), hi = move.hi(w);
    for (; x < lo; ++x) move.at(d, w, x).store(tmp + 4 * x);
    {
        // Where both taps are inside (adding the zero first, as at() does,
        // changes nothing but the sign of a zero).
        const F4 w0 = move.w0, w1 = move.w1;
        const float* q = d + 4 * move.ix;
        for (; x < hi; ++x) (F4::load(q + 4 * x) * w0 + F4::load(q + 4 * x + 4) * w1).store(tmp + 4 * x);
    }
    for (; x < w; ++x) move.at(d, w, x).store(tmp + 4 * x);
    for (x = 0; x < w; ++x) simd::over(F4::load(tmp + 4 * x), F4::load(d + 4 * x)).store(d + 4 * x);
}

Image glitch(const Image& in, const Params& m) {
    const double I = c01(m, "intensity", 0.6);
    const double R = p(m, "speed", 12);
    // The bands are placed on the whole picture; a part of it (rows counted
    // in the whole from `part.row`) shows those crossing it.
    const RectF whole = wholeOf(in, m);
    const fx::PartOf part = fx::PartOf::of(in, &whole);
    const RectF E = part.whole;
    if (!(E.w > 1) || !(E.h > 1) || !(I > 0) || in.empty()) return in;
    const double seed = std::floor(seconds(m) * R) * 127.1;
    if (H(seed + 311.7) >= 0.2 + 0.6 * I) return in;
    const double shift = 24 * I;
    const Shift red(shift * 2 * (H(seed + 623.4) - 0.5), F4::set(1, 0, 0, 1));
    const Shift blue(shift * 2 * (H(seed + 935.1) - 0.5), F4::set(0, 0, 1, 1));
    // C = Red (the red channel shifted) + Green + Blue (shifted), each
    // channel image keeping the alpha, summed and limited to 0 ... 1. Only C
    // within E is ever used (the bands are cut from it across E and the
    // result is cropped to E), so it is computed over E alone.
    const int w = in.width(), h = in.height();
    // One to three torn bands, each cut from the current C across E, moved
    // sideways and laid over C. A band moves pixels along its rows only, so
    // each row is split and then torn by the bands over it, in their order,
    // while it is in the cache.
    struct Band {
        int r0, r1;
        Shift move;
    };
    std::vector<Band> bands;
    const int n = int(H(seed + 1246.8) * 2.99);
    for (int i = 0; i <= n; ++i) {
        const double bandH = E.h * (0.02 + 0.08 * H(seed + (i + 5) * 311.7));
        const double y = E.minY() + H(seed + (i + 9) * 311.7) * (E.h - bandH);
        const double dx = shift * 6 * (H(seed + (i + 13) * 311.7) - 0.5);
        // Rows of the band, rounded to pixel boundaries as a crop is.
        const int r0 = std::clamp(int(std::lround(E.maxY() - (y + bandH))), 0, part.rows) - part.row;
        const int r1 = std::clamp(int(std::lround(E.maxY() - y)), 0, part.rows) - part.row;
        bands.push_back({std::clamp(r0, 0, h), std::clamp(r1, 0, h), Shift(dx, F4::splat(1.f))});
    }
    Image C{Image::allocatePixels(h, w), in.extent};
    const bool stream = wholeFrame(C), wide = wideRows();
    std::vector<float> row(size_t(4) * w), tmp(size_t(4) * w);
    for (int r = 0; r < h; ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = C.pixels.ptr<float>(r);
        bool torn = false;
        for (const Band& b : bands) torn |= r >= b.r0 && r < b.r1;
        if (!torn) {
            splitRow(s, w, red, blue, d, stream, wide);
            continue;
        }
        splitRow(s, w, red, blue, row.data(), false, wide);
        for (const Band& b : bands)
            if (r >= b.r0 && r < b.r1) tearRow(row.data(), w, b.move, tmp.data());
        std::copy(row.begin(), row.end(), d);
    }
    simd::fence();
    return C;
}

Image vhs(const Image& in, const Params& m) {
    const double I = c01(m, "intensity", 0.7);
    // The noise sits on the canvas's pixels; the tracking bar and the
    // vignette on the whole picture (G) a part of it (E) is made for.
    const RectF E = in.extent, whole = wholeOf(in, m);
    const RectF G = fx::PartOf::of(in, &whole).whole;
    if (!(G.w > 1) || !(I > 0) || in.empty()) return in;
    const double t = seconds(m);
    const int w = in.width();
    // Washed colour: saturation 1 - 0.35 I, contrast 1 + 0.05 I, as the
    // colour controls compute it (rgb' = k S rgb + (0.5 - 0.5 k) a).
    const double sat = 1 - 0.35 * I, con = 1 + 0.05 * I;
    const double wr = 0.2125, wg = 0.7154, wb = 0.0721;
    const double S[9] = {wr + sat * (1 - wr), wg * (1 - sat),      wb * (1 - sat),
                         wr * (1 - sat),      wg + sat * (1 - wg), wb * (1 - sat),
                         wr * (1 - sat),      wg * (1 - sat),      wb + sat * (1 - wb)};
    const float bias = float(0.5 - 0.5 * con);
    const F4 cr = F4::set(float(con * S[0]), float(con * S[3]), float(con * S[6]), 0.f);
    const F4 cg = F4::set(float(con * S[1]), float(con * S[4]), float(con * S[7]), 0.f);
    const F4 cb = F4::set(float(con * S[2]), float(con * S[5]), float(con * S[8]), 0.f);
    const F4 ct = F4::set(bias, bias, bias, 1.f);
    alignas(16) float coeffs[16];
    cr.store(coeffs), cg.store(coeffs + 4), cb.store(coeffs + 8), ct.store(coeffs + 12);
    Image V{Image::allocatePixels(in.height(), w), E};
    const bool stream = wholeFrame(V), wide = wideRows();
    // The layers over V, one row at a time: scan lines (horizontal stripes of
    // width 2 with soft edges, black at 0.2 I), the noise field (grey, alpha
    // 0.06 I, a new pattern 30 times per second), the rolling tracking bar
    // (white at 0.05 I) and the vignette (0.8 I, radius 1.6).
    const float stripeAlpha = float(0.2 * I), noiseAlpha = float(0.06 * I), barAlpha = float(0.05 * I);
    const double k30 = std::floor(30 * t);
    const long long ndx = (long long)rem512(k30 * 97), ndy = (long long)rem512(k30 * 53);
    const double barH = 0.05 * G.h;
    const double barY0 = G.maxY() - barH - frac(0.25 * t) * (G.h - barH), barY1 = barY0 + barH;
    const double halfDiag = 0.5 * std::hypot(G.w, G.h);
    const float vk = float(1.0 / (halfDiag * halfDiag * 1.6 * 1.6));
    const float vI = float(0.8 * I);
    std::vector<float> dx2(static_cast<size_t>(w)), factor(static_cast<size_t>(w));
    for (int c = 0; c < w; ++c) {
        const double dx = (E.x + c + 0.5) - G.midX();
        dx2[size_t(c)] = float(dx * dx);
    }
    // The noise repeats every 512 columns: the layers of one row are worked
    // out once per noise cell it shows, a batch of kCellBatch cells at a time
    // that is applied to every column showing those cells while the batch's
    // layers are still in the nearest cache (a whole row's are larger than
    // it together with the pixels they are laid on).
    const int span = std::min(w, 512);
    // Aligned to cache lines, so that no pair of pixels' load is split.
    alignas(64) float gain[4 * kCellBatch], lift[4 * kCellBatch];
    const long long x0 = (long long)std::floor(E.x), yTop = (long long)std::floor(E.maxY()) - 1;
    const int start = int((x0 - ndx) & 511);
    for (int r = 0; r < V.height(); ++r) {
        const double yc = E.maxY() - r - 0.5;
        // Stripe generator of width 2 centred at 150, turned a quarter so it
        // varies with y; sharpness 0 gives a cosine profile.
        const float ws = float(0.5 + 0.5 * std::cos(kPi * (yc - 150) / 2));
        const float sA = stripeAlpha * ws;
        const double cov = std::max(0.0, std::min(yc + 0.5, barY1) - std::max(yc - 0.5, barY0));
        const float bA = barAlpha * float(std::min(cov, 1.0));
        const float dy2 = float((yc - G.midY()) * (yc - G.midY()));
        const long long ny = yTop - r - ndy;
        const float* luma = fx::noiseLumaRow(ny);
        const float* alpha = fx::noiseAlphaRow(ny);
        prefetchNoiseRow(ny - 1);  // the next row's
        // Black at alpha sA over the pixel (colour times 1 - sA, alpha
        // a + sA (1 - a), so an opaque picture stays opaque), the grey noise
        // cell (luma times its alpha nA, alpha nA) over that and the bar over
        // that: all three are p -> top + p (1 - top alpha), together
        // p -> lift + p gain with gain = (1 - sA) (1 - nA) (1 - bA) in every
        // lane, lift = bA + g (1 - bA) in the colour lanes (g the noise's
        // grey) and bA + (nA + sA (1 - nA)) (1 - bA) in alpha, per noise
        // cell along the row.
        const float keepS = 1.f - sA, keepB = 1.f - bA;
        auto cells = [&](int c, int n, long long from) {
            int j = 0;
#if MORVANE_WIDE_ROWS
            if (wide) {
                const float k[5] = {noiseAlpha, keepS, keepB, bA, sA};
                j = vhsCellsWide(luma + from, alpha + from, n, k, gain + 4 * c, lift + 4 * c);
            }
#endif
            for (; j < n; ++j) {
                const float nA = alpha[from + j] * noiseAlpha;
                const float g = luma[from + j] * nA;
                const float keepN = 1.f - nA;
                const float l = bA + g * keepB;
                F4::splat(keepS * keepN * keepB).store(gain + 4 * (c + j));
                F4::set(l, l, l, bA + (nA + sA * keepN) * keepB).store(lift + 4 * (c + j));
            }
        };
        // The vignette's factor of every column, four at a time (the same
        // floats as one by one).
        int c = 0;
#if MORVANE_WIDE_ROWS
        if (wide) c = vhsFactorsWide(dx2.data(), dy2, vk, vI, factor.data(), w);
#endif
#if defined(__SSE2__)
        const __m128 one4 = _mm_set1_ps(1.f), zero4 = _mm_setzero_ps(), vk4 = _mm_set1_ps(vk), vI4 = _mm_set1_ps(vI);
        const __m128 dy4 = _mm_set1_ps(dy2);
        for (; c + 4 <= w; c += 4) {
            const __m128 c2 = _mm_div_ps(one4, _mm_add_ps(one4, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(dx2.data() + c), dy4), vk4)));
            _mm_storeu_ps(factor.data() + c,
                          _mm_max_ps(_mm_sub_ps(one4, _mm_mul_ps(vI4, _mm_sub_ps(one4, _mm_mul_ps(c2, c2)))), zero4));
        }
#endif
        for (; c < w; ++c) {
            const float c2 = 1.f / (1.f + (dx2[size_t(c)] + dy2) * vk);
            factor[size_t(c)] = std::max(0.f, 1.f - vI * (1.f - c2 * c2));
        }
        const float* src = in.pixels.ptr<float>(r);
        float* d = V.pixels.ptr<float>(r);
        for (int k0 = 0; k0 < span; k0 += kCellBatch) {
            // Columns k0 + 512 m + j (j < cells) show cell (start + k0 + j)
            // & 511: one run to the noise row's end, the rest from its start.
            const int cellsHere = std::min(kCellBatch, span - k0);
            const int from = (start + k0) & 511;
            const int first = std::min(cellsHere, 512 - from);
            cells(0, first, from);
            cells(first, cellsHere - first, 0);
            for (int c0 = k0; c0 < w; c0 += span) {
                const int n = std::min(cellsHere, w - c0);
                const float* s = src + 4 * c0;
                float* o = d + 4 * c0;
                if (r + 1 < V.height()) prefetchRun(in.pixels.ptr<float>(r + 1) + 4 * c0, n);
                const float* f = factor.data() + c0;
                const float* lf = lift;
                const float* gn = gain;
                int k = 0;
#if MORVANE_WIDE_ROWS
                if (wide) k = vhsRowWide(s, lf, gn, f, coeffs, o, n, stream);
#endif
                for (; k < n; ++k) {
                    const F4 p = F4::load(s + 4 * k);
                    const F4 washed = cr * splatR(p) + cg * splatG(p) + cb * splatB(p) + ct * p.alpha();
                    const F4 v = simd::scaleRgb(F4::load(lf + 4 * k) + washed * F4::load(gn + 4 * k), f[k]);
                    if (stream) v.stream(o + 4 * k);
                    else v.store(o + 4 * k);
                }
            }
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
    const bool stream = wholeFrame(out);
    for (int r = 0; r < in.height(); ++r) {
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        for (int c = 0; c < in.width(); ++c) {
            const F4 v = white + F4::load(s + 4 * c) * keep;
            if (stream) v.stream(d + 4 * c);
            else v.store(d + 4 * c);
        }
    }
    simd::fence();
    return out;
}

// The zoom blur's streak length at the corners at this moment.
double zoomAmount(const Params& m) {
    double A = p(m, "amount", 12);
    const double f = p(m, "frequency", 2);
    if (!(has(m, "frequency") && !(f > 0))) A *= 0.5 + 0.5 * std::sin(2 * kPi * f * seconds(m));
    return A;
}

Image zoomBlur(const Image& in, const Params& m) {
    const double A = zoomAmount(m);
    if (!(A > 0.5)) return in;
    const RectF whole = wholeOf(in, m);
    const RectF centre = fx::PartOf::of(in, &whole).whole;
    return fx::zoomBlurClamped(in, centre.midX(), centre.midY(), A, &whole);
}

Image filmGrain(const Image& in, const Params& m) {
    const double k = std::floor(24 * seconds(m));
    const double I = c01(m, "intensity", 0.5);
    if (!(I > 0) || in.empty()) return in;
    const long long ndx = (long long)rem512(131 * k), ndy = (long long)rem512(71 * k);
    const float alpha = float(0.14 * I);
    const RectF E = in.extent;
    const long long x0 = (long long)std::floor(E.x), yTop = (long long)std::floor(E.maxY()) - 1;
    const int w = in.width();
    Image out{Image::allocatePixels(in.height(), w), E};
    const bool stream = wholeFrame(out), wide = wideRows();
    // The grain repeats every 512 columns: each row's layer pixels are made
    // once per noise cell and laid over the picture as top + p (1 - top alpha).
    const int span = std::min(w, 512);
    std::vector<float> tops(size_t(4) * span), keeps(size_t(4) * span);
    std::vector<float> T(static_cast<size_t>(span)), A(static_cast<size_t>(span));
    const int start = int((x0 - ndx) & 511);
    for (int r = 0; r < in.height(); ++r) {
        const long long ny = yTop - r - ndy;
        const float* luma = fx::noiseLumaRow(ny);
        const float* cellAlpha = fx::noiseAlphaRow(ny);
        prefetchNoiseRow(ny - 1);  // the next row's
        // Grey (saturation 0), contrast 2, alpha a scaled by 0.14 I: the
        // layer pixel is (grey a, grey a, grey a, a). Four cells at a time
        // along the noise row, one float per cell, then spread to a pixel's
        // lanes.
        auto cells = [&](int c, int n, long long from) {
            const F4 half = F4::splat(0.5f), two = F4::splat(2.f), k = F4::splat(alpha);
            int j = 0;
            for (; j + 4 <= n; j += 4) {
                const F4 grey = (F4::load(luma + from + j) - half) * two + half;
                const F4 a = F4::load(cellAlpha + from + j) * k;
                (grey * a).store(T.data() + c + j);
                a.store(A.data() + c + j);
            }
            for (; j < n; ++j) {
                const float grey = (luma[from + j] - 0.5f) * 2.f + 0.5f;
                const float a = cellAlpha[from + j] * alpha;
                T[size_t(c + j)] = grey * a;
                A[size_t(c + j)] = a;
            }
        };
        // Column c shows cell (start + c) & 511.
        const int first = std::min(span, 512 - start);
        cells(0, first, start);
        cells(first, span - first, 0);
        for (int c = 0; c < span; ++c) {
            const float t = T[size_t(c)], a = A[size_t(c)];
            F4::set(t, t, t, a).store(tops.data() + 4 * c);
            F4::splat(1.f - a).store(keeps.data() + 4 * c);
        }
        const float* s = in.pixels.ptr<float>(r);
        float* d = out.pixels.ptr<float>(r);
        for (int c0 = 0; c0 < w; c0 += span) {
            const int n = std::min(span, w - c0);
            const float* top = tops.data();
            const float* keep = keeps.data();
            const float* p = s + 4 * c0;
            float* o = d + 4 * c0;
            if (r + 1 < in.height()) prefetchRun(in.pixels.ptr<float>(r + 1) + 4 * c0, n);
            int c = 0;
#if MORVANE_WIDE_ROWS
            if (wide) c = overRowsWide(top, keep, p, o, n, stream);
#endif
            for (; c < n; ++c) {
                const F4 v = F4::load(top + 4 * c) + F4::load(p + 4 * c) * F4::load(keep + 4 * c);
                if (stream) v.stream(o + 4 * c);
                else v.store(o + 4 * c);
            }
        }
    }
    simd::fence();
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
        {"Shake", move<shakeMap>},             {"Spin Jitter", move<spinJitterMap>},  {"Glitch", glitch},
        {"VHS", vhs},                 {"Flash", flash},             {"Zoom Blur", zoomBlur},
        {"Film Grain", filmGrain},    {"Mirror", mirror},           {"Pulse", move<pulseMap>},
        {"Wobble", move<wobbleMap>},           {"Slide Up", move<slideUpMap>},        {"Slide Down", move<slideDownMap>},
        {"Slide Left", move<slideLeftMap>},    {"Slide Right", move<slideRightMap>},  {"Zoom In", move<zoomInMap>},
        {"Zoom Out", move<zoomOutMap>},        {"Flip In", move<flipInMap>},          {"Spin In", move<spinInMap>},
        {"Fade In", fadeIn}};
    return list;
}

const std::vector<std::pair<const char*, ExtentFn>>& extentForms() {
    static const std::vector<std::pair<const char*, ExtentFn>> list = {
        {"Shake", extentThrough<shakeMap>},           {"Spin Jitter", extentThrough<spinJitterMap>},
        {"Pulse", extentThrough<pulseMap>},           {"Wobble", extentThrough<wobbleMap>},
        {"Slide Up", extentThrough<slideUpMap>},      {"Slide Down", extentThrough<slideDownMap>},
        {"Slide Left", extentThrough<slideLeftMap>},  {"Slide Right", extentThrough<slideRightMap>},
        {"Zoom In", extentThrough<zoomInMap>},        {"Zoom Out", extentThrough<zoomOutMap>},
        {"Flip In", extentThrough<flipInMap>},        {"Spin In", extentThrough<spinInMap>}};
    return list;
}

const std::vector<std::pair<const char*, RegionFn>>& regionForms() {
    static const std::vector<std::pair<const char*, RegionFn>> list = {
        {"Vignette", readInPlace},
        {"VHS", readInPlace},
        {"Film Grain", readInPlace},
        {"Blur", readNear<10.0>},
        {"Glow", readNear<12.0>},
        {"Sharpen", readSharpen},
        {"Glitch", readGlitch},
        {"Mirror", readMirror},
        {"Zoom Blur", readZoom},
        {"Exposure", readInPlace},
        {"Brightness", readInPlace},
        {"Saturation", readInPlace},
        {"Contrast", readInPlace},
        {"Sepia", readInPlace},
        {"Invert", readInPlace},
        {"ColorTemperature", readInPlace},
        {"Flash", readInPlace},
        {"Fade In", readInPlace},
        {"Shake", readThrough<shakeMap>},
        {"Spin Jitter", readThrough<spinJitterMap>},
        {"Pulse", readThrough<pulseMap>},
        {"Wobble", readThrough<wobbleMap>},
        {"Slide Up", readThrough<slideUpMap>},
        {"Slide Down", readThrough<slideDownMap>},
        {"Slide Left", readThrough<slideLeftMap>},
        {"Slide Right", readThrough<slideRightMap>},
        {"Zoom In", readThrough<zoomInMap>},
        {"Zoom Out", readThrough<zoomOutMap>},
        {"Flip In", readThrough<flipInMap>},
        {"Spin In", readThrough<spinInMap>}};
    return list;
}

}  // namespace morvane::recipes
