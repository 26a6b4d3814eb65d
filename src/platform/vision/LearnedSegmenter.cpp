#include "platform/vision/LearnedSegmenter.h"

#include "model/resources/AppResources.h"
#include "platform/vision/GuidedFilter.h"
#include "platform/vision/SegmenterDetail.h"
#include "platform/vision/TfliteModel.h"
#include "platform/vision/TfliteNet.h"

#include <opencv2/imgproc.hpp>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <condition_variable>
#include <mutex>

Q_LOGGING_CATEGORY(lcVision, "morvane.vision")

namespace morvane::vision {

namespace {

// Long side of the map personSegmentation() returns, per quality.
int mapLongSide(PersonQuality q) { return q == PersonQuality::accurate ? 768 : 512; }

// The working copy the instance labels are computed on.
constexpr int kInstanceLongSide = 256;

// The network's confidence is the mean probability of the pixels it puts
// above one half. At kDecisiveMean or more its answer stands on its own;
// from kConfidentMean it stands when a detector agrees; below it is the
// blotchy answer the network gives on pictures of no one. Below kMinArea
// (share of the picture) the network saw nobody at all.
constexpr double kDecisiveMean = 0.975;
constexpr double kConfidentMean = 0.9;
constexpr double kMinArea = 0.002;
// Long sides of the copies the face and the people detectors look at, and
// how many frames of one shot may reuse their verdict.
constexpr int kFaceLongSide = 512;
constexpr int kPeopleLongSide = 320;
constexpr int kRecheckFrames = 15;

// Consecutive frames whose small grey thumbnails differ by less than this
// (mean absolute difference, 0..255) count as one shot.
constexpr double kSameShotDifference = 10.0;
// Weight of the previous map in the temporal blend.
constexpr double kPreviousWeight = 0.35;
// Guided filter regularisation for an 8-bit guide (in grey levels squared):
// edges weaker than about 11 grey levels are smoothed over.
constexpr double kGuidedEps = 11.0 * 11.0;

struct Network {
    tflite::Model model;
    cv::Size inputSize;
    int maxNetworks = 0;  // 0 = no limit

    std::mutex lock;
    std::condition_variable returned;
    std::vector<std::unique_ptr<tflite::BuiltNet>> idle;
    int built = 0;

    // A network for the caller alone: an idle one, a new one, or (at the
    // limit) the next one handed back.
    std::unique_ptr<tflite::BuiltNet> acquire() {
        {
            std::unique_lock<std::mutex> g(lock);
            returned.wait(g, [&] { return !idle.empty() || maxNetworks <= 0 || built < maxNetworks; });
            if (!idle.empty()) {
                auto n = std::move(idle.back());
                idle.pop_back();
                return n;
            }
            ++built;
        }
        auto net = tflite::buildNet(model);
        if (!net) {
            std::lock_guard<std::mutex> g(lock);
            --built;
            returned.notify_one();
            return nullptr;
        }
        net->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::make_unique<tflite::BuiltNet>(std::move(*net));
    }
    void release(std::unique_ptr<tflite::BuiltNet> n) {
        if (!n) return;
        std::lock_guard<std::mutex> g(lock);
        idle.push_back(std::move(n));
        returned.notify_one();
    }
};

std::unique_ptr<Network> loadNetwork(const QString& path, const ModelPin& pin, QString* error) {
    const auto bytes = readPinnedModel(path, pin, error);
    if (!bytes) return nullptr;
    std::string why;
    auto model = tflite::parseModel(std::vector<uint8_t>(bytes->begin(), bytes->end()), &why);
    if (!model) {
        if (error) *error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromStdString(why));
        return nullptr;
    }
    auto built = tflite::buildNet(*model, &why);
    if (!built || built->inputChannels != 3) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(),
                                                  built ? QStringLiteral("not a three-channel picture model")
                                                        : QString::fromStdString(why));
        return nullptr;
    }
    auto n = std::make_unique<Network>();
    n->model = std::move(*model);
    n->inputSize = built->inputSize;
    n->idle.push_back(std::make_unique<tflite::BuiltNet>(std::move(*built)));
    n->built = 1;
    return n;
}

cv::Size fitLongSide(cv::Size s, int longSide) {
    const int m = std::max(s.width, s.height);
    if (m <= longSide) return s;
    const double f = double(longSide) / m;
    return cv::Size(std::max(1, int(std::lround(s.width * f))), std::max(1, int(std::lround(s.height * f))));
}

// `m` at size `s`. Large reductions go by exact halvings (OpenCV's fast
// path for area averaging) and a last linear step of less than two, which
// costs a fifth of one area step over a non-integer factor at 1080p.
cv::Mat resized(const cv::Mat& m, cv::Size s) {
    if (m.size() == s) return m;
    cv::Mat cur = m;
    while (cur.cols >= 2 * s.width && cur.rows >= 2 * s.height && cur.cols >= 2 && cur.rows >= 2) {
        cv::Mat half;
        cv::resize(cur, half, cv::Size(cur.cols / 2, cur.rows / 2), 0, 0, cv::INTER_AREA);
        cur = half;
    }
    if (cur.size() == s) return cur;
    cv::Mat out;
    const bool shrink = s.width <= cur.cols && s.height <= cur.rows;
    cv::resize(cur, out, s, 0, 0, shrink && cur.cols < 2 * s.width ? cv::INTER_LINEAR : cv::INTER_AREA);
    return out;
}

// The per-thread memory of the last map, for temporal smoothing.
struct ShotMemory {
    const void* owner = nullptr;
    cv::Mat thumb;  // CV_8UC1, small grey copy of the last frame
    cv::Mat map;    // CV_32FC1, last returned map; empty when it was no one
    int verdict = -1;  // the detectors' last answer in this shot: -1 none, 0 no one, 1 a person
    int sinceCheck = 0;
};

ShotMemory& shotMemory() {
    thread_local ShotMemory m;
    return m;
}

struct LearnedState {
    cv::Mat person;  // CV_8UC1 refined person map at the label map's size
};

}  // namespace

struct LearnedSegmenter::Impl {
    std::unique_ptr<Network> portrait, landscape;
    LearnedSegmenterOptions options;
    std::shared_ptr<Segmenter> classical = makeClassicalSegmenter();

    Network& networkFor(cv::Size s) {
        if (options.useLandscapeModel && landscape && double(s.width) / s.height >= kLandscapeAspect) return *landscape;
        return *portrait;
    }

    // The network's map (CV_32FC1) at `out`.
    std::optional<cv::Mat> probability(const cv::Mat& bgr, cv::Size out) {
        Network& net = networkFor(bgr.size());
        const cv::Size in = net.inputSize;
        cv::Mat rgb;
        cv::Rect valid(0, 0, in.width, in.height);
        if (options.fit == ModelFit::stretch) {
            rgb = resized(bgr, in);
        } else {
            const double f = std::min(double(in.width) / bgr.cols, double(in.height) / bgr.rows);
            const cv::Size inner(std::clamp(int(std::lround(bgr.cols * f)), 1, in.width),
                                 std::clamp(int(std::lround(bgr.rows * f)), 1, in.height));
            valid = cv::Rect((in.width - inner.width) / 2, (in.height - inner.height) / 2, inner.width, inner.height);
            rgb = cv::Mat(in, CV_8UC3, cv::Scalar(0, 0, 0));
            resized(bgr, inner).copyTo(rgb(valid));
        }
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(), true, false, CV_32F);

        auto n = net.acquire();
        if (!n) return std::nullopt;
        cv::Mat result;
        try {
            n->net.setInput(blob, "input");
            result = n->net.forward(n->outputLayer).clone();
        } catch (const cv::Exception& e) {
            qCWarning(lcVision).noquote() << "person segmentation failed:" << e.what();
            net.release(std::move(n));
            return std::nullopt;
        }
        net.release(std::move(n));
        if (result.total() != size_t(in.area())) return std::nullopt;
        cv::Mat map(in, CV_32FC1, result.ptr<float>());
        return resized(map(valid).clone(), out);
    }

    // Whether the network's answer is a person. The network alone is
    // trusted only when it is very decisive; a merely confident answer needs
    // a face (frontal or profile) or a standing person detected inside it.
    // Within one shot the detectors' verdict is kept and asked again only
    // every kRecheckFrames frames. `small` is the picture at the map's size.
    bool personPresent(const cv::Mat& bgr, const cv::Mat& small, const cv::Mat& prob, bool sameShot) {
        ShotMemory& mem = shotMemory();
        const cv::Mat strong = prob > 0.5f;
        const double area = double(cv::countNonZero(strong)) / double(prob.total());
        if (area < kMinArea) return false;
        if (!options.gateOnConfidence) return true;
        const double confidence = cv::mean(prob, strong)[0];
        if (confidence >= kDecisiveMean) return true;
        if (confidence < kConfidentMean) return false;
        if (sameShot && mem.verdict >= 0 && mem.sinceCheck < kRecheckFrames) {
            ++mem.sinceCheck;
            return mem.verdict == 1;
        }
        const bool seen = detectorsAgree(bgr, small, strong);
        mem.verdict = seen ? 1 : 0;
        mem.sinceCheck = 0;
        return seen;
    }

    static bool detectorsAgree(const cv::Mat& bgr, const cv::Mat& small, const cv::Mat& strong) {
        auto copyAt = [&](int longSide) {
            if (std::max(small.cols, small.rows) == longSide) return small;
            double scale = 1;
            return detail::workCopy(std::max(small.cols, small.rows) >= longSide ? small : bgr, longSide, scale);
        };
        auto hit = [&](const cv::Mat& work, const std::vector<cv::Rect>& boxes) {
            if (boxes.empty()) return false;
            const cv::Mat inside = resized(strong, work.size()) > 127;
            for (const cv::Rect& r : boxes) {
                const cv::Rect b = r & cv::Rect(0, 0, inside.cols, inside.rows);
                if (!b.empty() && cv::countNonZero(inside(b)) * 2 >= b.area()) return true;
            }
            return false;
        };
        const cv::Mat faces = copyAt(kFaceLongSide);
        if (hit(faces, detail::detectFaces(faces)) || hit(faces, detail::detectProfileFaces(faces))) return true;
        const cv::Mat people = copyAt(kPeopleLongSide);
        return hit(people, detail::detectPeople(people));
    }

    // The gated, refined and smoothed person map (CV_32FC1) at `out`.
    std::optional<cv::Mat> personMap(const cv::Mat& bgr, cv::Size out, bool smooth) {
        // One downscale of the frame serves the network, the guide and the
        // detectors.
        const cv::Mat small = resized(bgr, out);
        const cv::Size netIn = networkFor(bgr.size()).inputSize;
        const bool fromSmall = small.cols >= netIn.width && small.rows >= netIn.height;
        auto prob = probability(fromSmall ? small : bgr, out);
        if (!prob) return std::nullopt;
        smooth = smooth && options.smoothOverTime;
        const cv::Mat thumb = thumbnail(small);
        const bool sameShot = continuesShot(thumb);
        if (!sameShot) {
            shotMemory() = ShotMemory{};
            shotMemory().owner = this;
        }
        shotMemory().thumb = thumb;
        if (!personPresent(bgr, small, *prob, sameShot)) {
            if (smooth) shotMemory().map = cv::Mat();
            return cv::Mat(out, CV_32FC1, cv::Scalar(0));
        }
        cv::Mat map = *prob;
        if (options.refineEdges) {
            const int radius = std::max(2, std::max(out.width, out.height) / 96);
            cv::Mat grey;
            cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
            cv::Mat refined = guidedFilter(grey, map, radius, kGuidedEps);
            // The filter leaves certain areas a little soft: stretch around
            // one half and clamp, so the edge follows the picture and the
            // inside stays solid.
            refined = (refined - 0.5f) * 1.6f + 0.5f;
            cv::min(cv::max(refined, 0.f), 1.f, map);
        }
        if (smooth) {
            cv::Mat& last = shotMemory().map;
            if (sameShot && last.size() == map.size())
                cv::addWeighted(map, 1.0 - kPreviousWeight, last, kPreviousWeight, 0, map);
            last = map.clone();
        }
        return map;
    }

    static cv::Mat thumbnail(const cv::Mat& bgr) {
        cv::Mat grey;
        const cv::Size s(32, std::max(1, int(std::lround(32.0 * bgr.rows / std::max(1, bgr.cols)))));
        cv::cvtColor(resized(bgr, s), grey, cv::COLOR_BGR2GRAY);
        return grey;
    }

    // Whether this thread's previous call was on this segmenter and on a
    // frame that looks like this one.
    bool continuesShot(const cv::Mat& thumb) const {
        const ShotMemory& mem = shotMemory();
        if (mem.owner != this || mem.thumb.size() != thumb.size()) return false;
        cv::Mat diff;
        cv::absdiff(mem.thumb, thumb, diff);
        return cv::mean(diff)[0] < kSameShotDifference;
    }

};

LearnedSegmenter::LearnedSegmenter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
LearnedSegmenter::~LearnedSegmenter() = default;

const LearnedSegmenterOptions& LearnedSegmenter::options() const { return d->options; }

std::shared_ptr<LearnedSegmenter> LearnedSegmenter::load(const QString& portraitPath, const QString& landscapePath,
                                                         QString* error, LearnedSegmenterOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->portrait = loadNetwork(portraitPath, kPortraitModel, error);
    if (!impl->portrait) return nullptr;
    impl->landscape = loadNetwork(landscapePath, kLandscapeModel, error);
    if (!impl->landscape) return nullptr;
    impl->portrait->maxNetworks = impl->landscape->maxNetworks = options.maxNetworks;
    return std::shared_ptr<LearnedSegmenter>(new LearnedSegmenter(std::move(impl)));
}

std::optional<cv::Mat> LearnedSegmenter::rawProbability(const cv::Mat& bgr, cv::Size size) {
    if (bgr.empty() || bgr.type() != CV_8UC3 || size.width < 1 || size.height < 1) return std::nullopt;
    return d->probability(bgr, size);
}

std::optional<cv::Mat> LearnedSegmenter::personSegmentation(const cv::Mat& bgr, PersonQuality quality) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
    auto map = d->personMap(bgr, fitLongSide(bgr.size(), mapLongSide(quality)), true);
    if (!map) return std::nullopt;
    cv::Mat out;
    map->convertTo(out, CV_8UC1, 255.0);
    return out;
}

std::optional<InstanceObservation> LearnedSegmenter::foregroundInstances(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
    double scale = 1;
    const cv::Mat work = detail::workCopy(bgr, kInstanceLongSide, scale);
    auto map = d->personMap(bgr, work.size(), false);
    if (!map) return std::nullopt;
    if (cv::countNonZero(*map > 0.5f) == 0) return d->classical->foregroundInstances(bgr);

    // Trimap from the person map; the picture's border is background.
    cv::Mat trimap(work.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
    trimap.setTo(cv::GC_PR_BGD, *map > 0.1f);
    trimap.setTo(cv::GC_PR_FGD, *map > 0.5f);
    trimap.setTo(cv::GC_FGD, *map > 0.9f);
    cv::Mat fg;
    try {
        cv::Mat bgdModel, fgdModel;
        if (cv::countNonZero(trimap == cv::GC_BGD) + cv::countNonZero(trimap == cv::GC_PR_BGD) >= 4)
            cv::grabCut(work, trimap, cv::Rect(), bgdModel, fgdModel, 2, cv::GC_INIT_WITH_MASK);
        fg = (trimap == cv::GC_FGD) | (trimap == cv::GC_PR_FGD);
    } catch (const cv::Exception&) {
        fg = *map > 0.5f;
    }
    auto obs = detail::instancesFromForeground(fg, bgr.size());
    if (!obs) return d->classical->foregroundInstances(bgr);
    auto state = std::make_shared<LearnedState>();
    map->convertTo(state->person, CV_8UC1, 255.0);
    obs->state = state;
    return obs;
}

std::optional<cv::Mat> LearnedSegmenter::scaledMask(const InstanceObservation& obs, const std::vector<int>& instances) {
    if (obs.labels.empty() || obs.inputSize.width < 1 || obs.inputSize.height < 1) return std::nullopt;
    auto state = std::static_pointer_cast<const LearnedState>(obs.state);
    if (!state || state->person.size() != obs.labels.size()) return d->classical->scaledMask(obs, instances);
    // The chosen instances, grown a little, cut out of the refined person map.
    cv::Mat chosen = softMaskFromLabels(obs.labels, instances, obs.labels.size(), 0);
    if (chosen.empty()) return std::nullopt;
    cv::dilate(chosen, chosen, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat m;
    cv::min(chosen, state->person, m);
    cv::Mat out;
    cv::resize(m, out, obs.inputSize, 0, 0, cv::INTER_LINEAR);
    return out;
}

std::optional<QByteArray> readPinnedModel(const QString& path, const ModelPin& pin, QString* error) {
    const QString name = QString::fromLatin1(pin.fileName);
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (error) *error = QStringLiteral("%1: %2").arg(name, why);
        return std::nullopt;
    };
    QFile f(path);
    if (path.isEmpty() || !f.exists()) return fail(QStringLiteral("not found"));
    if (f.size() != pin.size)
        return fail(QStringLiteral("%1 bytes, expected %2").arg(f.size()).arg(pin.size));
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot be read (%1)").arg(f.errorString()));
    const QByteArray bytes = f.read(pin.size + 1);
    if (bytes.size() != pin.size) return fail(QStringLiteral("changed while it was read"));
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (digest != QByteArray(pin.sha256)) return fail(QStringLiteral("SHA-256 does not match the pinned model"));
    return bytes;
}

bool installDefaultSegmenterFrom(const QString& portraitPath, const QString& landscapePath) {
    QString why;
    auto learned = LearnedSegmenter::load(portraitPath, landscapePath, &why);
    if (learned) {
        setDefaultSegmenter(learned);
        qCInfo(lcVision).noquote() << QStringLiteral("person segmentation: learned model (%1)")
                                          .arg(QString::fromLatin1(kPortraitModel.fileName));
        return true;
    }
    setDefaultSegmenter(nullptr);
    qCInfo(lcVision).noquote() << QStringLiteral("person segmentation: classical segmenter (%1)").arg(why);
    return false;
}

bool installDefaultSegmenter() {
    auto locate = [](const ModelPin& pin) {
        const QString file = QString::fromLatin1(pin.fileName);
        return AppResources::url(QStringLiteral("Models/") + file.section(QLatin1Char('.'), 0, -2),
                                 file.section(QLatin1Char('.'), -1))
            .value_or(QString());
    };
    return installDefaultSegmenterFrom(locate(kPortraitModel), locate(kLandscapeModel));
}

std::shared_future<void> installDefaultSegmenterSoon() {
    return setDefaultSegmenterSoon([] { installDefaultSegmenter(); });
}

}  // namespace morvane::vision
