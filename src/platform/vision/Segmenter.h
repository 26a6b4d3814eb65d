#pragma once
// Segmenter: foreground-instance and person segmentation of one picture.
//
// Two analyses are offered, both on an 8-bit BGR picture (CV_8UC3):
//   - foregroundInstances(): an instance label map (CV_8UC1, 0 = background,
//     1..N = instance number), usually at a working size smaller than the
//     input, and, through scaledMask(), a soft mask (CV_8UC1, 0..255) of any
//     chosen set of instances at the input's own size;
//   - personSegmentation(): a person probability map (CV_8UC1, 0..255) at the
//     segmenter's own size, which callers scale to the input themselves.
//
// The built-in implementation is classical OpenCV (saliency, face and people
// detection, GrabCut); a learned model can take its place behind the same
// interface through setDefaultSegmenter(). Implementations must be safe to
// call from several threads at once.

#include <opencv2/core.hpp>

#include <functional>
#include <future>

#include <memory>
#include <optional>
#include <vector>

namespace morvane::vision {

// One foreground-instance result. `labels` is the label map; `inputSize` the
// size of the picture it was computed from. `state` is private to the
// segmenter that produced it and is what scaledMask() works from.
struct InstanceObservation {
    cv::Mat labels;            // CV_8UC1
    int instanceCount = 0;     // labels run 1..instanceCount
    cv::Size inputSize;
    std::shared_ptr<const void> state;

    std::vector<int> allInstances() const {
        std::vector<int> v;
        for (int i = 1; i <= instanceCount; ++i) v.push_back(i);
        return v;
    }
};

enum class PersonQuality { balanced, accurate };

class Segmenter {
public:
    virtual ~Segmenter() = default;

    // The foreground instances of `bgr`, or nothing when the picture shows no
    // foreground at all (or the analysis failed).
    virtual std::optional<InstanceObservation> foregroundInstances(const cv::Mat& bgr) = 0;

    // A soft mask (CV_8UC1 at obs.inputSize) of the instances whose numbers
    // are in `instances`; nothing on failure (unknown observation, no label).
    virtual std::optional<cv::Mat> scaledMask(const InstanceObservation& obs,
                                              const std::vector<int>& instances) = 0;

    // A person probability map (CV_8UC1, any size); all zero when no person
    // is seen. Nothing when the analysis failed.
    virtual std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, PersonQuality quality) = 0;
};

// The process-wide segmenter used by the compositor's mask engine and the
// subject analyzer. Starts as the classical OpenCV segmenter.
std::shared_ptr<Segmenter> defaultSegmenter();
// Replaces the process-wide segmenter (a learned model, or a scripted fake in
// tests). Passing null restores the classical one.
void setDefaultSegmenter(std::shared_ptr<Segmenter> segmenter);
// Runs `install` (which calls setDefaultSegmenter) on a thread of its own;
// until it has returned, defaultSegmenter() and setDefaultSegmenter() called
// elsewhere wait for it. The future is ready once it has returned.
std::shared_future<void> setDefaultSegmenterSoon(std::function<void()> install);

// The classical segmenter on its own, for callers that want it explicitly.
std::shared_ptr<Segmenter> makeClassicalSegmenter();

// Results as the mask routines take them: a map that is empty or not one
// byte per pixel counts as no result, and an observation whose label map is
// not a non-empty one-byte map as no observation. Guards every caller against
// a segmenter that does not keep to the shapes above.
std::optional<cv::Mat> byteMap(std::optional<cv::Mat> map);
std::optional<InstanceObservation> usableObservation(std::optional<InstanceObservation> obs);

// Helper shared by implementations: a soft mask of `instances` from a label
// map, scaled to `size` with linear interpolation and feathered by `feather`
// pixels (0 = none).
cv::Mat softMaskFromLabels(const cv::Mat& labels, const std::vector<int>& instances, cv::Size size,
                           double feather);

}  // namespace morvane::vision
