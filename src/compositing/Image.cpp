#include "compositing/Image.h"

#include "compositing/effects/Simd.h"

#include <opencv2/core.hpp>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace morvane {

using simd::F4;

namespace {

constexpr double kGridEps = 1e-6;

bool isWhole(double v) { return std::abs(v - std::round(v)) < kGridEps; }

bool sameGrid(const RectF& a, const RectF& b) {
    return isWhole(a.x - b.x) && isWhole(a.y - b.y);
}

// `r` widened outward to the pixel grid whose boundaries lie at `ref` plus
// whole numbers.
RectF expandToGrid(const RectF& r, const RectF& ref) {
    const double x0 = ref.x + std::floor(r.x - ref.x + kGridEps);
    const double y0 = ref.y + std::floor(r.y - ref.y + kGridEps);
    const double x1 = ref.x + std::ceil(r.maxX() - ref.x - kGridEps);
    const double y1 = ref.y + std::ceil(r.maxY() - ref.y - kGridEps);
    return RectF{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

int floorToInt(double v) {
    const int i = int(v);
    return i - (v < double(i) ? 1 : 0);
}

std::atomic<bool> g_wideResampling{true};

bool wideResampling() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_wideResampling.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// Whole-frame outputs are far larger than the caches: their stores bypass
// them (a plain store would first read every line it fills). Small ones stay
// in the cache for whoever reads them next.
bool streamsInto(const cv::Mat& dst) { return dst.total() * dst.elemSize() > (size_t(4) << 20); }

inline void put(F4 p, float* d, bool stream) {
    if (stream) p.stream(d);
    else p.store(d);
}

void clearRun(float* d, int n, bool stream) {
    if (!stream) {
        std::fill(d, d + 4 * n, 0.f);
        return;
    }
    for (int j = 0; j < n; ++j) F4::zero().stream(d + 4 * j);
}

// The two passes of an axis-aligned resampling row: t[x] = r0[x] wy0 + r1[x]
// wy1 over [xa, xb], then out[j] = t[x0[j]] w0[j] + t[x1[j]] w1[j]. The
// portable forms and the wide ones give the same floats.
void blendRows(const float* r0, const float* r1, float wy0, float wy1, int xa, int xb, float* t) {
    const F4 a = F4::splat(wy0), b = F4::splat(wy1);
    for (int x = xa; x <= xb; ++x) (F4::load(r0 + 4 * x) * a + F4::load(r1 + 4 * x) * b).store(t + 4 * x);
}

void lerpColumns(const float* t, const int* x0, const int* x1, const float* w0, const float* w1, float* d, int n,
                 bool stream) {
    for (int j = 0; j < n; ++j)
        put(F4::load(t + x0[j]) * F4::splat(w0[j]) + F4::load(t + x1[j]) * F4::splat(w1[j]), d + 4 * j, stream);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The wide blend also asks for rows n0 and n1 (either may be null) over the
// same columns as it goes: the source rows the next output row reads that
// this one does not.
__attribute__((target("avx2"))) void blendRowsAvx2(const float* r0, const float* r1, float wy0, float wy1, int xa,
                                                   int xb, float* t, const float* n0, const float* n1) {
    const __m256 a = _mm256_set1_ps(wy0), b = _mm256_set1_ps(wy1);
    auto pair = [&](int x) __attribute__((target("avx2"))) {
        _mm256_storeu_ps(t + 4 * x, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(r0 + 4 * x), a),
                                                  _mm256_mul_ps(_mm256_loadu_ps(r1 + 4 * x), b)));
    };
    int x = xa;
    for (; x + 3 <= xb; x += 4) {
        if (n0) _mm_prefetch(reinterpret_cast<const char*>(n0 + 4 * x), _MM_HINT_T1);
        if (n1) _mm_prefetch(reinterpret_cast<const char*>(n1 + 4 * x), _MM_HINT_T1);
        pair(x);
        pair(x + 2);
    }
    for (; x + 1 <= xb; x += 2) pair(x);
    if (x <= xb) blendRows(r0, r1, wy0, wy1, x, xb, t);
}

__attribute__((target("avx2"))) void lerpColumnsAvx2(const float* t, const int* x0, const int* x1, const float* w0,
                                                     const float* w1, float* d, int n, bool stream) {
    int j = 0;
    // Streamed pairs start at a 32-byte boundary: a row starting half way
    // into one (every other row of an odd width) streams its first pixel
    // alone rather than storing the whole row through the cache.
    if (stream && n > 0 && (reinterpret_cast<uintptr_t>(d) & 31) != 0) lerpColumns(t, x0, x1, w0, w1, d, 1, stream), j = 1;
    const bool aligned = (reinterpret_cast<uintptr_t>(d + 4 * j) & 31) == 0;
    for (; j + 2 <= n; j += 2) {
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + x0[j])), _mm_loadu_ps(t + x0[j + 1]), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + x1[j])), _mm_loadu_ps(t + x1[j + 1]), 1);
        const __m256 wa = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w0[j])), _mm_set1_ps(w0[j + 1]), 1);
        const __m256 wb = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w1[j])), _mm_set1_ps(w1[j + 1]), 1);
        const __m256 p = _mm256_add_ps(_mm256_mul_ps(a, wa), _mm256_mul_ps(b, wb));
        if (stream && aligned) _mm256_stream_ps(d + 4 * j, p);
        else _mm256_storeu_ps(d + 4 * j, p);
    }
    if (j < n) lerpColumns(t, x0 + j, x1 + j, w0 + j, w1 + j, d + 4 * j, n - j, stream);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Columns [j, jHi) of a shifted row, two pixels per step: out[j] = r0[j]
// w00 + r0[j + 1] w01 + r1[j] w10 + r1[j + 1] w11 summed in that order (r0
// and r1 at the taps of column 0, wts the four weights four times each), the
// same floats as one by one. d + 4 j must be 32-byte aligned for streamed
// stores. `next` (or null) is a source row a later output row reads, asked
// for as the row goes. Returns the column it stopped at.
__attribute__((target("avx2"))) int shiftRowAvx2(const float* r0, const float* r1, const float* wts, int j, int jHi,
                                                 float* d, bool stream, const float* next) {
    const __m256 a = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(wts));
    const __m256 b = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(wts + 4));
    const __m256 c = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(wts + 8));
    const __m256 e = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(wts + 12));
    auto pair = [&](int k) __attribute__((target("avx2"))) {
        const __m256 v = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(r0 + 4 * k), a),
                                        _mm256_mul_ps(_mm256_loadu_ps(r0 + 4 * k + 4), b)),
                          _mm256_mul_ps(_mm256_loadu_ps(r1 + 4 * k), c)),
            _mm256_mul_ps(_mm256_loadu_ps(r1 + 4 * k + 4), e));
        if (stream) _mm256_stream_ps(d + 4 * k, v);
        else _mm256_storeu_ps(d + 4 * k, v);
    };
    for (; j + 4 <= jHi; j += 4) {
        if (next) _mm_prefetch(reinterpret_cast<const char*>(next + 4 * j), _MM_HINT_T1);
        pair(j);
        pair(j + 2);
    }
    for (; j + 2 <= jHi; j += 2) pair(j);
    return j;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Walked columns k and k + 1: p and q are their upper-left taps, X0 ... Y1
// their weights as [weight of k x4 | weight of k + 1 x4]. Each tap vector
// is loaded as its two halves, one per pixel.
template <bool kStream>
__attribute__((target("avx2"), always_inline)) inline void walkPairAvx2(const float* p, const float* q, size_t step,
                                                                        __m256 X0, __m256 X1, __m256 Y0, __m256 Y1,
                                                                        float* d) {
#define halves(a, b) _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1)
    const __m256 tl = halves(p, q), tr = halves(p + 4, q + 4);
    const __m256 bl = halves(p + step, q + step), br = halves(p + step + 4, q + step + 4);
#undef halves
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(tl, X0), _mm256_mul_ps(tr, X1));
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(bl, X0), _mm256_mul_ps(br, X1));
    const __m256 px = _mm256_add_ps(_mm256_mul_ps(top, Y0), _mm256_mul_ps(bot, Y1));
    if (kStream) _mm256_stream_ps(d, px);
    else _mm256_storeu_ps(d, px);
}

// Bilinear samples of a float RGBA picture along one destination row, four
// columns at a time, two per 256-bit step: column j reads (u0 + du j,
// v0 + dv j) in pixel indices. Every column in [j, jEnd) must have its four
// taps inside the picture (the caller works that range out with a margin);
// tap offsets are 32-bit (the caller checks the picture's size). `ahead` is
// the distance in floats from a tap to the line a later output row will read
// there, asked for as the walk goes: kAsks of every four columns' taps (a
// steep walk reaches a new source row every column or so). The same floats
// as the one-by-one loop: horizontal mixes first, no fused multiply-adds.
template <bool kStream, int kAsks>
__attribute__((target("avx2"))) void walkInsideAvx2(const float* base, size_t step, double u0, double v0, double du,
                                                    double dv, int j, int jEnd, float* d, ptrdiff_t ahead) {
    const __m256d vu0 = _mm256_set1_pd(u0), vv0 = _mm256_set1_pd(v0);
    const __m256d vdu = _mm256_set1_pd(du), vdv = _mm256_set1_pd(dv);
    const __m128i stepv = _mm_set1_epi32(int(step));
    const __m128 one = _mm_set1_ps(1.0f);
    // Four columns' tap offsets and weights.
    struct Four {
        __m128i off;
        __m256 wx0, wx1, wy0, wy1;
    };
    auto four = [&](__m256d jv) __attribute__((target("avx2"), always_inline)) {
        const __m256d u = _mm256_add_pd(vu0, _mm256_mul_pd(vdu, jv));
        const __m256d v = _mm256_add_pd(vv0, _mm256_mul_pd(vdv, jv));
        const __m256d fu = _mm256_floor_pd(u), fv = _mm256_floor_pd(v);
        const __m128i x0 = _mm256_cvttpd_epi32(fu), y0 = _mm256_cvttpd_epi32(fv);
        const __m128 fx = _mm256_cvtpd_ps(_mm256_sub_pd(u, fu)), fy = _mm256_cvtpd_ps(_mm256_sub_pd(v, fv));
        // Each weight as [w0 w1 w2 w3 | w1 w0 w3 w2]: one in-lane shuffle
        // then gives pixel k's weight in the low half and pixel k + 1's in
        // the high half.
#define spread(w) _mm256_insertf128_ps(_mm256_castps128_ps256(w), _mm_permute_ps((w), 0xB1), 1)
        const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
        Four f;
        f.wx1 = spread(fx), f.wx0 = spread(gx);
        f.wy1 = spread(fy), f.wy0 = spread(gy);
#undef spread
        f.off = _mm_add_epi32(_mm_mullo_epi32(y0, stepv), _mm_slli_epi32(x0, 2));
        return f;
    };
    if (j + 4 > jEnd) return;
    // The columns' indices as doubles, stepped by four (whole numbers, so
    // exactly the indices).
    __m256d jv = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(j), _mm_setr_epi32(0, 1, 2, 3)));
    const __m256d by4 = _mm256_set1_pd(4.0);
    // The next four columns' offsets and weights are worked out while this
    // four's taps are read and mixed: each step's loads then wait on no
    // arithmetic of their own step.
    Four f = four(jv);
    for (; j + 4 <= jEnd; j += 4) {
        jv = _mm256_add_pd(jv, by4);
        const Four next = four(jv);
        alignas(16) int off[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(off), f.off);
        // The walk crosses many source rows at once, more streams than the
        // hardware prefetcher follows (a prefetch never faults, so no bounds
        // are needed).
        for (int a = 0; a < kAsks; ++a)
            _mm_prefetch(reinterpret_cast<const char*>(base + off[a * 4 / kAsks] + ahead), _MM_HINT_T1);
        walkPairAvx2<kStream>(base + off[0], base + off[1], step, _mm256_shuffle_ps(f.wx0, f.wx0, 0x00),
                              _mm256_shuffle_ps(f.wx1, f.wx1, 0x00), _mm256_shuffle_ps(f.wy0, f.wy0, 0x00),
                              _mm256_shuffle_ps(f.wy1, f.wy1, 0x00), d + 4 * j);
        walkPairAvx2<kStream>(base + off[2], base + off[3], step, _mm256_shuffle_ps(f.wx0, f.wx0, 0xAA),
                              _mm256_shuffle_ps(f.wx1, f.wx1, 0xAA), _mm256_shuffle_ps(f.wy0, f.wy0, 0xAA),
                              _mm256_shuffle_ps(f.wy1, f.wy1, 0xAA), d + 4 * j + 8);
        f = next;
    }
}

// The walk above with its stores streamed where asked for and the row is
// aligned for them, and four source lines asked for per four columns where
// the walk reaches a new source row within about two columns (two
// otherwise).
void walkInsideAvx2(const float* base, size_t step, double u0, double v0, double du, double dv, int j, int jEnd,
                    float* d, bool stream, ptrdiff_t ahead) {
    const bool nt = stream && (reinterpret_cast<uintptr_t>(d) & 31) == 0;
    const bool steep = std::abs(dv) >= 0.5;
    if (nt && steep) walkInsideAvx2<true, 4>(base, step, u0, v0, du, dv, j, jEnd, d, ahead);
    else if (nt) walkInsideAvx2<true, 2>(base, step, u0, v0, du, dv, j, jEnd, d, ahead);
    else if (steep) walkInsideAvx2<false, 4>(base, step, u0, v0, du, dv, j, jEnd, d, ahead);
    else walkInsideAvx2<false, 2>(base, step, u0, v0, du, dv, j, jEnd, d, ahead);
}
#endif

// Column and row of `inner`'s top-left pixel inside `outer` (same grid).
void offsetIn(const RectF& outer, const RectF& inner, int& col, int& row) {
    col = int(std::lround(inner.x - outer.x));
    row = int(std::lround(outer.maxY() - inner.maxY()));
}

enum class Combine { over, plus };

// Combines `top` (same grid as `dst`, lying inside it) into `dst`.
void combineInto(cv::Mat& dst, const RectF& dstExtent, const cv::Mat& top, const RectF& topExtent, Combine how) {
    int col = 0, row = 0;
    offsetIn(dstExtent, topExtent, col, row);
    const F4 one = F4::splat(1.f), zero = F4::zero();
    for (int r = 0; r < top.rows; ++r) {
        const int dr = r + row;
        if (dr < 0 || dr >= dst.rows) continue;
        const float* t = top.ptr<float>(r);
        float* d = dst.ptr<float>(dr);
        const int c0 = std::max(0, -col), c1 = std::min(top.cols, dst.cols - col);
        if (how == Combine::over) {
            for (int c = c0; c < c1; ++c) {
                const F4 tp = F4::load(t + 4 * c);
                float* q = d + 4 * (c + col);
                simd::over(tp, F4::load(q)).store(q);
            }
        } else {
            for (int c = c0; c < c1; ++c) {
                float* q = d + 4 * (c + col);
                simd::max(zero, simd::min(one, F4::load(t + 4 * c) + F4::load(q))).store(q);
            }
        }
    }
}

Image combine(const Image& top, const Image& bottom, Combine how) {
    if (top.empty() || top.extent.isEmpty()) return bottom;
    if (bottom.empty() || bottom.extent.isEmpty()) {
        if (how == Combine::over) return top;
        Image z = Image{Image::allocateTransparent(top.height(), top.width()), top.extent};
        combineInto(z.pixels, z.extent, top.pixels, top.extent, how);
        return z;
    }
    const RectF& be = bottom.extent;
    const RectF u = expandToGrid(top.extent.united(be), be);
    Image out;
    out.extent = u;
    if (u == be) {
        out.pixels = Image::allocatePixels(bottom.height(), bottom.width());
        bottom.pixels.copyTo(out.pixels);
    } else {
        out.pixels = Image::allocateTransparent(int(std::lround(u.h)), int(std::lround(u.w)));
        int col = 0, row = 0;
        offsetIn(u, be, col, row);
        bottom.pixels.copyTo(out.pixels(cv::Rect(col, row, bottom.width(), bottom.height())));
    }
    if (sameGrid(top.extent, be)) {
        combineInto(out.pixels, out.extent, top.pixels, top.extent, how);
    } else {
        // Resample the top layer onto the output's grid first.
        const RectF te = expandToGrid(top.extent, be);
        cv::Mat tmp = Image::allocatePixels(int(std::lround(te.h)), int(std::lround(te.w)));
        top.resampleInto(tmp, te, AffineMap{}, Image::Edge::transparent);
        combineInto(out.pixels, out.extent, tmp, te, how);
    }
    return out;
}

// Keeps released large pixel buffers for reuse. Fresh pages cost more than
// the arithmetic of most per-pixel passes, and a frame's chain of effects
// allocates and drops the same few sizes every frame; over the bound the
// blocks idle longest make room for the one released.
class PixelPool final : public cv::MatAllocator {
public:
    static constexpr size_t kMinPooled = size_t(1) << 20;   // smaller blocks: plain malloc
    static constexpr size_t kMaxKept = size_t(512) << 20;   // bytes kept idle at most
    // Frame-sized blocks sit on huge pages where the system offers them: a
    // turned or scaled walk through a frame touches a new page every few
    // pixels, and with 4 KiB pages the address translations cost a large
    // part of a pass over a frame.
    static constexpr size_t kHuge = size_t(2) << 20;     // a huge page
    static constexpr size_t kHugeMin = size_t(8) << 20;  // blocks from here on

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= size_t(sizes[i]);
        }
        uchar* data = static_cast<uchar*>(data0);
        if (!data) data = take(total);
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) give(u->origdata, u->size);
        u->origdata = nullptr;
        delete u;
    }

private:
    uchar* take(size_t bytes) const {
        if (bytes >= kMinPooled) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The most recently released block of the size.
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->bytes != bytes) continue;
                uchar* p = it->data;
                idle_.erase(std::next(it).base());
                kept_ -= bytes;
                return p;
            }
        }
        uchar* p = static_cast<uchar*>(cv::fastMalloc(bytes));
#if defined(MADV_HUGEPAGE)
        // A hint for the whole huge pages inside the block; refused, it
        // keeps small pages. Memory the allocator hands out again keeps the
        // pages it has.
        if (bytes >= kHugeMin) {
            const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) / kHuge * kHuge;
            const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + bytes) / kHuge * kHuge;
            if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
        }
#endif
        return p;
    }
    void give(uchar* p, size_t bytes) const {
        if (!p) return;
        if (bytes >= kMinPooled && bytes <= kMaxKept) {
            // Over the bound, the blocks idle longest go first: sizes a frame
            // no longer asks for (a turning layer's, one size a frame) must
            // not keep out the ones it asks for every frame.
            std::vector<uchar*> dropped;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                while (kept_ + bytes > kMaxKept && !idle_.empty()) {
                    dropped.push_back(idle_.front().data);
                    kept_ -= idle_.front().bytes;
                    idle_.pop_front();
                }
                idle_.push_back({bytes, p});
                kept_ += bytes;
            }
            for (uchar* d : dropped) cv::fastFree(d);
            return;
        }
        cv::fastFree(p);
    }

public:
    size_t keptBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }
    void releaseKept() const {
        std::deque<Block> idle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle.swap(idle_);
            kept_ = 0;
        }
        for (const Block& b : idle) cv::fastFree(b.data);
    }

private:
    mutable std::mutex mutex_;
    struct Block {
        size_t bytes;
        uchar* data;
    };
    mutable std::deque<Block> idle_;  // idle blocks, the longest idle first
    mutable size_t kept_ = 0;
};

cv::MatAllocator* pixelPool() {
    // Never destroyed: Mats released during static destruction still find it.
    static PixelPool* pool = new PixelPool;
    return pool;
}

}  // namespace

cv::Mat Image::allocateBuffer(int rows, int cols, int type) {
    cv::Mat m;
    m.allocator = pixelPool();
    m.create(std::max(0, rows), std::max(0, cols), type);
    return m;
}

size_t Image::pooledBytes() { return static_cast<const PixelPool*>(pixelPool())->keptBytes(); }

size_t Image::pooledLimit() { return PixelPool::kMaxKept; }

void Image::releasePooledBuffers() { static_cast<const PixelPool*>(pixelPool())->releaseKept(); }

cv::Mat Image::allocatePixels(int rows, int cols) { return allocateBuffer(rows, cols, CV_32FC4); }

cv::Mat Image::allocateTransparent(int rows, int cols) {
    cv::Mat m = allocatePixels(rows, cols);
    m.setTo(cv::Scalar(0, 0, 0, 0));
    return m;
}

Image Image::solid(const RectF& r, cv::Vec4f c) {
    Image im = transparent(r);
    im.pixels.setTo(cv::Scalar(c[0], c[1], c[2], c[3]));
    return im;
}

Image Image::fromQImage(const QImage& image, double x, double y) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Image im;
    im.pixels = allocatePixels(src.height(), src.width());
    im.extent = RectF{x, y, double(src.width()), double(src.height())};
    constexpr float k = 1.f / 255.f;
    for (int r = 0; r < src.height(); ++r) {
        const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(r));
        float* d = im.pixels.ptr<float>(r);
        for (int c = 0; c < src.width(); ++c) {
            const uint32_t p = s[c];
            d[4 * c + 0] = float((p >> 16) & 0xff) * k;
            d[4 * c + 1] = float((p >> 8) & 0xff) * k;
            d[4 * c + 2] = float(p & 0xff) * k;
            d[4 * c + 3] = float(p >> 24) * k;
        }
    }
    return im;
}

namespace {
inline int to8(float v) {
    const float s = v * 255.f + 0.5f;
    return s <= 0.f ? 0 : (s >= 255.f ? 255 : int(s));
}
}  // namespace

QImage Image::toQImage() const {
    QImage out(width(), height(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < height(); ++r) {
        const float* s = pixels.ptr<float>(r);
        auto* d = reinterpret_cast<uint32_t*>(out.scanLine(r));
        for (int c = 0; c < width(); ++c) {
            const float a = std::clamp(s[4 * c + 3], 0.f, 1.f);
            const int A = to8(a);
            const int R = std::min(A, to8(std::clamp(s[4 * c + 0], 0.f, a)));
            const int G = std::min(A, to8(std::clamp(s[4 * c + 1], 0.f, a)));
            const int B = std::min(A, to8(std::clamp(s[4 * c + 2], 0.f, a)));
            d[c] = (uint32_t(A) << 24) | (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B);
        }
    }
    return out;
}

Image Image::fromBgra8(const cv::Mat& bgra, double x, double y, bool premultiplied) {
    Image im;
    im.pixels = allocatePixels(bgra.rows, bgra.cols);
    im.extent = RectF{x, y, double(bgra.cols), double(bgra.rows)};
    constexpr float k = 1.f / 255.f;
    const int ch = bgra.channels();
    for (int r = 0; r < bgra.rows; ++r) {
        const uint8_t* s = bgra.ptr<uint8_t>(r);
        float* d = im.pixels.ptr<float>(r);
        for (int c = 0; c < bgra.cols; ++c, s += ch) {
            const float a = ch == 4 ? float(s[3]) * k : 1.f;
            const float m = (premultiplied || ch != 4) ? k : k * a;
            d[4 * c + 0] = float(s[2]) * m;
            d[4 * c + 1] = float(s[1]) * m;
            d[4 * c + 2] = float(s[0]) * m;
            d[4 * c + 3] = a;
        }
    }
    return im;
}

cv::Mat Image::toBgra8(bool premultiplied) const {
    cv::Mat out(height(), width(), CV_8UC4);
    for (int r = 0; r < height(); ++r) {
        const float* s = pixels.ptr<float>(r);
        uint8_t* d = out.ptr<uint8_t>(r);
        for (int c = 0; c < width(); ++c) {
            const float a = std::clamp(s[4 * c + 3], 0.f, 1.f);
            float cr = std::clamp(s[4 * c + 0], 0.f, a), cg = std::clamp(s[4 * c + 1], 0.f, a),
                  cb = std::clamp(s[4 * c + 2], 0.f, a);
            if (!premultiplied) {
                const float inv = a > 0 ? 1.f / a : 0.f;
                cr *= inv, cg *= inv, cb *= inv;
            }
            d[4 * c + 0] = uint8_t(to8(cb));
            d[4 * c + 1] = uint8_t(to8(cg));
            d[4 * c + 2] = uint8_t(to8(cr));
            d[4 * c + 3] = uint8_t(to8(a));
        }
    }
    return out;
}

bool Image::onWholePixelGrid() const { return isWhole(extent.x) && isWhole(extent.y); }

namespace {

// The columns [c0, c1) and rows [r0, r1) of a w x h picture at `e` that a
// crop to `r` keeps (its edges rounded to the picture's pixel boundaries).
struct CropBox {
    int c0, c1, r0, r1;
    bool empty() const { return c1 <= c0 || r1 <= r0; }
    RectF extentIn(const RectF& e) const { return RectF{e.x + c0, e.maxY() - r1, double(c1 - c0), double(r1 - r0)}; }
};

CropBox cropBox(const RectF& e, int w, int h, const RectF& r) {
    CropBox b{int(std::lround(r.minX() - e.x)), int(std::lround(r.maxX() - e.x)), int(std::lround(e.maxY() - r.maxY())),
              int(std::lround(e.maxY() - r.minY()))};
    b.c0 = std::clamp(b.c0, 0, w), b.c1 = std::clamp(b.c1, 0, w);
    b.r0 = std::clamp(b.r0, 0, h), b.r1 = std::clamp(b.r1, 0, h);
    return b;
}

}  // namespace

Image Image::cropped(const RectF& r) const {
    const CropBox b = cropBox(extent, width(), height(), r);
    if (b.empty()) return Image{};
    if (b.c0 == 0 && b.r0 == 0 && b.c1 == width() && b.r1 == height()) return *this;
    Image out;
    out.pixels = pixels(cv::Rect(b.c0, b.r0, b.c1 - b.c0, b.r1 - b.r0));
    out.extent = b.extentIn(extent);
    return out;
}

void Image::resampleInto(cv::Mat& dst, const RectF& de, const AffineMap& inv, Edge edge) const {
    CV_Assert(dst.type() == CV_32FC4);
    const int w = width(), h = height();
    if (w == 0 || h == 0) {
        dst.setTo(cv::Scalar(0, 0, 0, 0));
        return;
    }
    const RectF& se = extent;
    const bool clampEdge = edge == Edge::clamp;
    auto tapAt = [&](int x, int y) -> F4 {
        if (clampEdge) {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
        } else if (x < 0 || y < 0 || x >= w || y >= h) {
            return F4::zero();
        }
        return F4::load(pixels.ptr<float>(y) + 4 * x);
    };
    if (inv.isTranslation()) {
        // A shift: the same weights for every pixel, whole rows at a time.
        const double ou = de.x + 0.5 + inv.tx - se.x - 0.5;
        const double ov = se.y + se.h - 0.5 - (de.y + de.h - 0.5 + inv.ty);
        const int ix = floorToInt(ou), iy = floorToInt(ov);
        const float fx = float(ou - ix), fy = float(ov - iy);
        const F4 w00 = F4::splat((1 - fx) * (1 - fy)), w01 = F4::splat(fx * (1 - fy));
        const F4 w10 = F4::splat((1 - fx) * fy), w11 = F4::splat(fx * fy);
        // Columns j whose taps x = j + ix, j + ix + 1 are both inside.
        const int jLo = std::max(0, -ix), jHi = std::min(dst.cols, w - 1 - ix);  // [jLo, jHi)
        const bool stream = streamsInto(dst);
#if defined(__x86_64__) && defined(__GNUC__)
        const bool wide = wideResampling();
        alignas(16) float wts[16];
        w00.store(wts), w01.store(wts + 4), w10.store(wts + 8), w11.store(wts + 12);
#endif
        for (int i = 0; i < dst.rows; ++i) {
            const int y0 = i + iy;
            float* d = dst.ptr<float>(i);
            const bool rowsInside = y0 >= 0 && y0 + 1 < h;
            int j = 0;
            if (rowsInside) {
                const float* r0 = pixels.ptr<float>(y0);
                const float* r1 = pixels.ptr<float>(y0 + 1);
                for (; j < std::min(jLo, dst.cols); ++j) {
                    const int x0 = j + ix;
                    put(tapAt(x0, y0) * w00 + tapAt(x0 + 1, y0) * w01 + tapAt(x0, y0 + 1) * w10 +
                            tapAt(x0 + 1, y0 + 1) * w11,
                        d + 4 * j, stream);
                }
                auto inside = [&](int k) {
                    const int x = 4 * (k + ix);
                    put(F4::load(r0 + x) * w00 + F4::load(r0 + x + 4) * w01 + F4::load(r1 + x) * w10 +
                            F4::load(r1 + x + 4) * w11,
                        d + 4 * k, stream);
                };
#if defined(__x86_64__) && defined(__GNUC__)
                if (wide) {
                    // Streamed pairs of pixels start at a 32-byte boundary.
                    if (stream && j < jHi && (reinterpret_cast<uintptr_t>(d + 4 * j) & 31) != 0) inside(j++);
                    const bool aligned = (reinterpret_cast<uintptr_t>(d + 4 * j) & 31) == 0;
                    // The next output row's lower source row: the one it
                    // reads that this one does not.
                    const float* next = y0 + 2 < h ? pixels.ptr<float>(y0 + 2) + 4 * ix : nullptr;
                    j = shiftRowAvx2(r0 + 4 * ix, r1 + 4 * ix, wts, j, jHi, d, stream && aligned, next);
                }
#endif
                for (; j < jHi; ++j) inside(j);
            }
            for (; j < dst.cols; ++j) {
                const int x0 = j + ix;
                put(tapAt(x0, y0) * w00 + tapAt(x0 + 1, y0) * w01 + tapAt(x0, y0 + 1) * w10 +
                        tapAt(x0 + 1, y0 + 1) * w11,
                    d + 4 * j, stream);
            }
        }
        if (stream) simd::fence();
        return;
    }
    if (inv.b == 0 && inv.c == 0) {
        // Axis-aligned scaling: the source row is fixed along a destination
        // row, so blend the two source rows once and step through a column
        // table.
        const int cols = dst.cols;
        std::vector<int> x0s(static_cast<size_t>(cols)), x1s(static_cast<size_t>(cols));
        std::vector<float> fxs(static_cast<size_t>(cols));
        std::vector<uint8_t> in0(static_cast<size_t>(cols)), in1(static_cast<size_t>(cols));
        int xa = w, xb = -1;
        for (int j = 0; j < cols; ++j) {
            const double u = inv.a * (de.x + j + 0.5) + inv.tx - se.x - 0.5;
            const int x = floorToInt(u);
            fxs[size_t(j)] = float(u - x);
            int a0 = x, a1 = x + 1;
            in0[size_t(j)] = uint8_t(clampEdge || (a0 >= 0 && a0 < w));
            in1[size_t(j)] = uint8_t(clampEdge || (a1 >= 0 && a1 < w));
            a0 = std::clamp(a0, 0, w - 1);
            a1 = std::clamp(a1, 0, w - 1);
            x0s[size_t(j)] = 4 * a0;
            x1s[size_t(j)] = 4 * a1;
            if (in0[size_t(j)] || in1[size_t(j)]) xa = std::min(xa, a0), xb = std::max(xb, a1);
        }
        // Each column's two weights, zero for a tap beyond a transparent edge.
        std::vector<float> w0s(static_cast<size_t>(cols)), w1s(static_cast<size_t>(cols));
        for (int j = 0; j < cols; ++j) {
            const float fx = fxs[size_t(j)];
            w0s[size_t(j)] = in0[size_t(j)] ? 1.f - fx : 0.f;
            w1s[size_t(j)] = in1[size_t(j)] ? fx : 0.f;
        }
        const bool stream = streamsInto(dst);
#if defined(__x86_64__) && defined(__GNUC__)
        const bool wide = wideResampling();
#endif
        std::vector<float> t(size_t(4) * w);
        for (int i = 0; i < dst.rows; ++i) {
            const double v = se.y + se.h - 0.5 - (inv.d * (de.y + de.h - i - 0.5) + inv.ty);
            const int y = floorToInt(v);
            const float fy = float(v - y);
            const bool has0 = clampEdge || (y >= 0 && y < h), has1 = clampEdge || (y + 1 >= 0 && y + 1 < h);
            float* d = dst.ptr<float>(i);
            if ((!has0 && !has1) || xb < xa) {
                clearRun(d, cols, stream);
                continue;
            }
            const float* r0 = pixels.ptr<float>(std::clamp(y, 0, h - 1));
            const float* r1 = pixels.ptr<float>(std::clamp(y + 1, 0, h - 1));
            const float wy0 = has0 ? 1.f - fy : 0.f, wy1 = has1 ? fy : 0.f;
#if defined(__x86_64__) && defined(__GNUC__)
            if (wide) {
                // The next output row's source rows that this one does not read.
                const double vn = se.y + se.h - 0.5 - (inv.d * (de.y + de.h - (i + 1) - 0.5) + inv.ty);
                const int yn = floorToInt(vn);
                auto fresh = [&](int r) -> const float* {
                    return i + 1 < dst.rows && r >= 0 && r < h && r != std::clamp(y, 0, h - 1) &&
                                   r != std::clamp(y + 1, 0, h - 1)
                               ? pixels.ptr<float>(r)
                               : nullptr;
                };
                blendRowsAvx2(r0, r1, wy0, wy1, xa, xb, t.data(), fresh(yn), fresh(yn + 1));
                lerpColumnsAvx2(t.data(), x0s.data(), x1s.data(), w0s.data(), w1s.data(), d, cols, stream);
                continue;
            }
#endif
            blendRows(r0, r1, wy0, wy1, xa, xb, t.data());
            lerpColumns(t.data(), x0s.data(), x1s.data(), w0s.data(), w1s.data(), d, cols, stream);
        }
        if (stream) simd::fence();
        return;
    }
    // Source sample coordinates (u, v) of destination pixel (j, i): pixel
    // centres of the source at whole u, v.
    const double du = inv.a, dv = -inv.b;
    const bool stream = streamsInto(dst);
    // Per row: where its walk through the source starts and the columns
    // that can be non-zero (with transparent edges only those whose sample
    // lands within a pixel of the source: u in (-1, w), v in (-1, h)).
    struct Walk {
        double u0, v0;
        int jBegin, jEnd;
    };
    std::vector<Walk> walks(static_cast<size_t>(dst.rows));
    const int je = dst.cols;
    for (int i = 0; i < dst.rows; ++i) {
        const double X = de.x + 0.5, Y = de.y + de.h - i - 0.5;
        double sx, sy;
        inv.map(X, Y, sx, sy);
        Walk& wk = walks[size_t(i)];
        wk.u0 = sx - se.x - 0.5;
        wk.v0 = se.y + se.h - 0.5 - sy;
        wk.jBegin = 0;
        wk.jEnd = je;
        if (clampEdge) continue;
        double lo = -1e300, hi = 1e300;
        auto limit = [&](double a, double b, double mn, double mx) {
            if (b == 0) {
                if (!(a > mn && a < mx)) lo = 1, hi = 0;
                return;
            }
            double t0 = (mn - a) / b, t1 = (mx - a) / b;
            if (t0 > t1) std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        };
        limit(wk.u0, du, -1, w);
        limit(wk.v0, dv, -1, h);
        if (!(hi > lo)) {
            wk.jBegin = wk.jEnd = 0;
        } else {
            wk.jBegin = int(std::clamp(std::floor(lo) - 1, 0.0, double(je)));
            wk.jEnd = int(std::clamp(std::ceil(hi) + 1, double(wk.jBegin), double(je)));
        }
        float* d = dst.ptr<float>(i);
        clearRun(d, wk.jBegin, stream);
        clearRun(d + 4 * wk.jEnd, je - wk.jEnd, stream);
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // The wide walk addresses taps by 32-bit offsets.
    const size_t stepFloats = pixels.step / 4;
    const bool wide = wideResampling() && pixels.step % 16 == 0 && size_t(h + 1) * stepFloats < (size_t(1) << 31);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    // The wide walk asks for the source lines that later rows read about two
    // source rows below the ones read now: sooner and they are not in by the
    // time they are needed; much later and they leave the cache again. A
    // turned and enlarged walk moves less than a source row per output row.
    const double rowStep = dst.rows > 1 ? std::abs(walks[1].v0 - walks[0].v0) : 1.0;
    const int rowsAhead = std::clamp(int(std::ceil(2.0 / std::max(rowStep, 0.25))), 2, 8);
#endif
    for (int i = 0; i < dst.rows; ++i) {
        const Walk& wk = walks[size_t(i)];
        float* d = dst.ptr<float>(i);
#if defined(__x86_64__) && defined(__GNUC__)
        // The columns whose four taps are surely inside the picture (u in
        // [0, w - 1), v in [0, h - 1), kept a thousandth of a pixel and a
        // column away from the ends against rounding), go through the wide
        // walk, four at a time.
        int inBegin = 0, inEnd = 0;
        // From a tap here to the lower tap `rowsAhead` output rows on.
        ptrdiff_t ahead = 0;
        if (wide) {
            const Walk& next = walks[size_t(std::min(i + rowsAhead, dst.rows - 1))];
            const double ru = next.u0 - wk.u0, rv = next.v0 - wk.v0;
            ahead = (ptrdiff_t(std::lround(std::clamp(rv, -1e6, 1e6))) + 1) * ptrdiff_t(stepFloats) +
                    4 * ptrdiff_t(std::lround(std::clamp(ru, -1e6, 1e6)));
            double lo = wk.jBegin, hi = wk.jEnd;
            constexpr double m = 1e-3;
            auto limit = [&](double a, double b, double mx) {
                if (b == 0) {
                    if (!(a >= m && a <= mx - m)) lo = 1, hi = 0;
                    return;
                }
                double t0 = (m - a) / b, t1 = (mx - m - a) / b;
                if (t0 > t1) std::swap(t0, t1);
                lo = std::max(lo, t0);
                hi = std::min(hi, t1);
            };
            limit(wk.u0, du, w - 1);
            limit(wk.v0, dv, h - 1);
            if (hi > lo + 8) {
                // The walk streams its stores two pixels (32 bytes) at a
                // time to 32-byte boundaries: on a row that starts half way
                // into one (every other row of an odd width) it starts at an
                // odd column, or the whole row would be stored through the
                // cache.
                const int half = (reinterpret_cast<uintptr_t>(d) & 31) != 0;
                inBegin = int(std::ceil(lo)) + 1;
                inBegin += (inBegin + half) & 1;
                inEnd = int(std::floor(hi)) - 1;
                inEnd = inBegin + std::max(0, inEnd - inBegin) / 4 * 4;
            }
        }
#endif
        for (int j = wk.jBegin; j < wk.jEnd; ++j) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (j == inBegin && inEnd > inBegin) {
                walkInsideAvx2(pixels.ptr<float>(0), stepFloats, wk.u0, wk.v0, du, dv, j, inEnd, d, stream, ahead);
                j = inEnd - 1;
                continue;
            }
#endif
            const double u = wk.u0 + du * j, v = wk.v0 + dv * j;
#if defined(__SSE2__)
            // A turned walk crosses source rows on the diagonal, which the
            // hardware prefetcher does not follow: ask for the lines a few
            // dozen pixels ahead.
            if ((j & 3) == 0) {
                const int px = floorToInt(u + du * 32), py = floorToInt(v + dv * 32);
                if (px >= 0 && py >= 0 && px < w && py + 1 < h) {
                    _mm_prefetch(reinterpret_cast<const char*>(pixels.ptr<float>(py) + 4 * px), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(pixels.ptr<float>(py + 1) + 4 * px), _MM_HINT_T0);
                }
            }
#endif
            const int x0 = floorToInt(u), y0 = floorToInt(v);
            const float fx = float(u - x0), fy = float(v - y0);
            F4 p;
            if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
                const float* r0 = pixels.ptr<float>(y0) + 4 * x0;
                const float* r1 = pixels.ptr<float>(y0 + 1) + 4 * x0;
                const F4 wx1 = F4::splat(fx), wx0 = F4::splat(1.f - fx);
                const F4 top = F4::load(r0) * wx0 + F4::load(r0 + 4) * wx1;
                const F4 bot = F4::load(r1) * wx0 + F4::load(r1 + 4) * wx1;
                p = top * F4::splat(1.f - fy) + bot * F4::splat(fy);
            } else if (!clampEdge && (x0 < -1 || y0 < -1 || x0 >= w || y0 >= h)) {
                p = F4::zero();
            } else {
                const F4 wx1 = F4::splat(fx), wx0 = F4::splat(1.f - fx);
                const F4 top = tapAt(x0, y0) * wx0 + tapAt(x0 + 1, y0) * wx1;
                const F4 bot = tapAt(x0, y0 + 1) * wx0 + tapAt(x0 + 1, y0 + 1) * wx1;
                p = top * F4::splat(1.f - fy) + bot * F4::splat(fy);
            }
            put(p, d + 4 * j, stream);
        }
    }
    if (stream) simd::fence();
}

void Image::allowWideResampling(bool allowed) { g_wideResampling.store(allowed, std::memory_order_relaxed); }

namespace {

// Where transformed() puts an image at `e`: the mapped extent, and whether
// the map only moves pixels (a whole-pixel translation or flip).
struct Placement {
    RectF mapped;
    bool exact = false;
};

Placement placementOf(const RectF& e, const AffineMap& m) {
    double xs[4], ys[4];
    m.map(e.minX(), e.minY(), xs[0], ys[0]);
    m.map(e.maxX(), e.minY(), xs[1], ys[1]);
    m.map(e.minX(), e.maxY(), xs[2], ys[2]);
    m.map(e.maxX(), e.maxY(), xs[3], ys[3]);
    const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    Placement p;
    p.mapped = RectF{x0, y0, x1 - x0, y1 - y0};
    const bool axisUnit = m.b == 0 && m.c == 0 && std::abs(m.a) == 1 && std::abs(m.d) == 1;
    p.exact = axisUnit && isWhole(p.mapped.x) && isWhole(p.mapped.y);
    return p;
}

bool degenerate(const AffineMap& m) { return !(std::abs(m.a * m.d - m.b * m.c) > 1e-12); }

}  // namespace

RectF Image::transformedExtent(const RectF& e, const AffineMap& m, const RectF& clip) {
    const int w = int(std::lround(e.w)), h = int(std::lround(e.h));
    if (w <= 0 || h <= 0 || degenerate(m)) return RectF{};
    const Placement p = placementOf(e, m);
    if (p.exact) {
        const RectF moved{std::round(p.mapped.x), std::round(p.mapped.y), e.w, e.h};
        if (clip.isEmpty()) return moved;
        const CropBox b = cropBox(moved, w, h, clip.intersected(moved));
        return b.empty() ? RectF{} : b.extentIn(moved);
    }
    RectF target = p.mapped.integral();
    if (!clip.isEmpty()) target = target.intersected(clip.integral());
    return target.isEmpty() ? RectF{} : target;
}

Image Image::transformed(const AffineMap& m, const RectF& clip) const {
    if (empty() || degenerate(m)) return Image{};
    const RectF& e = extent;
    const Placement p = placementOf(e, m);

    // Whole-pixel translations and flips move pixels without resampling.
    if (p.exact) {
        Image out;
        out.extent = RectF{std::round(p.mapped.x), std::round(p.mapped.y), e.w, e.h};
        if (m.a == 1 && m.d == 1) {
            out.pixels = pixels;
        } else {
            // OpenCV: 0 flips rows (vertical), 1 columns, -1 both.
            const int code = (m.a < 0 && m.d < 0) ? -1 : (m.a < 0 ? 1 : 0);
            out.pixels = allocatePixels(height(), width());
            cv::flip(pixels, out.pixels, code);
        }
        return clip.isEmpty() ? out : out.cropped(clip.intersected(out.extent));
    }

    const RectF target = transformedExtent(e, m, clip);
    if (target.isEmpty()) return Image{};
    Image out;
    out.extent = target;
    out.pixels = allocatePixels(int(std::lround(target.h)), int(std::lround(target.w)));
    resampleInto(out.pixels, target, m.inverted(), Edge::transparent);
    return out;
}

Image Image::snappedToGrid() const {
    if (empty() || onWholePixelGrid()) return *this;
    const RectF target = extent.integral();
    Image out;
    out.extent = target;
    out.pixels = allocatePixels(int(std::lround(target.h)), int(std::lround(target.w)));
    resampleInto(out.pixels, target, AffineMap{}, Edge::transparent);
    return out;
}

Image Image::sourceOver(const Image& top, const Image& bottom) { return combine(top, bottom, Combine::over); }

Image Image::addition(const Image& a, const Image& b) { return combine(a, b, Combine::plus); }

cv::Vec4f Image::pixelAt(double x, double y) const {
    if (empty()) return {0, 0, 0, 0};
    const int c = floorToInt(x - extent.x);
    const int r = int(std::ceil(extent.maxY() - y)) - 1;
    if (c < 0 || r < 0 || c >= width() || r >= height()) return {0, 0, 0, 0};
    return pixels.at<cv::Vec4f>(r, c);
}

cv::Vec4f Image::sample(double x, double y) const {
    cv::Mat one(1, 1, CV_32FC4);
    resampleInto(one, RectF{x - 0.5, y - 0.5, 1, 1}, AffineMap{}, Edge::transparent);
    return one.at<cv::Vec4f>(0, 0);
}

}  // namespace morvane
