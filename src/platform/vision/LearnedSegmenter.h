#pragma once
// LearnedSegmenter: person segmentation by a small learned model (the
// shipped selfie-segmentation networks), behind the Segmenter interface.
//
// personSegmentation() runs the network (the landscape network for pictures
// at least kLandscapeAspect wide, the square one otherwise; the picture is
// stretched to the network's input, which measured at least as well as
// letterboxing at every aspect tried), scales its probability map to a
// working size of the picture (long side 512, or 768 for accurate; never
// larger than the picture), refines the edges with a guided filter that
// follows the picture's own edges, and smooths it with the previous map when
// consecutive calls on one thread see frames of one shot (video).
//
// The network is a people model: on a picture without anyone it still
// answers, with a confident blob on a cup or a blotchy patch on a cat. A map
// is kept only when the network is very decisive on its own, or confident
// and a face (frontal or profile) or standing person detected inside its
// answer agrees; otherwise the map is all zero. Within one shot the
// detectors' verdict is reused for a few frames.
//
// foregroundInstances() seeds GrabCut with the person map when a person is
// present (each connected person is one instance, and scaledMask() gives the
// refined person edges); without a person it is the classical pipeline.
//
// Thread safety: every call may come from any thread. Networks are kept in a
// pool, one in use per calling thread at a time (a cv::dnn::Net is not
// reentrant); the parsed model is shared read-only.

#include "platform/vision/Segmenter.h"

#include <QString>

#include <memory>

namespace morvane::vision {

// A shipped model file and the size and SHA-256 it must have.
struct ModelPin {
    const char* fileName;
    qint64 size;
    const char* sha256;  // lower-case hex
};
inline constexpr ModelPin kPortraitModel{"selfie_segmentation.tflite", 249024,
                                         "8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27"};
inline constexpr ModelPin kLandscapeModel{"selfie_segmentation_landscape.tflite", 249792,
                                          "4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894"};

// How a picture is brought to the network's input size.
enum class ModelFit {
    stretch,    // scaled to the input size, aspect not kept
    letterbox,  // scaled to fit inside, the rest filled with black
};

struct LearnedSegmenterOptions {
    ModelFit fit = ModelFit::stretch;
    bool useLandscapeModel = true;  // for pictures at least kLandscapeAspect wide
    bool refineEdges = true;
    bool smoothOverTime = true;
    bool gateOnConfidence = true;
    // Networks per model kept for concurrent callers: 0 builds one for every
    // caller that finds none idle; 1 makes all callers take turns on one.
    int maxNetworks = 0;
};

// Pictures whose width / height reaches this use the landscape network.
inline constexpr double kLandscapeAspect = 1.4;

class LearnedSegmenter final : public Segmenter {
public:
    // Loads and checks both model files (size, SHA-256, a network that
    // builds). Nothing, with a reason in `error`, when either is missing,
    // truncated, altered or unreadable.
    static std::shared_ptr<LearnedSegmenter> load(const QString& portraitPath, const QString& landscapePath,
                                                  QString* error = nullptr,
                                                  LearnedSegmenterOptions options = {});
    ~LearnedSegmenter() override;

    std::optional<InstanceObservation> foregroundInstances(const cv::Mat& bgr) override;
    std::optional<cv::Mat> scaledMask(const InstanceObservation& obs, const std::vector<int>& instances) override;
    std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, PersonQuality quality) override;

    // The network's person probability (CV_32FC1, 0..1) for `bgr` at
    // `size`, before refinement, gating and smoothing; nothing for a picture
    // the interface does not take.
    std::optional<cv::Mat> rawProbability(const cv::Mat& bgr, cv::Size size);

    const LearnedSegmenterOptions& options() const;

    struct Impl;

private:
    explicit LearnedSegmenter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Checks a model file against its pin: its bytes when it has the pinned size
// and digest, otherwise nothing and a reason.
std::optional<QByteArray> readPinnedModel(const QString& path, const ModelPin& pin, QString* error = nullptr);

// Installs the process-wide segmenter at start: the learned segmenter when
// both shipped models are found and sound, otherwise the classical one. Logs
// one line saying which is active (and why the learned one is not). Returns
// true when the learned segmenter was installed.
bool installDefaultSegmenter();
// installDefaultSegmenter() on a thread of its own, so that the program's
// start does not wait for the model files to be read and checked; the first
// use of the default segmenter waits for it (setDefaultSegmenterSoon).
std::shared_future<void> installDefaultSegmenterSoon();
// The same with the model files named: for tests, and for a program that
// keeps its models elsewhere.
bool installDefaultSegmenterFrom(const QString& portraitPath, const QString& landscapePath);

}  // namespace morvane::vision
