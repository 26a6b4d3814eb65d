// The learned segmenter on real photographs and on what the interface
// allows: a person's mask matches a hand-drawn outline far better than the
// classical one's, pictures of no one give no person, damaged model files
// give the classical segmenter, and calls from many threads agree.

#include "platform/vision/LearnedSegmenter.h"
#include "support/Fixtures.h"
#include "support/ModelFiles.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>

using namespace morvane::vision;
using morvane::test::maskIoU;

namespace {

std::shared_ptr<LearnedSegmenter> loadShipped(LearnedSegmenterOptions options = {}) {
    QString why;
    auto seg = LearnedSegmenter::load(morvane::test::shippedModel(QString::fromLatin1(kPortraitModel.fileName)),
                                      morvane::test::shippedModel(QString::fromLatin1(kLandscapeModel.fileName)), &why,
                                      options);
    EXPECT_TRUE(seg) << why.toStdString();
    return seg;
}

// Maps can be smaller than their picture, so they are stretched to a common size before being
// compared pixel by pixel.
cv::Mat atSize(const cv::Mat& m, cv::Size s) {
    cv::Mat out;
    cv::resize(m, out, s, 0, 0, cv::INTER_LINEAR);
    return out;
}

double peak(const cv::Mat& m) {
    double hi = 0;
    cv::minMaxLoc(m, nullptr, &hi);
    return hi;
}

}  // namespace

TEST(LearnedSegmenter, PersonMaskMatchesAHandDrawnOutline) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    MORVANE_REQUIRE_PHOTO(photo, "astronaut.png");
    auto learned = loadShipped();
    ASSERT_TRUE(learned);
    auto classical = makeClassicalSegmenter();
    const cv::Mat truth = morvane::test::astronautTruth(photo.size());
    // The whole photograph (square network) and its top 16:9 part, head and
    // shoulders as in an interview shot (landscape network).
    const cv::Rect wide(0, 0, photo.cols, photo.cols * 9 / 16);
    // photo(wide) and truth(wide) are views of the same rows, so picture and outline stay aligned.
    // A width of 512 gives a strip of 512 * 9 / 16 = 288 rows.
    const struct {
        const char* label;
        cv::Mat picture, truth;
    } frames[] = {{"square", photo, truth}, {"16:9", photo(wide), truth(wide)}};
    for (const auto& f : frames) {
        for (PersonQuality q : {PersonQuality::balanced, PersonQuality::accurate}) {
            const auto mine = learned->personSegmentation(f.picture, q);
            const auto theirs = classical->personSegmentation(f.picture, q);
            ASSERT_TRUE(mine && theirs);
            // Both maps are measured at the picture's size, the grid of the outline, so the two
            // segmenters may return maps of different sizes and still be compared.
            const double learnedIoU = maskIoU(atSize(*mine, f.picture.size()), f.truth);
            const double classicalIoU = maskIoU(atSize(*theirs, f.picture.size()), f.truth);
            std::printf("astronaut.png, %s, %s: IoU learned %.3f, classical %.3f\n", f.label,
                        q == PersonQuality::accurate ? "accurate" : "balanced", learnedIoU, classicalIoU);
            EXPECT_GE(learnedIoU, 0.9) << f.label;
            EXPECT_GT(learnedIoU, classicalIoU) << f.label;
        }
    }
    // The same through the instance path: one instance is the person, and
    // its scaled mask keeps the refined edge.
    const auto obs = learned->foregroundInstances(photo);
    ASSERT_TRUE(obs);
    // More than one instance is allowed: all of them are merged into the mask that is measured.
    ASSERT_GE(obs->instanceCount, 1);
    const auto mask = learned->scaledMask(*obs, obs->allInstances());
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->size(), photo.size());
    const double instanceIoU = maskIoU(*mask, truth);
    std::printf("astronaut.png, instances: IoU learned %.3f\n", instanceIoU);
    EXPECT_GE(instanceIoU, 0.85);
}

TEST(LearnedSegmenter, EdgeRefinementLeavesLessBackgroundOnAndLessPersonOffTheMask) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    MORVANE_REQUIRE_PHOTO(photo, "astronaut.png");
    const cv::Mat truth = morvane::test::astronautTruth(photo.size());
    // Beyond 6 px from the hand-drawn outline (its own accuracy), what the
    // mask covers outside the person and leaves out inside her.
    const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(13, 13));
    cv::Mat outside, inside;
    // The 13 px ellipse reaches 6 px from its centre. Growing the outline by it and inverting
    // leaves what lies farther out; shrinking the outline leaves what lies deeper inside. The band
    // between is not scored.
    cv::dilate(truth, outside, round);
    outside = outside == 0;
    cv::erode(truth, inside, round);
    // Loads a segmenter for the given setting and returns two areas in pixels: mask beyond the
    // outline, and person missing from the mask. Smoothing over time is off so that the result
    // rests on this one picture.
    auto errors = [&](bool refine) {
        LearnedSegmenterOptions o;
        o.refineEdges = refine;
        o.smoothOverTime = false;
        const cv::Mat m = atSize(*loadShipped(o)->personSegmentation(photo, PersonQuality::balanced), photo.size());
        cv::Mat missing = 255 - m;
        // outside holds 0 or 255, so the bitwise and keeps a map value or clears it. Dividing the
        // sum by 255 counts soft pixels in part: two of 51 and 204 add up to one pixel.
        return std::pair<double, double>{cv::sum(m & outside)[0] / 255, cv::sum(missing & inside)[0] / 255};
    };
    const auto [fringeRaw, holesRaw] = errors(false);
    const auto [fringe, holes] = errors(true);
    std::printf("mask beyond the outline: %.0f px refined, %.0f unrefined; holes inside: %.0f refined, %.0f unrefined\n",
                fringe, fringeRaw, holes, holesRaw);
    // Both errors must fall by more than 5 %, from 1000 px to below 950 for example. Checking them
    // together matters: a refinement that only shrank the mask would lower the first but not the
    // second.
    EXPECT_LT(fringe, 0.95 * fringeRaw);
    EXPECT_LT(holes, 0.95 * holesRaw);
}

TEST(LearnedSegmenter, PicturesOfNoOneGiveNoPersonMask) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    auto learned = loadShipped();
    ASSERT_TRUE(learned);
    // A cup, a cat, a rocket and a motorcycle: the network alone answers
    // with a confident cup and a blotchy cat.
    for (const char* file : {"coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"}) {
        SCOPED_TRACE(file);
        MORVANE_REQUIRE_PHOTO(photo, file);
        // The whole picture, then its top 16:9 strip. The strip has to fit: a picture with fewer
        // rows than cols * 9 / 16 would make the cv::Mat constructor throw.
        for (const cv::Mat& frame : {photo, cv::Mat(photo, cv::Rect(0, 0, photo.cols, photo.cols * 9 / 16))}) {
            for (PersonQuality q : {PersonQuality::balanced, PersonQuality::accurate}) {
                const auto map = learned->personSegmentation(frame, q);
                ASSERT_TRUE(map);
                // No person still means an answer: a map is returned and every value in it is 0.
                // One faint pixel of 1 would fail.
                EXPECT_EQ(peak(*map), 0.0) << frame.size();
            }
        }
    }
}

TEST(LearnedSegmenter, AnyPictureTheInterfaceTakesGivesAMapOfItsShapeOrNothing) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    auto learned = loadShipped();
    ASSERT_TRUE(learned);
    // answers is true for 8-bit pictures of three channels, down to a single pixel; an empty
    // picture or another type must give no map.
    const struct {
        const char* label;
        cv::Mat picture;
        bool answers;
    } cases[] = {
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 9, 9)), true},
        {"one row", cv::Mat(1, 1000, CV_8UC3, cv::Scalar(50, 90, 10)), true},
        {"one column", cv::Mat(1000, 1, CV_8UC3, cv::Scalar(50, 90, 10)), true},
        {"odd size", cv::Mat(37, 91, CV_8UC3, cv::Scalar(200, 0, 0)), true},
        {"1080p", cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(30, 60, 90)), true},
        {"portrait 4K", cv::Mat(3840, 2160, CV_8UC3, cv::Scalar(30, 60, 90)), true},
        {"empty", cv::Mat(), false},
        {"grey", cv::Mat(64, 64, CV_8UC1, cv::Scalar(3)), false},
        {"four channels", cv::Mat(64, 64, CV_8UC4, cv::Scalar(3, 3, 3, 3)), false},
        {"float", cv::Mat(64, 64, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto map = learned->personSegmentation(c.picture, PersonQuality::balanced);
        ASSERT_EQ(map.has_value(), c.answers);
        if (map) {
            ASSERT_EQ(map->type(), CV_8UC1);
            ASSERT_FALSE(map->empty());
            EXPECT_LE(map->cols, c.picture.cols);
            EXPECT_LE(map->rows, c.picture.rows);
            // One scale for both sides, to within a pixel of the map's grid.
            const double f = double(std::max(map->cols, map->rows)) / std::max(c.picture.cols, c.picture.rows);
            EXPECT_NEAR(map->cols, std::max(1.0, c.picture.cols * f), 1.0);
            EXPECT_NEAR(map->rows, std::max(1.0, c.picture.rows * f), 1.0);
            EXPECT_EQ(peak(*map), 0.0) << "a flat picture shows no one";
        }
        // Only refused pictures are pinned down here: they must give no instances. For the others
        // the left side is false whatever the answer.
        EXPECT_EQ(learned->foregroundInstances(c.picture).has_value() && !c.answers, false);
    }
}

TEST(LearnedSegmenter, DamagedModelFilesAreRefusedWithAReason) {
    MORVANE_REQUIRE_MODEL(portrait, kPortraitModel.fileName);
    MORVANE_REQUIRE_MODEL(landscape, kLandscapeModel.fileName);
    QFile f(portrait);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    const QString dir = morvane::test::scratchDir(QStringLiteral("learned-segmenter-models"));
    QByteArray altered = good;
    // Flips one bit in the middle and keeps the length, so a size check passes and the checksum
    // has to catch it. Writing through the non-const operator gives altered its own bytes; good
    // stays intact for the other cases.
    altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x40);
    const struct {
        const char* label;
        std::optional<QByteArray> bytes;  // nothing = no file at all
        const char* reason;
    } cases[] = {
        {"missing", std::nullopt, "not found"},
        {"empty", QByteArray(), "0 bytes"},
        {"truncated", good.left(good.size() - 100), "bytes, expected 249024"},
        {"one byte altered", altered, "SHA-256"},
        {"padded", good + QByteArray(16, '\0'), "bytes, expected 249024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir + QStringLiteral("/") + QString::fromLatin1(c.label) + QStringLiteral(".tflite");
        // The missing case writes nothing, while the empty one creates a file of 0 bytes; each has
        // its own reason.
        if (c.bytes) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(*c.bytes);
        }
        QString why;
        EXPECT_FALSE(LearnedSegmenter::load(path, landscape, &why));
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << why.toStdString();
        // The reason has to name the model as shipped, although the file on disk has another name
        // here, such as truncated.tflite.
        EXPECT_TRUE(why.contains(QString::fromLatin1(kPortraitModel.fileName))) << why.toStdString();
    }
    // Each file in the other's place is refused too.
    QString why;
    // Both files are undamaged here, so what is refused is their place, not their state.
    EXPECT_FALSE(LearnedSegmenter::load(landscape, portrait, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(LearnedSegmenter::load(portrait, landscape, &why)) << why.toStdString();
}

namespace {

// The "morvane.vision" log lines written while `f` runs.
template <typename F>
QStringList visionLogOf(F&& f) {
    // Qt takes a plain function pointer as handler, so the lambda cannot capture and reaches the
    // list through this static. The handler is process-wide, so calls must not overlap. While f
    // runs, messages of other categories are dropped, not passed on.
    static QStringList* sink = nullptr;
    QStringList lines;
    sink = &lines;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        if (sink && QByteArray(ctx.category) == "morvane.vision") sink->append(msg);
    });
    f();
    qInstallMessageHandler(previous);
    sink = nullptr;
    return lines;
}

}  // namespace

TEST(LearnedSegmenter, InstalledAtStartWhenTheModelsAreThereAndTheClassicalOneOtherwise) {
    MORVANE_REQUIRE_MODEL(portrait, kPortraitModel.fileName);
    MORVANE_REQUIRE_MODEL(landscape, kLandscapeModel.fileName);
    bool learned = false;
    QStringList lines = visionLogOf([&] { learned = installDefaultSegmenter(); });
    EXPECT_TRUE(learned);
    EXPECT_NE(std::dynamic_pointer_cast<LearnedSegmenter>(defaultSegmenter()), nullptr);
    EXPECT_EQ(lines, QStringList{QStringLiteral("person segmentation: learned model (selfie_segmentation.tflite)")});

    // A missing model leaves (or puts back) the classical segmenter, and
    // says so once, with the reason.
    const QString gone = morvane::test::scratchDir(QStringLiteral("no-models")) + QStringLiteral("/none.tflite");
    // The learned segmenter is still installed from the step before, so this also shows that a
    // failed install replaces it.
    lines = visionLogOf([&] { learned = installDefaultSegmenterFrom(portrait, gone); });
    EXPECT_FALSE(learned);
    EXPECT_EQ(std::dynamic_pointer_cast<LearnedSegmenter>(defaultSegmenter()), nullptr);
    // The cast above also gives null for a null pointer, so this line is what shows that some
    // segmenter is installed.
    ASSERT_NE(defaultSegmenter(), nullptr);
    EXPECT_EQ(lines, QStringList{QStringLiteral(
                         "person segmentation: classical segmenter (selfie_segmentation_landscape.tflite: not found)")});
    // The default is shared by the whole process, so it is cleared for the tests that follow.
    setDefaultSegmenter(nullptr);
}

// Installed on a thread of its own at start: a mask asked for before the
// model files are checked waits for them and gets the learned segmenter.
TEST(LearnedSegmenter, InstalledBesideTheStartAndWaitedForByTheFirstUse) {
    MORVANE_REQUIRE_MODEL(portrait, kPortraitModel.fileName);
    MORVANE_REQUIRE_MODEL(landscape, kLandscapeModel.fileName);
    // Clears the default so that a segmenter left by an earlier test cannot satisfy the check
    // below.
    setDefaultSegmenter(nullptr);
    std::atomic<bool> finished{false};
    const auto ready = morvane::vision::setDefaultSegmenterSoon([&] {
        // The delay makes it all but certain that defaultSegmenter() is called while the install
        // is still running, so the call has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // slow files
        installDefaultSegmenterFrom(portrait, landscape);
        finished = true;
    });
    EXPECT_NE(std::dynamic_pointer_cast<LearnedSegmenter>(defaultSegmenter()), nullptr);
    // Set after the install, so it is true here only if the call waited for the whole callback.
    EXPECT_TRUE(finished);
    EXPECT_EQ(ready.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    setDefaultSegmenter(nullptr);
}

TEST(LearnedSegmenter, ManyThreadsAtOnceGetTheSameMaps) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    MORVANE_REQUIRE_PHOTO(photo, "astronaut.png");
    auto learned = loadShipped();
    ASSERT_TRUE(learned);
    const cv::Mat wide = cv::Mat(photo, cv::Rect(0, 0, 512, 288)).clone();
    const cv::Mat square = *learned->personSegmentation(photo, PersonQuality::balanced);
    const cv::Mat landscape = *learned->personSegmentation(wide, PersonQuality::balanced);
    std::vector<std::thread> threads;
    // One slot per thread, so no lock is needed; the main thread reads them after the joins.
    std::vector<double> worst(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                // Each thread alternates between the shapes, and neighbours start on different
                // ones: thread 0 begins wide, thread 1 square. Both networks can thus be in use at
                // the same time.
                const bool useWide = (i + t) % 2 == 0;
                const auto map = learned->personSegmentation(useWide ? wide : photo, PersonQuality::balanced);
                if (!map) {
                    // Stands for the worst possible difference, so a missing map fails the check
                    // after the join.
                    worst[size_t(t)] = 255;
                    return;
                }
                cv::Mat diff;
                cv::absdiff(*map, useWide ? landscape : square, diff);
                worst[size_t(t)] = std::max(worst[size_t(t)], peak(diff));
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_LE(worst[size_t(t)], 1.0) << "thread " << t;
}

TEST(LearnedSegmenter, ConsecutiveFramesOfOneShotFlickerLessAndCutsStartAfresh) {
    MORVANE_REQUIRE_MODEL(model, kPortraitModel.fileName);
    MORVANE_REQUIRE_PHOTO(photo, "astronaut.png");
    MORVANE_REQUIRE_PHOTO(other, "camera.png");
    // A shot: the photo with fresh sensor noise on every frame.
    std::vector<cv::Mat> frames;
    cv::RNG rng(5);
    for (int i = 0; i < 8; ++i) {
        // Signed 16-bit values hold negative noise and sums beyond 255; the conversion back to 8
        // bits clamps them to 0..255.
        cv::Mat noise(photo.size(), CV_16SC3), f;
        rng.fill(noise, cv::RNG::NORMAL, 0, 12);
        photo.convertTo(f, CV_16SC3);
        f += noise;
        f.convertTo(f, CV_8UC3);
        frames.push_back(f);
    }
    // Adds up the mean change between neighbouring maps, seven pairs for the eight frames. Only
    // the noise differs between frames, so change counts as flicker. The segmenter sees them in
    // order, as smoothing needs.
    auto flicker = [&](LearnedSegmenter& seg) {
        double total = 0;
        cv::Mat last;
        for (const cv::Mat& f : frames) {
            const cv::Mat m = *seg.personSegmentation(f, PersonQuality::balanced);
            if (!last.empty()) {
                cv::Mat d;
                cv::absdiff(m, last, d);
                total += cv::mean(d)[0];
            }
            last = m;
        }
        return total;
    };
    LearnedSegmenterOptions still;
    still.smoothOverTime = false;
    auto smoothed = loadShipped();
    auto plain = loadShipped(still);
    ASSERT_TRUE(smoothed && plain);
    const double a = flicker(*smoothed), b = flicker(*plain);
    std::printf("frame-to-frame change: smoothed %.3f, unsmoothed %.3f\n", a, b);
    EXPECT_LT(a, 0.8 * b);
    // After a cut the new picture's map owes nothing to the last shot.
    const cv::Mat fresh = *plain->personSegmentation(other, PersonQuality::balanced);
    // smoothed has just been through the eight frames of the shot, so this call is its cut. plain
    // runs with smoothing off and gives the map to compare with.
    const cv::Mat afterCut = *smoothed->personSegmentation(other, PersonQuality::balanced);
    cv::Mat d;
    cv::absdiff(fresh, afterCut, d);
    // Exactly 0: a share of the old shot blended into the new map would show as a difference.
    EXPECT_EQ(peak(d), 0.0);
}
