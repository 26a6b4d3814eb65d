#pragma once
// ImageGenerator: single frames at given times, from an asset's first video
// track or from a composition rendered through its video composition.
//
//   ImageGenerator gen(asset);                       // or (comp, videoComp)
//   gen.appliesPreferredTrackTransform = true;       // rotation (asset mode)
//   gen.maximumSize = QSize(320, 180);               // fit inside, keep aspect
//   gen.requestedTimeToleranceBefore = MediaTime::zero();
//   gen.requestedTimeToleranceAfter = MediaTime::zero();
//   Result<GeneratedImage> r = gen.copyImage(MediaTime(12, 600));  // blocks
//   gen.generateAsync({t1, t2}, this, [](const MediaTime& requested,
//                                        const Result<GeneratedImage>& r) { … });
//
// Tolerances default to positive infinity, which lets the generator answer
// with the nearest keyframe (fast, for thumbnails); with zero tolerances the
// answer is the exact frame whose presentation interval contains the time.
// A maximumSize dimension of 0 means no bound in that dimension; images are
// only ever scaled down. Decoders are cached per source, so successive grabs
// in increasing time reuse the decoder's position instead of seeking.
//
// copyImage blocks (never call it on the GUI thread). generateAsync works on
// a worker thread, one time after another in the given order, and calls back
// on `context`'s thread once per time.

#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoComposition.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

namespace morvane::media {

struct GeneratedImage {
    QImage image;          // BGRA (Format_ARGB32_Premultiplied)
    MediaTime actualTime;  // time of the frame given
};

class ImageGenerator {
public:
    explicit ImageGenerator(AssetPtr asset);
    ImageGenerator(std::shared_ptr<const Composition> composition,
                   std::shared_ptr<const VideoComposition> videoComposition);
    ~ImageGenerator();
    ImageGenerator(const ImageGenerator&) = delete;
    ImageGenerator& operator=(const ImageGenerator&) = delete;

    bool appliesPreferredTrackTransform = false;  // asset mode; compositions always apply it
    QSize maximumSize;                            // (0, 0): unbounded
    MediaTime requestedTimeToleranceBefore = MediaTime::positiveInfinity();
    MediaTime requestedTimeToleranceAfter = MediaTime::positiveInfinity();

    Result<GeneratedImage> copyImage(const MediaTime& requestedTime);

    using Handler = std::function<void(const MediaTime& requestedTime, const Result<GeneratedImage>& result)>;
    void generateAsync(std::vector<MediaTime> times, QObject* context, Handler handler);
    // Stops pending generateAsync work; handlers not yet called are dropped.
    void cancelAllGeneration();

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

}  // namespace morvane::media
