#pragma once
// ObjectTracker: a rectangular region made to follow a face or an object
// through a stretch of a video file.
//
//   ObjectTracker::Config cfg;  … file, sizes, start region (canvas pixels), range …
//   ObjectTracker::Keyframes keys = ObjectTracker::track(cfg);   // throws ObjectTracker::TrackError
//   // clip-local frame -> {centre x, centre y, width, height}, canvas pixels, +y up
//
// Geometry: the presented picture (rotation applied, as the asset's sizes
// are) fills the canvas by aspect fit, centred; the clip's own transform plays
// no part. Every frame of the range is analysed; each box is blended 55 % of
// the way toward the new measurement and recorded under the key
// localFrameOffset + round((t - sourceStartSec) * fps / max(speed, 0.1)).
//
// Object mode follows the start region with an OpenCV tracker (KCF, or CSRT)
// until its confidence (the normalised correlation of the new patch with the
// last accepted one, 0 to 1) is 0.2 or less. Face mode follows the nearest
// face within a radius that grows with missed frames, bridging gaps with the
// tracker while its confidence is above 0.25; it reads to the end.
//
// Frames are decoded ahead on a thread of their own, at a size that keeps
// the region about 80 pixels high or wide (boxes are normalised, so the
// result does not depend on it); in face mode a pool finds each frame's
// faces ahead of the in-order steps.
//
// Errors: regionOutsideVideo, noVideoTrack, trackingFailed (cannot open the
// file, or decoding breaks down part-way). Blocking; call from a worker.
// Options::stop is asked before each frame: once it is requested the track
// ends there and returns the keyframes so far.

#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

class QImage;

namespace morvane {

namespace vision {
class FaceDetector;
class RegionTracker;
}

class ObjectTracker {
public:
    struct Config {
        QString url;
        double videoWidth = 1, videoHeight = 1;      // presented picture, pixels
        double renderWidth = 1, renderHeight = 1;    // canvas, pixels
        double fps = 30;
        double startX = 0, startY = 0;               // region centre from the canvas centre, +y up
        double regionWidth = 0, regionHeight = 0;
        double sourceStartSec = 0, sourceEndSec = 0;
        double speed = 1;
        int64_t localFrameOffset = 0;
        bool preferFaces = false;
    };

    using Keyframes = std::map<int64_t, std::array<double, 4>>;

    class TrackError : public std::runtime_error {
    public:
        enum Kind { trackingFailed, noVideoTrack, regionOutsideVideo };
        static TrackError failed(const QString& text);
        static TrackError noVideo();
        static TrackError outside();
        Kind kind() const { return kind_; }
        QString errorDescription() const { return QString::fromStdString(what()); }

    private:
        TrackError(Kind kind, const QString& text);
        Kind kind_;
    };

    struct Options {
        std::function<std::unique_ptr<vision::FaceDetector>()> makeFaceDetector;   // cascades when empty
        std::function<std::unique_ptr<vision::RegionTracker>()> makeTracker;       // KCF when empty
        std::stop_token stop;                                                       // asked before each frame
    };

    static Keyframes track(const Config& config);
    static Keyframes track(const Config& config, const Options& options);

    // --- Pure steps (normalised boxes: origin bottom-left, +y up) ---------
    // The start region in normalised picture space, before cutting to the picture.
    static QRectF startBox(const Config& config);
    // A normalised box as [centre x, centre y, width, height] on the canvas.
    static std::array<double, 4> toCanvas(const QRectF& box, const Config& config);
    static int64_t keyFor(double sourceSec, const Config& config);
    // The padded box of the face that continues the track, if any.
    static std::optional<QRectF> nearestFace(const std::vector<QRectF>& faces, const QRectF& current, int missed);
    static QRectF blend(const QRectF& current, const QRectF& measured);

    // The face-mode and object-mode decisions over a sequence of frames,
    // apart from decoding: `frames` delivers each frame's time and image
    // until it returns false.
    static Keyframes run(const Config& config, const QRectF& start,
                         const std::function<bool(double& t, QImage& frame)>& frames, const Options& options);
    // The same, where the frame source may hand over the frame's faces
    // (found ahead); without them the face detector is asked.
    using FramesWithFaces = std::function<bool(double& t, QImage& frame, std::optional<std::vector<QRectF>>& faces)>;
    static Keyframes runWithFaces(const Config& config, const QRectF& start, const FramesWithFaces& frames,
                                  const Options& options);
};

}  // namespace morvane
