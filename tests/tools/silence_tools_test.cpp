// remove_silence: silent ranges of the file become cuts of the clip, the
// pieces close up, and every refusal leaves the timeline as it was.

#include <gtest/gtest.h>

#include "support/FakeAIServices.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
using Range = EditorViewModel::LocalRange;
using Silent = AIServices::SilentRange;

// Plain pairs can be compared by gtest and printed when an expectation fails.
std::vector<std::pair<int64_t, int64_t>> pairs(const std::vector<Range>& r) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Range& x : r) out.emplace_back(x.start, x.end);
    return out;
}

// Calls keptRanges directly, with no timeline or service. The silences are in seconds of the file,
// the kept ranges in frames counted from the clip's own start, with the end frame excluded.
TEST(SilenceCutList, SilencesBecomeClipFramesAndTheSoundPartsAreKept) {
    using P = std::vector<std::pair<int64_t, int64_t>>;
    // At 30 fps a file time maps to (seconds * 30 - trim) / speed, held within 0 and the duration.
    // In the first row (90 - 30) / 2 = 30 and (120 - 30) / 2 = 45. The count is taken before
    // merging, so the fourth row reports 2 for the single cut 30 to 90. An empty result needs the
    // count to be read: 0 means no silence touched the clip, 1 here means nothing but silence.
    const struct {
        const char* label;
        std::vector<Silent> silences;
        double speed;
        int64_t trim, duration;
        int silent;
        P kept;
    } cases[] = {
        {"speed 2 from trim 30: 3 s to 4 s is frames 30 to 45", {{3.0, 4.0}}, 2, 30, 100, 1, {{0, 30}, {45, 100}}},
        {"a silence over the head cuts the head", {{0.0, 2.0}}, 1, 30, 100, 1, {{30, 100}}},
        {"a silence past the end stops at the end", {{3.0, 9.0}}, 1, 0, 100, 1, {{0, 90}}},
        {"overlapping silences count twice and merge", {{2.0, 3.0}, {1.0, 2.5}}, 1, 0, 120, 2, {{0, 30}, {90, 120}}},
        {"one sound frame between two silences stays", {{0.0, 1.0}, {31.0 / 30, 2.0}}, 1, 0, 90, 2, {{30, 31}, {60, 90}}},
        {"silences outside the clip's part of the file", {{0.0, 0.5}, {10.0, 12.0}}, 1, 30, 60, 0, {}},
        {"all silent", {{0.0, 5.0}}, 1, 0, 60, 1, {}},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a count that was never written would fail.
        int silent = -1;
        const auto kept = MCPToolExecutor::keptRanges(c.silences, 30, c.trim, c.speed, c.duration, &silent);
        EXPECT_EQ(silent, c.silent) << c.label;
        EXPECT_EQ(pairs(kept), c.kept) << c.label;
    }
}

class SilenceToolTest : public test::ToolFixture {
protected:
    // The fake is a member, so it exists by the time SetUp hands it to the host.
    void SetUp() override { host.setAIServices(fake); }
    // The path only has to be recognisable in the recorded calls; the scripted detector never
    // opens it.
    MediaAsset media(const char* name, MediaAsset::Kind kind = MediaAsset::Kind::video) {
        MediaAsset a;
        a.name = QString::fromUtf8(name);
        a.kind = kind;
        a.durationFrames = 900;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        a.url = QUrl::fromLocalFile(QStringLiteral("/media/%1").arg(a.name));
        host.addAsset(a);
        return a;
    }
    // Shared with the host, so a function assigned in the middle of a test is the one the next
    // tool call meets.
    std::shared_ptr<test::FakeAIServices> fake = std::make_shared<test::FakeAIServices>();
};

// At 30 fps the silences are frames 60 to 90 and 150 to 180 of the clip, which leaves pieces of
// 60, 60 and 120 frames. The first piece keeps the original id.
TEST_F(SilenceToolTest, CutsTheClipUnderThePlayheadAndClosesTheLane) {
    const MediaAsset a = media("talk.mp4"), b = media("music.wav", MediaAsset::Kind::audio);
    const QUuid talk = place(a, 0, 0, 300);
    const QUuid after = place(a, 0, 300, 60);
    const QUuid other = place(b, 2, 0, 400);
    double threshold = 0, minimum = 0;
    fake->silence = [&](const QString&, double t, double m) {
        threshold = t;
        minimum = m;
        return std::vector<Silent>{{2.0, 3.0}, {5.0, 6.0}};
    };
    // Frame 10 lies under both the talk clip and the music clip, so the recorded path shows which
    // one is chosen when no clip is named.
    ed().setPlayheadFrame(10);
    // The threshold is sent as a string and the minimum as an integer; both must reach the
    // detector as doubles.
    const Json r = call("remove_silence", {{"threshold_db", "-35.5"}, {"min_silence_seconds", 1}});
    EXPECT_EQ(r, (Json{{"ok", true}, {"removed_frames", 60}, {"removed_silences", 2}, {"segments", 3}}));
    EXPECT_EQ(fake->calls().silencePaths, std::vector<QString>{QStringLiteral("/media/talk.mp4")}) << "lane 0 first";
    EXPECT_DOUBLE_EQ(threshold, -35.5);
    EXPECT_DOUBLE_EQ(minimum, 1.0);
    EXPECT_EQ(clip(talk)->durationFrames, 60);
    // The following clip moves left by the 60 removed frames, from 300 to 240, while the music on
    // lane 2 stays put.
    EXPECT_EQ(clip(after)->startFrame, 240);
    EXPECT_EQ(clip(other)->startFrame, 0);
    // Three pieces of the talk clip plus the clip after it.
    EXPECT_EQ(tl().tracks[0].clips.size(), 4u);
}

TEST_F(SilenceToolTest, NotesRefusalsAndFailuresLeaveTheTimelineAlone) {
    const MediaAsset a = media("talk.mp4");
    const QUuid talk = place(a, 1, 0, 90);
    const QUuid frozen = place(a, 0, 100, 30);
    ed().editClip(frozen, [](Clip& c) { c.isFreeze = true; });
    const QUuid text = ed().addTextClip(QStringLiteral("Hi"), QStringLiteral("Helvetica"), 72, 0, 30);
    MediaAsset gone = a;
    gone.id = QUuid::createUuid();
    const QUuid orphan = ed().addClips({gone.id}, 1, 200, std::vector<int64_t>{30}, QStringList{"x"}).front();
    // Taken once the setup is finished, so the comparison below covers every refusal and failure
    // in between.
    const Timeline before = tl();
    const Json noClip = {{"error", "no clip with media found (import a video/audio clip first)"}, {"ok", false}};

    fake->silence = [](const QString&, double, double) { return std::vector<Silent>{}; };
    EXPECT_EQ(call("remove_silence", {{"clip_id", id(talk)}}),
              (Json{{"note", "no silence longer than 0.4s below -40.0dB inside this clip"}, {"ok", true}, {"removed_silences", 0}}));
    // None of these has media to listen to: a freeze frame, a text clip, a clip whose asset is not
    // in the library and an id that is on no lane.
    for (const QUuid& refused : {frozen, text, orphan, QUuid::createUuid()})
        EXPECT_EQ(call("remove_silence", {{"clip_id", id(refused)}}), noClip);

    // Ten seconds is 300 frames and covers the whole 90-frame clip.
    fake->silence = [](const QString&, double, double) { return std::vector<Silent>{{0, 10}}; };
    EXPECT_EQ(call("remove_silence", {{"clip_id", id(talk)}}),
              (Json{{"error", "the whole clip is silent \u2014 nothing would remain"}, {"ok", false}}));

    fake->silence = [](const QString&, double, double) -> std::vector<Silent> {
        throw AIServices::Error(QStringLiteral("the file cannot be read"));
    };
    try {
        call("remove_silence", {{"clip_id", id(talk)}});
        ADD_FAILURE() << "the analysis failure should reach the caller";
    } catch (const AIServices::Error& e) {
        EXPECT_STREQ(e.what(), "the file cannot be read");
    }
    EXPECT_EQ(tl(), before);

    // The clip vanishes while its file is being analysed, so the cut has nothing left to act on.
    // The removal goes through onMain because it edits the timeline from inside a service call.
    // This step must follow the comparison with the snapshot, since it changes the timeline
    // itself.
    fake->silence = [&](const QString&, double, double) {
        MCPToolExecutor::onMain([&] {
            ed().removeClips({talk}, false);
            return QString();
        });
        return std::vector<Silent>{{1, 2}};
    };
    EXPECT_EQ(call("remove_silence", {{"clip_id", id(talk)}}), (Json{{"error", "edit failed"}, {"ok", false}}));

    // With the timeline emptied and no clip named, there is nothing to fall back on.
    ed().reset();
    EXPECT_EQ(call("remove_silence"), noClip);
}

}  // namespace
}  // namespace morvane
