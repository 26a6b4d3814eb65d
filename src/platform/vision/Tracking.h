#pragma once
// Face detection and single-region tracking for the region trackers.
//
// Boxes are normalised to the picture: origin at the bottom-left, +y up,
// 0..1 on both axes (the convention of the analysis services).
//
//   auto faces = vision::makeCascadeFaceDetector();   // opencv-data cascades (LBP, else Haar)
//   std::vector<QRectF> found = faces->detect(image);
//
//   auto tracker = vision::makeRegionTracker();        // KCF, CSRT when asked
//   tracker->start(image, box);
//   auto r = tracker->update(nextImage);               // box and confidence 0..1
//
// A RegionTracker's confidence is our own, so thresholds keep one meaning
// whatever the tracking algorithm: the normalised cross-correlation (zero
// mean) between the grey patch under the new box and the last accepted patch,
// clamped to 0..1. Neither class is thread-safe; one per run.

#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

namespace morvane::vision {

class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    virtual std::vector<QRectF> detect(const QImage& image) = 0;
};

struct TrackResult {
    QRectF box;
    float confidence = 0;
};

class RegionTracker {
public:
    virtual ~RegionTracker() = default;
    // Starts (or restarts) on `box` of `image`; false when it cannot.
    virtual bool start(const QImage& image, const QRectF& box) = 0;
    // The region in the next frame; nothing when the tracker lost it.
    virtual std::optional<TrackResult> update(const QImage& image) = 0;
};

enum class TrackerKind { CSRT, KCF };

// LBP frontal-face cascade (falls back to Haar), run on the picture scaled to
// at most 512 pixels wide; nullptr when no cascade file can be loaded.
std::unique_ptr<FaceDetector> makeCascadeFaceDetector();
std::unique_ptr<RegionTracker> makeRegionTracker(TrackerKind kind = TrackerKind::KCF);

// Zero-mean normalised cross-correlation of two grey patches of one size,
// clamped to 0..1 (1: same picture up to brightness and contrast).
float patchSimilarity(const QImage& a, const QImage& b);

}  // namespace morvane::vision
