// Subject-mask analysis driver against scripted per-frame mask functions:
// sampling strides, batches and progress, refinement of changed stretches,
// object seeding, frame keys and the final preload.
#include "compositing/analysis/SubjectMaskAnalysis.h"

#include "support/LibraryFixtures.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>

using namespace morvane;
using namespace morvane::SubjectMaskAnalyzer;

namespace {

// jobOf gives its jobs this same rate, so sourceFrameOf can turn the seconds handed to
// analyzeFrame back into a frame number. Rounding absorbs the small error that dividing by 30 and
// multiplying again can leave.
constexpr double kFps = 30;

// Frames are identified by their source frame number (sourceSec * fps).
int64_t sourceFrameOf(double sec) { return int64_t(std::llround(sec * kFps)); }

// All bytes are equal, so meanAbsDiff of two such masks is simply the difference of their values:
// 0 against 255 gives 255. The 16 bytes fit both sizes used below, 4 x 4 and 2 x 8.
QByteArray maskOf(uchar value, int n = 16) { return QByteArray(n, char(value)); }

// Answers the driver from the source frame number alone and records what it was asked. The frame
// number travels inside FrameSeg::detail, because the object and fallback calls receive no time.
// analyzeFrame takes the lock since several workers may be in it at once; the other methods record
// without it and so rely on being called by one thread at a time.
class ScriptedMasks : public MaskFunctions {
public:
    // The whole-subject mask value of a source frame; none = no mask.
    std::function<std::optional<uchar>(int64_t)> full = [](int64_t) { return std::optional<uchar>(0); };
    // Whether the object of region r is found in a source frame.
    std::function<bool(size_t, int64_t)> objectFound = [](size_t, int64_t) { return true; };
    // Copied into each FrameSeg. The driver passes the label size on to seedFromBytes, and only
    // falls back to the crop when a frame is marked as fitted.
    int labelsW = 0, labelsH = 0;
    bool fitted = false;

    // Frames are recorded in the order the workers get here, not in index order, so tests sort the
    // list before comparing. The script in full runs outside the lock and must not change shared
    // state. A script without a mask still yields a FrameSeg, just with no fullBytes.
    std::optional<FrameSeg> analyzeFrame(FrameWorker&, double sec, double, double, bool needFull,
                                         bool) override {
        const int64_t f = sourceFrameOf(sec);
        {
            std::lock_guard lock(m);
            analysed.push_back(f);
            threads.insert(QThread::currentThread());
        }
        FrameSeg seg;
        if (needFull)
            if (auto v = full(f)) seg.fullBytes = MaskBytes{maskOf(*v), QSize(4, 4)};
        seg.lw = labelsW;
        seg.lh = labelsH;
        seg.hasFitted = fitted;
        // The later static_pointer_cast calls check nothing, so they have to name the type stored
        // here, int64_t.
        seg.detail = std::make_shared<int64_t>(f);
        return seg;
    }
    // The incoming seed is recorded before it is replaced, so a test can see whether the state of
    // the previous frame was carried over: the next pick then shows "followed". When the object is
    // not found the seed stays as it was. The mask value names the region, 10 for region 0 and 11
    // for region 1.
    std::optional<MaskBytes> pickObjectMask(const FrameSeg& seg, const BlurRegion& region, QSizeF,
                                            ObjectTrackState& track) override {
        const int64_t f = *std::static_pointer_cast<const int64_t>(seg.detail);
        const size_t r = regionIndex(region);
        picks.push_back({r, f, track.seed});
        if (!objectFound(r, f)) return std::nullopt;
        track.seed = QByteArray("followed");
        return MaskBytes{maskOf(uchar(10 + r)), QSize(4, 4)};
    }
    std::optional<MaskBytes> cropFallbackBytes(const FrameSeg& seg, const BlurRegion& region, QSizeF,
                                               double) override {
        fallbacks.push_back(*std::static_pointer_cast<const int64_t>(seg.detail));
        (void)region;
        return MaskBytes{maskOf(99), QSize(2, 8)};
    }
    // Compares the common length only, and returns 0 when either mask is empty, which avoids a
    // division by zero. The casts to uchar matter where char is signed: a byte of 255 would read
    // as -1 and differ from 0 by 1 instead of 255.
    float meanAbsDiff(const QByteArray& a, const QByteArray& b) override {
        const qsizetype n = std::min(a.size(), b.size());
        if (n == 0) return 0;
        double s = 0;
        for (qsizetype i = 0; i < n; ++i) s += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
        return float(s / double(n));
    }
    // Writes the first mask byte into the seed, so a test can tell which mask it was made from: a
    // mask of region 0 gives "seed:10". The mask must not be empty.
    QByteArray seedFromBytes(const MaskBytes& mask, int w, int h) override {
        seeds.push_back({w, h});
        return QByteArray("seed:") + QByteArray::number(uchar(mask.bytes.at(0)));
    }
    // stream and keys run in parallel, and a missing mask drops its key. For masks at positions 0
    // and 2 of keys {5, 6, 7} the record holds {5, 7} and 2 is returned. The driver adds these
    // counts up to the total of a run.
    int smoothAndPreload(const std::vector<std::optional<QByteArray>>& stream, QSize, QRectF extent,
                         const QString& prefix, const std::vector<int64_t>& keys) override {
        Preload p{prefix, {}, extent};
        for (size_t i = 0; i < stream.size(); ++i)
            if (stream[i]) p.keys.push_back(keys.at(i));
        preloads.push_back(p);
        return int(p.keys.size());
    }

    // Filled by runWith before the run starts. Regions are told apart by id, so two regions with
    // one id would both resolve to the first; 999 marks a region that is not in the list.
    std::vector<BlurRegion> regions;
    size_t regionIndex(const BlurRegion& r) const {
        for (size_t i = 0; i < regions.size(); ++i)
            if (regions[i].id == r.id) return i;
        return 999;
    }

    struct Pick {
        size_t region;
        int64_t frame;
        QByteArray seedIn;
    };
    struct Preload {
        QString prefix;
        std::vector<int64_t> keys;
        QRectF extent;
    };
    std::mutex m;
    std::vector<int64_t> analysed;
    std::set<QThread*> threads;
    std::vector<Pick> picks;
    std::vector<int64_t> fallbacks;
    std::vector<std::pair<int, int>> seeds;
    std::vector<Preload> preloads;
};

// ScriptedMasks ignores its worker, so the scripted runs need no footage.
class NoFrames : public FrameWorker {
public:
    std::optional<QImage> decode(double) override { return std::nullopt; }
};

// Covers the timeline frames from 0 up to but not including n. With full false the whole-subject
// prefix stays unset, which turns that stream off. Region streams get the prefixes obj0, obj1 and
// so on, by which the tests recognise their preloads.
Job jobOf(int64_t n, bool full = true, int regions = 0) {
    Job j;
    j.renderW = 640;
    j.renderH = 360;
    j.fps = kFps;
    j.clipStart = 0;
    j.clipEnd = n;
    if (full) j.fullFramePrefix = QStringLiteral("subj");
    for (int r = 0; r < regions; ++r) j.regions.push_back({QStringLiteral("obj%1").arg(r), BlurRegion()});
    return j;
}

struct RunResult {
    int total = 0;
    std::vector<double> progress;
};

// Regions are copied from the job before the run because regionIndex looks them up during it. They
// are appended, and the recordings grow as well, so each run should get a fresh ScriptedMasks.
RunResult runWith(const Job& job, ScriptedMasks& fns, int cores) {
    for (const RegionJob& r : job.regions) fns.regions.push_back(r.region);
    NoFrames worker;
    RunResult out;
    out.total = runSync(job, [&](double x) { out.progress.push_back(x); }, fns, worker, cores);
    return out;
}

// Takes a copy, so the recorded order stays as it was.
std::vector<int64_t> sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(AnalysisDriver, StrideAndWorkersByRangeAndCores) {
    struct Case {
        int64_t n;
        int cores;
        int workers, batch, stride;
        double share;
    };
    // The rows sit on both sides of each limit: 240 frames keep stride 1 and 241 go to 2, 900 keep
    // 2 and 901 go to 3. Workers are half the cores, held between 2 and 4, and a batch is twice
    // the workers. With a stride above 1 the first pass gets only 0.85 of the progress, leaving
    // the rest for refinement.
    const std::vector<Case> cases = {
        {240, 2, 2, 4, 1, 1.0},  {241, 4, 2, 4, 2, 0.85},  {900, 6, 3, 6, 2, 0.85},
        {901, 8, 4, 8, 3, 0.85}, {10, 16, 4, 8, 1, 1.0},   {10, 1, 2, 4, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " frames, " << c.cores << " cores");
        const RunParameters p = runParameters(c.n, c.cores);
        EXPECT_EQ(p.workers, c.workers);
        EXPECT_EQ(p.batch, c.batch);
        EXPECT_EQ(p.stride, c.stride);
        EXPECT_DOUBLE_EQ(p.share, c.share);
    }
}

TEST(AnalysisDriver, ProgressPerBatchAndSampling) {
    struct Case {
        const char* name;
        int64_t n;
        int cores;
        size_t reports;          // number of progress calls
        size_t analysedFrames;   // with unchanged masks (no refinement)
    };
    // A batch spans timeline frames, not samples. With 8 cores it is 8 frames, so 241 frames make
    // 31 batches although only 121 of them are analysed, and 901 make 113 with 301 analysed. The
    // extra report is the closing 1, needed because the first pass ends at 0.85.
    const std::vector<Case> cases = {
        {"stride 1: one report per batch, the last is 1", 20, 4, 5, 20},
        {"240 frames analyse every frame", 240, 8, 30, 240},
        {"241 frames: every second frame, then a final 1", 241, 8, 31 + 1, 121},
        {"901 frames: every third frame", 901, 8, 113 + 1, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMasks fns;
        const RunResult r = runWith(jobOf(c.n), fns, c.cores);
        EXPECT_EQ(r.progress.size(), c.reports);
        EXPECT_EQ(fns.analysed.size(), c.analysedFrames);
        ASSERT_FALSE(r.progress.empty());
        EXPECT_DOUBLE_EQ(r.progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
        const RunParameters p = runParameters(c.n, c.cores);
        // The first report covers one batch: 1.0 * 4 / 20 = 0.2 for the first row, and 0.85 * 8 /
        // 241, about 0.028, for the third.
        EXPECT_DOUBLE_EQ(r.progress.front(), p.share * double(std::min<int64_t>(p.batch, c.n)) / double(c.n));
        EXPECT_EQ(r.total, int(c.analysedFrames));  // one stored mask per analysed frame
    }
}

TEST(AnalysisDriver, EmptyRangeDoesNothing) {
    // An end before the start must behave like an equal one, although the frame count is then
    // negative (3 - 10 = -7). Not even a closing progress of 1 is reported.
    for (auto [start, end] : std::vector<std::pair<int64_t, int64_t>>{{10, 10}, {10, 3}}) {
        ScriptedMasks fns;
        Job j = jobOf(0);
        j.clipStart = start;
        j.clipEnd = end;
        const RunResult r = runWith(j, fns, 8);
        EXPECT_EQ(r.total, 0);
        EXPECT_TRUE(r.progress.empty());
        EXPECT_TRUE(fns.analysed.empty());
        EXPECT_TRUE(fns.preloads.empty());
    }
}

TEST(AnalysisDriver, RefinesOnlyWhereMasksChanged) {
    // Whole-subject masks switch from 0 to 255 at source frame 100, so the
    // samples 98 and 100 differ and frame 99 is analysed afterwards.
    struct Case {
        const char* name;
        int64_t n;
        int64_t switchAt;
        std::vector<int64_t> refined;
    };
    // The lengths choose the stride, 300 frames giving 2 and 1000 giving 3. In the last row the
    // switch lies far beyond the clip, so all the masks are equal.
    const std::vector<Case> cases = {
        {"stride 2", 300, 100, {99}},
        {"stride 3", 1000, 100, {100, 101}},  // samples 99 and 102
        {"no change, no refinement", 300, 100000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMasks fns;
        fns.full = [&](int64_t f) { return std::optional<uchar>(f < c.switchAt ? 0 : 255); };
        const RunResult r = runWith(jobOf(c.n), fns, 8);
        const int stride = runParameters(c.n, 8).stride;
        // Expected are the samples of the first pass plus the refined frames. Comparing sorted
        // lists also catches a frame analysed twice.
        std::vector<int64_t> want;
        for (int64_t i = 0; i < c.n; i += stride) want.push_back(i);
        want.insert(want.end(), c.refined.begin(), c.refined.end());
        EXPECT_EQ(sorted(fns.analysed), sorted(want));
        EXPECT_DOUBLE_EQ(r.progress.back(), 1.0);
        // A refinement batch reports between the first pass' share and 1.
        if (!c.refined.empty()) {
            // One or two refined frames fit in a single batch, which finishes the work and reports
            // 1 itself. The closing report then repeats it, so the last two values are both 1.
            ASSERT_GE(r.progress.size(), 2u);
            EXPECT_DOUBLE_EQ(r.progress[r.progress.size() - 2], 1.0);
        }
        // Refined masks join the samples in one stream, which is preloaded once and not separately
        // for each pass.
        ASSERT_EQ(fns.preloads.size(), 1u);
        EXPECT_EQ(fns.preloads[0].keys.size(), want.size());
    }
}

TEST(AnalysisDriver, ObjectStreamsFollowSeedAndFallBack) {
    // 300 frames (stride 2). Region 0's object changes at 150 (its masks are
    // constant, so only the whole-subject change at 150 causes refinement);
    // region 1 is never found and falls back to the crop when a fitted frame
    // exists.
    ScriptedMasks fns;
    // Samples 148 and 150 differ by 200, so frame 149 between them is refined. Label size 8 x 6 is
    // set to be recognised again in seeds.
    fns.full = [](int64_t f) { return std::optional<uchar>(f < 150 ? 0 : 200); };
    fns.objectFound = [](size_t r, int64_t) { return r == 0; };
    fns.labelsW = 8;
    fns.labelsH = 6;
    Job j = jobOf(300, true, 2);
    const RunResult r = runWith(j, fns, 8);

    // First pass: the state carries from frame to frame in index order.
    std::vector<const ScriptedMasks::Pick*> region0;
    // Picks of both regions are recorded in one list. The pointers stay valid because the run is
    // over and the list no longer grows.
    for (const auto& p : fns.picks)
        if (p.region == 0) region0.push_back(&p);
    ASSERT_GE(region0.size(), 3u);
    EXPECT_EQ(region0[0]->frame, 0);
    EXPECT_TRUE(region0[0]->seedIn.isEmpty());
    EXPECT_EQ(region0[1]->frame, 2);
    EXPECT_EQ(region0[1]->seedIn, QByteArray("followed"));
    // Refinement of frame 149 starts fresh, seeded from the nearest mask (148).
    const auto refined = std::find_if(fns.picks.begin(), fns.picks.end(),
                                      [](const auto& p) { return p.region == 0 && p.frame == 149; });
    ASSERT_NE(refined, fns.picks.end());
    // The 10 is the mask value of region 0. A seed of "followed" here would mean that the state
    // left over from the end of the first pass had been used.
    EXPECT_EQ(refined->seedIn, QByteArray("seed:10"));
    EXPECT_FALSE(fns.seeds.empty());
    EXPECT_EQ(fns.seeds.front(), std::make_pair(8, 6));
    // Region 1 found nothing and, without fitted frames, stores nothing.
    EXPECT_TRUE(fns.fallbacks.empty());
    // Two preloads, not three: region 1 has no mask at all, and its empty stream is not handed
    // over.
    ASSERT_EQ(fns.preloads.size(), 2u);
    EXPECT_EQ(fns.preloads[0].prefix, "subj");
    EXPECT_EQ(fns.preloads[1].prefix, "obj0");
    EXPECT_EQ(fns.preloads[0].extent, QRectF(0, 0, 640, 360));
    EXPECT_EQ(r.total, int(fns.preloads[0].keys.size() + fns.preloads[1].keys.size()));

    // The opposite case: the object is still never found, but the frames are fitted. Ten frames
    // mean stride 1, so the crop is asked for once per frame and all ten results are stored. With
    // the whole-subject stream off, the only preload is that of the region.
    ScriptedMasks withFit;
    withFit.objectFound = [](size_t, int64_t) { return false; };
    withFit.fitted = true;
    const RunResult r2 = runWith(jobOf(10, false, 1), withFit, 8);
    EXPECT_EQ(withFit.fallbacks.size(), 10u);
    ASSERT_EQ(withFit.preloads.size(), 1u);
    EXPECT_EQ(r2.total, 10);
}

TEST(AnalysisDriver, KeysAndNegativeSourceTimes) {
    // Timeline frames 100..109 of a clip starting at 104 with trim 6 and
    // speed 2: frames 100 and 101 lie before the footage (source 6 - 8 and
    // 6 - 6 = 0 is fine); object masks are keyed by source frame.
    ScriptedMasks fns;
    // The empty range is only a start, replaced just below by frames 100 to 109.
    Job j = jobOf(0, true, 1);
    j.clipStart = 100;
    j.clipEnd = 110;
    j.videoStart = 104;
    j.videoTrimStart = 6;
    j.videoSpeed = 2;
    j.regionKeyBySource = true;
    const RunResult r = runWith(j, fns, 8);
    // Source frames 6 + 2 * (f - 104): -2, 0, 2, ... 16 -> the first is skipped.
    EXPECT_EQ(sorted(fns.analysed), (std::vector<int64_t>{0, 2, 4, 6, 8, 10, 12, 14, 16}));
    ASSERT_EQ(fns.preloads.size(), 2u);
    // Whole-subject masks are keyed by timeline frame, whatever regionKeyBySource says. Frame 100
    // maps to source -2 and is missing, so the keys begin at 101, which maps to source 0.
    EXPECT_EQ(fns.preloads[0].keys, (std::vector<int64_t>{101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(fns.preloads[1].keys, (std::vector<int64_t>{0, 2, 4, 6, 8, 10, 12, 14, 16}));
    // Nine usable frames in two streams, whole subject and object, make 18.
    EXPECT_EQ(r.total, 18);
    EXPECT_EQ(r.progress.back(), 1.0);  // skipped frames still count for progress

    // Keyed by timeline frame instead.
    ScriptedMasks byTimeline;
    // With the switch off, both streams use the keys 101 to 109. A new ScriptedMasks keeps the
    // preloads of the first run out of the indexes.
    j.regionKeyBySource = false;
    runWith(j, byTimeline, 8);
    EXPECT_EQ(byTimeline.preloads[1].keys, byTimeline.preloads[0].keys);

    // Nothing wanted: frames are analysed for nothing and 0 comes back.
    ScriptedMasks nothing;
    EXPECT_EQ(runWith(jobOf(12, false, 0), nothing, 8).total, 0);
    EXPECT_EQ(nothing.analysed.size(), 12u);
    EXPECT_TRUE(nothing.preloads.empty());
}

TEST(AnalysisDriver, RunsOffTheGuiThreadAndAnnouncesProgressOnIt) {
    auto fns = std::make_shared<ScriptedMasks>();
    // Delivered before the connection is made, so that they cannot end up in announced.
    QCoreApplication::sendPostedEvents();  // announcements of earlier runs
    std::vector<double> announced;
    std::vector<QThread*> announcedOn;
    QObject receiver;
    QObject::connect(AnalyzeProgress::instance(), &AnalyzeProgress::morvaneAnalyzeProgress, &receiver,
                     [&](double x) {
                         announced.push_back(x);
                         announcedOn.push_back(QThread::currentThread());
                     });
    std::vector<double> reported;
    std::mutex lock;
    QThread* progressThread = nullptr;
    // The progress callback is called on a background thread, hence the lock. The captured
    // variables must outlive the run, which the wait below ensures.
    QFuture<int> f = run(jobOf(20), [&](double x) {
        std::lock_guard g(lock);
        reported.push_back(x);
        progressThread = QThread::currentThread();
    }, fns, std::make_shared<NoFrames>());
    ASSERT_TRUE(morvane::test::library::waitUntil([&] { return f.isFinished(); }));
    EXPECT_EQ(f.result(), 20);
    // The future can finish while announcements are still queued for this thread, so their arrival
    // is waited for separately. Comparing the lists earlier could miss the last values.
    ASSERT_TRUE(morvane::test::library::waitUntil([&] { return announced.size() == reported.size(); }));
    EXPECT_NE(progressThread, QThread::currentThread());
    EXPECT_EQ(announced, reported);
    for (QThread* t : announcedOn) EXPECT_EQ(t, QThread::currentThread());
    EXPECT_EQ(AnalyzeProgress::instance()->thread(), QThread::currentThread());
    // Neither the progress callback nor the mask work may run on the thread that started the run,
    // as that would block the window.
    EXPECT_FALSE(fns->threads.count(QThread::currentThread()));
    EXPECT_STREQ(kProgressNotification, "MorvaneAnalyzeProgress");
}

TEST(AnalysisDriver, FrameWorkerDecodesExactFramesUprightAndBounded) {
    struct Case {
        const char* name;
        QString path;
        double seconds;
        std::optional<QSize> size;  // none: no frame
    };
    namespace fx = morvane::test::library;
    // The rotated movie must come back with width and height exchanged, 180 x 320, since decode
    // applies the rotation. A time past the end gives no frame rather than the last one.
    const std::vector<Case> cases = {
        {"stored size when small", fx::videoWithBlackTail(0), 1.5, QSize(320, 180)},
        {"rotation applied", fx::rotatedVideo(), 0.5, QSize(180, 320)},
        {"past the end", fx::videoWithBlackTail(0), 60.0, std::nullopt},
        {"not a movie", fx::textFile(), 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        // The worker is used without a null check: even for a text file it must exist, and the
        // failure shows only as nullopt from decode.
        auto worker = makeFrameWorker(c.path);
        const std::optional<QImage> img = worker->decode(c.seconds);
        ASSERT_EQ(img.has_value(), c.size.has_value());
        if (img) EXPECT_EQ(img->size(), *c.size);
    }
    // The last frames of the black-tail movie are black, the one before is
    // not: decoding is exact, not the nearest keyframe.
    auto worker = makeFrameWorker(fx::videoWithBlackTail(2));
    // Returns the highest channel value of any pixel, so a result of at most 8 means that the
    // whole picture is nearly black, while one bright spot is enough to count as bright.
    auto brightest = [](const QImage& im) {
        int m = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                m = std::max({m, qRed(p), qGreen(p), qBlue(p)});
            }
        return m;
    };
    // The half frame aims at the middle of a frame: 299.5 / 30 lies inside frame 299 and 297.5 /
    // 30 inside frame 297, so a rounding error cannot reach a neighbour.
    const auto lastFrame = worker->decode(299.5 / 30.0);
    const auto beforeBlack = worker->decode(297.5 / 30.0);
    ASSERT_TRUE(lastFrame && beforeBlack);
    EXPECT_LE(brightest(*lastFrame), 8);
    EXPECT_GT(brightest(*beforeBlack), 100);
}

TEST(AnalysisDriver, RealFootageThroughTheCompositorsMaskFunctions) {
    namespace fx = morvane::test::library;
    // 24 frames stay at stride 1, so the expected total is one mask for each frame. No mask
    // functions or worker are passed to run below, so it uses its defaults and decodes the movie
    // in j.url.
    Job j = jobOf(24, true, 0);
    j.url = QUrl::fromLocalFile(fx::videoWithSound());
    j.renderW = 320;
    j.renderH = 180;
    std::vector<double> reported;
    std::mutex lock;
    QFuture<int> f = run(j, [&](double x) {
        std::lock_guard g(lock);
        reported.push_back(x);
    });
    ASSERT_TRUE(fx::waitUntil([&] { return f.isFinished(); }, 60000));
    std::lock_guard g(lock);
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    // Every frame decodes, so every frame has a whole-subject mask stored.
    EXPECT_EQ(f.result(), 24);

    // The synchronous body over the installed functions, on this thread.
    j.clipEnd = 6;
    // The progress callback is empty here, so runSync has to cope without one.
    EXPECT_EQ(runSync(j, {}), 6);
}

TEST(AnalysisDriver, RunsAreProcessedOneAfterTheOther) {
    // Two runs started together: every report of the first comes before any
    // report of the second.
    std::mutex lock;
    // Holds the number of the run for each report, in order of arrival. It is captured by
    // reference and so has to live until both runs have finished.
    std::vector<int> order;
    std::vector<QFuture<int>> runs;
    for (int which = 0; which < 2; ++which)
        runs.push_back(run(jobOf(240), [&, which](double) {
            std::lock_guard g(lock);
            order.push_back(which);
        }, std::make_shared<ScriptedMasks>(), std::make_shared<NoFrames>()));
    for (QFuture<int>& f : runs) {
        // This wait does not deliver events posted to this thread, so a run that needed them to
        // advance would hang here.
        f.waitForFinished();
        EXPECT_EQ(f.result(), 240);
    }
    std::lock_guard g(lock);
    ASSERT_FALSE(order.empty());
    // With only 0 and 1 in the list, sorted means that all reports of the first run come first; 0,
    // 1, 0 would fail. The equal counts show that neither run lost reports.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::count(order.begin(), order.end(), 0), std::count(order.begin(), order.end(), 1));
}
