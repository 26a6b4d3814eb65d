// Person segmentation speed and quality: the learned segmenter beside the
// classical one on the same 1080p frames, one thread and eight; the network
// pool beside one network behind a lock; and how a wide frame is best brought
// to the networks (landscape network stretched or letterboxed, square
// network). Prints figures with the load average; run by hand:
//   build/bench/platform/vision/bench_platform_vision_segmenter_bench
//
// The frames are the top 16:9 part of the astronaut photograph
// (scripts/install-test-photos.sh: head and shoulders, as in an interview
// shot), scaled to 1920 x 1080, with fresh sensor noise per frame; the
// person truth is the hand-drawn outline the tests use, cut the same way.

#include "platform/vision/LearnedSegmenter.h"

#include "model/resources/AppResources.h"

#include <QCoreApplication>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace morvane::vision;

namespace {

// The hand-drawn outline of the astronaut (512 x 512); the same points as
// tests/platform/vision/support/TestPhotos.cpp.
const std::vector<cv::Point> kOutline = {
    {20, 512},  {22, 450},  {25, 400},  {27, 350},  {35, 315},  {50, 275},  {65, 245},  {90, 215},  {112, 198},
    {115, 185}, {130, 165}, {150, 152}, {170, 148}, {185, 148}, {180, 132}, {172, 118}, {160, 108}, {154, 95},
    {153, 75},  {158, 58},  {168, 40},  {185, 25},  {205, 17},  {225, 15},  {245, 17},  {265, 25},  {285, 40},
    {297, 60},  {300, 85},  {295, 105}, {285, 118}, {280, 132}, {275, 145}, {280, 165}, {295, 190}, {305, 220},
    {310, 235}, {335, 255}, {350, 275}, {357, 300}, {365, 330}, {365, 350}, {400, 345}, {440, 350}, {470, 370},
    {490, 400}, {500, 440}, {507, 470}, {512, 480}, {512, 512}};

// getloadavg returns how many averages it could fill in; anything short of all three prints as "?"
// rather than as zeros.
QString loadavg() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3").arg(l[0], 0, 'f', 2).arg(l[1], 0, 'f', 2).arg(l[2], 0, 'f', 2);
}

// CPU time of the calling thread alone: work handed to other threads does not show here, so the
// figure suits the single-threaded sections and not throughput().
double threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The steady clock has an arbitrary origin, so only differences between two readings mean
// anything; clock adjustments do not disturb them.
double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Intersection over union of two 8-bit masks of the same size, where values from 128 up count as
// person. Masks of 100 and 80 pixels that share 60 have a union of 120 and score 0.5. Two empty
// masks score 0, which avoids dividing by zero.
double iou(const cv::Mat& a, const cv::Mat& b) {
    const cv::Mat x = a > 127, y = b > 127;
    const double u = cv::countNonZero(x | y);
    return u > 0 ? cv::countNonZero(x & y) / u : 0;
}

// The top 16:9 part of a square picture.
cv::Mat widened(const cv::Mat& square) { return square(cv::Rect(0, 0, square.cols, square.cols * 9 / 16)).clone(); }

// Milliseconds per call: median and p95 are wall times, while cpu is a mean, since only the total
// CPU time of a series is measured.
struct Stats {
    double median = 0, p95 = 0, cpu = 0;
};

// Needs at least one sample, as it indexes and divides by the count unchecked. The ranks are plain
// indices into the sorted times: 48 samples give index 24 for the median and int(45.6) = 45 for
// p95; with 12 samples p95 is index 11, the slowest call.
Stats summarise(std::vector<double> wall, double cpuTotal) {
    std::sort(wall.begin(), wall.end());
    Stats s;
    s.median = wall[wall.size() / 2];
    s.p95 = wall[std::min(wall.size() - 1, size_t(double(wall.size()) * 0.95))];
    s.cpu = cpuTotal / double(wall.size());
    return s;
}

// Calls f on every frame, round after round, on this thread. Wall time is taken around each call,
// but CPU time once around the whole loop, so the small cost of the bookkeeping is spread over the
// CPU figure. An empty frame list or zero rounds would leave summarise() without samples.
template <typename F>
Stats timeEach(const std::vector<cv::Mat>& frames, int rounds, F&& f) {
    std::vector<double> wall;
    const double c0 = threadCpuMs();
    for (int r = 0; r < rounds; ++r)
        for (const cv::Mat& fr : frames) {
            const double t0 = wallMs();
            f(fr);
            wall.push_back(wallMs() - t0);
        }
    return summarise(wall, threadCpuMs() - c0);
}

// Maps per second over all threads together, sharing one segmenter. The clock covers starting the
// threads and runs until the slowest has finished: 8 threads of 30 maps done in 4 s give 240 / 4 =
// 60.
double throughput(Segmenter& seg, const std::vector<cv::Mat>& frames, int threads, int perThread) {
    std::atomic<int> started{0};
    std::vector<std::thread> pool;
    const double t0 = wallMs();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ++started;
            // Each thread starts one frame further on, so threads in step work on different
            // pictures; the modulo wraps thread 7 from frame 11 back to frame 0 when there are 12.
            for (int i = 0; i < perThread; ++i) seg.personSegmentation(frames[size_t(t + i) % frames.size()], PersonQuality::balanced);
        });
    // Joining comes before the second clock reading, and must come before the return, because the
    // threads hold references to this function's arguments.
    for (auto& th : pool) th.join();
    return double(threads * perThread) / ((wallMs() - t0) / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each finished line at once even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    cv::setNumThreads(1);  // one thread per call: the figures are per worker

    // Splits the pinned file name at its last dot, so "a.b.ext" is looked up as "Models/a.b" with
    // type "ext". A resource that is not found becomes an empty path.
    auto locate = [](const ModelPin& pin) {
        const QString f = QString::fromLatin1(pin.fileName);
        return morvane::AppResources::url(QStringLiteral("Models/") + f.section('.', 0, -2), f.section('.', -1))
            .value_or(QString());
    };
    QString why;
    // Ends the program when the networks cannot be loaded, so callers use the result without
    // checking it.
    auto make = [&](LearnedSegmenterOptions o) {
        auto s = LearnedSegmenter::load(locate(kPortraitModel), locate(kLandscapeModel), &why, o);
        if (!s) {
            std::fprintf(stderr, "segmenter_bench: %s (scripts/install-models.sh installs the models)\n", qPrintable(why));
            std::exit(1);
        }
        return s;
    };
    const QString photoPath = QStringLiteral(MORVANE_SOURCE_DIR_DEFAULT "/.cache/test-photos/astronaut.png");
    const cv::Mat photo = cv::imread(photoPath.toStdString(), cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "segmenter_bench: %s missing (scripts/install-test-photos.sh fetches it)\n", qPrintable(photoPath));
        return 1;
    }
    // The outline is in the pixels of a 512 x 512 picture, so the photograph must have that size
    // for the mask to lie on it. Points at 512 are just past the last row, and fillPoly clips
    // them.
    cv::Mat truthSquare(512, 512, CV_8UC1, cv::Scalar(0));
    cv::fillPoly(truthSquare, std::vector<std::vector<cv::Point>>{kOutline}, cv::Scalar(255));
    // Both are cut alike, to 512 x 288, so picture and truth stay aligned.
    const cv::Mat wide = widened(photo), wideTruth = widened(truthSquare);

    std::vector<cv::Mat> frames;
    // The fixed seed gives every run of the benchmark the same noise, while the 12 frames still
    // differ from each other.
    cv::RNG rng(1);
    for (int i = 0; i < 12; ++i) {
        cv::Mat f, noise(1080, 1920, CV_16SC3);
        cv::resize(wide, f, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
        rng.fill(noise, cv::RNG::NORMAL, 0, 4);
        // Noise with a deviation of 4 around zero is negative half the time, so the sum is made in
        // signed 16 bits. The conversion back saturates: a pixel of 2 with noise -5 becomes 0
        // instead of wrapping round.
        f.convertTo(f, CV_16SC3);
        f += noise;
        f.convertTo(f, CV_8UC3);
        frames.push_back(f);
    }
    std::printf("segmenter_bench: %zu frames 1920x1080, load average %s, %u cores\n", frames.size(), qPrintable(loadavg()),
                std::thread::hardware_concurrency());

    // 1. How a wide frame goes to the networks: the raw network map's IoU
    //    on top crops of the photograph at several aspects, and the cost of
    //    a full 1080p person map with each choice.
    std::printf("\nWide frames, IoU of the raw network map with the outline:\n");
    std::printf("  %-8s %12s %12s %12s %12s\n", "aspect", "land.stretch", "land.letter", "sq.stretch", "sq.letter");
    // The order here is also that of the table's columns and of fitNames below; the three must
    // change together.
    struct FitCase {
        bool landscape;
        ModelFit fit;
    } fits[] = {{true, ModelFit::stretch}, {true, ModelFit::letterbox}, {false, ModelFit::stretch}, {false, ModelFit::letterbox}};
    std::vector<std::shared_ptr<LearnedSegmenter>> fitSegs;
    for (const FitCase& c : fits) {
        LearnedSegmenterOptions o;
        o.useLandscapeModel = c.landscape;
        o.fit = c.fit;
        // The crops below are separate pictures of different shapes rather than a sequence, so
        // nothing should carry over from one to the next.
        o.smoothOverTime = false;
        fitSegs.push_back(make(o));
    }
    // Each height is 512 divided by the aspect, in whole pixels: 512 * 9 / 16 = 288, and 512 /
    // 2.39 = 214.
    for (const auto& [label, h] : std::vector<std::pair<const char*, int>>{
             {"1:1", 512}, {"4:3", 384}, {"3:2", 341}, {"16:9", 288}, {"2:1", 256}, {"2.39:1", 214}}) {
        const cv::Rect r(0, 0, 512, h);
        const cv::Mat pic = photo(r).clone(), truth = truthSquare(r).clone();
        std::printf("  %-8s", label);
        for (auto& seg : fitSegs) {
            cv::Mat raw8;
            // The map is asked for at the crop's own size to match the truth pixel by pixel.
            // Scaling by 255 puts iou()'s threshold at a probability of about one half.
            seg->rawProbability(pic, pic.size())->convertTo(raw8, CV_8UC1, 255);
            std::printf(" %12.3f", iou(raw8, truth));
        }
        std::printf("\n");
    }
    const char* fitNames[] = {"landscape network, stretched", "landscape network, letterboxed", "square network, stretched",
                              "square network, letterboxed"};
    for (size_t k = 0; k < fitSegs.size(); ++k) {
        const Stats t = timeEach(frames, 2, [&](const cv::Mat& f) { fitSegs[k]->personSegmentation(f, PersonQuality::balanced); });
        std::printf("  %-32s 1080p map %.2f ms median (CPU %.2f ms)  load %s\n", fitNames[k], t.median, t.cpu,
                    qPrintable(loadavg()));
    }

    // 2. One thread: learned beside classical on the same frames.
    auto learned = make({});
    auto classical = makeClassicalSegmenter();
    // Edge refinement and smoothing over time are both off here, so the gap to the default
    // segmenter is the cost of the two together.
    LearnedSegmenterOptions bare;
    bare.refineEdges = false;
    bare.smoothOverTime = false;
    auto unrefined = make(bare);
    learned->personSegmentation(frames[0], PersonQuality::balanced);  // warm up
    std::printf("\nPerson map of a 1080p frame, one thread (wall median / p95, CPU per frame):\n");
    const Stats l = timeEach(frames, 4, [&](const cv::Mat& f) { learned->personSegmentation(f, PersonQuality::balanced); });
    std::printf("  learned, balanced:            %6.2f / %6.2f ms, CPU %6.2f ms  load %s\n", l.median, l.p95, l.cpu, qPrintable(loadavg()));
    const Stats la = timeEach(frames, 4, [&](const cv::Mat& f) { learned->personSegmentation(f, PersonQuality::accurate); });
    std::printf("  learned, accurate:            %6.2f / %6.2f ms, CPU %6.2f ms  load %s\n", la.median, la.p95, la.cpu, qPrintable(loadavg()));
    const Stats u = timeEach(frames, 4, [&](const cv::Mat& f) { unrefined->personSegmentation(f, PersonQuality::balanced); });
    std::printf("  learned, no refinement:       %6.2f / %6.2f ms, CPU %6.2f ms  load %s\n", u.median, u.p95, u.cpu, qPrintable(loadavg()));
    // The requested 256 x 144 is 16:9 like the frames, and small, which keeps resizing the result
    // out of the figure as far as possible.
    const Stats n = timeEach(frames, 4, [&](const cv::Mat& f) { learned->rawProbability(f, cv::Size(256, 144)); });
    std::printf("  network alone (resize + run): %6.2f / %6.2f ms, CPU %6.2f ms  load %s\n", n.median, n.p95, n.cpu, qPrintable(loadavg()));
    // One round only, so this p95 is the slowest of 12 calls, while the rows above draw on 48.
    const Stats c = timeEach(frames, 1, [&](const cv::Mat& f) { classical->personSegmentation(f, PersonQuality::balanced); });
    std::printf("  classical, balanced:          %6.2f / %6.2f ms, CPU %6.2f ms  load %s\n", c.median, c.p95, c.cpu, qPrintable(loadavg()));
    {
        cv::Mat lm, cm;
        // Both maps are brought to the 512 x 288 of the cut outline, as iou() needs equal sizes.
        cv::resize(*learned->personSegmentation(frames[0], PersonQuality::balanced), lm, wide.size());
        cv::resize(*classical->personSegmentation(frames[0], PersonQuality::balanced), cm, wide.size());
        std::printf("  IoU with the outline on these frames: learned %.3f, classical %.3f\n", iou(lm, wideTruth), iou(cm, wideTruth));
    }

    // 3. Eight threads: the pool beside one network behind a lock.
    LearnedSegmenterOptions locked;
    locked.maxNetworks = 1;
    auto single = make(locked);
    std::printf("\nPerson maps of 1080p frames, 8 threads at once (frames per second):\n");
    // The two set-ups take turns, so a change in the machine's load tends to fall on both.
    for (int round = 0; round < 2; ++round) {
        const double pooled = throughput(*learned, frames, 8, 30);
        std::printf("  learned, one network per thread: %7.1f frames/s  load %s\n", pooled, qPrintable(loadavg()));
        const double shared = throughput(*single, frames, 8, 30);
        std::printf("  learned, one network and a lock: %7.1f frames/s  load %s\n", shared, qPrintable(loadavg()));
    }
    // 32 maps in all instead of 240; the result is a rate, so it still compares with the figures
    // above.
    const double classicalFps = throughput(*classical, frames, 8, 4);
    std::printf("  classical:                       %7.1f frames/s  load %s\n", classicalFps, qPrintable(loadavg()));
    return 0;
}
