// On-screen translation: the run's state, the batches sent to the model,
// failures that halve a batch or stop the run, a stop that sends nothing
// more, and where the translated clips land.

#include <gtest/gtest.h>

#include <stop_token>

#include "support/FakeAIServices.h"
#include "support/ToolFixture.h"
#include "tools/OnScreenTranslateState.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
using Segment = AIServices::TextSegment;

// The box is in fractions of the picture; the default spans 0.25 to 0.75 across. Times are seconds
// in the source. Tests that care only about text or time can leave the rest out.
Segment seg(const QString& text, double start = 1, double end = 2, QRectF box = QRectF(0.25, 0.1, 0.5, 0.1)) {
    return Segment{text, box, start, end, 0.9f};
}

// Follows one state object through a run: filling, handing out, storing, then the summary and the
// failures. The steps build on each other, so the later counts depend on the earlier calls.
TEST(OnScreenTranslateStateTest, HandsEachLineOutOnceAndRemembersTheRun) {
    OnScreenTranslateState s;
    std::vector<Segment> nineteen;
    // i % 3 spreads 19 segments over only three texts, which separates the count of segments from
    // the count of lines.
    for (int i = 0; i < 19; ++i) nineteen.push_back(seg(QStringLiteral("l%1").arg(i % 3)));
    s.enqueue(nineteen);
    // Without the flush flag nothing is handed out below the batch size of 20, and the 19 segments
    // stay pending. With the flag the rest comes out: 19 segments, but just 3 lines to ask for.
    EXPECT_TRUE(s.takePending(false, 20).segments.empty());
    EXPECT_EQ(s.pendingCount(), 19);
    auto taken = s.takePending(true, 20);
    EXPECT_EQ(taken.segments.size(), 19u);
    EXPECT_EQ(taken.lines, (QStringList{"l0", "l1", "l2"}));

    // A translated line and a line handed out before come back as segments only.
    s.store({{"l0", "zero"}, {"l1", ""}});
    // l0 has a translation and l1 was handed out earlier, so neither is asked again. Their
    // segments still come back because each occurrence needs its own place on the timeline.
    s.enqueue({seg("l0"), seg("l1"), seg("new")});
    taken = s.takePending(true, 20);
    EXPECT_EQ(taken.segments.size(), 3u);
    EXPECT_EQ(taken.lines, QStringList{"new"});
    // l1 was stored empty, l2 was never answered and new has only just been handed out; all three
    // still lack a translation.
    EXPECT_EQ(s.untranslatedLines(), (QStringList{"l1", "l2", "new"}));
    EXPECT_EQ(s.dictionary().count("l1"), 0u) << "an empty translation is no translation";

    std::map<QString, QString> many;
    // The numbers are padded to two digits so that text order matches number order, and m10 does
    // not sort before m02.
    for (int i = 0; i < 12; ++i) many[QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0'))] = QStringLiteral("t%1").arg(i);
    s.store(many);
    const auto sum = s.summary();
    ASSERT_EQ(sum.sample.size(), 5u);
    EXPECT_EQ(sum.sample[0], std::make_pair(QString("l0"), QString("zero")));
    // The sample runs in key order: l0, m00, m01, m02, m03, so index 4 is m03.
    EXPECT_EQ(sum.sample[4].first, QStringLiteral("m03"));
    // Only lines that were handed out count: l0, l1, l2 and new. The dictionary holds 13 entries,
    // l0 and twelve m lines, so a plain 4 - 13 would give -9; the result is held at 0.
    EXPECT_EQ(sum.unique, 4);
    EXPECT_EQ(sum.untranslated, 0) << "never below zero";

    // The first fatal error wins, so a later one cannot hide what ended the run.
    s.noteFatal(401, QStringLiteral("first"));
    s.noteFatal(503, QStringLiteral("second"));
    EXPECT_EQ(s.fatal(), (OnScreenTranslateState::Fatal{401, "first"}));
    s.noteFailure(QStringLiteral("bad reply"));
    EXPECT_EQ(s.lastFailure(), QStringLiteral("bad reply"));
}

TEST(OnScreenTranslateStateTest, SummaryCountsHandedOutAgainstTranslated) {
    OnScreenTranslateState s;
    std::vector<Segment> segs;
    for (int i = 0; i < 7; ++i) segs.push_back(seg(QStringLiteral("line %1").arg(i)));
    s.enqueue(segs);
    // Seven segments are fewer than a batch of 20, so the flush flag is needed to hand them out.
    s.takePending(true, 20);
    s.store({{"line 0", "a"}, {"line 1", "b"}, {"line 2", "c"}, {"line 3", "d"}, {"line 4", "e"}});
    s.notePlaced({"T1", "T2"}, {"C1"});
    const auto sum = s.summary();
    EXPECT_EQ(sum.unique, 7);
    // Seven lines handed out minus five translated leaves two.
    EXPECT_EQ(sum.untranslated, 2);
    // Only the two text clips count as placed; the cover is listed separately by its id.
    EXPECT_EQ(sum.placed, 2);
    EXPECT_EQ(sum.coverIDs, QStringList{"C1"});
}

class TranslateJobTest : public test::ToolFixture {
protected:
    // Tests replace the fake's handlers after this has run. That works because host and fixture
    // share one object through the shared pointer.
    void SetUp() override {
        host.setAIServices(fake);
        MediaAsset a;
        a.name = QStringLiteral("subs.mp4");
        a.kind = MediaAsset::Kind::video;
        a.durationFrames = 900;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        a.url = QUrl::fromLocalFile(QStringLiteral("/media/subs.mp4"));
        host.addAsset(a);
        // 300 frames are ten seconds at 30 frames per second, which is the 00:10 in the status
        // lines, although the asset itself is longer.
        movie = place(a, 1, 0, 300);
        // The model translates "x" as "X!" line by line.
        fake->completion = [](const QString&, const QString& user) {
            // One reply line for each line sent: translations are matched to their sources by
            // position, so the count must not change.
            QStringList out;
            for (const QString& l : user.split(u'\n')) out.push_back(l.toUpper() + u'!');
            return out.join(u'\n');
        };
    }
    // Recognition hands out the segments `per` at a time, one "frame" each.
    void recognizeInBatches(std::vector<Segment> all, int per, std::function<void(int)> afterBatch = {}) {
        // The handler captures by value because it runs after this helper has returned. Callbacks
        // passed in may still refer to locals of the test, which must outlive the run.
        fake->recognize = [=](const AIServices::TextConfig& c, const AIServices::TextProgress& progress,
                              const AIServices::TextSegmentsHandler& onSegments, std::stop_token stop) {
            std::vector<Segment> delivered;
            for (std::size_t i = 0, b = 0; i < all.size(); i += per, ++b) {
                // The stop is looked at before each batch, so a batch already handed over is
                // finished and the next one is not started.
                if (stop.stop_requested()) break;
                // std::min shortens the last batch: 47 segments in tens give 10, 10, 10, 10 and 7.
                std::vector<Segment> batch(all.begin() + i, all.begin() + std::min(all.size(), i + per));
                // Segments go out before the progress call, so a status line already counts what
                // this batch caused to be placed.
                onSegments(batch);
                delivered.insert(delivered.end(), batch.begin(), batch.end());
                // The position is fixed at one second into the clip, which is why the statuses
                // keep showing 00:01.
                progress(0.5, c.sourceStartSec + 1);
                // Runs after delivery, so a stop requested here takes effect at the check before
                // the next batch.
                if (afterBatch) afterBatch(int(b));
            }
            return delivered;
        };
    }
    // Lists the number of lines in each request in the order sent, with halved batches and retries
    // included.
    std::vector<int> batchSizes() {
        std::vector<int> out;
        for (const QStringList& b : fake->calls().batches) out.push_back(int(b.size()));
        return out;
    }
    std::vector<Segment> distinct(int n) {
        std::vector<Segment> out;
        for (int i = 0; i < n; ++i) out.push_back(seg(QStringLiteral("line %1").arg(i, 2, 10, QChar(u'0'))));
        return out;
    }
    Json run(const Json& args = {{"target_language", "English"}}) { return call("translate_onscreen_text", args); }

    std::shared_ptr<test::FakeAIServices> fake = std::make_shared<test::FakeAIServices>();
    QUuid movie;
};

TEST_F(TranslateJobTest, TranslatesInBatchesOf20WhileReadingAndPlacesEveryLine) {
    recognizeInBatches(distinct(47), 10);
    const Json r = run();
    // Reading delivers tens, so a request goes out after the second and the fourth delivery, and
    // the last 7 lines follow when reading has ended.
    EXPECT_EQ(batchSizes(), (std::vector<int>{20, 20, 7}));
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["placed"], 47);
    EXPECT_EQ(r["segments"], 47);
    EXPECT_EQ(r["unique_lines"], 47);
    EXPECT_EQ(r["untranslated"], 0);
    EXPECT_EQ(r["cancelled"], false);
    EXPECT_EQ(r["model"], "deepseek/deepseek-v4-flash");
    EXPECT_EQ(r["cover_clip_ids"].size(), 47u) << "blur covers by default";
    ASSERT_EQ(r["sample"].size(), 5u);
    EXPECT_EQ(r["sample"][0], (Json{{"source", "line 00"}, {"translation", "LINE 00!"}}));
    EXPECT_FALSE(r.contains("error"));
    const auto statuses = host.onScreenTranslateStatuses();
    // The first ten lines are still waiting for a full batch, so none is placed yet. The second
    // delivery completes 20, and the next status already counts them.
    EXPECT_EQ(statuses.front(), QStringLiteral("00:01 / 00:10 \u00b7 0 lines placed"));
    EXPECT_EQ(statuses.at(1), QStringLiteral("00:01 / 00:10 \u00b7 20 lines placed"));
    // The empty status comes last and clears the display.
    EXPECT_EQ(statuses.back(), std::nullopt);
}

TEST_F(TranslateJobTest, ARecurringLineIsAskedOnceAndPlacedEachTime) {
    // Five segments stay under the batch size, so they are all handed out together at the end, as
    // one line.
    recognizeInBatches({seg("Hi", 0, 1), seg("Hi", 2, 3), seg("Hi", 4, 5), seg("Hi", 6, 7), seg("Hi", 8, 9)}, 2);
    const Json r = run({{"target_language", "  French\t"}, {"cover", "none"}});
    EXPECT_EQ(fake->calls().batches, std::vector<QStringList>{QStringList{"Hi"}});
    EXPECT_EQ(r["placed"], 5);
    // Lines are counted by text and placements by occurrence, hence 1 beside 5.
    EXPECT_EQ(r["unique_lines"], 1);
    EXPECT_TRUE(r["cover_clip_ids"].empty());
}

TEST_F(TranslateJobTest, AFailingLineHalvesItsBatchAndIsRetriedAlone) {
    auto all = distinct(20);
    fake->completion = [](const QString&, const QString& user) -> QString {
        // One bad line fails the whole request, so its neighbours can be saved only by splitting.
        // The error carries no HTTP status, which leaves it open to halving and a retry.
        if (user.contains(QStringLiteral("line 13"))) throw AIServices::Error(QStringLiteral("reply had 19 lines"));
        QStringList out;
        for (const QString& l : user.split(u'\n')) out.push_back(l + QStringLiteral(" (en)"));
        return out.join(u'\n');
    };
    recognizeInBatches(all, 20);
    const Json r = run();
    // 20 fails; 0-9 pass; 10-19 fails: 10-14 fails (10-11 pass; 12-14 fails:
    // 12 passes, 13-14 fails: 13 fails, 14 passes), 15-19 pass; the retry.
    EXPECT_EQ(batchSizes(), (std::vector<int>{20, 10, 10, 5, 2, 3, 1, 2, 1, 1, 5, 1}));
    EXPECT_EQ(fake->calls().batches.back(), QStringList{"line 13"}) << "the retry sends the one failed line";
    // Every part that succeeded is kept, so 19 of 20 lines land and the run still counts as ok.
    EXPECT_EQ(r["placed"], 19);
    EXPECT_EQ(r["untranslated"], 1);
    EXPECT_EQ(r["ok"], true);
    // The last status is the empty one that clears the display, so the retry message is the one
    // before it.
    EXPECT_EQ(host.onScreenTranslateStatuses().at(host.onScreenTranslateStatuses().size() - 2),
              QStringLiteral("Retrying 1 line\u2026"));

    // Nothing placed and the line still failing: the reason comes along.
    ed().reset();
    movie = place(host.mediaAssets().front(), 1, 0, 300);
    recognizeInBatches({seg("line 13")}, 1);
    // The whole reply is compared. The error holds the general message and detail the last
    // failure's own text.
    EXPECT_EQ(run(), (Json{{"cancelled", false}, {"cover_clip_ids", Json::array()},
                           {"detail", "reply had 19 lines"},
                           {"error", "Morvane AI could not translate these lines right now. Please try again in a moment."},
                           {"model", "deepseek/deepseek-v4-flash"}, {"ok", false}, {"placed", 0}, {"sample", Json::array()},
                           {"segments", 1}, {"text_clip_ids", Json::array()}, {"unique_lines", 1}, {"untranslated", 1}}));
}

TEST_F(TranslateJobTest, ARefusedKeyStopsEveryRequestAndReading) {
    int frames = 0;
    fake->completion = [](const QString&, const QString&) -> QString {
        // The http kind with status 401 makes this failure final for the run, unlike the plain
        // error in the halving test.
        throw AIServices::Error(QStringLiteral("Your API key was not accepted. Check the key in the agent settings and try again."),
                                AIServices::Error::Kind::http, 401);
    };
    recognizeInBatches(distinct(100), 20, [&](int) { ++frames; });
    const Json r = run();
    EXPECT_EQ(batchSizes(), std::vector<int>{20}) << "no halving, no retry after a 401";
    // The callback still runs for the batch that failed; the stop is noticed before the second of
    // the five batches.
    EXPECT_EQ(frames, 1) << "reading stopped with the failure";
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["placed"], 0);
    // The stopped run reports 0 segments although 20 were delivered, while the failed line in the
    // halving test counts as 1.
    EXPECT_EQ(r["segments"], 0);
    EXPECT_EQ(r["error"], "Your API key was not accepted. Check the key in the agent settings and try again.");
}

TEST_F(TranslateJobTest, AStopSendsNothingMoreAndKeepsWhatWasPlaced) {
    std::stop_source stopper;
    // 25 lines: the first 20 are translated and placed, then the user stops.
    recognizeInBatches(distinct(25), 20, [&](int b) {
        // By now the first 20 lines have been delivered and placed. The remaining 5 are not even
        // read, because the loop sees the stop first.
        if (b == 0) stopper.request_stop();
    });
    // run() takes no stop token, so the executor is called directly and its JSON text is parsed
    // here.
    const Json r = Json::parse(
        exec.executeAsJSON(QStringLiteral("translate_onscreen_text"), {{"target_language", "English"}}, stopper.get_token())
            .toStdString());
    EXPECT_EQ(batchSizes(), std::vector<int>{20});
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["placed"], 20);
    EXPECT_EQ(r["untranslated"], 0) << "the lines never sent are not failures";
    EXPECT_EQ(host.onScreenTranslateStatuses().back(), std::nullopt);
}

TEST_F(TranslateJobTest, PlacementFollowsTheClipsPictureAndTheStyle) {
    // The clip at half size in the upper right quarter; the text's box in the
    // middle of the picture lands in the middle of that quarter.
    ed().editClip(movie, [](Clip& c) {
        // At half size the 1920 by 1080 picture measures 960 by 540. Its centre sits 480 to the
        // right of the canvas centre and 270 above it.
        c.scale = 0.5;
        c.positionX = 480;
        c.positionY = 270;
    });
    // The box centre is 0.4 + 0.1 = 0.5 across and 0.45 + 0.05 = 0.5 down, the middle of the
    // picture, so the text must land exactly on the clip's own position.
    recognizeInBatches({seg("Hello", 1, 2, QRectF(0.4, 0.45, 0.2, 0.1))}, 1);
    // Cover and region are given in mixed case on purpose, and the opacity of 1.7 has to be cut to
    // 1.0. The fake recognition ignores the region, so the box in the middle still comes through.
    const Json r = run({{"target_language", "English"},
                        {"cover", "Black"},
                        {"text_color", "#FF0000"},
                        {"background_color", "#0000ff"},
                        {"background_opacity", 1.7},
                        {"region", "TOP"},
                        {"sample_fps", 100}});
    ASSERT_EQ(r["placed"], 1) << r.dump();
    const Clip* text = clip(r["text_clip_ids"][0]);
    const TextOverlay& t = text->texts.front();
    EXPECT_DOUBLE_EQ(t.positionX, 480);
    EXPECT_DOUBLE_EQ(t.positionY, 270);
    // The text starts one second into the clip, which is frame 30 at 30 frames per second.
    EXPECT_EQ(text->startFrame, 30);
    EXPECT_EQ(t.content, QStringLiteral("HELLO!"));
    EXPECT_EQ(t.colorR, 1);
    EXPECT_EQ(t.colorB, 0);
    EXPECT_EQ(t.bgColorB, 1.0);
    EXPECT_EQ(t.bgOpacity, 1.0);
    EXPECT_EQ(t.animation, QStringLiteral("none"));
    const Clip* cover = clip(r["cover_clip_ids"][0]);
    EXPECT_EQ(cover->masks.front().style, QStringLiteral("black"));
    // The box is 0.2 of the 960 wide picture, or 192; the cover is 18 percent wider, 226.56, so it
    // reaches past the edges of the text.
    EXPECT_DOUBLE_EQ(cover->masks.front().width, 0.2 * 960 * 1.18);
    EXPECT_EQ(cover->masks.front().intensity, 1);
}

TEST(OnScreenOverlays, CoversLabelsAndFontSizes) {
    // In these rows a text has either a background or a shadow, not both. The opacity of -0.2 is
    // raised to 0. Sixty characters bring the size from 40 down to 20, and 400 characters stop at
    // the floor of 16.
    const struct {
        const char* label;
        QString cover;
        std::optional<MCPToolExecutor::RGB> background;
        double opacity;
        QString translation;
        int covers;
        std::optional<double> bgOpacity;
        std::optional<QString> effect;
        double fontSize;
    } cases[] = {
        {"blur without background: shadow", "blur", std::nullopt, 0.82, "Hi", 1, std::nullopt, QString("shadow"), 40},
        {"label: black at the opacity", "label", std::nullopt, 0.82, "Hi", 0, 0.82, std::nullopt, 40},
        {"none with a colour: that label", "none", MCPToolExecutor::RGB{0, 1, 0}, -0.2, "Hi", 0, 0.0, std::nullopt, 40},
        {"a long translation shrinks", "pixelate", std::nullopt, 0.82, QString(60, u'a'), 0, std::nullopt,
         QString("shadow"), 20},
        {"never below 16", "none", std::nullopt, 0.82, QString(400, u'a'), 0, std::nullopt, QString("shadow"), 16},
    };
    for (const auto& c : cases) {
        // A fresh host for each row keeps clips of one case from affecting the next.
        auto clock = std::make_shared<ManualScheduler>();
        HeadlessToolHost host(clock);
        AIServices::Placement p;
        // The placement's text is the key looked up in the translations passed below, so the two
        // must match exactly.
        p.text = QStringLiteral("src");
        p.startFrame = 10;
        p.durationFrames = 20;
        p.width = 300;
        p.height = 40;
        p.fontSize = 40;
        p.boxWidth = 400;
        MCPToolExecutor::OnScreenTextStyle style;
        style.backgroundColor = c.background;
        style.backgroundOpacity = c.opacity;
        const auto [texts, covers] =
            MCPToolExecutor::insertOnScreenOverlays(&host, {p}, {{"src", c.translation}}, c.cover, style);
        ASSERT_EQ(texts.size(), 1) << c.label;
        EXPECT_EQ(covers.size(), c.covers) << c.label;
        const Clip* clip = host.editor()->clip(QUuid::fromString(texts[0]));
        const TextOverlay& t = clip->texts.front();
        EXPECT_EQ(t.bgOpacity, c.bgOpacity) << c.label;
        EXPECT_EQ(t.effect, c.effect) << c.label;
        EXPECT_DOUBLE_EQ(t.fontSize, c.fontSize) << c.label;
        // An empty translation places nothing.
        const auto none = MCPToolExecutor::insertOnScreenOverlays(&host, {p}, {{"src", ""}}, c.cover, style);
        // Both lists must be empty: a cover on its own would hide the original text with nothing
        // in its place.
        EXPECT_TRUE(none.first.isEmpty() && none.second.isEmpty()) << c.label;
    }
}

TEST_F(TranslateJobTest, ArgumentsAndRefusals) {
    // Blanks alone count as no language, although blanks around a real name are accepted.
    EXPECT_EQ(missing("translate_onscreen_text", {{"target_language", " \t "}}), "target_language");
    EXPECT_EQ(missing("translate_onscreen_text", {{"target_language", 3}}), "target_language");
    EXPECT_EQ(missing("translate_onscreen_text", Json::object()), "target_language");

    AIServices::TextConfig seen;
    fake->recognize = [&](const AIServices::TextConfig& c, const auto&, const auto&, std::stop_token) -> std::vector<Segment> {
        // The settings are copied out before the throw, so they can be checked even though
        // recognition fails.
        seen = c;
        throw AIServices::Error(QStringLiteral("no on-screen text was found in this range"), AIServices::Error::Kind::noText);
    };
    EXPECT_EQ(run({{"target_language", "English"}, {"region", "TOP"}, {"sample_fps", 100}, {"source_language", "ja"}}),
              (Json{{"detail", "no on-screen text was found in this range"},
                    {"error", "No on-screen text was found in this clip."},
                    {"ok", false}}));
    EXPECT_EQ(seen.region, AIServices::ScreenRegion::top);
    // The requested rate of 100 is cut to the upper limit of 12.
    EXPECT_EQ(seen.sampleFPS, 12);
    EXPECT_EQ(seen.languages, QStringList{"ja"});
    // The status is cleared even when recognition ends with an exception.
    EXPECT_EQ(host.onScreenTranslateStatuses().back(), std::nullopt);
    fake->recognize = [&](const AIServices::TextConfig& c, const auto&, const auto&, std::stop_token) -> std::vector<Segment> {
        seen = c;
        // An error without a kind gets the general reading message, while the noText kind above
        // has one of its own.
        throw AIServices::Error(QStringLiteral("the media has no video track"));
    };
    EXPECT_EQ(run({{"target_language", "English"}, {"region", "upper"}, {"sample_fps", 0.1}})["error"],
              "Couldn't read this video. Try another clip or trim it first.");
    // An unknown region name falls back to the whole picture and is not refused.
    EXPECT_EQ(seen.region, AIServices::ScreenRegion::all);
    // The rate of 0.1 is raised to the lower limit of 0.5.
    EXPECT_EQ(seen.sampleFPS, 0.5);

    ed().reset();
    MediaAsset song;
    song.name = QStringLiteral("song.mp3");
    song.kind = MediaAsset::Kind::audio;
    song.durationFrames = 300;
    song.url = QUrl::fromLocalFile(QStringLiteral("/media/song.mp3"));
    host.addAsset(song);
    // The song is now the only clip. The recognition handler would still throw, but its message
    // does not appear, so the call is refused before reading starts.
    place(song, 2, 0, 300);
    EXPECT_EQ(run(), (Json{{"error", "Select a video clip with burned-in text first."}, {"ok", false}}));
}

}  // namespace
}  // namespace morvane
