#pragma once
// The per-frame and per-stream mask routines of subject analysis: segmenting
// one decoded frame, picking and following a region's object from frame to
// frame, the fallback that segments only a region's neighbourhood, the
// change measure between two masks, and the temporal smoothing that writes a
// whole stream of masks into the compositor's mask cache.
//
// Byte masks are W x H unsigned bytes, rows top first, 0 = background and
// 255 = subject, always carried with their size. They are made at the
// analysis size (the canvas reduced to at most 768 pixels on its longer
// side); only the cached pictures cover the render canvas.
//
// analyzeFrame() may run for several frames at once on different threads;
// the other routines are called by the analysis driver one frame after
// another on its own thread.

#include "compositing/Image.h"
#include "model/BlurRegion.h"
#include "platform/vision/Segmenter.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morvane::subjectmask {

// A byte mask and its pixel size.
using MaskBytes = std::pair<QByteArray, QSizeF>;

// Decodes the source picture at a time in seconds (the driver's frame
// worker); nothing when decoding fails.
using FrameDecoder = std::function<std::optional<QImage>(double seconds)>;

// One analysed frame.
struct FrameSeg {
    std::optional<MaskBytes> fullBytes;  // whole-frame subject mask, when asked for and found
    std::vector<uint8_t> labels;         // instance label map, lw x lh, when regions were asked for
    int lw = 0;
    int lh = 0;
    std::optional<vision::InstanceObservation> obs;  // kept only with labels
    std::shared_ptr<vision::Segmenter> handler;     // what produced obs
    std::optional<cv::Mat> fitted;                  // the frame fitted on the black canvas, BGRA 8-bit, rows top first
    double down = 1;                                // render pixels to analysis pixels, at most 1
};

// Which object a region follows: a seed at the label map's size (bytes above
// 64 are inside).
struct ObjectTrackState {
    std::vector<uint8_t> seed;
    int width = 0;
    int height = 0;
};

std::optional<FrameSeg> analyzeFrame(const FrameDecoder& decode, double sourceSec, double renderW, double renderH,
                                     bool needFull, bool needRegions);

// The whole-frame subject mask at `inputSize` from the instances and the
// person map, or nothing when neither shows a subject.
std::optional<MaskBytes> unionMaskBytes(const std::optional<vision::InstanceObservation>& obs,
                                        vision::Segmenter& handler, const std::optional<cv::Mat>& personMap,
                                        cv::Size inputSize);

// The largest byte of a one-byte-per-pixel map.
uint8_t personPeak(const cv::Mat& map);

std::optional<MaskBytes> pickObjectMask(const FrameSeg& seg, const BlurRegion& region, QSizeF renderSize,
                                        ObjectTrackState& track);

std::vector<uint8_t> rasterizeSeed(const BlurRegion& region, QSizeF renderSize, int width, int height);

std::vector<uint8_t> seedFromBytes(const QByteArray& data, QSizeF size, int width, int height);

std::optional<MaskBytes> cropFallbackBytes(const cv::Mat& fitted, const BlurRegion& region, QSizeF renderSize,
                                           double down);

float meanAbsDiff(const QByteArray& a, const QByteArray& b);

int smoothAndPreload(const std::vector<std::optional<QByteArray>>& stream, QSizeF size, const RectF& targetExtent,
                     const QString& prefix, const std::vector<int64_t>& buckets);

}  // namespace morvane::subjectmask
