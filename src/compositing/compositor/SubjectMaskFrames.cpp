/*
 * Turns decoded video frames into byte masks of their subjects and stores a smoothed run of them
 * in the mask cache. A frame is fitted on a black canvas, reduced and segmented; the resulting
 * FrameSeg then feeds the object picking through its labels, and its fitted picture suits the
 * fallback that segments a crop. The state carried from one frame to the next is the caller's
 * ObjectTrackState, so the picking has to see frames in the order the object is followed.
 * Smoothing comes last and needs the whole stream at once, because one of its two passes runs
 * backwards.
 */
#include "compositing/compositor/SubjectMaskFrames.h"

#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane::subjectmask {

using ops::Affine;
using ops::Rgba;

namespace {

// Copies row by row because a cv::Mat may have padding between its rows, while the byte masks are
// packed tightly. Expects one byte per pixel.
QByteArray toBytes(const cv::Mat& m) {
    QByteArray out(int(m.total()), Qt::Uninitialized);
    for (int y = 0; y < m.rows; ++y) std::memcpy(out.data() + size_t(y) * size_t(m.cols), m.ptr(y), size_t(m.cols));
    return out;
}

bool anyAbove(const QByteArray& b, int limit) {
    // The cast matters where char is signed: a byte of 200 would otherwise compare as -56 and
    // count as dark.
    for (char c : b)
        if (int(uint8_t(c)) > limit) return true;
    return false;
}

std::vector<uint8_t> renderGrey(const Image& im, int w, int h) { return ops::renderR8(im, RectF{0, 0, double(w), double(h)}); }

// Whether a canvas size from the document is one the compositor draws as it
// is. Larger (or non-finite) sizes are refused before any bitmap is made;
// the compositor then computes the masks of such a canvas itself.
bool drawableCanvas(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w <= KorrinVideoCompositor::kMaxCanvasSide &&
           h <= KorrinVideoCompositor::kMaxCanvasSide && w * h <= KorrinVideoCompositor::kMaxCanvasPixels;
}

}  // namespace

// An empty map or one of another pixel type gives 0, which unionMaskBytes takes as no person.
uint8_t personPeak(const cv::Mat& map) {
    if (map.empty() || map.type() != CV_8UC1) return 0;
    double mx = 0;
    cv::minMaxLoc(map, nullptr, &mx);
    return uint8_t(mx);
}

std::optional<MaskBytes> unionMaskBytes(const std::optional<vision::InstanceObservation>& obs,
                                        vision::Segmenter& handler, const std::optional<cv::Mat>& personMap,
                                        cv::Size inputSize) {
    std::optional<cv::Mat> inst;
    if (obs) {
        inst = vision::byteMap(handler.scaledMask(*obs, obs->allInstances()));
        // Both maps must have the same size before cv::max can combine them.
        if (inst && inst->size() != inputSize) cv::resize(*inst, *inst, inputSize, 0, 0, cv::INTER_LINEAR);
    }
    std::optional<cv::Mat> person;
    // The peak decides for the whole map: at 128 it is dropped, at 129 all of it is used, faint
    // pixels included.
    if (personMap && personPeak(*personMap) > 128) {
        cv::Mat p;
        cv::resize(*personMap, p, inputSize, 0, 0, cv::INTER_LINEAR);
        person = p;
    }
    cv::Mat u;
    // Each pixel keeps the stronger of the two maps. A lone instance map is cloned because the
    // boost below writes in place and a plain cv::Mat assignment would share its pixels.
    if (inst && person) u = cv::max(*inst, *person);
    else if (person) u = *person;
    else if (inst) u = inst->clone();
    else return std::nullopt;
    if (u.cols < 1 || u.rows < 1) return std::nullopt;
    // There are just 256 possible inputs, so the boost is computed once per value and looked up
    // per pixel.
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = masks::boostByte(uint8_t(i));
    for (int y = 0; y < u.rows; ++y) {
        uint8_t* p = u.ptr<uint8_t>(y);
        for (int x = 0; x < u.cols; ++x) p[x] = lut[p[x]];
    }
    QByteArray bytes = toBytes(u);
    // Tested after the boost: a mask whose brightest byte is 25 counts as no subject, one with a
    // 26 is kept.
    if (!anyAbove(bytes, 25)) return std::nullopt;
    return MaskBytes{bytes, QSizeF(u.cols, u.rows)};
}

std::optional<FrameSeg> analyzeFrame(const FrameDecoder& decode, double sourceSec, double renderW, double renderH,
                                     bool needFull, bool needRegions) {
    std::optional<QImage> picture = decode ? decode(sourceSec) : std::nullopt;
    if (!picture || picture->isNull()) return std::nullopt;
    if (!drawableCanvas(renderW, renderH)) return std::nullopt;
    const int W = std::max(1, int(std::lround(renderW))), H = std::max(1, int(std::lround(renderH)));
    QImage src = picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Wraps the pixels of src without copying, so src has to outlive the view. The const_cast is
    // there because cv::Mat takes no const pointer; the view is only read.
    const cv::Mat view(src.height(), src.width(), CV_8UC4, const_cast<uchar*>(src.constBits()), size_t(src.bytesPerLine()));

    // Fitted on the black canvas.
    const double s = std::min(double(W) / src.width(), double(H) / src.height());
    const Affine fit = Affine::scaling(s, s).then(
        Affine::translation((W - src.width() * s) / 2, (H - src.height() * s) / 2));
    const RectF canvas{0, 0, double(W), double(H)};
    Image fittedImage = ops::solid(canvas, Rgba(0, 0, 0, 1));
    ops::overInPlace(fittedImage, ops::transformedBgra(view, fit, canvas));

    FrameSeg seg;
    seg.fitted = ops::renderBgra(fittedImage, canvas);
    const double m = std::max(W, H);
    // A 1920 x 1080 canvas gives 768 / 1920 = 0.4 and is analysed at 768 x 432; canvases up to 768
    // keep their size.
    seg.down = m > 768 ? 768.0 / m : 1.0;
    cv::Mat input;
    cv::cvtColor(*seg.fitted, input, cv::COLOR_BGRA2BGR);
    if (seg.down < 1) {
        // The lower bound of 1 keeps very thin canvases valid: at 1920 x 1 the height would round
        // from 0.4 to 0, which cv::resize rejects.
        const cv::Size as(std::max(1, int(std::lround(W * seg.down))), std::max(1, int(std::lround(H * seg.down))));
        cv::resize(input, input, as, 0, 0, cv::INTER_AREA);
    }
    auto segmenter = vision::defaultSegmenter();
    std::optional<vision::InstanceObservation> obs = vision::usableObservation(segmenter->foregroundInstances(input));
    // The person pass serves the whole-frame mask alone; picking a region's object works from the
    // instances.
    if (needFull) {
        std::optional<cv::Mat> person =
            vision::byteMap(segmenter->personSegmentation(input, vision::PersonQuality::accurate));
        seg.fullBytes = unionMaskBytes(obs, *segmenter, person, input.size());
    }
    if (needRegions && obs && !obs->labels.empty()) {
        seg.lw = obs->labels.cols;
        seg.lh = obs->labels.rows;
        seg.labels.resize(size_t(seg.lw) * size_t(seg.lh));
        for (int y = 0; y < seg.lh; ++y)
            std::memcpy(seg.labels.data() + size_t(y) * size_t(seg.lw), obs->labels.ptr(y), size_t(seg.lw));
        // The observation is kept with the segmenter that made it, since pickObjectMask asks that
        // segmenter for the mask of the labels it chooses.
        seg.obs = obs;
        seg.handler = segmenter;
    }
    return seg;
}

std::vector<uint8_t> rasterizeSeed(const BlurRegion& region, QSizeF renderSize, int width, int height) {
    if (width < 1 || height < 1) return {};
    // Here the caller still gets a seed of the requested size, all zero, which in pickObjectMask
    // collects no votes and so selects nothing.
    if (!drawableCanvas(renderSize.width(), renderSize.height()))
        return std::vector<uint8_t>(size_t(width) * size_t(height), 0);
    const Image shape = masks::regionShapeMask(region, renderSize);
    // Each axis has its own factor, so the label map need not share the canvas's proportions. From
    // 1920 x 1080 to 192 x 108 both are 0.1.
    const Image s = ops::scaled(shape, width / renderSize.width(), height / renderSize.height());
    return renderGrey(s, width, height);
}

std::vector<uint8_t> seedFromBytes(const QByteArray& data, QSizeF size, int width, int height) {
    std::vector<uint8_t> out(size_t(std::max(0, width)) * size_t(std::max(0, height)), 0);
    const int sw = int(size.width()), sh = int(size.height());
    // Data whose length does not match its stated size yields an all-zero seed, as the cv::Mat
    // below would read past its end. The product is formed in qsizetype so that it cannot overflow
    // int.
    if (sw <= 0 || sh <= 0 || width < 1 || height < 1 || data.size() != qsizetype(sw) * sh) return out;
    const cv::Mat src(sh, sw, CV_8UC1, const_cast<char*>(data.constData()));
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < height; ++y) std::memcpy(out.data() + size_t(y) * size_t(width), dst.ptr(y), size_t(width));
    return out;
}

// Finds the object by vote: every seed pixel above 64 votes for the label beneath it, and the
// winner, with any close rivals, becomes the mask. The chosen labels then replace the seed, so the
// next frame votes from where the object was found and not from the region's drawn shape.
std::optional<MaskBytes> pickObjectMask(const FrameSeg& seg, const BlurRegion& region, QSizeF renderSize,
                                        ObjectTrackState& track) {
    if (!seg.obs || !seg.handler || seg.lw <= 0 || seg.lh <= 0) return std::nullopt;
    const int lw = seg.lw, lh = seg.lh;
    const size_t n = size_t(lw) * size_t(lh);
    // The drawn region is used again when the label map changes size or the old seed has no pixel
    // above 64.
    bool reuse = track.width == lw && track.height == lh && track.seed.size() == n &&
                 std::any_of(track.seed.begin(), track.seed.end(), [](uint8_t v) { return v > 64; });
    if (!reuse) {
        track.seed = rasterizeSeed(region, renderSize, lw, lh);
        track.width = lw;
        track.height = lh;
    }
    long counts[256] = {};
    long total = 0;
    for (size_t i = 0; i < n && i < seg.labels.size(); ++i)
        if (track.seed[i] > 64) {
            ++total;
            ++counts[seg.labels[i]];
        }
    // Background cannot win, but its votes stay in total and so raise the share an object must
    // reach.
    counts[0] = 0;
    int best = 0;
    for (int l = 1; l < 256; ++l)
        if (counts[l] > counts[best]) best = l;
    if (best == 0) return std::nullopt;
    // With 400 seed pixels, 100 of them on one object, an ordinary region needs more than 20 and
    // accepts it; a stroke needs more than 133 and refuses. At least 9 votes are needed in either
    // case.
    const long d = region.shape == QLatin1String("stroke") ? 3 : 20;
    if (!(counts[best] > std::max(total / d, 8L))) return std::nullopt;
    std::vector<int> chosenList;
    bool chosen[256] = {};
    for (int l = 1; l < 256; ++l)
        if (counts[l] >= (counts[best] * 3) / 10) {
            chosen[l] = true;
            chosenList.push_back(l);
        }
    std::optional<cv::Mat> mask = vision::byteMap(seg.handler->scaledMask(*seg.obs, chosenList));
    if (!mask || mask->empty()) return std::nullopt;
    // Done only once a mask exists, so a failed frame leaves the seed it voted with for the next
    // one. Needs a label for each seed byte, as analyzeFrame provides.
    for (size_t i = 0; i < n; ++i) track.seed[i] = chosen[seg.labels[i]] ? 255 : 0;
    if (mask->cols < 1 || mask->rows < 1) return std::nullopt;
    return MaskBytes{toBytes(*mask), QSizeF(mask->cols, mask->rows)};
}

std::optional<MaskBytes> cropFallbackBytes(const cv::Mat& fitted, const BlurRegion& region, QSizeF renderSize,
                                           double down) {
    const double W = renderSize.width(), H = renderSize.height();
    if (!drawableCanvas(W, H) || !(down > 0)) return std::nullopt;
    down = std::min(down, 1.0);  // masks are never made above render size
    const RectF canvas{0, 0, W, H};
    const double rw = std::max(region.width, 8.0), rh = std::max(region.height, 8.0);
    // Positions are offsets from the canvas centre, and 8% is added on each side as context for
    // the segmenter. On a 1920 canvas, positionX 100 and width 200 span 960 to 1160, widened to
    // 944 to 1176.
    const RectF r{W / 2 + region.positionX - rw / 2 - 0.08 * rw, H / 2 + region.positionY - rh / 2 - 0.08 * rh,
                  rw * 1.16, rh * 1.16};
    const RectF a = ops::intersect(ops::snapped(ops::intersect(r, canvas)), canvas);
    if (a.isEmpty() || fitted.empty()) return std::nullopt;
    // Canvas y runs upwards while the rows of fitted run down, hence the flip. With 1080 rows, a
    // box from y 100 to 300 starts at row 780.
    const cv::Rect px(int(a.x), int(fitted.rows - a.maxY()), int(a.w), int(a.h));
    // Refuses a box that leaves the picture, as can happen when fitted is smaller than renderSize;
    // taking such a part of a cv::Mat throws.
    if ((px & cv::Rect(0, 0, fitted.cols, fitted.rows)) != px) return std::nullopt;
    cv::Mat crop;
    cv::cvtColor(fitted(px), crop, cv::COLOR_BGRA2BGR);
    auto segmenter = vision::defaultSegmenter();
    std::optional<vision::InstanceObservation> obs = vision::usableObservation(segmenter->foregroundInstances(crop));
    if (!obs) return std::nullopt;
    std::optional<cv::Mat> mask = vision::byteMap(segmenter->scaledMask(*obs, obs->allInstances()));
    if (!mask || mask->empty()) return std::nullopt;
    cv::Mat m = *mask;
    if (m.size() != crop.size()) cv::resize(m, m, crop.size(), 0, 0, cv::INTER_LINEAR);
    // fromGrey8 is given a pointer and a size but no row stride, so the rows must lie back to
    // back.
    cv::Mat cont = m.isContinuous() ? m : m.clone();
    Image placed = ops::translated(ops::fromGrey8(cont.ptr<uint8_t>(0), cont.cols, cont.rows), a.x, a.y);
    // Multiplying by the region's shape removes whatever was found in the added margin.
    const Image kept = ops::crop(ops::multiply(masks::regionShapeMask(region, renderSize), placed), canvas);
    const Image small = down < 1 ? ops::scaled(kept, down, down) : kept;
    const int ow = int(std::lround(W * down)), oh = int(std::lround(H * down));
    if (ow < 1 || oh < 1) return std::nullopt;
    const std::vector<uint8_t> bytes = renderGrey(small, ow, oh);
    QByteArray out(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    if (!anyAbove(out, 25)) return std::nullopt;
    return MaskBytes{out, QSizeF(ow, oh)};
}

// Gives 0 for equal masks and at most 255; {10, 20} against {14, 20} gives 2. Only the common
// length is compared, and an empty mask gives 0.
float meanAbsDiff(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (n < 1) return 0;
    double sum = 0;
    const auto* pa = reinterpret_cast<const uint8_t*>(a.constData());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) sum += std::abs(float(pa[i]) - float(pb[i]));
    return float(sum / double(n));
}

// Runs an exponential average forwards and another backwards over the stream and stores their
// mean, so that the lag of one offsets that of the other. Frames without a usable mask are filled
// from their neighbours. The result is therefore 0 when no frame is usable, and otherwise the
// number of frames handled.
int smoothAndPreload(const std::vector<std::optional<QByteArray>>& stream, QSizeF size, const RectF& target,
                     const QString& prefix, const std::vector<int64_t>& buckets) {
    const int W = int(size.width()), H = int(size.height());
    const size_t P = size_t(std::max(0, W)) * size_t(std::max(0, H));
    if (W < 1 || H < 1 || P < 1) return 0;
    if (!drawableCanvas(target.w, target.h)) return 0;
    const size_t count = std::min(stream.size(), buckets.size());
    auto usable = [&](size_t j) { return stream[j] && size_t(stream[j]->size()) == P; };

    std::vector<float> aF(count, 0.45f), aB(count, 0.45f);
    std::optional<size_t> prev;
    for (size_t j = 0; j < count; ++j) {
        if (!stream[j]) continue;
        if (prev) {
            // The more two successive masks differ, the more the newer one weighs, so fast motion
            // leaves less trail. A difference of 2 gives 0.70, and from 4 on it stays at 0.95. The
            // pair's weight serves the later frame going forwards and the earlier one going
            // backwards.
            const float a = std::min(0.45f + 0.125f * meanAbsDiff(*stream[*prev], *stream[j]), 0.95f);
            aF[j] = a;
            aB[*prev] = a;
        }
        prev = j;
    }
    auto toByte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f))); };

    std::vector<std::optional<std::vector<uint8_t>>> fwd(count);
    {
        std::vector<float> F;
        for (size_t j = 0; j < count; ++j) {
            if (usable(j)) {
                const auto* x = reinterpret_cast<const uint8_t*>(stream[j]->constData());
                if (F.empty()) {
                    F.assign(x, x + P);
                } else {
                    const float a = aF[j];
                    for (size_t i = 0; i < P; ++i) F[i] += a * (float(x[i]) - F[i]);
                }
            }
            // A gap repeats the running average; frames before the first usable one stay empty
            // here and are filled by the backward pass.
            if (!F.empty()) {
                std::vector<uint8_t> b(P);
                for (size_t i = 0; i < P; ++i) b[i] = toByte(F[i]);
                fwd[j] = std::move(b);
            }
        }
    }

    int written = 0;
    std::vector<float> B;
    // Testing before the decrement lets the unsigned index reach 0 without wrapping.
    for (size_t jj = count; jj-- > 0;) {
        if (usable(jj)) {
            const auto* x = reinterpret_cast<const uint8_t*>(stream[jj]->constData());
            if (B.empty()) {
                B.assign(x, x + P);
            } else {
                const float a = aB[jj];
                for (size_t i = 0; i < P; ++i) B[i] += a * (float(x[i]) - B[i]);
            }
        }
        if (!fwd[jj] && B.empty()) continue;
        masks::MaskImage m;
        m.bytes = cv::Mat(H, W, CV_8UC1);
        auto* out = m.bytes.ptr<uint8_t>(0);
        if (fwd[jj] && !B.empty()) {
            for (size_t i = 0; i < P; ++i) out[i] = toByte((float((*fwd[jj])[i]) + B[i]) * 0.5f);
        } else if (fwd[jj]) {
            std::memcpy(out, fwd[jj]->data(), P);
        } else {
            for (size_t i = 0; i < P; ++i) out[i] = toByte(B[i]);
        }
        // Frees the forward result as soon as it is used, since fwd may hold a full mask for every
        // frame.
        fwd[jj].reset();
        // A softening of 1.5 render pixels, applied at the stored size.
        const double perPixel = target.w > 0 ? W / target.w : 1;
        cv::GaussianBlur(m.bytes, m.bytes, cv::Size(0, 0), std::max(0.3, 1.5 * perPixel));
        m.extent = RectF{0, 0, target.w, target.h};
        masks::preloadMask(m, prefix + QLatin1Char('-') + QString::number(buckets[jj]));
        ++written;
    }
    return written;
}

}  // namespace morvane::subjectmask
