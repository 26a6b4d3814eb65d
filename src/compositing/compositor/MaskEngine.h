#pragma once
// The mask engine: subject masks of pictures (people and foreground objects,
// smoothed from frame to frame), occluder-region masks by segment mode
// ("shape", "ai", "brighter", "darker"), object tracking under pen-drawn
// regions, and the process-wide cache they share with the subject analyzer.
//
// Masks are white where they apply and black or transparent elsewhere. The
// cache stores them compactly, as 8-bit grey at the size they were computed
// at (the analysis size), with the canvas rectangle they cover; a lookup
// scales them up. Every entry carries a fingerprint of what it was computed
// from (the picture's inputs, the region's geometry), and a lookup only
// accepts an entry whose fingerprint matches, so a moved, trimmed or
// transformed clip or a moved region is computed afresh. Entries preloaded
// by the analyzer were made for the clip as it was analysed and are accepted
// under any fingerprint. The cache is bounded by entry count and by bytes.
//
// Keys ("-" then the frame number, UUIDs upper-case with hyphens):
//   "occlip" + clip id   the picture below an occluder layer (canvas)
//   "bt" + clip id       the picture below a text clip behind a subject
//   media id or clip id  a media clip's own source picture
//   "rg" + region id     the picture around an "ai" region
//   "obj" + region id    the object inside an "ai" region (canvas)
// The stream prefix of a key is its text before the first "-"; the frames of
// one clip or region share it.
//
// Thread safety: every function may be called from several render threads
// at once. While live playback is on, a missing mask is replaced by the last
// mask of its stream and computed on the serial background queue
// "morvane.mask.compute" (at most 3 waiting; more requests are dropped). The
// render thread then hands the queue only an 8-bit copy of the picture, and
// only when the queue takes the request; everything else (scaling to the
// analysis size, segmentation, smoothing, storing) runs on the queue, whose
// thread yields to the render threads when cores are short (a frame on time
// matters more to a playing preview than a fresh mask).

#include "compositing/Image.h"
#include "model/BlurRegion.h"

#include <QSizeF>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvane::masks {

// A grey mask stored at its own pixel size, covering `extent` on the canvas.
struct MaskImage {
    cv::Mat bytes;  // CV_8UC1, rows top first
    RectF extent;

    size_t byteSize() const { return bytes.total(); }
    // The mask as a positioned picture (scaled to its extent, opaque grey).
    Image toImage(const RectF& clip = {}) const;
    static MaskImage fromImage(const Image& mask);
    static MaskImage fromImage(const Image& mask, cv::Size storeSize);
};

struct MaskBox {
    std::optional<MaskImage> image;  // nothing: a remembered empty result
    uint64_t fingerprint = 0;
    bool preloaded = false;
};
using MaskBoxPtr = std::shared_ptr<const MaskBox>;

// The process-wide mask cache.
class SubjectMaskCache {
public:
    static SubjectMaskCache& shared();

    // The entry under `key` whose fingerprint is `fingerprint` (or that was
    // preloaded); nothing on a miss.
    MaskBoxPtr find(const QString& key, uint64_t fingerprint) const;
    // The entry under `key`, whatever its fingerprint.
    MaskBoxPtr findAny(const QString& key) const;
    void insert(const QString& key, MaskBox box);
    void clear();

    size_t count() const;
    size_t bytes() const;
    void setLimits(size_t maxCount, size_t maxBytes);

    static constexpr size_t kDefaultCountLimit = 4000;
    static constexpr size_t kDefaultByteLimit = size_t(512) << 20;

private:
    struct Impl;
    SubjectMaskCache();
    std::unique_ptr<Impl> d;
};

// Puts a finished canvas-sized mask into the cache under a key of the
// "occlip", "bt" or "obj" forms; a later lookup returns it unchanged.
void preloadMask(const MaskImage& mask, const QString& key);
void preloadMask(const Image& mask, const QString& key);

// The stream prefix of a key.
QString streamPrefix(const QString& key);

// Fingerprint helpers (FNV-1a over the values' bytes).
uint64_t fingerprintOf(const BlurRegion& region);
uint64_t combine(uint64_t a, uint64_t b);

// The subject mask of `picture` (covering its extent), or nothing when no
// mask is ready. With `within` the mask's picture is made only over that
// rectangle (a caller that reads the mask only there, such as text cut
// behind a subject, spares scaling the whole frame); the values inside are
// the same.
std::optional<Image> subjectMask(const Image& picture, const QString& cacheKey, uint64_t fingerprint,
                                 const RectF& within = {});
// The same, with the picture made only when the mask has to be computed.
std::optional<Image> subjectMask(const std::function<Image()>& picture, const QString& cacheKey, uint64_t fingerprint,
                                 const RectF& within = {});

// Render jobs other than the live preview (an export, a tool's frame
// renders) draw the mask of the very frame they render, also while the
// preview plays: while an ImmediateMasks object lives on a thread, masks
// asked for on that thread are never replaced by a stream's last mask nor
// deferred to the background queue. Scopes nest.
class ImmediateMasks {
public:
    ImmediateMasks();
    ~ImmediateMasks();
    ImmediateMasks(const ImmediateMasks&) = delete;
    ImmediateMasks& operator=(const ImmediateMasks&) = delete;
    // Whether masks asked for on this thread may be deferred now: the
    // preview plays and no ImmediateMasks scope is open on this thread.
    static bool deferralAllowed();
};

// Waits until the background queue has run everything queued (tests).
void drainMaskQueue();
// Keys queued or being computed in the background.
size_t pendingMaskCount();
// Queues `work` for `key` on the background queue (at most 3 pending; a key
// already pending or a full queue drops the work). Returns whether queued.
// Work that throws is logged and frees its key like work that ends.
bool scheduleMaskCompute(const QString& key, std::function<void()> work);

// The mask of one occluder region on the canvas. `layer` is the picture the
// region looks at; `cacheKey` its "rg" key; `layerFingerprint` what that
// picture was made from.
Image regionMask(const BlurRegion& region, QSizeF renderSize, const Image& layer, const QString& cacheKey,
                 uint64_t layerFingerprint);
// The region's plain shape (rectangle, soft ellipse or drawn path).
Image regionShapeMask(const BlurRegion& region, QSizeF renderSize);
// Grey 0.18 and below to black, 0.55 and above to white, linear between.
Image boostMatte(const Image& matte);
uint8_t boostByte(uint8_t v);
// The brightest red of a mask, 0..1.
double maskPeak(const Image& mask);

// The parts of regionMask, exposed for tests.
Image edgeGatedMask(const Image& shape, const BlurRegion& region, QSizeF renderSize, const Image& layer);
Image aiRegionMask(const Image& shape, const BlurRegion& region, QSizeF renderSize, const Image& layer,
                   const QString& cacheKey, uint64_t fingerprint);
std::optional<Image> liveObjectMask(const Image& picture, const BlurRegion& region, const Image& shape,
                                    QSizeF renderSize, const QString& objKey, uint64_t fingerprint);

// Forgets every stream's last mask, every tracked object and the scaled
// pictures kept of the last masks shown (tests, and a closed document).
void resetStreams();

}  // namespace morvane::masks
