#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/CompositingLog.h"

#include "compositing/compositor/AnalysisMaskFunctions.h"
#include "compositing/compositor/Grading.h"
#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/MaskEngine.h"
#include <optional>
#include "compositing/compositor/TextRenderer.h"
#include "compositing/effects/EffectRegistry.h"
#include "compositing/effects/Simd.h"

#include <QDebug>

#include <list>
#include <utility>
#include <mutex>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane {

using ops::Affine;
using ops::Rgba;

namespace {

std::atomic<bool> g_loggedFirstRender{false};

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

cv::Mat bgraView(const QImage& im, QImage& keep) {
    keep = im.format() == QImage::Format_ARGB32_Premultiplied ? im : im.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return cv::Mat(keep.height(), keep.width(), CV_8UC4, const_cast<uchar*>(keep.constBits()),
                   size_t(keep.bytesPerLine()));
}

// FNV-1a over a clip's picture-affecting fields.
struct Hasher {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void d(double v) { bytes(&v, sizeof v); }
    void i(int64_t v) { bytes(&v, sizeof v); }
    // constData(), not utf16(): utf16() rewrites a string that holds raw or
    // literal data in place, and the clip's strings are shared by the
    // compose threads.
    void s(const QString& v) { bytes(v.constData(), size_t(v.size()) * 2); }
    void u(const QUuid& v) { bytes(&v, sizeof v); }
};

uint64_t layerFingerprint(const Clip* clip, int32_t track, int64_t sourceFrame, QSize sourceSize) {
    Hasher h;
    h.i(track);
    h.i(sourceFrame);
    h.i(sourceSize.width());
    h.i(sourceSize.height());
    if (!clip) return h.h;
    const Clip& c = *clip;
    h.u(c.id);
    if (c.mediaID) h.u(*c.mediaID);
    for (double v : {c.positionX, c.positionY, c.scale, c.scaleX, c.scaleY, c.rotation, c.opacity, c.tintR, c.tintG,
                     c.tintB, c.cropTop, c.cropRight, c.cropBottom, c.cropLeft, c.shadowsX, c.shadowsY, c.midtonesX,
                     c.midtonesY, c.highlightsX, c.highlightsY, c.curve0, c.curve1, c.curve2, c.curve3, c.curve4})
        h.d(v);
    h.i(c.flipH);
    h.i(c.flipV);
    h.s(c.blendMode);
    for (const Effect& e : c.effects) {
        h.s(e.type);
        h.i(e.enabled);
        for (const auto& [k, v] : e.params) {
            h.s(k);
            h.d(v);
        }
    }
    for (const BlurRegion& r : c.masks) h.i(int64_t(masks::fingerprintOf(r)));
    return h.h;
}

struct Frame {
    const CompositorContext* ctx = nullptr;
    double W = 0, H = 0;
    QSizeF size;
    RectF canvasRect;
    int64_t frame = 0;
    double fpsT = 30;
    Image canvas;
    std::vector<Image> foreground;
    uint64_t canvasFp = 0;

    // The canvas starts as opaque black; it is made only when first needed,
    // so that a first layer covering the whole canvas can become it.
    Image& ensureCanvas() {
        if (canvas.empty()) canvas = ops::solid(canvasRect, Rgba(0, 0, 0, 1));
        return canvas;
    }
    // A first layer that became the canvas keeps its own alpha until
    // something reads the canvas as a picture (its colour is already the
    // colour over black; only blend modes and lifted pieces see alpha).
    bool alphaPending = false;
    Image& canvasPicture() {
        ensureCanvas();
        if (alphaPending) {
            ops::detach(canvas);
            const int n = canvas.width() * canvas.height();
            Rgba* p = canvas.pixels.ptr<Rgba>(0);
            for (int i = 0; i < n; ++i) p[i][3] = 1;
            alphaPending = false;
        }
        return canvas;
    }

    bool hidden(const TextOverlay& o) const {
        if (!ctx) return false;
        return (ctx->editingTextID && *ctx->editingTextID == o.id) || (ctx->draggingTextID && *ctx->draggingTextID == o.id);
    }
    bool previewing(const Clip& c) const { return ctx && ctx->maskPreviewClipID && *ctx->maskPreviewClipID == c.id; }
};

// A layer after the clip pipeline, with the map T from its source picture to
// the canvas and the crop rectangle taken from the source.
struct Layer {
    Image image;
    Affine T;
    bool cropped = false;
    RectF cropRect;
};

// Crop shift and fit of a W0 x H0 picture, then the clip transform.
Affine placement(const Clip* clip, double W0, double H0, const Frame& f, bool& cropped, RectF& cropRect, double& cw,
                 double& ch) {
    Affine T;
    cw = W0;
    ch = H0;
    cropped = false;
    if (clip) {
        const double l = W0 * clip->cropLeft, r = W0 * clip->cropRight, t = H0 * clip->cropTop, b = H0 * clip->cropBottom;
        if (l > 0 || r > 0 || t > 0 || b > 0) {
            cw = std::max(1.0, W0 - l - r);
            ch = std::max(1.0, H0 - t - b);
            cropRect = RectF{l, b, cw, ch};
            cropped = true;
            T = Affine::translation(-l, -b);
        }
    }
    const double s = std::min(f.W / cw, f.H / ch);
    const double ox = (f.W - cw * s) / 2, oy = (f.H - ch * s) / 2;
    T = T.then(Affine::scaling(s, s)).then(Affine::translation(ox, oy));
    if (!clip) return T;
    const Clip& c = *clip;
    if (c.scale == 1 && c.scaleX == 1 && c.scaleY == 1 && c.rotation == 0 && c.positionX == 0 && c.positionY == 0 &&
        !c.flipH && !c.flipV)
        return T;
    double sx = c.scale * c.scaleX, sy = c.scale * c.scaleY;
    if (c.flipH) sx = -sx;
    if (c.flipV) sy = -sy;
    const double a = c.rotation * M_PI / 180;
    const Affine ct = Affine::translation(-f.W / 2, -f.H / 2)
                          .then(Affine::scaling(sx, sy))
                          .then(Affine::rotation(a))
                          .then(Affine::translation(f.W / 2 + c.positionX, f.H / 2 + c.positionY));
    return T.then(ct);
}

// The crop rectangle on whole pixels inside a W0 x H0 picture.
cv::Rect cropPixels(const RectF& r, int W0, int H0) {
    const int x0 = std::clamp(int(std::floor(r.x + 1e-6)), 0, W0 - 1);
    const int x1 = std::clamp(int(std::ceil(r.maxX() - 1e-6)), x0 + 1, W0);
    const int yb = std::clamp(int(std::floor(r.y + 1e-6)), 0, H0 - 1);
    const int yt = std::clamp(int(std::ceil(r.maxY() - 1e-6)), yb + 1, H0);
    return cv::Rect(x0, H0 - yt, x1 - x0, yt - yb);
}

// The part of a BGRA source picture a clip shows (its crop on whole pixels)
// and the transform that places that part on the canvas; L receives the
// clip's placement and crop.
std::pair<cv::Mat, Affine> placedSource(const cv::Mat& src, const Clip* clip, const Frame& f, Layer& L) {
    double cw, ch;
    L.T = placement(clip, src.cols, src.rows, f, L.cropped, L.cropRect, cw, ch);
    if (!L.cropped) return {src, L.T};
    const cv::Rect px = cropPixels(L.cropRect, src.cols, src.rows);
    const double ox = px.x, oy = src.rows - (px.y + px.height);
    return {src(px), Affine::translation(ox, oy).then(L.T)};
}

// Crop, fit and transform of a BGRA source picture onto the canvas; with
// `tables` the tint and grading are applied in the same pass, after the
// resampling, and with `rows` the leading per-pixel effects after them.
Layer placeBgra(const cv::Mat& src, const Clip* clip, const Frame& f, const ops::ChannelTables* tables = nullptr,
                const ops::PixelRowsFor* rows = nullptr) {
    Layer L;
    const auto [shown, T] = placedSource(src, clip, f, L);
    L.image = ops::transformedBgra(shown, T, f.canvasRect, tables, rows);
    return L;
}

// placeBgra's layer laid straight over the canvas at `fade` as each run of
// its rows is made (the pixels blending it normally gives); false, with
// nothing done, where the layer has to be made first.
bool placeBgraOver(const cv::Mat& src, const Clip& clip, Frame& f, const ops::ChannelTables* tables,
                   const ops::PixelRowsFor* rows, float fade) {
    Layer L;
    const auto [shown, T] = placedSource(src, &clip, f, L);
    return ops::overTransformedBgra(f.canvas, shown, T, f.canvasRect, tables, rows, fade);
}

// One entry of a clip's effect stack that will run, with its parameters.
struct StackEntry {
    EffectRenderFn fn;
    std::map<QString, double> params;
};

std::vector<StackEntry> effectStack(const Clip& clip, const Frame& f) {
    std::vector<StackEntry> stack;
    if (!f.ctx || !f.ctx->effectRegistry) return stack;
    const int64_t local = f.frame - clip.startFrame;
    for (const Effect& e : clip.effects) {
        if (!e.enabled) continue;
        EffectRenderFn fn = f.ctx->effectRegistry(e.type);
        if (!fn) continue;
        std::map<QString, double> params = e.params;
        params[QStringLiteral("_sec")] = double(local) / f.fpsT;
        params[QStringLiteral("_t")] = clip.durationFrames >= 1 ? double(local) / double(clip.durationFrames) : 0;
        params[QStringLiteral("_w")] = f.W;
        params[QStringLiteral("_h")] = f.H;
        stack.push_back({std::move(fn), std::move(params)});
    }
    return stack;
}

// Tells the effects of the stack from `first` on, run on a layer at
// `extent`, what they will be read for (EffectRegistry::planStack): what
// follows the last effect reads the layer over the canvas, and where a
// censor region blurs or pixelates it, its samples past the canvas's edge
// too; a lifted subject (its region masks look at the layer) reads it
// whole.
void planStack(std::vector<StackEntry>& stack, size_t first, const RectF& extent, const Clip& clip, const Frame& f) {
    if (first >= stack.size()) return;
    std::optional<RectF> read = f.canvasRect;
    const int64_t local = f.frame - clip.startFrame;
    for (const BlurRegion& r : clip.masks)
        if (r.enabled) read = read->united(grading::blurRegionReads(r.resolved(local), f.size));
    if (clip.subjectOnTop.value_or(false) && clip.kind != TrackKind::text) read.reset();
    std::vector<QString> types;
    std::vector<EffectRegistry::Params*> params;
    for (size_t i = first; i < stack.size(); ++i) {
        const RegistryEffect* r = stack[i].fn.target<RegistryEffect>();
        types.push_back(r ? r->type : QString());
        params.push_back(&stack[i].params);
    }
    EffectRegistry::planStack(types, params, extent, read);
}

// How many effects at the head of the stack are the registry's per-pixel
// types, which can run inside the pass that makes the layer.
size_t rowFormPrefix(const std::vector<StackEntry>& stack) {
    size_t n = 0;
    while (n < stack.size()) {
        const RegistryEffect* r = stack[n].fn.target<RegistryEffect>();
        if (!r || !EffectRegistry::hasRowForm(r->type)) break;
        ++n;
    }
    return n;
}

// The first `count` effects of the stack as one row pass for a layer at
// `extent`.
PixelRowFn stackRows(const std::vector<StackEntry>& stack, size_t count, const RectF& extent) {
    std::vector<PixelRowFn> forms;
    for (size_t i = 0; i < count; ++i)
        forms.push_back(EffectRegistry::rowForm(stack[i].fn.target<RegistryEffect>()->type, stack[i].params, extent));
    return [forms = std::move(forms)](const float* s, float* d, int n, int col, int row) {
        forms[0](s, d, n, col, row);
        for (size_t k = 1; k < forms.size(); ++k) forms[k](d, d, n, col, row);
    };
}

// Crop, fit and transform of a picture already in canvas space (a text
// layer, which may cover only part of the canvas: it is placed as the whole
// canvas would be).
Layer placeImage(const Image& src, const Clip* clip, const Frame& f) {
    Layer L;
    double cw, ch;
    L.T = placement(clip, f.W, f.H, f, L.cropped, L.cropRect, cw, ch);
    Image in = L.cropped ? ops::crop(src, L.cropRect) : src;
    L.image = ops::transformed(in, L.T, f.canvasRect);
    return L;
}

// Tint and grading, the effect stack, opacity and the clip's masks. Opacity
// is left to the blend when nothing after it needs
// the faded layer; `opacityLeft` says whether it was.
// `stack` from entry `firstEffect` on (the ones before it ran while the layer
// was made).
void finishPipeline(Layer& L, const Clip& clip, const Frame& f, bool graded, bool keepOpacityForBlend,
                    bool& opacityLeft, std::vector<StackEntry>& stack, size_t firstEffect) {
    if (!graded) L.image = grading::applyTintAndGrading(std::move(L.image), clip);
    planStack(stack, firstEffect, L.image.extent, clip, f);
    for (size_t i = firstEffect; i < stack.size(); ++i) L.image = stack[i].fn(L.image, stack[i].params);
    bool anyMask = false;
    for (const BlurRegion& r : clip.masks) anyMask |= r.enabled;
    opacityLeft = false;
    if (clip.opacity < 1) {
        if (keepOpacityForBlend && !anyMask) {
            opacityLeft = true;
        } else {
            ops::colorMatrixInPlace(L.image, ops::ColorMatrix::alphaScale(std::max(0.0, clip.opacity)));
        }
    }
    const int64_t local = f.frame - clip.startFrame;
    for (const BlurRegion& r : clip.masks)
        if (r.enabled) L.image = grading::applyBlurRegion(r.resolved(local), std::move(L.image), f.size);
}

Image cutOut(const Image& picture, const Image& mask, const Frame& f) {
    return ops::blendWithMask(picture, Image{}, mask, f.canvasRect);
}

// The union (per-pixel maximum) of the masks of a clip's enabled occluder
// regions, starting from `M`.
std::optional<Image> withRegionMasks(const Clip& clip, const Image& L, int64_t n, std::optional<Image> M,
                                     uint64_t layerFp, const Frame& f) {
    if (!clip.occluders) return M;
    const int64_t local = f.frame - clip.startFrame;
    for (const BlurRegion& stored : *clip.occluders) {
        if (!stored.enabled) continue;
        BlurRegion r = stored.resolved(local);
        if (r.pathPoints && stored.width > 1 && stored.height > 1 &&
            (std::abs(r.width - stored.width) > 0.5 || std::abs(r.height - stored.height) > 0.5)) {
            const double sx = r.width / stored.width, sy = r.height / stored.height;
            for (auto& p : *r.pathPoints) {
                if (p.size() >= 2) {
                    p[0] *= sx;
                    p[1] *= sy;
                } else if (p.size() == 1) {
                    p = {p[0] * sx, 0};
                }
            }
        }
        const QString key = QStringLiteral("rg") + uuidText(stored.id) + QLatin1Char('-') + QString::number(n);
        Image m = masks::regionMask(r, f.size, L, key, layerFp);
        M = M ? ops::maximum(*M, m) : m;
    }
    return M;
}

// The red veil of a mask, cut to the rows and columns it colours (the rest
// is clear and would leave the canvas as it is). While the preview plays the
// same mask picture is shown for several frames in a row, so the last few
// veils are kept with the pictures they were made from (holding a picture
// keeps its buffer's address its own).
Image sharedVeilOf(const Image& M, QSizeF size) {
    struct Entry {
        Image mask;
        QSizeF size;
        Image veil;
    };
    static std::mutex lock;
    static std::list<Entry> recent;  // newest first
    constexpr size_t kEntries = 2;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->mask.pixels.data == M.pixels.data && it->mask.pixels.size() == M.pixels.size() &&
                it->mask.pixels.step == M.pixels.step && it->mask.extent == M.extent && it->size == size) {
                recent.splice(recent.begin(), recent, it);
                return recent.front().veil;
            }
    }
    // The veil is clear wherever the mask's red is not above 0.
    const Image m = ops::crop(M, RectF{0, 0, size.width(), size.height()});
    int top = m.height(), bottom = -1, left = m.width(), right = -1;
    for (int j = 0; j < m.height(); ++j) {
        const Rgba* p = m.pixels.ptr<Rgba>(j);
        for (int i = 0; i < m.width(); ++i)
            if (p[i][0] > 0) {
                top = std::min(top, j);
                bottom = j;
                left = std::min(left, i);
                right = std::max(right, i);
            }
    }
    Image veil;
    if (bottom >= 0)
        veil = grading::maskPreviewTint(M, size,
                                        RectF{m.extent.x + left, m.extent.maxY() - 1 - bottom, double(right - left + 1),
                                              double(bottom - top + 1)});
    std::lock_guard<std::mutex> g(lock);
    recent.push_front(Entry{M, size, veil});
    while (recent.size() > kEntries) recent.pop_back();
    return veil;
}

void previewMask(const Clip& clip, const Image& M, Frame& f) {
    if (!f.previewing(clip)) return;
    const Image veil = sharedVeilOf(M, f.size);
    if (!veil.empty()) f.foreground.push_back(veil);
}

void occluderLayer(const Clip& clip, Frame& f) {
    std::optional<Image> M;
    if (clip.subjectUseAI.value_or(false)) {
        const QString key = QStringLiteral("occlip") + uuidText(clip.id) + QLatin1Char('-') + QString::number(f.frame);
        M = masks::subjectMask(f.canvasPicture(), key, f.canvasFp);
    }
    M = withRegionMasks(clip, f.canvasPicture(), f.frame, M, f.canvasFp, f);
    if (!M) return;
    f.foreground.push_back(cutOut(f.canvas, *M, f));
    previewMask(clip, *M, f);
}

void blurLayer(const Clip& clip, Frame& f) {
    const int64_t local = f.frame - clip.startFrame;
    Image b = f.canvasPicture();
    b.pixels = f.canvas.pixels.clone();
    for (const BlurRegion& r : clip.masks)
        if (r.enabled) b = grading::applyBlurRegion(r.resolved(local), std::move(b), f.size);
    double o = clip.opacity;
    if (std::isnan(o)) o = 1;
    o = std::clamp(o, 0.0, 1.0);
    if (o >= 1) f.canvas = ops::crop(b, f.canvasRect);
    else if (o > 0) f.canvas = ops::dissolve(f.canvas, b, o);
    f.canvas.pixels = f.canvas.pixels.isContinuous() ? f.canvas.pixels : f.canvas.pixels.clone();
    Hasher h;
    h.i(int64_t(f.canvasFp));
    h.u(clip.id);
    for (const BlurRegion& r : clip.masks) h.i(int64_t(masks::fingerprintOf(r.resolved(local))));
    h.d(o);
    f.canvasFp = h.h;
}

// Whether a text clip's layer may keep only its letters' box: nothing in its
// pipeline reads or paints the clear pixels around them.
bool compactTextLayer(const Clip& clip, const std::vector<StackEntry>& stack, const Frame& f) {
    if (!stack.empty() || grading::blendModeNames().mid(1).contains(clip.blendMode)) return false;
    // A resampled layer samples on a grid that starts at its own corner.
    bool cropped = false;
    RectF cropRect;
    double cw = 0, ch = 0;
    const Affine T = placement(&clip, f.W, f.H, f, cropped, cropRect, cw, ch);
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    if (!T.isTranslation() || !whole(T.tx) || !whole(T.ty)) return false;
    for (const BlurRegion& r : clip.masks)
        if (r.enabled) return false;
    for (const TextOverlay& o : clip.texts)
        if (o.enabled && o.fill && *o.fill == QLatin1String("video")) return false;
    return true;
}

bool drawsOverlays(const Clip& clip, const Frame& f) {
    for (const TextOverlay& o : clip.texts)
        if (o.enabled && !o.content.isEmpty() && !f.hidden(o)) return true;
    return false;
}

// The clip's text overlays, each placed on the canvas and cut to it.
std::vector<Image> renderOverlays(const Clip& clip, const Frame& f) {
    std::vector<Image> out;
    for (const TextOverlay& o : clip.texts) {
        if (!o.enabled || o.content.isEmpty() || f.hidden(o)) continue;
        std::optional<Image> t = text::renderText(o, f.size, double(f.frame - clip.startFrame) / f.fpsT,
                                                  double(clip.durationFrames) / f.fpsT);
        if (t) out.push_back(ops::crop(*t, f.canvasRect));
    }
    return out;
}

void drawOverlays(const Clip& clip, Image& onto, const Frame& f) {
    for (const Image& clipped : renderOverlays(clip, f)) {
        if (!onto.empty() && ops::unite(onto.extent, clipped.extent) == onto.extent) ops::overInPlace(onto, clipped);
        else onto = ops::over(clipped, onto);
    }
}

// Blends a layer onto the canvas. A first layer that covers the whole canvas
// and is laid on normally becomes the canvas itself: over opaque black its
// colour stays and its alpha becomes 1. A faded one is faded in place first
// (over black its colour is the faded colour, bit for bit), which spares a
// second whole-frame buffer: a fresh one costs a page fault per page on
// every redraw, several times the blend itself.
void blendOntoCanvas(Frame& f, Image layer, const QString& mode, double opacity) {
    const bool normal = !grading::blendModeNames().mid(1).contains(mode);
    if (f.canvas.empty() && normal && opacity >= 0 && layer.extent == f.canvasRect && !layer.empty() &&
        layer.pixels.isContinuous() && layer.pixels.u && layer.pixels.u->refcount == 1) {
        if (opacity < 1) {
            // The same arithmetic as the blend's faded top layer.
            const simd::F4 fade = simd::F4::splat(float(opacity));
            float* p = layer.pixels.ptr<float>(0);
            const size_t n = layer.pixels.total();
            for (size_t i = 0; i < n; ++i, p += 4) (simd::F4::load(p) * fade).store(p);
        }
        f.canvas = std::move(layer);
        f.alphaPending = true;
        return;
    }
    grading::blendInPlace(normal ? f.ensureCanvas() : f.canvasPicture(), layer, mode, opacity);
}

Image sourceAsImage(const cv::Mat& bgra) {
    return ops::transformedBgra(bgra, Affine{});
}

}  // namespace

KorrinVideoCompositor::KorrinVideoCompositor(CompositorContextPtr context) : m_context(std::move(context)) {
    // Subject analysis uses this compositor's mask routines.
    installCompositorMaskFunctions();
}

int64_t KorrinVideoCompositor::frameNumber(double seconds, double fps) {
    // The composition's time base is the whole-number rate R (frame n starts
    // at n / R), so the nearest whole frame at R is the frame.
    const double R = std::isfinite(fps) && fps > 0 ? std::max(1.0, std::round(fps)) : 30.0;
    const double x = std::round(seconds * R);
    if (!std::isfinite(x)) return 0;
    if (x >= 9.2e18) return INT64_MAX;
    if (x <= -9.2e18) return INT64_MIN;
    return int64_t(x);
}

QSize KorrinVideoCompositor::cappedCanvasSize(QSizeF size) {
    double w = std::isfinite(size.width()) ? std::max(1.0, size.width()) : 1.0;
    double h = std::isfinite(size.height()) ? std::max(1.0, size.height()) : 1.0;
    const double side = std::max(w, h);
    if (side > kMaxCanvasSide) {
        w *= kMaxCanvasSide / side;
        h *= kMaxCanvasSide / side;
    }
    if (w * h > kMaxCanvasPixels) {
        const double k = std::sqrt(kMaxCanvasPixels / (w * h));
        w *= k;
        h *= k;
    }
    return QSize(std::max(1, int(std::floor(w + 0.5))), std::max(1, int(std::floor(h + 0.5))));
}

bool KorrinVideoCompositor::firstRenderLogged() { return g_loggedFirstRender.load(); }

Image KorrinVideoCompositor::renderCanvas(const CompositorContext* ctx, double seconds, QSize contextSize,
                                          const std::vector<int32_t>& ids, const std::map<int32_t, QImage>& sources,
                                          bool opaqueAlpha) {
    Frame f;
    f.ctx = ctx;
    const double rw = ctx ? ctx->renderSize.width() : contextSize.width();
    const double rh = ctx ? ctx->renderSize.height() : contextSize.height();
    const QSize canvasSize = cappedCanvasSize(QSizeF(rw, rh));
    f.W = canvasSize.width();
    f.H = canvasSize.height();
    f.size = QSizeF(f.W, f.H);
    f.canvasRect = RectF{0, 0, f.W, f.H};
    const double fps = ctx ? ctx->fps : 30;
    f.fpsT = ctx && ctx->fps > 0 ? ctx->fps : 30;
    f.frame = frameNumber(seconds, fps);
    {
        Hasher h;
        h.d(f.W);
        h.d(f.H);
        h.i(f.frame);
        f.canvasFp = h.h;
    }

    // Drawing order: bottom lane first.
    std::vector<int32_t> order;
    if (!ctx || ctx->videoTrackOrder.empty()) {
        order = ids;
    } else {
        for (auto it = ctx->videoTrackOrder.rbegin(); it != ctx->videoTrackOrder.rend(); ++it)
            if (std::find(ids.begin(), ids.end(), *it) != ids.end()) order.push_back(*it);
        for (int32_t id : ids)
            if (std::find(ctx->videoTrackOrder.begin(), ctx->videoTrackOrder.end(), id) == ctx->videoTrackOrder.end())
                order.push_back(id);
    }

    int sourcesCount = 0;
    for (int32_t track : order) {
        auto src = sources.find(track);
        if (src == sources.end() || src->second.isNull()) continue;
        ++sourcesCount;
        QImage keep;
        cv::Mat bgra = bgraView(src->second, keep);

        const Clip* clip = nullptr;
        if (ctx) {
            auto list = ctx->clipsByTrack.find(track);
            if (list != ctx->clipsByTrack.end())
                for (const Clip& c : list->second)
                    if (c.startFrame <= f.frame && f.frame < c.startFrame + c.durationFrames) {
                        clip = &c;
                        break;
                    }
        }
        if (clip && clip->isOccluderLayer()) {
            occluderLayer(*clip, f);
            continue;
        }
        if (clip && clip->isBlurLayer()) {
            blurLayer(*clip, f);
            continue;
        }

        if (!clip) {
            Layer L = placeBgra(bgra, nullptr, f);
            blendOntoCanvas(f, std::move(L.image), QStringLiteral("normal"), 1);
            Hasher h;
            h.i(int64_t(f.canvasFp));
            h.i(int64_t(layerFingerprint(nullptr, track, f.frame, src->second.size())));
            f.canvasFp = h.h;
            continue;
        }

        const int64_t local = f.frame - clip->startFrame;
        const bool isText = clip->kind == TrackKind::text;
        const int64_t sourceFrame = int64_t(std::trunc(double(clip->trimStartFrame) + clip->speed * double(local)));
        // A still image replaces the placeholder frame of its track.
        QImage stillKeep;
        if (!isText && clip->mediaID && ctx) {
            auto still = ctx->imagesByMediaID.find(*clip->mediaID);
            if (still != ctx->imagesByMediaID.end() && !still->isNull()) bgra = bgraView(*still, stillKeep);
        }
        const uint64_t fp =
            layerFingerprint(clip, track, isText ? f.frame : sourceFrame, QSize(bgra.cols, bgra.rows));
        const bool subjectOnTop = clip->subjectOnTop.value_or(false) && !isText;
        const bool behind = isText && clip->behindSubject.value_or(false);

        const bool normalMode = !grading::blendModeNames().mid(1).contains(clip->blendMode);
        Layer L;
        bool graded = false;
        bool laid = false;  // laid over the canvas while it was made
        bool compactText = false;  // a text layer holding only its letters' box
        std::optional<Image> cutWhileBlending;  // the subject mask a compact text layer is cut by as it is laid on
        std::vector<StackEntry> stack = effectStack(*clip, f);
        size_t fused = 0;
        if (isText) {
            // Over what the canvas already holds, a plain text clip keeps
            // only the box its letters cover (the rest of a full-frame layer
            // would be clear pixels, blended, scanned and cut for nothing);
            // effects, masks, other blend modes, a video fill and a placement
            // that resamples see the whole canvas.
            Image textLayer;
            compactText = !f.canvas.empty() && compactTextLayer(*clip, stack, f);
            if (!compactText) textLayer = ops::solid(f.canvasRect, Rgba(0, 0, 0, 0));
            drawOverlays(*clip, textLayer, f);
            L = placeImage(textLayer, clip, f);
        } else {
            const std::unique_ptr<ops::ChannelTables> tables = grading::channelTables(*clip);
            fused = rowFormPrefix(stack);
            const ops::PixelRowsFor rows = [&stack, fused](const RectF& e) { return stackRows(stack, fused, e); };
            // A layer over the canvas whose whole pipeline runs in the pass
            // that makes it, blended normally, needs no picture of its own.
            bool anyMask = false;
            for (const BlurRegion& r : clip->masks) anyMask |= r.enabled;
            if (!f.canvas.empty() && normalMode && !subjectOnTop && fused == stack.size() && !anyMask) {
                const float fade = float(std::clamp(clip->opacity < 1 ? clip->opacity : 1.0, 0.0, 1.0));
                laid = placeBgraOver(bgra, *clip, f, tables.get(), fused ? &rows : nullptr, fade);
            }
            if (!laid) L = placeBgra(bgra, clip, f, tables.get(), fused ? &rows : nullptr);
            graded = true;
        }
        // Overlays of a normally blended media clip go straight onto the
        // canvas after the layer (the same picture as drawing them onto the
        // layer first, without growing the layer to reach them). With another
        // blend mode they are drawn onto the layer, which then must carry
        // its own opacity, since overlays do not fade with the clip.
        const bool overlays = !isText && drawsOverlays(*clip, f);
        bool opacityLeft = false;
        if (!laid)
            finishPipeline(L, *clip, f, graded, !subjectOnTop && !behind && (normalMode || !overlays), opacityLeft,
                           stack, fused);

        if (subjectOnTop) {
            std::optional<Image> M;
            if (clip->subjectUseAI.value_or(true)) {
                const QString key = uuidText(clip->mediaID.value_or(clip->id)) + QLatin1Char('-') +
                                    QString::number(sourceFrame);
                Hasher h;
                h.u(clip->mediaID.value_or(clip->id));
                h.i(bgra.cols);
                h.i(bgra.rows);
                M = masks::subjectMask(std::function<Image()>([&bgra] { return sourceAsImage(bgra); }), key, h.h);
                if (M) {
                    if (L.cropped) M = ops::crop(*M, L.cropRect);
                    M = ops::transformed(*M, L.T, f.canvasRect);
                }
            }
            M = withRegionMasks(*clip, L.image, sourceFrame, M, fp, f);
            if (M) {
                f.foreground.push_back(cutOut(L.image, *M, f));
                previewMask(*clip, *M, f);
            }
        }

        std::vector<Image> deferredOverlays;
        if (!isText) {
            if (overlays && normalMode) deferredOverlays = renderOverlays(*clip, f);
            else if (overlays) drawOverlays(*clip, L.image, f);
        } else {
            const TextOverlay* fill = nullptr;
            for (const TextOverlay& o : clip->texts)
                if (o.enabled && o.fill && *o.fill == QLatin1String("video")) {
                    fill = &o;
                    break;
                }
            if (fill && !f.hidden(*fill)) {
                double backdrop = fill->fillBackdropOpacity.value_or(1);
                if (fill->effectCase() == TextEffect::cinematic) {
                    const auto ph = text::cinematicPhase(double(local) / f.fpsT, double(clip->durationFrames) / f.fpsT);
                    backdrop *= 1 - ph.exit * ph.exit;
                }
                L.image = text::videoFillLayer(L.image, backdrop, f.size);
            }
            if (behind) {
                std::optional<Image> M;
                // The cut reads the mask only where the text is; the red
                // veil of the mask preview shows all of it.
                const RectF within =
                    f.previewing(*clip) ? RectF{} : ops::intersect(L.image.extent, f.canvasRect);
                if (clip->subjectUseAI.value_or(true) && (!within.isEmpty() || f.previewing(*clip))) {
                    const QString key =
                        QStringLiteral("bt") + uuidText(clip->id) + QLatin1Char('-') + QString::number(f.frame);
                    // The segmenter reads the colours alone (over black, as
                    // the canvas already is), so a canvas whose alpha is
                    // pending is not made opaque for it; and the picture is
                    // asked for only when the mask has to be computed.
                    M = masks::subjectMask(std::function<Image()>([&f] { return f.ensureCanvas(); }), key, f.canvasFp,
                                           within);
                }
                if (clip->occluders) M = withRegionMasks(*clip, f.canvasPicture(), f.frame, M, f.canvasFp, f);
                if (M && !L.image.empty()) {
                    // The canvas is there already, so the layer is blended
                    // over it and what lies off the canvas is unseen: the
                    // cut is made in place, or for a compact layer (whose
                    // pixels may be the drawn-letters cache's) in the blend.
                    if (compactText && !opacityLeft) cutWhileBlending = M;
                    else ops::cutByMaskInPlace(L.image, *M, f.canvasRect);
                }
                if (M) previewMask(*clip, *M, f);
            }
        }

        if (cutWhileBlending) ops::overCutInPlace(f.ensureCanvas(), L.image, *cutWhileBlending);
        else if (!laid) blendOntoCanvas(f, std::move(L.image), clip->blendMode, opacityLeft ? clip->opacity : 1.0);
        for (const Image& o : deferredOverlays) ops::overInPlace(f.ensureCanvas(), o);
        Hasher h;
        h.i(int64_t(f.canvasFp));
        h.i(int64_t(fp));
        f.canvasFp = h.h;
    }

    f.ensureCanvas();
    for (const Image& piece : f.foreground) ops::overInPlace(f.canvas, piece);

    bool expected = false;
    if (g_loggedFirstRender.compare_exchange_strong(expected, true)) {
        qCInfo(lcCompositing).noquote() << QStringLiteral("Korrin: first compositor render — renderSize=(%1, %2) sources=%3 trackIDs=%4")
                                 .arg(QString::number(f.W, 'f', 1), QString::number(f.H, 'f', 1))
                                 .arg(sourcesCount)
                                 .arg(ids.size());
    }
    return opaqueAlpha ? f.canvasPicture() : f.canvas;
}

QImage KorrinVideoCompositor::renderFrame(const CompositorContext* ctx, double seconds, QSize contextSize,
                                          const std::vector<int32_t>& ids, const std::map<int32_t, QImage>& sources) {
    const Image canvas = renderCanvas(ctx, seconds, contextSize, ids, sources, false);
    // The picture's pixels come from the frame pool and go back to it when
    // the last copy of the picture is gone: a fresh 33 MB picture per 4K
    // frame costs page faults and, freed, a shootdown on every core.
    auto* pixels = new cv::Mat(Image::allocateBuffer(canvas.height(), canvas.width(), CV_8UC4));
    if (pixels->empty()) {
        delete pixels;
        return {};
    }
    ops::renderBgraInto(canvas, canvas.extent, *pixels);
    return QImage(pixels->data, pixels->cols, pixels->rows, qsizetype(pixels->step[0]),
                  QImage::Format_ARGB32_Premultiplied, [](void* m) { delete static_cast<cv::Mat*>(m); }, pixels);
}

media::RenderResult KorrinVideoCompositor::render(const media::VideoCompositionRequest& request) {
    const CompositorContextPtr ctx = m_context ? m_context : PreviewContextSlot::shared().snapshot();
    // A render job with its own context (an export, a tool's frame render)
    // draws the masks of the very frame it renders, also while the preview
    // plays; only the preview may show a stream's last mask.
    std::optional<masks::ImmediateMasks> ownFrameMasks;
    if (m_context) ownFrameMasks.emplace();
    std::map<int32_t, QImage> sources;
    for (int32_t id : request.sourceTrackIDs())
        if (const media::VideoFrame* fr = request.sourceFrame(id)) sources[id] = fr->image;
    QImage out = renderFrame(ctx.get(), request.compositionTime().seconds(), request.renderSize(),
                             request.sourceTrackIDs(), sources);
    // The consumer's buffers have the composition's render size; a context
    // made for another size (or capped) is scaled to it.
    const QSize wanted = request.renderSize();
    if (!out.isNull() && wanted.width() > 0 && wanted.height() > 0 && out.size() != wanted)
        out = out.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        qCWarning(lcCompositing).noquote() << "Korrin: compositor newPixelBuffer failed";
        media::MediaError e;
        e.domain = QStringLiteral("KorrinVideoCompositor");
        e.code = -1;
        return media::RenderResult::failure(e);
    }
    return media::RenderResult::frame(std::move(out));
}

bool KorrinVideoCompositor::showsPictureUnchanged(const Clip& clip) {
    if (clip.kind != TrackKind::video || !clip.mediaID) return false;
    // The clip with what does not reach its picture put back to the start
    // values: anything else that differs from a fresh clip changes it.
    Clip c = clip;
    const Clip fresh = Clip::make(clip.mediaID, clip.name, TrackKind::video, clip.startFrame, clip.durationFrames, clip.id);
    c.trimStartFrame = fresh.trimStartFrame;
    c.trimEndFrame = fresh.trimEndFrame;
    c.speed = fresh.speed;
    c.isFreeze = fresh.isFreeze;
    c.volume = fresh.volume;
    c.pan = fresh.pan;
    c.fadeInFrames = fresh.fadeInFrames;
    c.fadeOutFrames = fresh.fadeOutFrames;
    c.denoise = fresh.denoise;
    c.voiceEnhance = fresh.voiceEnhance;
    c.groupID = fresh.groupID;
    c.labelColor = fresh.labelColor;
    // Read only for a subject lifted on top, which is compared.
    c.subjectUseAI = fresh.subjectUseAI;
    return c == fresh;
}

bool KorrinVideoCompositor::showsSourceUnchanged(const media::MediaTime& time, int32_t trackID, QSize sourceSize,
                                                 QSize renderSize) const {
    if (!m_context) return false;
    const CompositorContext& ctx = *m_context;
    const QSize canvas = cappedCanvasSize(ctx.renderSize);
    if (QSizeF(canvas) != ctx.renderSize || sourceSize != canvas || renderSize != canvas || ctx.maskPreviewClipID)
        return false;
    const auto list = ctx.clipsByTrack.find(trackID);
    if (list == ctx.clipsByTrack.end()) return false;
    const int64_t frame = frameNumber(time.seconds(), ctx.fps);
    for (const Clip& c : list->second) {
        if (!c.covers(frame)) continue;
        if (c.mediaID && ctx.imagesByMediaID.contains(*c.mediaID)) return false;
        return showsPictureUnchanged(c);
    }
    return false;
}

media::VideoCompositorFactory KorrinVideoCompositor::previewFactory() {
    return [] { return std::make_shared<KorrinVideoCompositor>(); };
}

media::VideoCompositorFactory KorrinVideoCompositor::factoryFor(CompositorContextPtr context) {
    return [context] { return std::make_shared<KorrinVideoCompositor>(context); };
}

}  // namespace morvane
