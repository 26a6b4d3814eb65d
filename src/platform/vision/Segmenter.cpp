/*
 * Finds the foreground objects and the people in a BGR picture with classical OpenCV, and holds
 * the process-wide segmenter slot. A picture is shrunk to a working copy, saliency and detector
 * boxes are painted into a trimap, GrabCut settles the undecided pixels, and the result becomes
 * numbered labels or a soft person map. Labels return to the input's size only when a mask is
 * asked for. Detectors live per thread, while the slot and the pending installation share one
 * mutex. Callers wait for a pending installation before they take that mutex.
 */
#include "platform/vision/Segmenter.h"
#include "platform/vision/SegmenterDetail.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include <QFile>
#include <QString>

#include <algorithm>
#include <mutex>
#include <thread>

#ifndef MORVANE_OPENCV_DATA_DIR
#define MORVANE_OPENCV_DATA_DIR "/usr/share/opencv4"
#endif

namespace morvane::vision {

cv::Mat softMaskFromLabels(const cv::Mat& labels, const std::vector<int>& instances, cv::Size size,
                           double feather) {
    if (labels.empty() || size.width < 1 || size.height < 1) return {};
    // Numbers outside 1..255 are ignored, so background (0) can't be chosen and a label byte
    // always indexes inside the table. A list with no usable number gives an all-zero mask, not an
    // empty one.
    bool chosen[256] = {};
    for (int l : instances)
        if (l > 0 && l < 256) chosen[l] = true;
    cv::Mat bin(labels.size(), CV_8UC1);
    for (int y = 0; y < labels.rows; ++y) {
        const uint8_t* s = labels.ptr<uint8_t>(y);
        uint8_t* d = bin.ptr<uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) d[x] = chosen[s[x]] ? 255 : 0;
    }
    cv::Mat out;
    // At equal size `out` shares the pixels of `bin`, which is local, so blurring in place touches
    // nobody else's data.
    if (bin.size() == size) out = bin;
    else cv::resize(bin, out, size, 0, 0, cv::INTER_LINEAR);
    if (feather > 0) cv::GaussianBlur(out, out, cv::Size(0, 0), feather);
    return out;
}

std::optional<cv::Mat> byteMap(std::optional<cv::Mat> map) {
    if (!map || map->empty() || map->type() != CV_8UC1) return std::nullopt;
    return map;
}

std::optional<InstanceObservation> usableObservation(std::optional<InstanceObservation> obs) {
    if (!obs || obs->labels.empty() || obs->labels.type() != CV_8UC1) return std::nullopt;
    return obs;
}

namespace {

QString dataFile(const char* relative) {
    const QString base = QStringLiteral(MORVANE_OPENCV_DATA_DIR "/");
    // The configured directory is tried first, then the two usual ones. An empty result makes
    // Detectors leave that cascade unloaded.
    for (const QString& root : {base, QStringLiteral("/usr/share/opencv4/"), QStringLiteral("/usr/local/share/opencv4/")}) {
        const QString p = root + QString::fromLatin1(relative);
        if (QFile::exists(p)) return p;
    }
    return {};
}

// Detectors are not shared between threads: every thread gets its own.
struct Detectors {
    cv::CascadeClassifier face, profile;
    cv::HOGDescriptor people;
    // These stay false when the file is missing or fails to load. The face functions test them
    // first and then report no faces instead of running an empty cascade.
    bool haveFace = false, haveProfile = false;
    Detectors() {
        const QString f = dataFile("haarcascades/haarcascade_frontalface_default.xml");
        if (!f.isEmpty()) haveFace = face.load(f.toStdString());
        const QString p = dataFile("haarcascades/haarcascade_profileface.xml");
        if (!p.isEmpty()) haveProfile = profile.load(p.toStdString());
        people.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }
    static Detectors& local() {
        // Built on a thread's first detection, so that call also pays for reading the cascade
        // files.
        thread_local Detectors d;
        return d;
    }
};

}  // namespace

namespace detail {

cv::Mat workCopy(const cv::Mat& bgr, int longSide, double& scale) {
    const int m = std::max(bgr.cols, bgr.rows);
    // Pictures are never enlarged. For 4000 x 3000 and a longSide of 256 the scale is 0.064 and
    // the copy 256 x 192.
    scale = m > longSide ? double(longSide) / m : 1.0;
    cv::Mat out;
    // A thin picture (one row of a thousand pixels) keeps at least one
    // pixel across instead of scaling to nothing.
    if (scale < 1)
        cv::resize(bgr, out,
                   cv::Size(std::max(1, int(std::lround(bgr.cols * scale))), std::max(1, int(std::lround(bgr.rows * scale)))),
                   0, 0, cv::INTER_AREA);
    else out = bgr.clone();
    return out;
}

std::vector<cv::Rect> detectFaces(const cv::Mat& work) {
    auto& d = Detectors::local();
    std::vector<cv::Rect> faces;
    if (!d.haveFace) return faces;
    cv::Mat grey;
    cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    // The smallest face searched for is a sixteenth of the shorter side, but at least 12 pixels:
    // 12 for a 256 x 192 copy, 18 for 384 x 288.
    const int minSide = std::max(12, std::min(work.cols, work.rows) / 16);
    d.face.detectMultiScale(grey, faces, 1.15, 4, 0, cv::Size(minSide, minSide));
    return faces;
}

std::vector<cv::Rect> detectProfileFaces(const cv::Mat& work) {
    auto& d = Detectors::local();
    std::vector<cv::Rect> faces;
    if (!d.haveProfile) return faces;
    cv::Mat grey, flipped;
    cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    const int minSide = std::max(12, std::min(work.cols, work.rows) / 16);
    d.profile.detectMultiScale(grey, faces, 1.15, 4, 0, cv::Size(minSide, minSide));
    // The cascade knows faces turned one way; the mirror finds the others.
    cv::flip(grey, flipped, 1);
    std::vector<cv::Rect> mirrored;
    d.profile.detectMultiScale(flipped, mirrored, 1.15, 4, 0, cv::Size(minSide, minSide));
    // Moves a box found in the mirror back: in a copy 256 wide, x = 20 with width 40 becomes 256 -
    // 20 - 40 = 196. The two lists are simply joined, so a face found in both passes appears
    // twice.
    for (const cv::Rect& r : mirrored) faces.push_back(cv::Rect(work.cols - r.x - r.width, r.y, r.width, r.height));
    return faces;
}

std::vector<cv::Rect> detectPeople(const cv::Mat& work) {
    std::vector<cv::Rect> people;
    // Wide pictures can fall out here after shrinking: a 3:1 panorama becomes 256 x 85, too low
    // for the detector window.
    if (work.cols < 64 || work.rows < 128) return people;
    std::vector<double> weights;
    Detectors::local().people.detectMultiScale(work, people, weights, 0, cv::Size(8, 8), cv::Size(), 1.1, 2);
    std::vector<cv::Rect> kept;
    for (size_t i = 0; i < people.size(); ++i)
        if (i >= weights.size() || weights[i] > 0.5) kept.push_back(people[i]);
    return kept;
}

std::optional<InstanceObservation> instancesFromForeground(const cv::Mat& fg, cv::Size inputSize) {
    cv::Mat comp, stats, centroids;
    const int n = cv::connectedComponentsWithStats(fg, comp, stats, centroids, 8, CV_32S);
    // Specks below this area are dropped: 147 pixels in a 256 x 192 map, and never fewer than 4
    // however small the map.
    const int minArea = std::max(4, int(0.003 * fg.total()));
    std::vector<std::pair<int, int>> byArea;  // (area, component)
    for (int i = 1; i < n; ++i) {
        const int a = stats.at<int>(i, cv::CC_STAT_AREA);
        if (a >= minArea) byArea.push_back({a, i});
    }
    if (byArea.empty()) return std::nullopt;
    std::sort(byArea.begin(), byArea.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // Labels must fit in a byte with 0 kept for background. The sort comes first so that the
    // smallest parts are the ones cut.
    if (byArea.size() > 255) byArea.resize(255);
    // Maps component number to label. Components that were not kept stay 0 and so merge into the
    // background. With component 1 of area 200 and component 2 of area 900, component 2 gets label
    // 1 and component 1 gets label 2.
    std::vector<uint8_t> relabel(size_t(n), 0);
    for (size_t k = 0; k < byArea.size(); ++k) relabel[size_t(byArea[k].second)] = uint8_t(k + 1);

    InstanceObservation obs;
    obs.labels = cv::Mat(fg.size(), CV_8UC1);
    for (int y = 0; y < comp.rows; ++y) {
        const int* s = comp.ptr<int>(y);
        uint8_t* d = obs.labels.ptr<uint8_t>(y);
        for (int x = 0; x < comp.cols; ++x) d[x] = relabel[size_t(s[x])];
    }
    obs.instanceCount = int(byArea.size());
    obs.inputSize = inputSize;
    return obs;
}

}  // namespace detail

namespace {

using detail::detectFaces;
using detail::detectPeople;
using detail::workCopy;

// A face box grown into the body it probably belongs to.
cv::Rect bodyFromFace(const cv::Rect& f, cv::Size bounds) {
    // A 40 x 40 face at (100, 60) gives a 100 x 240 box at (70, 47), centred on the face; clipping
    // to a 256 x 192 copy leaves a height of 145.
    cv::Rect b(f.x - f.width * 3 / 4, f.y - f.height / 3, f.width * 5 / 2, f.height * 6);
    return b & cv::Rect(0, 0, bounds.width, bounds.height);
}

bool lowContrast(const cv::Mat& work) {
    cv::Scalar mean, dev;
    cv::meanStdDev(work, mean, dev);
    // The sum of the three channel deviations, on a 0..255 scale, so only almost flat pictures
    // count. In those, the min-max stretch of the saliency map would raise faint noise to full
    // range.
    return dev[0] + dev[1] + dev[2] < 3.0;
}

// GrabCut over a prepared trimap; the foreground as 0/255, or empty when the
// trimap lacks one of the two classes or the solver fails.
cv::Mat runGrabCut(const cv::Mat& work, cv::Mat trimap) {
    const int fg = cv::countNonZero((trimap == cv::GC_FGD) | (trimap == cv::GC_PR_FGD));
    const int bg = cv::countNonZero((trimap == cv::GC_BGD) | (trimap == cv::GC_PR_BGD));
    if (fg < 4 || bg < 4) return {};
    cv::Mat bgdModel, fgdModel;
    try {
        // Starts from the mask, so the empty rectangle is not used. Only the two probable classes
        // can change; sure pixels stay as painted. `trimap` shares its pixels with the caller's
        // matrix, which is therefore overwritten too.
        cv::grabCut(work, trimap, cv::Rect(), bgdModel, fgdModel, 3, cv::GC_INIT_WITH_MASK);
    } catch (const cv::Exception&) {
        return {};
    }
    cv::Mat out = ((trimap == cv::GC_FGD) | (trimap == cv::GC_PR_FGD));
    return out;
}

// Has no data members: a call works on its own matrices and on its thread's detectors, so
// concurrent calls share no working data.
class ClassicalSegmenter final : public Segmenter {
public:
    std::optional<InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
        double scale = 1;
        cv::Mat work = workCopy(bgr, 256, scale);
        if (lowContrast(work)) return std::nullopt;

        // Seeds: salient pixels, detected faces and people.
        cv::Mat saliency;
        {
            cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> s =
                cv::saliency::StaticSaliencySpectralResidual::create();
            cv::Mat sal;
            if (s->computeSaliency(work, sal) && !sal.empty()) {
                sal.convertTo(saliency, CV_32F);
                cv::GaussianBlur(saliency, saliency, cv::Size(0, 0), 3);
                cv::normalize(saliency, saliency, 0, 1, cv::NORM_MINMAX);
            }
        }
        cv::Mat trimap(work.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
        // If saliency could not be computed, the detector boxes are the only seeds. With no seeds
        // at all runGrabCut() returns empty and the picture has no foreground.
        if (!saliency.empty()) {
            cv::Scalar m, d;
            cv::meanStdDev(saliency, m, d);
            // Mean 0.2 and deviation 0.1 give 0.35. The cap at 0.95 keeps the threshold below the
            // map's peak of 1 when the deviation is large.
            const float thr = float(std::min(0.95, m[0] + 1.5 * d[0]));
            trimap.setTo(cv::GC_PR_FGD, saliency > thr);
        }
        for (const cv::Rect& f : detectFaces(work)) {
            trimap(bodyFromFace(f, work.size())).setTo(cv::GC_PR_FGD);
            // Painted after the body box, which covers the face and would otherwise turn it back
            // to probable.
            trimap(f & cv::Rect(0, 0, work.cols, work.rows)).setTo(cv::GC_FGD);
        }
        for (const cv::Rect& p : detectPeople(work)) {
            // The middle third of the box, where the body is most likely: a 66 x 132 box at (90,
            // 40) has its core at (112, 62), 22 x 88.
            const cv::Rect core(p.x + p.width / 3, p.y + p.height / 6, p.width / 3, p.height * 2 / 3);
            trimap(p & cv::Rect(0, 0, work.cols, work.rows)).setTo(cv::GC_PR_FGD);
            trimap(core & cv::Rect(0, 0, work.cols, work.rows)).setTo(cv::GC_FGD);
        }
        const int border = std::max(1, std::min(work.cols, work.rows) / 40);
        for (const cv::Rect& r : {cv::Rect(0, 0, work.cols, border), cv::Rect(0, work.rows - border, work.cols, border),
                                  cv::Rect(0, 0, border, work.rows), cv::Rect(work.cols - border, 0, border, work.rows)}) {
            cv::Mat strip = trimap(r);
            // `strip` is a view, so this writes into the trimap. The frame gives GrabCut sure
            // background, while sure foreground that reaches the edge is kept, as with a person
            // cut off by the picture.
            strip.setTo(cv::GC_BGD, strip != cv::GC_FGD);
        }
        cv::Mat fg = runGrabCut(work, trimap);
        if (fg.empty()) return std::nullopt;
        // Removes specks and hair-thin bridges before the parts are counted, so that objects
        // barely touching are not joined into one instance.
        cv::morphologyEx(fg, fg, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));

        return detail::instancesFromForeground(fg, bgr.size());
    }

    // Works from the labels and inputSize alone; this segmenter leaves `state` unset.
    std::optional<cv::Mat> scaledMask(const InstanceObservation& obs, const std::vector<int>& instances) override {
        if (obs.labels.empty() || obs.inputSize.width < 1 || obs.inputSize.height < 1) return std::nullopt;
        // The blur grows with the enlargement to hide the label map's pixel steps: labels 256 wide
        // for a 4000 wide picture give 0.6 * 15.625 = 9.375 pixels.
        const double feather = 0.6 * double(obs.inputSize.width) / std::max(1, obs.labels.cols);
        cv::Mat m = softMaskFromLabels(obs.labels, instances, obs.inputSize, feather);
        if (m.empty()) return std::nullopt;
        return m;
    }

    std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, PersonQuality quality) override {
        if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
        double scale = 1;
        cv::Mat work = workCopy(bgr, quality == PersonQuality::accurate ? 384 : 256, scale);
        // This zero map is returned when nobody is detected and also when GrabCut gives no result.
        cv::Mat out(work.size(), CV_8UC1, cv::Scalar(0));
        const auto faces = detectFaces(work);
        const auto people = detectPeople(work);
        if (faces.empty() && people.empty()) return out;
        // Unlike foregroundInstances(), everything starts as sure background, so a person can only
        // be found in or near a detected box.
        cv::Mat trimap(work.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
        const cv::Rect all(0, 0, work.cols, work.rows);
        for (const cv::Rect& f : faces) {
            cv::Rect body = bodyFromFace(f, work.size());
            // A margin of a quarter of the width on each side is left as probable background,
            // which lets GrabCut extend the person beyond the box.
            cv::Rect grown(body.x - body.width / 4, body.y, body.width * 3 / 2, body.height);
            trimap(grown & all).setTo(cv::GC_PR_BGD);
            trimap(body).setTo(cv::GC_PR_FGD);
        }
        for (const cv::Rect& p : people) {
            cv::Rect grown(p.x - p.width / 4, p.y - p.height / 10, p.width * 3 / 2, p.height * 6 / 5);
            trimap(grown & all).setTo(cv::GC_PR_BGD);
            trimap(p & all).setTo(cv::GC_PR_FGD);
        }
        // The sure areas are painted in a second pass, after all the boxes, so that a neighbour's
        // wider box can't downgrade them.
        for (const cv::Rect& f : faces) trimap(f & all).setTo(cv::GC_FGD);
        for (const cv::Rect& p : people) {
            const cv::Rect core(p.x + p.width * 2 / 5, p.y + p.height / 5, p.width / 5, p.height * 3 / 5);
            trimap(core & all).setTo(cv::GC_FGD);
        }
        cv::Mat fg = runGrabCut(work, trimap);
        if (fg.empty()) return out;
        cv::GaussianBlur(fg, out, cv::Size(0, 0), 1.0);
        return out;
    }
};

// Never destroyed: an installation on its own thread may outlive statics.
std::mutex& slotLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Segmenter>& slot() {
    static auto* s = new std::shared_ptr<Segmenter>;
    return *s;
}
// An installation running on a thread of its own (invalid when none is).
std::shared_future<void>& pending() {
    static auto* f = new std::shared_future<void>;
    return *f;
}
// Set on the installing thread, so that the setDefaultSegmenter() call inside `install` does not
// wait for its own end, which would deadlock.
thread_local bool installingDefault = false;

// Copies the future under the lock but waits without it: the installing thread needs the same lock
// to store its segmenter.
void waitForPendingInstallation() {
    std::shared_future<void> p;
    {
        std::lock_guard<std::mutex> g(slotLock());
        p = pending();
    }
    if (p.valid()) p.wait();
}

}  // namespace

std::shared_future<void> setDefaultSegmenterSoon(std::function<void()> install) {
    std::promise<void> done;
    std::shared_future<void> ready = done.get_future().share();
    {
        // Published before the thread starts, so a defaultSegmenter() call made right after this
        // function returns already waits.
        std::lock_guard<std::mutex> g(slotLock());
        pending() = ready;
    }
    std::thread([install = std::move(install), done = std::move(done)]() mutable {
        installingDefault = true;
        // An exception leaving a thread would end the program. It is swallowed, the slot keeps
        // what it held, and the waiting callers are still released below.
        try {
            install();
        } catch (...) {
        }
        done.set_value();
    }).detach();
    return ready;
}

std::shared_ptr<Segmenter> makeClassicalSegmenter() { return std::make_shared<ClassicalSegmenter>(); }

std::shared_ptr<Segmenter> defaultSegmenter() {
    if (!installingDefault) waitForPendingInstallation();
    std::lock_guard<std::mutex> g(slotLock());
    // Made on first use. The caller gets its own shared reference, so a segmenter in use survives
    // being replaced.
    if (!slot()) slot() = makeClassicalSegmenter();
    return slot();
}

void setDefaultSegmenter(std::shared_ptr<Segmenter> segmenter) {
    // Waiting first makes a call from another thread land after the pending installation instead
    // of being overwritten by it.
    if (!installingDefault) waitForPendingInstallation();
    std::lock_guard<std::mutex> g(slotLock());
    slot() = segmenter ? std::move(segmenter) : makeClassicalSegmenter();
}

}  // namespace morvane::vision
