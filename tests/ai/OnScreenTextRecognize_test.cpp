// Recognition runs: the per-frame rules with a scripted reader over a real
// decoded clip, and the real recogniser on clips with rendered subtitles.
#include <gtest/gtest.h>

#include "ai/OnScreenTextTranslator.h"
#include "platform/media/Asset.h"
#include "support/AiMedia.h"
#include "support/LanguagePacks.h"
#include "support/QtPrinters.h"
#include "support/TextClips.h"

#include <QImage>

#include <mutex>

using namespace morvane;
using OST = OnScreenTextTranslator;
using test::ai::Caption;
using test::ai::TextClip;

namespace {

// A plain clip (no text) for the scripted runs: 6 s at 30 fps.
QString plainClip()
{
    // The scripted tests tell readings apart by this size: 320 × 180 is a whole frame, 640 × 360
    // the enlarged retry, anything else a crop.
    TextClip c;
    c.width = 320;
    c.height = 180;
    c.seconds = 6;
    return test::ai::renderTextClip("plain", c);
}

// One reading as the reader was asked for it. The size is that of the picture handed over, which
// tells whole frames from crops and enlarged retries.
struct ReaderCall {
    double t;
    QStringList languages;
    QSize size;
    bool anyScript = false;   // asked to read the scripts the languages leave out too
};

// Answers lines by frame time; records every call.
struct Script {
    // Called by several pool threads at once and outside the mutex, so it should depend on its
    // arguments alone and change nothing shared.
    std::function<std::vector<OST::Line>(double t, const QStringList& languages, const QSize& size)> lines;
    QStringList notInstalled;   // languages the reader says it cannot read
    // Guards `calls` alone. Tests look at the list without locking, once the run has returned.
    std::mutex mutex;
    // In the order the pool's threads got here, not by time, so tests search the list and do not
    // index it.
    std::vector<ReaderCall> calls;
};

// The run makes several readers, all sharing one script by reference; the script must outlive the
// run.
class ScriptedReader : public OST::LineReader {
public:
    explicit ScriptedReader(Script& s) : s_(s) {}
    std::vector<OST::Line> read(const QImage& image, const QStringList& languages, double t) override
    {
        {
            // The lock is let go before the lines are made, so the pool's readings can overlap.
            std::lock_guard lock(s_.mutex);
            s_.calls.push_back({t, languages, image.size()});
        }
        return s_.lines(t, languages, image.size());
    }
    // Gives the same lines as `read`; the flag in the record is the only trace of which of the two
    // was called.
    std::vector<OST::Line> readAnyScript(const QImage& image, const QStringList& languages, double t) override
    {
        {
            std::lock_guard lock(s_.mutex);
            s_.calls.push_back({t, languages, image.size(), true});
        }
        return s_.lines(t, languages, image.size());
    }
    // Keeps the order asked for and names a language once even when the list repeats it, as the
    // Latin list with en-US at both ends does.
    QStringList missingLanguages(const QStringList& languages) const override
    {
        QStringList out;
        for (const QString& l : languages)
            if (s_.notInstalled.contains(l) && !out.contains(l))
                out << l;
        return out;
    }

private:
    Script& s_;
};

// An empty `languages` leaves the run to find the script itself. Tests that need finer steps raise
// `sampleFPS` afterwards.
OST::Config configFor(const QString& path, double start, double end, QStringList languages = {})
{
    OST::Config c;
    c.url = path;
    c.sourceStartSec = start;
    c.sourceEndSec = end;
    c.sampleFPS = 2;   // a sample every 0.5 s
    c.languages = std::move(languages);
    return c;
}

// All that a run handed over, by return value, callbacks or exception. After a failure `result` is
// empty, but what the callbacks had brought by then is kept.
struct Outcome {
    std::vector<OST::Segment> result;
    std::vector<std::vector<OST::Segment>> batches;
    std::vector<std::pair<double, double>> progress;
    std::vector<double> frames;
    std::vector<double> batchTimes;   // the last sampled frame when each batch came
    std::string error;
};

// Runs the real recognition with scripted readers and turns an exception into `error`, so a test
// compares one string, empty for success. The callbacks fill plain vectors without a lock, so the
// run must not call them from two threads at once.
Outcome run(const OST::Config& c, Script& script, std::stop_token stop = {}, int threads = 3)
{
    Outcome o;
    OST::RecognizeOptions opt;
    opt.threads = threads;
    opt.makeReader = [&script] { return std::make_unique<ScriptedReader>(script); };
    try {
        o.result = OST::recognize(
            c, [&](double f, double s) { o.progress.push_back({f, s}); },
            [&](const std::vector<OST::Segment>& b) {
                o.batches.push_back(b);
                // -1 marks a batch that came before any frame was reported.
                o.batchTimes.push_back(o.frames.empty() ? -1 : o.frames.back());
            },
            [&](double t, const std::vector<OST::Line>&) { o.frames.push_back(t); }, stop, opt);
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

OST::Line line(const char* text, float conf, double midY = 0.15)
{
    return {QString::fromUtf8(text), QRectF(0.3, midY - 0.04, 0.4, 0.08), conf};
}

bool isFull(const QSize& s) { return s == QSize(320, 180); }

}  // namespace

TEST(OnScreenTextRun, SamplesAtTheIntervalAndReportsProgress)
{
    const QString clip = plainClip();
    ASSERT_FALSE(clip.isEmpty());
    Script script;
    script.lines = [](double t, const QStringList&, const QSize&) {
        // Samples 1.0, 1.5, 2.0 and 2.5 carry the line. The segment checked below ends at 3.0, the
        // first sample without it, and not at 2.5, the last one with it.
        return t >= 1 && t < 3 ? std::vector<OST::Line>{line("Steady line", 0.95f)} : std::vector<OST::Line>{};
    };
    const Outcome o = run(configFor(clip, 0, 4, {"en-US"}), script);
    ASSERT_EQ(o.error, "");
    // Four seconds at two samples a second are 0 to 3.5; the end of the range is not sampled.
    ASSERT_EQ(o.frames.size(), 8u);
    for (size_t i = 0; i < o.frames.size(); ++i)
        EXPECT_NEAR(o.frames[i], 0.5 * double(i), 1e-6);
    ASSERT_EQ(o.result.size(), 1u);
    EXPECT_EQ(o.result[0].text, "Steady line");
    EXPECT_NEAR(o.result[0].startSec, 1.0, 1e-6);
    EXPECT_NEAR(o.result[0].endSec, 3.0, 1e-6);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_NEAR(o.progress.front().second, 1.0, 1e-6) << "first report one second in";
    // A report is the fraction done and the seconds done; the last one must be the whole range,
    // not the last sample's time.
    EXPECT_EQ(o.progress.back(), (std::pair<double, double>{1.0, 4.0}));
    EXPECT_EQ(o.batches.size(), 1u) << "given languages: the closed batch goes out at once";
}

TEST(OnScreenTextRun, AutomaticLanguagesLockRescanAndRelease)
{
    const QString clip = plainClip();
    Script script;
    // A han line from 1.5 s on, read strongly only with Chinese languages
    // or from 2.5 s; a Latin line early on.
    script.lines = [](double t, const QStringList& langs, const QSize& size) -> std::vector<OST::Line> {
        std::vector<OST::Line> out;
        // Crops and enlarged pictures give nothing, so the segments come from whole frames alone.
        if (!isFull(size))
            return out;
        // At 0.8 this Latin line must not settle the script, or the Chinese line after it would
        // never lock.
        if (t < 1.5)
            out.push_back(line("Intro text", 0.8f, 0.8));
        if (t >= 1.5)
            out.push_back(line("你好世界朋友", langs.contains("zh-Hans") || t >= 2.5 ? 0.95f : 0.5f));
        return out;
    };
    const Outcome o = run(configFor(clip, 0, 5), script);
    ASSERT_EQ(o.error, "");
    // The lock comes at 2.5 s (two votes of one strong line of 4+ characters),
    // after 0.3 s, so [0, 2.5) is read again with the Chinese languages.
    bool rescanned = false;
    // Before the lock no reading used this list, and frames read ahead lie after 2.5 s, so an
    // early time with it can only be the second reading.
    for (const ReaderCall& c : script.calls)
        if (c.t < 2.5 && c.languages == QStringList({"zh-Hans", "zh-Hant", "en-US"}))
            rescanned = true;
    EXPECT_TRUE(rescanned);
    // Every later frame is read with them (the pool may have read it ahead
    // with the old languages; that reading is not used).
    for (double t = 3.0; t < 5.0; t += 0.5) {
        bool readLocked = false;
        // The exact list matters, as the same frame may be in the record twice, once with the
        // languages from before the lock.
        for (const ReaderCall& c : script.calls)
            readLocked |= std::abs(c.t - t) < 1e-6 && isFull(c.size) && c.languages == QStringList({"zh-Hans", "zh-Hant", "en-US"});
        EXPECT_TRUE(readLocked) << t;
    }
    // Nothing was delivered before the lock; after it, the re-read segments.
    ASSERT_FALSE(o.batches.empty());
    // Three segments are expected: the intro, the Chinese line from the second reading, 1.5 to
    // 2.5, and its continuation from the lock to the end of the range.
    std::vector<QString> texts;
    for (const auto& s : o.result)
        texts.push_back(s.text);
    // The re-read ends at the lock, so the line open there is cut in two.
    ASSERT_EQ(texts.size(), 3u) << [&] { QStringList l; for (const auto& s : o.result) l << QString("%1 %2-%3").arg(s.text).arg(s.startSec).arg(s.endSec); return l.join("; ").toStdString(); }();
    EXPECT_EQ(texts[0], "Intro text");
    EXPECT_EQ(texts[1], "你好世界朋友");
    EXPECT_NEAR(o.result[1].startSec, 1.5, 1e-6) << "the re-read stretch starts the line where it appeared";
    EXPECT_NEAR(o.result[1].endSec, 2.5, 1e-6);
    EXPECT_EQ(texts[2], "你好世界朋友");
    EXPECT_NEAR(o.result[2].startSec, 2.5, 1e-6);
    EXPECT_NEAR(o.result[2].endSec, 5.0, 1e-6);
    // The intro was over at 1.5 s, yet no batch may leave before the script is known, as the
    // second reading can still change it.
    EXPECT_NEAR(o.batchTimes[0], 2.5, 1e-6) << "held back until the lock";
}

TEST(OnScreenTextRun, LockFilterRetriesAndRefinement)
{
    const QString clip = plainClip();
    Script script;
    script.lines = [](double t, const QStringList&, const QSize& size) -> std::vector<OST::Line> {
        // This check must come before the next one, which would take the enlarged picture for a
        // crop.
        if (size == QSize(640, 360))
            return {line("Enlarged read", 0.7f, 0.5)};          // the ×2 retry
        if (!isFull(size))
            return {line("Crisp crop text", 0.9f, 0.5)};        // a ×3 crop
        if (t < 1)
            return {line("中文字幕测试", 0.95f, 0.5)};           // locks han at once
        // Three lines at three heights, so none is taken for another: two in kana on either side
        // of the lock's limit, and a Latin one weak enough to be read again.
        if (t < 2)
            return {line("カタカナです", 0.8f, 0.3), line("Latin weak", 0.3f, 0.6), line("ひらがなです", 0.9f, 0.8)};
        return {};
    };
    const Outcome o = run(configFor(clip, 0, 3), script);
    ASSERT_EQ(o.error, "");
    // With han locked, the kana line at 0.8 is dropped, the one at 0.9 kept,
    // and the weak Latin line is re-read from its crop.
    bool sawKana08 = false, sawKana09 = false, sawCrisp = false;
    // Looks for the texts anywhere in the result, since neither the order nor the number of
    // segments is the point here.
    for (const auto& s : o.result) {
        sawKana08 |= s.text == "カタカナです";
        sawKana09 |= s.text == "ひらがなです";
        sawCrisp |= s.text == "Crisp crop text";
    }
    EXPECT_FALSE(sawKana08);
    EXPECT_TRUE(sawKana09);
    EXPECT_TRUE(sawCrisp);
    // Frames without text after text get a ×2 retry, which finds a line there.
    bool retried = false;
    // The script has no text from 2 s on, so an enlarged picture at that time can only be a retry
    // of an empty frame.
    for (const ReaderCall& c : script.calls)
        retried |= c.size == QSize(640, 360) && c.t >= 2;
    EXPECT_TRUE(retried);
    bool enlargedKept = false;
    for (const auto& s : o.result)
        enlargedKept |= s.text == "Enlarged read";
    EXPECT_TRUE(enlargedKept);
}

TEST(OnScreenTextRun, BufferingEndsAfterFifteenSecondsWithoutALock)
{
    TextClip c;
    c.width = 160;
    c.height = 90;
    // Three seconds longer than the wait, so a batch sent at 15 s can't be mistaken for one
    // flushed at the end, where the last sample is 17.5 s.
    c.seconds = 18;
    const QString clip = test::ai::renderTextClip("plain-long", c);
    Script script;
    script.lines = [](double t, const QStringList&, const QSize&) -> std::vector<OST::Line> {
        // At 0.7 the line is kept but settles no script. Its segment closes at 2 s, long before
        // the batch goes out.
        if (t < 2)
            return {line("Early words", 0.7f)};
        return {};
    };
    const Outcome o = run(configFor(clip, 0, 18), script);
    ASSERT_EQ(o.error, "");
    // A single batch: the early segment is neither sent before the wait ends nor sent again at the
    // end.
    ASSERT_EQ(o.batches.size(), 1u);
    ASSERT_EQ(o.result.size(), 1u);
    EXPECT_EQ(o.result[0].text, "Early words");
    EXPECT_NEAR(o.batchTimes[0], 15.0, 1e-6) << "held back until the first sample at 15 s, not sent when it closed";
}

TEST(OnScreenTextRun, NothingFoundStoppedAndBadFiles)
{
    const QString clip = plainClip();
    // Shared by the runs below; its record of calls grows across them, and no check here reads it.
    Script empty;
    empty.lines = [](double, const QStringList&, const QSize&) { return std::vector<OST::Line>{}; };
    EXPECT_EQ(run(configFor(clip, 0, 2), empty).error, "no on-screen text was found in this range");

    std::stop_source stopped;
    stopped.request_stop();
    // The stop is asked before the run starts. The same reader without a stop gave the "no text"
    // error above, so an empty error here shows that a stop is told apart from finding nothing.
    const Outcome cancelled = run(configFor(clip, 0, 2), empty, stopped.get_token());
    EXPECT_EQ(cancelled.error, "") << "a stopped run is no failure";
    EXPECT_TRUE(cancelled.result.empty());

    const QString audioOnly = test::ai::ffmpegMedia("tone-only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    EXPECT_EQ(run(configFor(audioOnly, 0, 1), empty).error, "the media has no video track");

    // The index at the front lets the cut file open, so the error has to come from reading its
    // frames.
    const QString cut = test::ai::truncatedCopy(test::ai::ffmpegMedia(
        "gop-faststart.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:d=6", "-c:v", "libx264", "-pix_fmt",
                              "yuv420p", "-movflags", "+faststart"}), 0.5);
    const Outcome broken = run(configFor(cut, 0, 6), empty);
    EXPECT_EQ(broken.error.rfind("could not read the video: ", 0), 0u) << broken.error;

    // Zero-length range reads 0.1 s; sampleFPS 0 samples every 2 s.
    OST::Config zero = configFor(clip, 1, 1, {"en-US"});
    zero.sampleFPS = 0;
    Script one;
    one.lines = [](double, const QStringList&, const QSize&) { return std::vector<OST::Line>{line("Brief", 0.9f)}; };
    const Outcome brief = run(zero, one);
    EXPECT_EQ(brief.frames.size(), 1u);
}

TEST(OnScreenTextRun, AutomaticRunsReadOtherScriptsAlsoAfterTheLock)
{
    const QString clip = plainClip();
    Script script;
    script.lines = [](double t, const QStringList&, const QSize&) {
        // The script changes at 1.5 s, after the first has locked, and both lines are strong. The
        // second must survive a lock that is not its own.
        return t < 1.5 ? std::vector<OST::Line>{line("Opening words", 0.95f)} : std::vector<OST::Line>{line("后来的中文字幕", 0.93f)};
    };
    const struct {
        const char* label;
        QStringList languages;
        bool anyScript;
    } rows[] = {
        {"automatic", {}, true},
        {"languages given", {"en-US"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // The rows share one script, so the calls of the row before have to go first.
        script.calls.clear();
        const Outcome o = run(configFor(clip, 0, 3, r.languages), script);
        ASSERT_EQ(o.error, "");
        ASSERT_FALSE(script.calls.empty());
        bool afterLock = false;
        for (const ReaderCall& c : script.calls) {
            // The choice between the two ways of reading holds for the whole run, before the lock
            // and after it: with given languages no reading may look at other scripts.
            EXPECT_EQ(c.anyScript, r.anyScript) << c.t << " " << c.languages.join(',').toStdString();
            // The locked list is the script's own languages with en-US added at the end. Latin
            // already has en-US, so it stands there twice, and the comparison needs it so.
            afterLock |= c.languages == QStringList({"en-US", "vi-VT", "en-US"});
        }
        EXPECT_EQ(afterLock, r.languages.isEmpty()) << "Latin locked at once";
        // Strong lines of the second script pass the lock's filter.
        ASSERT_EQ(o.result.size(), 2u);
        EXPECT_EQ(o.result[1].text, "后来的中文字幕");
    }
}

TEST(OnScreenTextRun, ALockedScriptWithoutItsPacksIsReported)
{
    const QString clip = plainClip();
    Script script;
    // Both Chinese packs are gone, so the lock leaves no language of its script to read with. The
    // run must say so and not go on with en-US alone.
    script.notInstalled = {"zh-Hans", "zh-Hant"};
    script.lines = [](double, const QStringList&, const QSize&) { return std::vector<OST::Line>{line("中文字幕测试", 0.95f)}; };
    EXPECT_EQ(run(configFor(clip, 0, 2), script).error,
              "no text recognition language pack for zh-Hans, zh-Hant (install the Debian packages "
              "tesseract-ocr-chi-sim tesseract-ocr-chi-tra)");
    script.notInstalled = {"zh-Hant"};
    // The calls of the failed run would otherwise count for the next one.
    script.calls.clear();
    const Outcome half = run(configFor(clip, 0, 2), script);
    EXPECT_EQ(half.error, "") << "one of the script's packs is enough";
    EXPECT_FALSE(half.result.empty());
    bool readWithTheRest = false;
    for (const ReaderCall& c : script.calls) {
        EXPECT_FALSE(c.languages.contains("zh-Hant")) << "never asked for a missing pack";
        // The usual list for a Chinese lock, zh-Hans, zh-Hant and en-US, with the missing one
        // taken out and the order kept.
        readWithTheRest |= c.languages == QStringList({"zh-Hans", "en-US"});
    }
    EXPECT_TRUE(readWithTheRest);
}

// --- The real recogniser ---------------------------------------------------------

namespace {

struct Expect {
    Caption caption;
    QString text;
};

// Compares segments and captions pair by pair, so the captions must be listed in the order they
// appear. `interval` is the time between samples. A fatal check in here ends this helper but not
// the test that called it.
void expectFound(const std::vector<OST::Segment>& found, const TextClip& clip, double interval)
{
    // The counts must match before the loop, which uses one index for both lists. The text is put
    // together on failure, to show what was found in their place.
    ASSERT_EQ(found.size(), clip.captions.size()) << [&] {
        std::string s;
        for (const auto& f : found)
            s += f.text.toStdString() + " @" + std::to_string(f.startSec) + "; ";
        return s;
    }();
    for (size_t i = 0; i < found.size(); ++i) {
        const Caption& c = clip.captions[i];
        SCOPED_TRACE(c.text.toStdString());
        // Close is enough: the real recogniser may get a character wrong.
        EXPECT_TRUE(OST::similar(found[i].text, c.text)) << found[i].text.toStdString();
        // A change is seen at the next sample, so up to one interval late. With 0.2 s between
        // samples, a caption starting at 0.6 may be reported up to 0.85.
        EXPECT_NEAR(found[i].startSec, c.start, interval + 0.05);
        EXPECT_NEAR(found[i].endSec, c.end, interval + 0.05);
        // The place is worked out from how the clip was drawn, not from an earlier reading.
        const QRectF truth = test::ai::captionBox(clip, c);
        EXPECT_NEAR(found[i].box.center().y(), truth.center().y(), 0.03);
        EXPECT_NEAR(found[i].box.center().x(), truth.center().x(), 0.05);
        EXPECT_GT(found[i].confidence, 0.5f);
    }
}

}  // namespace

TEST(OnScreenTextRecognition, LatinSubtitlesWithTheLanguageGiven)
{
    TextClip clip;
    clip.seconds = 4;
    // The 0.4 s gap between the two spans two samples at 5 a second, enough to close the first
    // segment before the second opens.
    clip.captions = {{"Meet me at the river", 0.2, 1.8}, {"Bring the red lantern", 2.2, 3.8}};
    const QString path = test::ai::renderTextClip("latin-subs", clip);
    ASSERT_FALSE(path.isEmpty());
    OST::Config c = configFor(path, 0, 4, {"en-US"});
    // Five samples a second are 0.2 s apart, the interval passed to `expectFound` below.
    c.sampleFPS = 5;
    const auto found = OST::recognize(c);
    expectFound(found, clip, 0.2);
}

TEST(OnScreenTextRecognition, ChineseSubtitlesFoundAutomatically)
{
    TextClip clip;
    clip.seconds = 4;
    Caption a{"今天天气很好", 0.6, 2.0};
    // Marks the caption as Chinese text for the clip's renderer.
    a.cjk = true;
    Caption b{"我们去公园散步", 2.4, 3.8};
    b.cjk = true;
    clip.captions = {a, b};
    const QString path = test::ai::renderTextClip("han-subs", clip);
    ASSERT_FALSE(path.isEmpty());
    // No languages are given, so the run has to find out that the text is Chinese before it can
    // read it well.
    OST::Config c = configFor(path, 0, 4);
    c.sampleFPS = 5;
    const auto found = OST::recognize(c);
    expectFound(found, clip, 0.2);
}

TEST(OnScreenTextRecognition, ASecondScriptAfterTheLockIsFoundTheSameWithAnyPool)
{
    TextClip clip;
    clip.seconds = 5;
    Caption latin{"Meet me at the river", 0.2, 2.2};
    Caption han{"我们去公园散步", 2.6, 4.6};
    han.cjk = true;
    clip.captions = {latin, han};
    const QString path = test::ai::renderTextClip("latin-then-han", clip);
    ASSERT_FALSE(path.isEmpty());
    OST::Config c = configFor(path, 0, 5);
    c.sampleFPS = 5;
    c.region = OST::Region::bottom;   // the subtitles' band, away from the footage's shapes
    std::vector<std::vector<OST::Segment>> runs;
    // One thread and four read different amounts ahead of the lock, so a reading made with the old
    // languages and still used would show as a difference between the runs.
    for (int threads : {1, 4}) {
        OST::RecognizeOptions opt;
        opt.threads = threads;
        // The empty arguments leave out the callbacks and the stop; the pool's size is the one
        // thing that changes.
        runs.push_back(OST::recognize(c, {}, {}, {}, {}, opt));
    }
    expectFound(runs[0], clip, 0.2);
    // Compared with `==`, not with the loose `similar`: the two runs must agree outright, even
    // where the recogniser misreads.
    EXPECT_EQ(runs[0], runs[1]) << "the pool's size changes nothing";
}

TEST(OnScreenTextRecognition, RegionsAndPortraitClips)
{
    TextClip clip;
    clip.width = 1280;
    clip.height = 720;
    clip.seconds = 2;
    clip.rotation = 90;   // stored sideways, shown upright
    Caption top{"Top banner text", 0.2, 1.8};
    // Counted from the bottom of the presented picture, so 0.85 is near the top and the other
    // caption's 0.12 near the bottom.
    top.centerY = 0.85;
    Caption low{"Bottom subtitle", 0.2, 1.8};
    low.centerY = 0.12;
    clip.captions = {top, low};
    const QString path = test::ai::renderTextClip("portrait-subs", clip);
    ASSERT_FALSE(path.isEmpty());
    const auto info = media::Asset::open(path)->load();
    ASSERT_TRUE(info.ok());
    // Checks the clip before the recogniser: if the rotation were not undone the size would be 720
    // × 1280, and the checks below would say nothing about regions.
    ASSERT_EQ(info.value().firstVideoTrack()->presentationSize(), QSize(1280, 720)) << "presents upright";

    OST::Config c = configFor(path, 0, 2, {"en-US"});
    c.sampleFPS = 5;
    c.region = OST::Region::bottom;
    const auto bottom = OST::recognize(c);
    // Both captions are on screen at the same time, so nothing but the region keeps the other one
    // out.
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_TRUE(OST::similar(bottom[0].text, "Bottom subtitle")) << bottom[0].text.toStdString();
    EXPECT_NEAR(bottom[0].box.center().y(), 0.12, 0.03) << "boxes in the presented picture";
    // The same settings with the other half, which shows that both captions can be read and that
    // the single result above was not a miss.
    c.region = OST::Region::top;
    const auto upper = OST::recognize(c);
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_TRUE(OST::similar(upper[0].text, "Top banner text")) << upper[0].text.toStdString();
}

TEST(OnScreenTextRecognition, FootageWithoutTextFindsNothing)
{
    TextClip clip;
    clip.seconds = 2;
    const QString path = test::ai::renderTextClip("no-subs", clip);
    OST::Config c = configFor(path, 0, 2, {"en-US"});
    c.sampleFPS = 5;
    try {
        // Finding nothing is an exception here, not an empty list, so a normal return means that
        // shapes in the footage were read as text.
        const auto found = OST::recognize(c);
        ADD_FAILURE() << found.size() << " segments, first " << found.front().text.toStdString();
    } catch (const OST::TranslateError& e) {
        EXPECT_EQ(e.kind(), OST::TranslateError::noText);
    }
}

TEST(OnScreenTextRecognition, MissingLanguagePacksAreReported)
{
    TextClip clip;
    clip.width = 640;
    clip.height = 360;
    clip.seconds = 2;
    Caption c{"Meet me at the river", 0.0, 2.0};
    c.pixelSize = 40;
    clip.captions = {c};
    const QString latin = test::ai::renderTextClip("latin-packs", clip);
    // The blank clip keeps the size and length of the first and loses its caption, so the rows
    // differ in the text alone.
    clip.captions.clear();
    const QString blank = test::ai::renderTextClip("blank-packs", clip);
    ASSERT_FALSE(latin.isEmpty());
    ASSERT_FALSE(blank.isEmpty());

    // From here on English is the one pack to be found; both clips were rendered before.
    test::OnlyLanguagePacks packs({"eng"});
    ASSERT_TRUE(packs.ok());
    // The languages an automatic run would also have used. English is not among them because its
    // pack is there.
    const char* automaticMissing = "no text recognition language pack for zh-Hans, zh-Hant, ja-JP, ko-KR, vi-VT "
                                   "(install the Debian packages tesseract-ocr-chi-sim tesseract-ocr-chi-tra "
                                   "tesseract-ocr-jpn tesseract-ocr-kor tesseract-ocr-vie)";
    // A given language is a demand, so one missing pack stops the second row although en-US is
    // installed. An automatic run goes on with what it has and names the missing packs just when
    // nothing was found.
    const struct {
        const char* label;
        QString path;
        QStringList languages;
        std::string error;   // empty: the line is found
    } rows[] = {
        {"the given language is installed", latin, {"en-US"}, ""},
        {"a given language is not", latin, {"en-US", "zh-Hans"},
         "no text recognition language pack for zh-Hans (install the Debian package tesseract-ocr-chi-sim)"},
        {"automatic: read with what is there", latin, {}, ""},
        {"automatic, nothing found: the missing packs are named", blank, {},
         std::string("no on-screen text was found in this range; ") + automaticMissing},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        OST::Config cfg = configFor(r.path, 0, 2, r.languages);
        std::string error;
        std::vector<OST::Segment> found;
        try {
            found = OST::recognize(cfg);
        } catch (const OST::TranslateError& e) {
            error = e.what();
            // Holds for the blank clip too: with packs missing, finding nothing does not prove
            // that there is no text, so the error must be of another kind.
            EXPECT_NE(e.kind(), OST::TranslateError::noText) << "not taken for a clip without text";
        }
        // The whole text is compared, down to "package" for one missing pack and "packages" for
        // several. Rows that should succeed expect an empty string, so an unexpected error shows
        // its text here.
        EXPECT_EQ(error, r.error);
        if (r.error.empty()) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_TRUE(OST::similar(found[0].text, "Meet me at the river")) << found[0].text.toStdString();
        }
    }
}
