// analyze_subject: which clip, footage, range and mask streams a call hands
// to the subject-mask analysis, and its answers.

#include <gtest/gtest.h>

#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
using Job = SubjectMaskAnalyzer::Job;

// The tests build a timeline, then look at the job that would be analysed without running the
// analysis. The last one goes through the tool itself.
class SubjectAnalysisTest : public test::ToolFixture {
protected:
    MediaAsset video(const char* name) {
        MediaAsset a;
        a.name = QString::fromUtf8(name);
        a.kind = MediaAsset::Kind::video;
        a.durationFrames = 900;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        a.url = QUrl::fromLocalFile(QStringLiteral("/media/%1.mp4").arg(a.name));
        host.addAsset(a);
        return a;
    }
    // Without an id the choice falls to the selection and then to lane order.
    std::optional<Job> job(std::optional<QUuid> clipID = std::nullopt) {
        return MCPToolExecutor::subjectAnalysisJob(&host, clipID);
    }
    // A tracked region gets a path with the same box at 0 and 9; having a path at all is what sets
    // it apart.
    BlurRegion region(std::optional<QString> mode, bool enabled = true, bool tracked = false) {
        BlurRegion r;
        r.segmentMode = mode;
        r.enabled = enabled;
        r.edgeAware = true;
        if (tracked) r.trackedPath = BlurRegion::TrackedPath{{0, {0, 0, 1, 1}}, {9, {0, 0, 1, 1}}};
        return r;
    }
    // Mask streams are named by a prefix for their kind followed by the id text of the clip or
    // region.
    static QString key(const char* prefix, const QUuid& id) {
        return QString::fromUtf8(prefix) + QString::fromStdString(MCPToolExecutor::idText(id));
    }
};

// The text covers frames 60 to 460 and the footage 0 to 300, so only 60 to 300 needs masks.
TEST_F(SubjectAnalysisTest, TextBehindSubjectOverEarlierFootageAnalysesTheOverlap) {
    const MediaAsset a = video("a");
    const QUuid footage = place(a, 1, 0, 300);  // 10 s
    ed().editClip(footage, [](Clip& c) {
        c.trimStartFrame = 15;
        c.speed = 1.5;
    });
    const QUuid text = ed().addTextClip(QStringLiteral("Behind"), QStringLiteral("Helvetica"), 72, 60, 400);
    ed().editClip(text, [](Clip& c) { c.behindSubject = true; });
    const auto j = job();
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->url, *a.url);
    // The range is in timeline frames. The footage's start, trim and speed travel beside it
    // unapplied, which is why they are checked separately.
    EXPECT_EQ(j->clipStart, 60);
    EXPECT_EQ(j->clipEnd, 300);
    EXPECT_EQ(j->videoStart, 0);
    EXPECT_EQ(j->videoTrimStart, 15);
    EXPECT_DOUBLE_EQ(j->videoSpeed, 1.5);
    EXPECT_EQ(j->fullFramePrefix, key("bt", text));  // subjectUseAI absent counts as on
    EXPECT_TRUE(j->regions.empty());
    EXPECT_FALSE(j->regionKeyBySource);
    EXPECT_EQ(j->renderW, 1920);

    // Only an explicit false turns the full-frame stream off; with no regions either, no job is
    // left.
    ed().editClip(text, [](Clip& c) { c.subjectUseAI = false; });
    EXPECT_FALSE(job().has_value()) << "AI off and no AI region: nothing to analyse";
}

TEST_F(SubjectAnalysisTest, RegionStreamsAndWhichRegionsCount) {
    const MediaAsset a = video("a");
    const QUuid movie = place(a, 1, 30, 90);
    // Kept in a variable because its id is needed for the expected stream key.
    const BlurRegion ai = region(QStringLiteral("ai"));
    // Of the five regions just one counts. The others drop out for being in shape mode, disabled,
    // already tracked, or without a mode.
    ed().editClip(movie, [&](Clip& c) {
        c.subjectOnTop = true;
        c.occluders = std::vector<BlurRegion>{region(QStringLiteral("shape")), ai, region(QStringLiteral("ai"), false),
                                              region(QStringLiteral("ai"), true, true), region(std::nullopt)};
    });
    const auto j = job();
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->clipStart, 30);
    EXPECT_EQ(j->clipEnd, 120);  // its own footage: the whole clip
    EXPECT_FALSE(j->fullFramePrefix.has_value());
    ASSERT_EQ(j->regions.size(), 1u);
    EXPECT_EQ(j->regions[0].prefix, key("obj", ai.id));
    // Set here, where the regions belong to the footage clip itself, and unset for the text and
    // the layer that lie over other footage.
    EXPECT_TRUE(j->regionKeyBySource);

    // The clip is still marked subjectOnTop, but that alone asks for no masks once its AI region
    // is gone.
    ed().editClip(movie, [&](Clip& c) { c.occluders = std::vector<BlurRegion>{region(QStringLiteral("shape"))}; });
    EXPECT_FALSE(job().has_value());
    EXPECT_EQ(call("analyze_subject"),
              (Json{{"error", "no text-behind-subject clip with AI masks found \u2014 enable the feature (AI or an "
                              "AI-mode region) first"},
                    {"ok", false}}));
}

TEST_F(SubjectAnalysisTest, OccluderLayersAndTheChoiceOfClip) {
    const MediaAsset a = video("a"), b = video("b");
    place(a, 1, 0, 100);
    const QUuid longer = place(b, 0, 0, 300);
    // The layer shares frames 50 to 100 with the first clip and 50 to 250 with the longer one, so
    // 50 frames stand against 200.
    const auto layer = ed().addOccluderClip(50, 200);  // frames 50...249
    ASSERT_TRUE(layer.has_value());
    EXPECT_FALSE(job().has_value()) << "a layer without AI and with a shape-mode region";

    // Unlike text behind the subject, a layer has to ask for AI explicitly.
    ed().editClip(*layer, [](Clip& c) { c.subjectUseAI = true; });
    auto j = job();
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->url, *b.url) << "the footage sharing the most frames";
    EXPECT_EQ(j->clipStart, 50);
    EXPECT_EQ(j->clipEnd, 250);
    EXPECT_EQ(j->fullFramePrefix, key("occlip", *layer));
    EXPECT_FALSE(j->regionKeyBySource);

    // Named, then selected, then the first candidate.
    const QUuid text = ed().addTextClip(QStringLiteral("T"), QStringLiteral("Helvetica"), 72, 0, 50);
    ed().editClip(text, [](Clip& c) { c.behindSubject = true; });
    // Clears any selection left by the edits above, so that lane order alone decides.
    ed().setSelectedClipIDs({});
    EXPECT_EQ(job()->fullFramePrefix, key("bt", text)) << "the text lane is above: first in lane order";
    ed().setSelectedClipIDs({*layer});
    EXPECT_EQ(job()->fullFramePrefix, key("occlip", *layer));
    // The layer is still selected here, so this shows that a named candidate beats the selection.
    EXPECT_EQ(job(text)->fullFramePrefix, key("bt", text));
    // Naming plain footage is not an error: the choice goes on as if no id was given and lands on
    // the selected layer.
    EXPECT_EQ(job(longer)->fullFramePrefix, key("occlip", *layer)) << "a clip that is no candidate is ignored";
}

TEST_F(SubjectAnalysisTest, AnAnalysisThatReadsNothingAnswersNoMasks) {
    const MediaAsset a = video("a");  // the file does not exist
    const QUuid movie = place(a, 1, 0, 30);
    ed().editClip(movie, [](Clip& c) {
        c.behindSubject = true;
    });
    // The clip qualifies, so the answer is a count of zero with ok false and not the refusal given
    // when there is no candidate.
    EXPECT_EQ(call("analyze_subject"), (Json{{"masks", 0}, {"ok", false}}));
}

}  // namespace
}  // namespace morvane
