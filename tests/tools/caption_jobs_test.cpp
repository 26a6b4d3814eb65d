// Caption chunking, and the auto-captions job over a scripted transcription:
// captions per window, the status line in order, stops and failures.

#include <gtest/gtest.h>

#include <stop_token>

#include "support/FakeAIServices.h"
#include "support/ToolFixture.h"
#include "tools/CaptionLayout.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
using CaptionLayout::Chunk;
using Segment = AIServices::SpeechSegment;

}  // namespace
namespace CaptionLayout {
// GoogleTest finds this printer by argument-dependent lookup, so it must live in the namespace of
// Chunk. That is why the unnamed namespace is closed above and opened again below.
void PrintTo(const Chunk& c, std::ostream* os) { *os << "{\"" << c.text.toStdString() << "\", " << c.start << ", " << c.duration << "}"; }
}  // namespace CaptionLayout
namespace {

// Words are gathered until the next one would pass two lines, and a chunk's frames follow its
// share of the characters, not counting the spaces lost at the cuts. In the narrow box, chunks of
// 14 and 9 characters split 100 frames as 100 * 14 / 23, rounded to 61, and the remaining 39. A
// word longer than the limit is kept whole.
TEST(CaptionChunks, CutsAtTwoLinesAndSharesTheTimeByLength) {
    const CaptionLayout::Style wide{48, 1728};  // 62 per line, 124 per chunk
    const CaptionLayout::Style narrow{48, 100};  // fewer than 8 fit: 8 per line, 16 per chunk
    const QString twenty = QStringLiteral("aaaa bbbb cccc dddd");  // 19 characters
    const struct {
        const char* label;
        QString text;
        int64_t start, duration;
        CaptionLayout::Style style;
        // For the break case, "aaaa bbb," has 9 characters, past the 8 of a full line, so its
        // comma ends the chunk although "cc." would still fit in 16. In "ab, cdef ghij" the comma
        // comes after 3 characters and is passed over. For the one-frame floor, three chunks share
        // a single frame: each still gets one, so together they run past the caption's end.
        std::vector<Chunk> expected;
    } cases[] = {
        {"fits: trimmed, span unchanged", QStringLiteral("  Hello there \n"), 10, 50, wide, {{"Hello there", 10, 50}}},
        {"empty stays one chunk", QStringLiteral("   "), 0, 30, wide, {{"", 0, 30}}},
        {"narrow box counts 8 per line", QStringLiteral("aaaa bbbb cccc dddd eeee"), 0, 100, narrow,
         {{"aaaa bbbb cccc", 0, 61}, {"dddd eeee", 61, 39}}},
        {"no spaces: one word stays whole", QString(40, QChar(0x4E2D)), 0, 90, narrow, {{QString(40, QChar(0x4E2D)), 0, 90}}},
        {"a long word gets a chunk of its own", QStringLiteral("ab ") + QString(20, u'x') + QStringLiteral(" cd"), 0, 100,
         narrow, {{"ab", 0, 8}, {QString(20, u'x'), 8, 83}, {"cd", 91, 9}}},
        {"a break closes once a line is full", QStringLiteral("aaaa bbb, cc. dddd eeee ffff"), 0, 100, narrow,
         {{"aaaa bbb,", 0, 35}, {"cc. dddd eeee", 35, 50}, {"ffff", 85, 15}}},
        {"a short phrase runs on after a break", QStringLiteral("ab, cdef ghij klmn opqr"), 0, 40, narrow,
         {{"ab, cdef ghij", 0, 24}, {"klmn opqr", 24, 16}}},
        {"CR LF is one character inside a word", QStringLiteral("aaaa\r\nbbbb cccc dddd eeee"), 0, 20, narrow,
         {{"aaaa\r\nbbbb cccc", 0, 12}, {"dddd eeee", 12, 8}}},
        {"the floor of one frame", twenty + QStringLiteral(" ") + twenty, 0, 1, narrow,
         {{"aaaa bbbb cccc", 0, 1}, {"dddd aaaa bbbb", 1, 1}, {"cccc dddd", 2, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptionLayout::chunk(c.text, c.start, c.duration, c.style), c.expected) << c.label;

    // A 100-frame caption of chunks of 30 and 20 characters gets 60 and 40.
    const QString thirty = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaa,");
    // The space at the cut belongs to neither chunk, so the shares are 30 and 20 out of 50 and not
    // out of 51.
    const auto timed = CaptionLayout::chunk(thirty + QStringLiteral(" bbbbbbbbbbbbbbbbbbbb"), 0, 100, {48, 700});
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0].duration, 60);
    EXPECT_EQ(timed[1].duration, 40);

    // Over 1920-pixel footage no chunk passes 124 characters.
    QString sentence;
    // Sixty words make about 400 characters, enough to need several chunks at 124 each.
    for (int i = 0; i < 60; ++i) sentence += QStringLiteral("word%1 ").arg(i);
    for (const Chunk& c : CaptionLayout::chunk(sentence, 0, 600, wide)) EXPECT_LE(c.text.size(), 124) << c.text.toStdString();
}

class AutoCaptionsTest : public test::ToolFixture {
protected:
    // The clip shows the first 300 of the asset's 900 frames, which is 10 s at 30 frames a second.
    // The scripted transcription ignores the path, so no media has to be made for it.
    void SetUp() override {
        host.setAIServices(fake);
        fake->secrets[QStringLiteral("MorvaneOpenAIKey")] = QStringLiteral("sk-test");
        MediaAsset a;
        a.name = QStringLiteral("talk.mp4");
        a.kind = MediaAsset::Kind::video;
        a.durationFrames = 900;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        a.url = QUrl::fromLocalFile(QStringLiteral("/media/talk.mp4"));
        host.addAsset(a);
        talk = place(a, 1, 0, 300);
    }
    // Windows of 5 s over [start, end): each window hands out its segments,
    // then (when given) runs `between` before the next.
    void windows(std::vector<std::vector<Segment>> perWindow, std::function<void(int)> between = {},
                 int failAfter = -1) {
        // Everything is captured by copy because the script runs later, after windows() has
        // returned and its parameters are gone.
        fake->transcribe = [=](const QString&, const QString& token, const QString&, double start, double end,
                               const AIServices::WindowHandler& onWindow, std::stop_token stop) {
            EXPECT_EQ(token, QStringLiteral("sk-test"));
            for (int i = 0; i < int(perWindow.size()); ++i) {
                // The stop is looked at before each window, so one requested in `between` lets the
                // window just delivered stand and drops the next. It ends the script quietly,
                // without an error.
                if (stop.stop_requested()) return;
                // Throws in place of window `failAfter`: 1 fails after one window was delivered, 0
                // before any, and the default -1 matches no window.
                if (i == failAfter) throw AIServices::Error(QStringLiteral("The network connection was lost."));
                // The reported end moves on by 5 s per window and is held at the end of the range,
                // so the status line cannot run past the total.
                onWindow(perWindow[i], std::min(start + 5.0 * (i + 1), end));
                if (between) between(i);
            }
        };
    }
    // Reads the timeline itself rather than the tool's answer, going track by track and then clip
    // by clip, so it shows what was really placed.
    std::vector<std::string> captionTexts() {
        std::vector<std::string> out;
        for (const Track& t : tl().tracks)
            for (const Clip& c : t.clips)
                if (c.kind == TrackKind::text) out.push_back(c.texts.front().content.toStdString());
        return out;
    }
    std::vector<std::optional<QString>> statuses() { return host.autoCaptionsStatuses(); }

    std::shared_ptr<test::FakeAIServices> fake = std::make_shared<test::FakeAIServices>();
    QUuid talk;
};

// The first segment runs from second 1 to second 2, so its caption starts at frame 30 and lasts 30
// frames. The second window adds two captions at once, which is why the count in the status goes
// from 1 to 3.
TEST_F(AutoCaptionsTest, PlacesEachWindowsCaptionsAndReportsAsItGoes) {
    windows({{{1, 2, "Hello there."}}, {{5.5, 6.5, "Second"}, {7, 8.5, "Third"}}});
    const Json r = call("auto_captions", {{"language", "en"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["cancelled"], false);
    EXPECT_EQ(r["caption_clip_ids"].size(), 3u);
    EXPECT_EQ(captionTexts(), (std::vector<std::string>{"Hello there.", "Second", "Third"}));
    const Clip* first = clip(r["caption_clip_ids"][0]);
    EXPECT_EQ(first->startFrame, 30);
    EXPECT_EQ(first->durationFrames, 30);
    EXPECT_EQ(first->texts.front().fontSize, 48);  // 1920 / 18 capped at 48
    const std::vector<std::optional<QString>> expected = {
        QStringLiteral("Listening\u2026 00:00 / 00:10"), QStringLiteral("00:05 / 00:10 \u00b7 1 caption placed"),
        QStringLiteral("00:10 / 00:10 \u00b7 3 captions placed"), std::nullopt};
    EXPECT_EQ(statuses(), expected);
}

// The range sent for transcription is in seconds of the file, not of the timeline. A trim of 60
// frames makes it start at 2 s, and 300 frames at double speed use 600 source frames, or 20 s, so
// it ends at 22 s. The status total is that same 20 s, although the clip lasts 10 s on the
// timeline.
TEST_F(AutoCaptionsTest, TheClipsSpanAtItsSpeedAndAWindowWithoutSpeech) {
    ed().editClip(talk, [](Clip& c) {
        c.speed = 2;
        c.trimStartFrame = 60;
    });
    // Starts at -1, which no real range gives, so the checks below also fail if the transcription
    // is not called.
    double from = -1, to = -1;
    fake->transcribe = [&](const QString&, const QString&, const QString& language, double start, double end,
                           const AIServices::WindowHandler& onWindow, std::stop_token) {
        from = start;
        to = end;
        // The language was given as a number, which is not text, so it counts as absent instead of
        // failing the call.
        EXPECT_TRUE(language.isEmpty());
        // A window without segments still moves the status line on, with 0 captions placed, and
        // only the end of the job turns the empty result into an error.
        onWindow({}, end);
    };
    EXPECT_EQ(call("auto_captions", {{"clip_id", id(talk)}, {"language", 5}}),
              (Json{{"error", "no speech detected inside this clip's range"}, {"ok", false}}));
    EXPECT_DOUBLE_EQ(from, 2.0);
    EXPECT_DOUBLE_EQ(to, 22.0);  // 300 frames at 2x: 20 s of the file
    EXPECT_EQ(statuses().front(), QStringLiteral("Listening\u2026 00:00 / 00:20"));
    EXPECT_EQ(statuses().at(1), QStringLiteral("00:20 / 00:20 \u00b7 0 captions placed"));
}

// A stop between windows is not a failure: the answer is ok with cancelled set, and the first
// caption stays on the timeline.
TEST_F(AutoCaptionsTest, StopsBetweenWindowsAndKeepsWhatWasPlaced) {
    std::stop_source stopper;
    windows({{{1, 2, "One"}}, {{6, 7, "Two"}}}, [&](int i) {
        if (i == 0) stopper.request_stop();
    });
    const QString text = exec.executeAsJSON(QStringLiteral("auto_captions"), Json::object(), stopper.get_token());
    const Json r = Json::parse(text.toStdString());
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(captionTexts(), std::vector<std::string>{"One"});
    EXPECT_EQ(statuses().back(), std::nullopt);

    // The token is already stopped when this job begins, so no window is delivered. With nothing
    // placed, the answer is the no-speech error and not a cancelled success.
    std::stop_source early;
    early.request_stop();
    const Json none = Json::parse(exec.executeAsJSON(QStringLiteral("auto_captions"), Json::object(), early.get_token()).toStdString());
    EXPECT_EQ(none, (Json{{"error", "no speech detected inside this clip's range"}, {"ok", false}}));
}

// The answer to a failure depends on what was already placed. With one caption down it is ok and
// partial, with the service's text under "detail"; with none it is an error that carries that text
// itself.
TEST_F(AutoCaptionsTest, FailuresAnswerWhatWasPlaced) {
    windows({{{1, 2, "One"}}, {{6, 7, "Two"}}}, {}, 1);
    const Json partial = call("auto_captions");
    ASSERT_EQ(partial["caption_clip_ids"].size(), 1u);
    EXPECT_EQ(clip(partial["caption_clip_ids"][0])->texts.front().content, QStringLiteral("One"));
    EXPECT_EQ(partial,
              (Json{{"caption_clip_ids", partial["caption_clip_ids"]},
                    {"detail", "The network connection was lost."},
                    {"error", "Transcription stopped early \u2014 1 captions were placed. Run again to continue."},
                    {"ok", true},
                    {"partial", true}}));
    EXPECT_EQ(statuses().back(), std::nullopt);

    // Clears the clips and captions of the first run. The asset is still in the host, so the same
    // media can be placed again for a run that fails before its first window.
    ed().reset();
    place(host.mediaAssets().front(), 1, 0, 300);
    windows({{{1, 2, "One"}}}, {}, 0);
    EXPECT_EQ(call("auto_captions"), (Json{{"error", "The network connection was lost."}, {"ok", false}}));
}

TEST_F(AutoCaptionsTest, NoClipOrNoKeyUploadsNothing) {
    windows({{{1, 2, "One"}}});
    fake->secrets.clear();
    EXPECT_EQ(call("auto_captions"),
              (Json{{"error", "no OpenAI API key is set \u2014 add one in the agent settings"}, {"ok", false}}));
    // The key is put back first, so the two refusals that follow can only be due to the clip.
    fake->secrets[QStringLiteral("MorvaneOpenAIKey")] = QStringLiteral("sk-test");
    const Json noClip = {{"error", "no clip with media found (import a video/audio clip first)"}, {"ok", false}};
    EXPECT_EQ(call("auto_captions", {{"clip_id", id(QUuid::createUuid())}}), noClip);
    // A freeze frame does not count as a clip with media, and it is the only clip here, so the
    // search finds nothing even without a clip_id.
    ed().editClip(talk, [](Clip& c) { c.isFreeze = true; });
    EXPECT_EQ(call("auto_captions"), noClip);
    // All three refusals come before the job starts: nothing is sent for transcription and the
    // status line is not touched, not even to clear it.
    EXPECT_EQ(fake->calls().transcriptions, 0);
    EXPECT_TRUE(statuses().empty());
}

}  // namespace
}  // namespace morvane
