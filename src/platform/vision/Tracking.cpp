/*
 * Finds faces in a picture and follows one region from frame to frame, with OpenCV doing the
 * detection and tracking. Each QImage is first turned into a three-channel matrix, and boxes cross
 * between the bottom-left normalised system and top-left pixels through toPixels() and
 * toNormalised(). A region tracker must be started before update() gives results. It then carries
 * a small grey reference patch from call to call, which ncc() compares with the newest patch to
 * produce the confidence.
 */
#include "platform/vision/Tracking.h"

#include "platform/vision/ImageViews.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/tracking.hpp>

#include <algorithm>
#include <cmath>

#ifndef MORVANE_OPENCV_DATA_DIR
#define MORVANE_OPENCV_DATA_DIR "/usr/share/opencv4"
#endif

namespace morvane::vision {

namespace {

constexpr int kPatchSize = 32;

// cvtColor() allocates the result and drops alpha, so the returned matrix depends on neither
// `image` nor `holder`.
cv::Mat bgrOf(const QImage& image)
{
    QImage holder;
    const cv::Mat bgra = bgraView(image, holder);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Normalised (bottom-left) to pixels (top-left), cut to the picture.
cv::Rect toPixels(const QRectF& box, int W, int H)
{
    // Floor and ceil round outwards, so a partly covered pixel is included. With +y up,
    // box.bottom() is the upper edge: for y 0.5, height 0.25 and H 100 it is 0.75, giving rows 25
    // to 50. A box wholly outside the picture ends up empty.
    const int x0 = int(std::floor(box.left() * W));
    const int x1 = int(std::ceil(box.right() * W));
    const int y0 = int(std::floor((1.0 - box.bottom()) * H));
    const int y1 = int(std::ceil((1.0 - box.top()) * H));
    return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, W, H);
}

QRectF toNormalised(const cv::Rect2d& r, int W, int H)
{
    return QRectF(r.x / W, 1.0 - (r.y + r.height) / H, r.width / W, r.height / H);
}

cv::Mat greyPatch(const cv::Mat& bgr, const cv::Rect& r)
{
    cv::Mat grey;
    cv::cvtColor(bgr(r), grey, cv::COLOR_BGR2GRAY);
    cv::Mat small;
    // One fixed size makes patches from boxes of different sizes comparable; the aspect ratio is
    // not kept.
    cv::resize(grey, small, cv::Size(kPatchSize, kPatchSize), 0, 0, cv::INTER_AREA);
    // Float samples keep the negative differences that ncc() gets when it subtracts the mean;
    // 8-bit ones would saturate at 0.
    small.convertTo(small, CV_32F);
    return small;
}

float ncc(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty() || a.size() != b.size())
        return 0;
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa);
    cv::meanStdDev(b, mb, sb);
    // The two deviations times the sample count normalise the dot product below, so identical
    // patches with some contrast give 1.
    const double denom = sa[0] * sb[0] * double(a.total());
    if (denom < 1e-6)
        return (sa[0] < 1e-3 && sb[0] < 1e-3) ? 1.0f : 0.0f;  // two flat patches are alike
    const double num = (a - ma[0]).dot(b - mb[0]);
    // Opposite patterns correlate negatively and are reported as 0.
    return float(std::clamp(num / denom, 0.0, 1.0));
}

class CascadeFaceDetector final : public FaceDetector {
public:
    // The first file that exists and loads wins, so a Haar file in the configured directory is
    // taken before an LBP file in the fixed one.
    bool load()
    {
        const QString base = QStringLiteral(MORVANE_OPENCV_DATA_DIR);
        // LBP first: about three times faster than Haar at a small cost in recall.
        for (const QString& f : {base + "/lbpcascades/lbpcascade_frontalface_improved.xml",
                                 base + "/haarcascades/haarcascade_frontalface_default.xml",
                                 QStringLiteral("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml"),
                                 QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml")})
            if (QFileInfo::exists(f) && cascade_.load(f.toStdString()))
                return true;
        return false;
    }

    std::vector<QRectF> detect(const QImage& image) override
    {
        std::vector<QRectF> out;
        if (image.isNull())
            return out;
        cv::Mat bgr = bgrOf(image);
        // Faces are found on a picture at most 512 pixels wide.
        const double scale = std::min(1.0, 512.0 / bgr.cols);
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        if (scale < 1.0)
            cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> faces;
        // The minimum face size applies to the reduced picture: at 1024 pixels wide the scale is
        // 0.5, so 20 pixels here are 40 in the source. Dividing by the reduced size below makes
        // scaling back unnecessary.
        cascade_.detectMultiScale(grey, faces, 1.15, 4, 0, cv::Size(20, 20));
        for (const cv::Rect& f : faces)
            out.push_back(toNormalised(cv::Rect2d(f.x, f.y, f.width, f.height), grey.cols, grey.rows));
        return out;
    }

private:
    cv::CascadeClassifier cascade_;
};

class OpenCvRegionTracker final : public RegionTracker {
public:
    explicit OpenCvRegionTracker(TrackerKind kind) : kind_(kind) {}

    bool start(const QImage& image, const QRectF& box) override
    {
        const cv::Mat bgr = bgrOf(image);
        const cv::Rect r = toPixels(box, bgr.cols, bgr.rows);
        if (r.width < 2 || r.height < 2)
            return false;
        if (kind_ == TrackerKind::KCF)
            tracker_ = cv::TrackerKCF::create();
        else
            tracker_ = cv::TrackerCSRT::create();
        try {
            tracker_->init(bgr, r);
        } catch (const cv::Exception&) {
            // Without a tracker, update() answers nothing until a later start() succeeds.
            tracker_.release();
            return false;
        }
        reference_ = greyPatch(bgr, r);
        return true;
    }

    std::optional<TrackResult> update(const QImage& image) override
    {
        if (!tracker_)
            return std::nullopt;
        const cv::Mat bgr = bgrOf(image);
        cv::Rect r;
        bool ok = false;
        try {
            ok = tracker_->update(bgr, r);
        } catch (const cv::Exception&) {
            ok = false;
        }
        // The tracker's box may reach past the picture. The patch needs the part inside, while the
        // reported box stays uncut.
        const cv::Rect cut = r & cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (!ok || cut.width < 2 || cut.height < 2)
            return std::nullopt;
        const cv::Mat patch = greyPatch(bgr, cut);
        TrackResult out;
        out.box = toNormalised(cv::Rect2d(r.x, r.y, r.width, r.height), bgr.cols, bgr.rows);
        out.confidence = ncc(patch, reference_);
        // The comparison comes before the replacement, or the patch would be matched with itself.
        // A score of 0.15 is still returned, but the older reference stays for the next frame.
        if (out.confidence > 0.2f)
            reference_ = patch;  // the last accepted look of the region
        return out;
    }

private:
    TrackerKind kind_;
    cv::Ptr<cv::Tracker> tracker_;
    cv::Mat reference_;
};

}  // namespace

std::unique_ptr<FaceDetector> makeCascadeFaceDetector()
{
    auto d = std::make_unique<CascadeFaceDetector>();
    if (!d->load())
        return nullptr;
    return d;
}

std::unique_ptr<RegionTracker> makeRegionTracker(TrackerKind kind)
{
    return std::make_unique<OpenCvRegionTracker>(kind);
}

float patchSimilarity(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull())
        return 0;
    const cv::Mat ba = bgrOf(a), bb = bgrOf(b);
    // Both pictures are squeezed whole to the patch size, so their dimensions may differ.
    return ncc(greyPatch(ba, cv::Rect(0, 0, ba.cols, ba.rows)), greyPatch(bb, cv::Rect(0, 0, bb.cols, bb.rows)));
}

}  // namespace morvane::vision
