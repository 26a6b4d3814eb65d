// On-screen text recognition over a 60 s 1080p30 clip of moving footage with
// one rendered subtitle line at a time (white, outlined, new every 2.5 s; a
// Latin run, then a Chinese run), tool defaults (region all, 5 samples/s),
// 8 threads, with the languages given and automatic. Goal: <= 60 s each.
// Prints sampled frames per second, a one-thread figure, and accuracy
// against the rendered truth; decoding alone is the reference.
#include "BenchCommon.h"

#include "ai/OnScreenTextTranslator.h"
#include "platform/media/Asset.h"
#include "platform/media/Readers.h"
#include "support/TextClips.h"

#include <sys/resource.h>

using namespace morvane;
using OST = OnScreenTextTranslator;

namespace {

// Measures speed and accuracy from the same run: captions with known text are rendered into a
// clip, the recognizer reads the clip, and its segments are compared with those captions. After
// timing plain decoding, main goes through the language modes, giving each a scored run over the
// whole clip and an unscored one-thread run over its start. Only the wall time of the eight-thread
// runs decides the result: exit code 0 when met, 1 when missed, 2 when the clip could not be made.
const char* kLatin[] = {
    "The river runs past the old mill", "Nobody saw the lantern go out", "We leave at dawn tomorrow",
    "Keep your voice down please", "The market opens at seven", "She never told me her name",
    "Follow the road to the bridge", "I will wait for you here", "The train is late again",
    "Bring water and warm clothes", "Turn left after the church", "This is where it all began",
};
// Must keep twelve entries like kLatin: main takes captions 0 to 11 from that table and 12 to 23
// from this one at i - 12.
const char* kChinese[] = {
    "今天天气很好", "我们去公园散步", "他在火车站等你", "这家饭店的菜很好吃", "明天早上七点出发", "请把门关上",
    "我不知道他的名字", "河边有一座老房子", "晚上的风很冷", "你准备好了吗", "我们一起回家吧", "故事从这里开始",
};

// CPU seconds of the whole process (every thread), which the load of a
// shared machine stretches far less than the wall time.
double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system time since the process began, so callers subtract an earlier reading.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Score {
    int matched = 0;
    double cer = 0;
};

Score score(const std::vector<OST::Segment>& found, const std::vector<test::ai::Caption>& truth)
{
    Score s;
    for (const auto& c : truth) {
        // Starting at 1 makes a caption with no overlapping segment count as fully wrong, and caps
        // the error when the found text is much longer than the truth.
        double best = 1;
        for (const auto& f : found) {
            // Touching ends do not overlap: a segment ending at 2.5 s is not compared with the
            // caption that starts at 2.5 s.
            if (f.endSec <= c.start || f.startSec >= c.end)
                continue;
            const QString a = OST::normalized(f.text), b = OST::normalized(c.text);
            // Edits per character of the true text: 3 edits in 30 characters give 0.1, still a
            // match, while 1 in 6 gives 0.17 and is not. The floor of 1 avoids dividing by zero.
            const double e = double(OST::levenshtein(a, b)) / std::max<qsizetype>(1, b.size());
            best = std::min(best, e);
        }
        s.cer += best;
        s.matched += best <= 0.1;
    }
    // Each caption weighs the same whatever its length. The truth list must not be empty.
    s.cer /= double(truth.size());
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app;
    bench::startApp(argc, argv, app);
    test::ai::TextClip clip;
    clip.width = 1920;
    clip.height = 1080;
    clip.seconds = 60;
    for (int i = 0; i < 24; ++i) {
        test::ai::Caption c;
        c.text = QString::fromUtf8(i < 12 ? kLatin[i] : kChinese[i - 12]);
        // Captions follow each other without a gap: 24 x 2.5 s fills the 60 s clip, and the
        // Chinese half begins at 30 s.
        c.start = 2.5 * i;
        c.end = 2.5 * (i + 1);
        c.pixelSize = 64;
        c.cjk = i >= 12;
        clip.captions.push_back(c);
    }
    std::printf("rendering the clip (first run only)…\n");
    const QString path = test::ai::renderTextClip("bench-subtitles-1080p", clip);
    if (path.isEmpty())
        return 2;

    QElapsedTimer t;
    t.start();
    double cpu = processCpu();
    {
        media::VideoFrameReaderOptions o;
        o.applyRotation = true;
        media::VideoFrameReader r(media::Asset::open(path), {}, o);
        // The empty loop pulls every frame and drops it. The reader's scope closes before the
        // clock is read, so opening and closing are included.
        while (r.next()) {
        }
    }
    const double decode = bench::seconds(t);
    std::printf("reference, decoding the 60 s clip alone: %.2f s (CPU %.2f s)   load average %s\n", decode,
                processCpu() - cpu, qPrintable(bench::loadAverage()));

    bool met = true;
    struct Run {
        const char* name;
        QStringList languages;
    } runs[] = {{"languages given (en-US, zh-Hans)", {"en-US", "zh-Hans"}}, {"automatic languages             ", {}}};
    // An argument "given" or "automatic" runs that mode alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Run& run : runs) {
        if (!only.isEmpty() && !QString::fromLatin1(run.name).contains(only))
            continue;
        OST::Config c;
        c.url = path;
        c.sourceEndSec = 60;
        c.sampleFPS = 5;
        c.languages = run.languages;
        OST::RecognizeOptions opt;
        opt.threads = 8;
        int frames = 0;
        t.restart();
        cpu = processCpu();
        const auto found = OST::recognize(c, {}, {}, [&](double, const auto&) { ++frames; }, {}, opt);
        const double wall = bench::seconds(t);
        const double used = processCpu() - cpu;
        const Score s = score(found, clip.captions);
        // Accumulates over the modes, so one slow mode is enough to miss the goal.
        met &= wall <= 60;
        std::printf("%s, 8 threads: %6.2f s (CPU %6.1f s), %5.1f sampled frames/s, %zu segments, %d/24 lines right, "
                    "character error %.1f %%   load average %s\n",
                    run.name, wall, used, frames / wall, found.size(), s.matched, 100 * s.cer, qPrintable(bench::loadAverage()));

        // Copies the settings, so only the time range and thread count differ from the run above.
        // Its segments are discarded.
        OST::Config part = c;
        part.sourceStartSec = 0;
        part.sourceEndSec = 10;
        OST::RecognizeOptions one;
        one.threads = 1;
        frames = 0;
        t.restart();
        cpu = processCpu();
        OST::recognize(part, {}, {}, [&](double, const auto&) { ++frames; }, {}, one);
        const double wall1 = bench::seconds(t);
        std::printf("%s, 1 thread, first 10 s: %6.2f s (CPU %5.1f s), %5.1f sampled frames/s\n", run.name, wall1,
                    processCpu() - cpu, frames / wall1);
    }
    std::printf("goal <= 60 s per run with 8 threads: %s   load average %s\n", met ? "met" : "MISSED",
                qPrintable(bench::loadAverage()));
    return met ? 0 : 1;
}
