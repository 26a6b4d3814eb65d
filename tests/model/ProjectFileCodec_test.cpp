// The project file: reading the hand-written fixture member by member,
// round trips, the writer's output form, and the refusal table.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "model/ProjectFileCodec.h"
#include "support/Fixtures.h"

using namespace morvane;
using nlohmann::json;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the file cannot
// be opened the test is marked failed and empty bytes are returned, on which fixtureJson then
// throws.
QByteArray fixtureBytes() {
    QFile f(QStringLiteral(MORVANE_MODEL_FIXTURES "/full-project.morvane"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return f.readAll();
}

json fixtureJson() { return json::parse(fixtureBytes().toStdString()); }

// dump() without arguments writes compact text with no space after a colon. The text replacements
// in RefusesMalformedText search for exactly that form, such as "fps":24.
QByteArray bytesOf(const json& j) { return QByteArray::fromStdString(j.dump()); }

QUuid uuid(const char* s) { return QUuid::fromString(QLatin1StringView(s)); }

// Builds a clip without a media id, which is the first argument of Clip::make. The fixed clip id
// replaces a fresh one, so that whole documents can be compared with ==.
Clip plainClip(const char* id, QString name, TrackKind kind, int64_t start, int64_t duration) {
    return Clip::make(std::nullopt, std::move(name), kind, start, duration, uuid(id));
}

// The document the fixture describes, built by hand from the same text.
ProjectFile expectedFixture() {
    ProjectFile p;
    p.id = uuid("0A1B2C3D-0000-4000-8000-000000000001");
    p.name = QStringLiteral("Fixture Project");

    Timeline draft;
    draft.id = uuid("11111111-1111-4111-8111-111111111111");
    draft.name = QStringLiteral("Draft");
    draft.fps = 24;
    draft.width = 1280;
    draft.height = 720;

    Timeline main;
    main.id = uuid("22222222-2222-4222-8222-222222222222");
    main.name = QStringLiteral("Main");
    main.fps = 29.97;
    main.width = 1920;
    main.height = 1080;
    // Present and false, while the draft timeline leaves the same member unset. The two states
    // must stay apart: the first is written to the file, the second is left out.
    main.formatChosenByUser = false;

    Track v2 = Track::make(TrackKind::video, QStringLiteral("V2"));
    v2.id = uuid("33333333-3333-4333-8333-333333333331");
    v2.solo = true;
    v2.locked = true;

    // The first id is the one given to the video asset further down, which ties the clip to its
    // entry in the media library. The last one is the clip's own id.
    Clip media = Clip::make(uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE1"), QStringLiteral("Interview"), TrackKind::video,
                            120, 300, uuid("44444444-4444-4444-8444-444444444441"));
    media.trimStartFrame = 15;
    media.trimEndFrame = 3;
    media.positionX = -12.5;
    media.positionY = 40;
    media.scale = 1.25;
    media.scaleX = 1.1;
    media.scaleY = 0.8;
    media.rotation = -7.5;
    media.flipH = true;
    media.flipV = true;
    media.isFreeze = true;
    media.opacity = 0.75;
    media.volume = 1.5;
    media.speed = 2;
    media.blendMode = QStringLiteral("screen");
    media.tintR = 0.9;
    media.tintG = 0.8;
    media.tintB = 0.7;
    // The four crop values all differ, so a reader that swaps two sides produces a clip that no
    // longer compares equal. The colour wheel and curve values below work the same way.
    media.cropTop = 0.1;
    media.cropRight = 0.2;
    media.cropBottom = 0.05;
    media.cropLeft = 0.15;
    media.shadowsX = 0.1;
    media.shadowsY = -0.2;
    media.midtonesX = 0.3;
    media.midtonesY = -0.35;
    media.highlightsX = -0.4;
    media.highlightsY = 0.5;
    media.curve0 = 0.05;
    media.curve1 = 0.3;
    media.curve2 = 0.55;
    media.curve3 = 0.7;
    media.curve4 = 0.95;
    media.pan = -0.25;
    media.fadeInFrames = 10;
    media.fadeOutFrames = 20;
    media.denoise = true;
    media.voiceEnhance = true;
    Effect blur = Effect::make(QStringLiteral("Blur"), true, {{QStringLiteral("radius"), 12.5}, {QStringLiteral("_sec"), 3}});
    blur.id = uuid("55555555-5555-4555-8555-555555555551");
    Effect vignette = Effect::make(QStringLiteral("Vignette"), false);
    vignette.id = uuid("55555555-5555-4555-8555-555555555552");
    media.effects = {blur, vignette};

    TextOverlay lower = TextOverlay::withContent(QStringLiteral("Lower third \u00e9 \"quoted\" a/b"));
    lower.id = uuid("66666666-6666-4666-8666-666666666661");
    lower.fontName = QStringLiteral("Inter");
    lower.fontWeight = QStringLiteral("semibold");
    lower.fontSize = 48;
    lower.colorR = 0.95;
    lower.colorG = 0.5;
    lower.colorB = 0;
    lower.opacity = 0.9;
    lower.positionX = 12;
    lower.positionY = -400;
    lower.boxWidth = 800;
    lower.bgColorR = 0.1;
    lower.bgColorG = 0.2;
    lower.bgColorB = 0.3;
    lower.bgOpacity = 0.6;
    lower.enabled = false;
    lower.animation = QStringLiteral("Typewriter");  // names no case; kept as written
    lower.animationDuration = 0.5;
    lower.effect = QStringLiteral("glow");
    lower.fill = QStringLiteral("video");
    lower.fillBackdropOpacity = 0.4;
    media.texts = {lower};
    media.subjectOnTop = true;
    media.subjectUseAI = false;

    BlurRegion occluder;
    occluder.id = uuid("77777777-7777-4777-8777-777777777771");
    occluder.style = QStringLiteral("pixelate");
    occluder.shape = QStringLiteral("stroke");
    occluder.intensity = 1;
    occluder.positionX = 10;
    occluder.positionY = 20;
    occluder.width = 100;
    occluder.height = 200;
    occluder.edgeAware = true;
    occluder.edgeInvert = false;
    occluder.segmentMode = QStringLiteral("ai");
    occluder.occludeOpacity = 0.5;
    occluder.pathPoints = BlurRegion::PathPoints{{0, 0}, {10.5, -4}, {3, 7}};
    media.occluders = std::vector<BlurRegion>{occluder};

    BlurRegion tracked;
    tracked.id = uuid("77777777-7777-4777-8777-777777777772");
    tracked.style = QStringLiteral("pixelate");
    tracked.shape = QStringLiteral("ellipse");
    tracked.intensity = 0.65;
    tracked.positionX = 3;
    tracked.positionY = 4;
    tracked.width = 421;
    tracked.height = 262;
    tracked.enabled = false;
    // The entry at 12 holds three numbers where its neighbours hold four. A list of another length
    // is therefore part of what the reader has to accept.
    tracked.trackedPath = BlurRegion::TrackedPath{{0, {1, 2, 30, 40}}, {12, {1, 2, 3}}, {30, {5, 6, 70, 80}}};
    media.masks = {tracked};
    media.groupID = uuid("88888888-8888-4888-8888-888888888888");
    media.labelColor = QStringLiteral("E5484D");
    media.behindSubject = false;

    Clip censor = plainClip("44444444-4444-4444-8444-444444444442", QStringLiteral("Censor"), TrackKind::video, 0, 90);
    // An optional that holds an empty list, unlike the title clip, which has no occluders at all.
    // It must be written as an empty array and read back as present, or the comparison fails.
    censor.occluders = std::vector<BlurRegion>{};
    BlurRegion black;
    black.id = uuid("77777777-7777-4777-8777-777777777773");
    black.style = QStringLiteral("black");
    black.positionX = -100;
    black.positionY = 50;
    // Present but empty, as is pathPoints below. An empty tracked path becomes an empty JSON
    // object, not an array and not a missing member.
    black.trackedPath = BlurRegion::TrackedPath{};
    black.pathPoints = BlurRegion::PathPoints{};
    censor.masks = {black};

    v2.clips = {media, censor};

    Track t1 = Track::make(TrackKind::text, QStringLiteral("T1"));
    t1.id = uuid("33333333-3333-4333-8333-333333333332");
    t1.hidden = true;
    Clip title = plainClip("44444444-4444-4444-8444-444444444443", QStringLiteral("Title"), TrackKind::text, 30, 60);
    title.isFreeze = true;
    title.blendMode = QStringLiteral("glitter");
    TextOverlay hello = TextOverlay::withContent(QStringLiteral("Hello"));
    hello.id = uuid("66666666-6666-4666-8666-666666666662");
    hello.effect = QStringLiteral("none");
    title.texts = {hello};
    title.behindSubject = true;
    t1.clips = {title};

    Track a1 = Track::make(TrackKind::audio, QStringLiteral("A1"));
    a1.id = uuid("33333333-3333-4333-8333-333333333333");
    a1.muted = true;

    main.tracks = {v2, t1, a1};
    p.timelines = {draft, main};
    // Points at the second timeline, so code that simply returned the first one as active would be
    // noticed.
    p.activeTimelineID = main.id;

    MediaAsset video;
    video.id = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE1");
    video.name = QStringLiteral("Interview café.mov");
    video.kind = MediaAsset::Kind::video;
    video.url = QUrl::fromLocalFile(QStringLiteral("/home/editor/Footage 2026/Interview café.mov"));
    video.durationFrames = 5400;
    video.naturalWidth = 3840;
    video.naturalHeight = 2160;
    // Has no url, which makes this asset the one that shows the member being left out of the
    // written file.
    MediaAsset voice;
    voice.id = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE2");
    voice.name = QStringLiteral("Voice.wav");
    voice.kind = MediaAsset::Kind::audio;
    voice.durationFrames = 900;
    p.mediaLibrary = {video, voice};
    return p;
}

// Reports a refusal as a test failure and returns an empty project, so that callers never
// dereference a missing result. The test goes on, and its own comparisons are then likely to fail
// too.
ProjectFile decodeOrFail(const QByteArray& bytes) {
    ProjectFileError err;
    auto p = ProjectFileCodec::decode(bytes, &err);
    EXPECT_TRUE(p.has_value()) << err.description().toStdString();
    return p.value_or(ProjectFile{});
}

}  // namespace

// Decodes the hand-written file and compares it with the value built in expectedFixture. Neither
// side goes through the writer, so a mistake made equally by reader and writer cannot cancel out
// here.
TEST(ProjectFileCodec, FixtureReadsAsTheDocumentItDescribes) {
    const ProjectFile got = decodeOrFail(fixtureBytes());
    const ProjectFile want = expectedFixture();

    // Narrow checks first, so a failure points at the member.
    ASSERT_EQ(got.timelines.size(), 2u);
    // The size check above has to stop the test on failure, because this line and the ones after
    // it index straight into the vectors.
    const Timeline& main = got.timelines[1];
    ASSERT_EQ(main.tracks.size(), 3u);
    const Clip& media = main.tracks[0].clips[0];
    EXPECT_EQ(media, want.timelines[1].tracks[0].clips[0]);
    EXPECT_EQ(main.tracks[0].clips[1], want.timelines[1].tracks[0].clips[1]);
    EXPECT_EQ(main.tracks[1], want.timelines[1].tracks[1]);
    EXPECT_EQ(got.mediaLibrary, want.mediaLibrary);
    EXPECT_FALSE(got.timelines[0].formatChosenByUser.has_value());
    EXPECT_EQ(main.formatChosenByUser, std::optional<bool>(false));
    // Lower-case identifiers name the same id as their upper-case spelling.
    EXPECT_EQ(media.mediaID, got.mediaLibrary[0].id);
    // Compares addresses, not contents: activeTimeline has to return a pointer to the element
    // inside the project, not to a copy.
    EXPECT_EQ(got.activeTimeline(), &got.timelines[1]);
    // The whole value, every field of the tree.
    EXPECT_EQ(got, want);
}

// The fixture's fullest objects give every member a value other than the
// start value, so a member the reader skips or stores in the wrong field
// cannot go unnoticed.
TEST(ProjectFileCodec, FixtureMembersDifferFromStartValues) {
    const json j = fixtureJson();
    const json& clip = j["timelines"][1]["tracks"][0]["clips"][0];
    // Turns a default-built value into JSON through the writer, which gives the start value of
    // each member under the same key as in the fixture.
    auto defaults = [](const auto& value) {
        return json::parse(ProjectFileCodec::encodeValue(value).value().toStdString());
    };
    struct Case {
        const char* name;
        // A reference into the parsed fixture j, which therefore has to outlive the table.
        const json& object;
        json start;
        // Members whose fixture value equals the start value in this object, and which the
        // comparison below skips. An entry here needs another object in the fixture that does give
        // the member a different value.
        std::set<std::string> sameAsStart;  // covered by another object of the fixture
        // The full number of members the object has in the fixture. A member added to the format
        // makes this check fail once it is in the fixture, until the count is raised as well.
        size_t members;
    };
    const std::vector<Case> cases = {
        {"clip", clip, defaults(Clip{}), {"kind"}, 53},
        {"text layer", clip["texts"][0], defaults(TextOverlay{}), {}, 22},
        {"censor region", clip["masks"][0], defaults(BlurRegion{}), {}, 10},
        {"occluder region", clip["occluders"][0], defaults(BlurRegion{}), {"enabled"}, 14},
        {"effect", clip["effects"][0], defaults(Effect{}), {"enabled"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.size(), c.members);
        for (auto it = c.object.begin(); it != c.object.end(); ++it) {
            if (c.sameAsStart.count(it.key())) continue;
            // An optional member missing from the start text is looked up as null, so its fixture
            // value counts as different. For example, labelColor compares "E5484D" with null.
            EXPECT_NE(it.value(), c.start.value(it.key(), json())) << it.key();
        }
    }
}

// Runs two trips: the hand-built project is written and read, then the fixture is read, written
// and read again. Both must end at the same value, and the second must have lost the members the
// reader does not know.
TEST(ProjectFileCodec, RoundTripKeepsEveryValueAndDropsUnknownMembers) {
    const ProjectFile want = expectedFixture();
    ProjectFileError err;
    auto bytes = ProjectFileCodec::encode(want, &err);
    ASSERT_TRUE(bytes) << err.description().toStdString();
    const ProjectFile back = decodeOrFail(*bytes);
    EXPECT_EQ(back, want);
    // Reading and writing again gives the same text.
    EXPECT_EQ(ProjectFileCodec::encode(back).value(), *bytes);
    // The fixture itself survives a read and a write as the same document,
    // without its unknown members.
    const QByteArray rewritten = ProjectFileCodec::encode(decodeOrFail(fixtureBytes())).value();
    EXPECT_EQ(decodeOrFail(rewritten), want);
    // The search covers the whole text, values as well as names. "null" is in the list because an
    // absent optional must be left out and not written as null, and no string in the fixture
    // project contains that word.
    for (const char* gone : {"someFutureMember", "extraTimelineMember", "unknownClipMember", "thumbnail", "null"})
        EXPECT_FALSE(rewritten.contains(gone)) << gone;
}

// Checks the written bytes directly for spacing and escaping, then parses them with a separate
// library for the member sets. Reading back with the codec alone would not notice a form that both
// halves agree on.
TEST(ProjectFileCodec, WriterOutputForm) {
    const QByteArray bytes = ProjectFileCodec::encode(expectedFixture()).value();
    // Compact: one line, no indentation.
    EXPECT_FALSE(bytes.contains('\n'));
    // Works only while no string in the expected project contains a colon followed by a space,
    // since the search does not tell strings from structure.
    EXPECT_FALSE(bytes.contains(": "));
    // Forward slashes are escaped; identifiers are upper case.
    EXPECT_TRUE(bytes.contains("\"url\":\"file:\\/\\/\\/home\\/editor\\/Footage%202026\\/Interview%20caf%C3%A9.mov\""));
    // QUuid's own text form is lower case and in braces, so the writer has to change both to give
    // this form.
    EXPECT_TRUE(bytes.contains("\"mediaID\":\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE1\""));
    EXPECT_FALSE(bytes.contains("aaaaaaaa"));

    // Member sets, read back with an independent JSON reader: optional
    // members appear exactly when present.
    const json j = json::parse(bytes.toStdString());
    // Collects the member names of one object. The result is a set, so the order in which the
    // writer puts its members does not matter to the checks.
    auto keys = [](const json& o) {
        std::set<std::string> s;
        for (auto it = o.begin(); it != o.end(); ++it) s.insert(it.key());
        return s;
    };
    const json& tracks = j["timelines"][1]["tracks"];
    EXPECT_EQ(keys(tracks[0]["clips"][0]).size(), 53u);
    // The clip members that may be missing. The censor clip sets just one of them, occluders, so
    // its member count is 53 - 7 + 1 = 47, as checked below.
    const std::set<std::string> optionalClipMembers{"mediaID", "subjectOnTop", "subjectUseAI", "occluders",
                                                    "groupID", "labelColor", "behindSubject"};
    std::set<std::string> censorKeys = keys(tracks[0]["clips"][1]);
    for (const auto& k : optionalClipMembers) EXPECT_EQ(censorKeys.count(k), k == "occluders" ? 1u : 0u) << k;
    EXPECT_EQ(censorKeys.size(), 47u);
    EXPECT_TRUE(tracks[0]["clips"][1]["occluders"].is_array());
    EXPECT_TRUE(tracks[0]["clips"][1]["masks"][0]["trackedPath"].is_object());
    EXPECT_TRUE(tracks[0]["clips"][1]["masks"][0]["trackedPath"].empty());
    // JSON names are strings, so the integer keys 0, 12 and 30 are written as text. The reader
    // turns them back into numbers and refuses those that are not whole.
    EXPECT_EQ(keys(tracks[0]["clips"][0]["masks"][0]["trackedPath"]), (std::set<std::string>{"0", "12", "30"}));
    EXPECT_EQ(keys(tracks[0]["clips"][0]["texts"][0]).size(), 22u);
    EXPECT_EQ(keys(tracks[1]["clips"][0]["texts"][0]).size(), 14u);  // 13 required + effect
    // The draft timeline never set formatChosenByUser, so exactly the six required members remain.
    EXPECT_EQ(keys(j["timelines"][0]), (std::set<std::string>{"id", "name", "fps", "width", "height", "tracks"}));
    EXPECT_EQ(keys(j["mediaLibrary"][1]).count("url"), 0u);
    EXPECT_EQ(tracks[0]["kind"], "video");
    EXPECT_EQ(j["mediaLibrary"][1]["kind"], "audio");
    EXPECT_EQ(tracks[0]["clips"][0]["rotation"].get<double>(), -7.5);
}

// Sends one clip through encodeValue and checks the result twice, with an independent JSON reader
// and with the codec's own decodeValue. The comparisons are exact, because any rounding would
// change the project a little with each save.
TEST(ProjectFileCodec, NumbersAndTextSurviveExactly) {
    // Awkward doubles, signed zero, extreme whole numbers within the limits
    // and text that needs escaping.
    Clip c = Clip::make(std::nullopt, QStringLiteral("tab\there \"q\" \\ / \u0001 \U0001F600 日本"), TrackKind::video,
                        int64_t(1) << 40, 1);
    // The sum is 0.30000000000000004, which takes 17 significant digits to write. A writer that
    // used 15 digits would read back as 0.3 and fail the exact comparison.
    c.positionX = 0.1 + 0.2;
    c.positionY = -0.0;
    c.scale = 1e-300;
    // The largest finite double: text rounded up in its last digits would overflow on reading. The
    // opacity below is the other end, the smallest positive double, which must not turn into zero.
    c.rotation = 1.7976931348623157e308;
    c.opacity = 5e-324;
    c.trimStartFrame = -(int64_t(1) << 40);
    c.effects = {Effect::make(QStringLiteral("Key \"x\""), true, {{QStringLiteral("ü/é"), -123456.789}})};
    auto bytes = ProjectFileCodec::encodeValue(c).value();
    // An independent JSON reader reads the same text.
    const json j = json::parse(bytes.toStdString());
    EXPECT_EQ(QString::fromStdString(j["name"].get<std::string>()), c.name);
    EXPECT_EQ(j["effects"][0]["params"]["ü/é"].get<double>(), -123456.789);
    ProjectFileError err;
    auto back = ProjectFileCodec::decodeValue<Clip>(bytes, &err);
    ASSERT_TRUE(back) << err.description().toStdString();
    EXPECT_EQ(*back, c);
    // -0.0 == 0.0 is true, so the comparison of the whole clip cannot see a lost sign. signbit
    // can.
    EXPECT_TRUE(std::signbit(back->positionY));
    EXPECT_EQ(back->positionX, 0.1 + 0.2);
}

TEST(ProjectFileCodec, FileUrlsAreAbsoluteAndPercentEscaped) {
    MediaAsset a;
    a.name = QStringLiteral("x");
    // Each odd character needs its escape: a bare # would start the URL's fragment and cut the
    // path short, and a bare % would look like the start of an escape. So "#1 100%" has to become
    // "%231%20100%25".
    a.url = QUrl::fromLocalFile(QStringLiteral("/tmp/a b/#1 100%/ü.mp4"));
    const QByteArray bytes = ProjectFileCodec::encodeValue(a).value();
    EXPECT_TRUE(bytes.contains("\"url\":\"file:\\/\\/\\/tmp\\/a%20b\\/%231%20100%25\\/%C3%BC.mp4\"")) << bytes.toStdString();
    auto back = ProjectFileCodec::decodeValue<MediaAsset>(bytes).value();
    EXPECT_EQ(back, a);
    EXPECT_EQ(back.url->toLocalFile(), QStringLiteral("/tmp/a b/#1 100%/ü.mp4"));
}

// Documents that must read, with what they must read as.
TEST(ProjectFileCodec, AcceptedVariants) {
    // Each row edits a parsed copy of the fixture and then inspects the decoded project. Working
    // on the parsed form keeps the JSON well formed, so only the meaning of the edited member is
    // tested.
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::function<void(const ProjectFile&)> check;
    };
    // The return type has to be written out: without it the lambda would return a copy, and the
    // edits would never reach j.
    auto clip0 = [](json& j) -> json& { return j["timelines"][1]["tracks"][0]["clips"][0]; };
    auto gotClip0 = [](const ProjectFile& p) -> const Clip& { return p.timelines[1].tracks[0].clips[0]; };
    const std::vector<Case> cases = {
        {"null optional member reads as absent", [&](json& j) { clip0(j)["labelColor"] = nullptr; clip0(j)["occluders"] = nullptr; },
         [&](const ProjectFile& p) { EXPECT_FALSE(gotClip0(p).labelColor); EXPECT_FALSE(gotClip0(p).occluders); }},
        {"missing optional member reads as absent", [&](json& j) { clip0(j).erase("mediaID"); j["timelines"][1].erase("formatChosenByUser"); },
         [&](const ProjectFile& p) { EXPECT_FALSE(gotClip0(p).mediaID); EXPECT_FALSE(p.timelines[1].formatChosenByUser); }},
        {"whole number written as 30.0 for a fraction field",
         [](json& j) { j["timelines"][1]["fps"] = 30.0; }, [](const ProjectFile& p) { EXPECT_EQ(p.timelines[1].fps, 30); }},
        {"whole numbers with a zero fraction or an exponent", [&](json& j) { clip0(j)["startFrame"] = 1.2e2; clip0(j)["durationFrames"] = 7.0; },
         [&](const ProjectFile& p) { EXPECT_EQ(gotClip0(p).startFrame, 120); EXPECT_EQ(gotClip0(p).durationFrames, 7); }},
        {"frame numbers at the limit", [&](json& j) { clip0(j)["startFrame"] = int64_t(1) << 40; clip0(j)["trimStartFrame"] = -(int64_t(1) << 40); },
         [&](const ProjectFile& p) { EXPECT_EQ(gotClip0(p).startFrame, int64_t(1) << 40); }},
        {"canvas at its limits", [](json& j) { j["timelines"][1]["width"] = 1; j["timelines"][1]["height"] = 16384; },
         [](const ProjectFile& p) { EXPECT_EQ(p.timelines[1].width, 1); EXPECT_EQ(p.timelines[1].height, 16384); }},
        {"active id matching nothing", [](json& j) { j["activeTimelineID"] = "99999999-9999-4999-8999-999999999999"; },
         [](const ProjectFile& p) { EXPECT_EQ(p.activeTimeline(), &p.timelines[0]); }},
        {"tracked path keys with sign and leading zero", [&](json& j) { clip0(j)["masks"][0]["trackedPath"] = {{"-5", {1, 2, 3, 4}}, {"007", {5, 6, 7, 8}}}; },
         [&](const ProjectFile& p) {
             // The nested braces in the edit above make a JSON object, as each item is a pair that
             // starts with a string. The key "007" is read as decimal 7 and "-5" as a negative
             // frame key.
             const auto& tp = *gotClip0(p).masks[0].trackedPath;
             EXPECT_EQ(tp.size(), 2u);
             EXPECT_EQ(tp.count(-5), 1u);
             EXPECT_EQ(tp.count(7), 1u);
         }},
        {"unknown vocabulary strings kept", [&](json& j) { clip0(j)["masks"][0]["style"] = "Smudge"; clip0(j)["texts"][0]["fill"] = "gradient"; },
         [&](const ProjectFile& p) {
             // Style and fill are stored as free text, so a word the program does not know
             // survives opening and saving. The kind members are stricter, as the refusal table
             // shows.
             EXPECT_EQ(gotClip0(p).masks[0].style, QStringLiteral("Smudge"));
             EXPECT_EQ(gotClip0(p).texts[0].fill, QStringLiteral("gradient"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed afresh for each row, so one row's edit cannot leak into the next.
        json j = fixtureJson();
        c.edit(j);
        ProjectFileError err;
        auto p = ProjectFileCodec::decode(bytesOf(j), &err);
        ASSERT_TRUE(p) << err.description().toStdString();
        c.check(*p);
    }
    // Member order carries no meaning, and a UTF-8 byte order mark is skipped.
    const QByteArray text = "\xEF\xBB\xBF{\"mediaLibrary\":[],\"activeTimelineID\":\"11111111-1111-4111-8111-111111111111\","
                            "\"timelines\":[{\"tracks\":[],\"height\":1080,\"width\":1920,\"fps\":25,\"name\":\"T\","
                            "\"id\":\"11111111-1111-4111-8111-111111111111\"}],\"name\":\"x\",\"name\":\"y\","
                            "\"id\":\"0a1b2c3d-0000-4000-8000-000000000001\"}";
    auto p = ProjectFileCodec::decode(text);
    ASSERT_TRUE(p);
    // The text holds "name" twice, "x" and then "y". A repeated member is not an error, and the
    // last one wins.
    EXPECT_EQ(p->name, QStringLiteral("y"));
}

// Every way a file is refused, with the member the error must name.
TEST(ProjectFileCodec, RefusalTable) {
    // Each row makes one change to a fixture that otherwise reads, so the refusal and the path in
    // the error can only come from that change.
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        // Written in the codec's own form, with array items as [1], where the edits use JSON
        // pointers with /1. A bad key in a tracked path is reported at trackedPath itself, a bad
        // value at its exact place, such as trackedPath[30][1].
        const char* path;  // expected ProjectFileError::path
    };
    const std::string c0 = "/timelines/1/tracks/0/clips/0";
    auto at = [](const std::string& pointer) { return json::json_pointer(pointer); };
    // Returns an edit that stores value at the pointer. It captures by value because the edit runs
    // long after these arguments are gone. A missing member is created, which is how the tracked
    // path rows add keys such as "x".
    auto set = [&](std::string pointer, json value) {
        return [=](json& j) { j[at(pointer)] = value; };
    };
    // Returns an edit that removes one member. It splits the pointer to do so: for
    // "/timelines/1/tracks/2/locked" it finds track 2 through the parent pointer and erases
    // "locked" from it.
    auto drop = [&](std::string pointer) {
        return [=](json& j) {
            auto p = at(pointer);
            j[p.parent_pointer()].erase(p.back());
        };
    };
    const std::vector<Case> cases = {
        // Required members missing or null.
        {"track without locked", drop("/timelines/1/tracks/2/locked"), "timelines[1].tracks[2].locked"},
        {"clip without blendMode", drop(c0 + "/blendMode"), "timelines[1].tracks[0].clips[0].blendMode"},
        {"text without fontName", drop(c0 + "/texts/0/fontName"), "timelines[1].tracks[0].clips[0].texts[0].fontName"},
        {"region without enabled", drop(c0 + "/masks/0/enabled"), "timelines[1].tracks[0].clips[0].masks[0].enabled"},
        {"effect without params", drop(c0 + "/effects/1/params"), "timelines[1].tracks[0].clips[0].effects[1].params"},
        {"asset without naturalHeight", drop("/mediaLibrary/0/naturalHeight"), "mediaLibrary[0].naturalHeight"},
        {"project without activeTimelineID", drop("/activeTimelineID"), "activeTimelineID"},
        {"required member null", set(c0 + "/masks", nullptr), "timelines[1].tracks[0].clips[0].masks"},
        {"required id null", set("/timelines/0/id", nullptr), "timelines[0].id"},
        // Wrong JSON form.
        {"string for a number", set(c0 + "/opacity", "1"), "timelines[1].tracks[0].clips[0].opacity"},
        {"number for a flag", set("/timelines/1/tracks/0/muted", 0), "timelines[1].tracks[0].muted"},
        {"string for a flag", set(c0 + "/flipH", "true"), "timelines[1].tracks[0].clips[0].flipH"},
        {"object for an array", set(c0 + "/effects", json::object()), "timelines[1].tracks[0].clips[0].effects"},
        {"array for an object", set(c0 + "/effects/0/params", json::array()), "timelines[1].tracks[0].clips[0].effects[0].params"},
        {"string param value", set(c0 + "/effects/0/params/radius", "3"), "timelines[1].tracks[0].clips[0].effects[0].params"},
        {"number for a text", set(c0 + "/name", 5), "timelines[1].tracks[0].clips[0].name"},
        {"non-object element", set("/timelines/1/tracks/1", 3), "timelines[1].tracks[1]"},
        {"present optional of the wrong form", set(c0 + "/subjectOnTop", 1), "timelines[1].tracks[0].clips[0].subjectOnTop"},
        {"point that is not an array", set(c0 + "/occluders/0/pathPoints/1", 4), "timelines[1].tracks[0].clips[0].occluders[0].pathPoints[1]"},
        // Whole numbers.
        {"fraction in a whole number", set(c0 + "/startFrame", 1.5), "timelines[1].tracks[0].clips[0].startFrame"},
        {"beyond 64 bits", set(c0 + "/durationFrames", 1e19), "timelines[1].tracks[0].clips[0].durationFrames"},
        {"integer text beyond 64 bits", set(c0 + "/trimEndFrame", uint64_t(9223372036854775808ull)), "timelines[1].tracks[0].clips[0].trimEndFrame"},
        // Identifiers, kinds, URLs, tracked-path keys.
        {"bad identifier", set(c0 + "/id", "not-a-uuid"), "timelines[1].tracks[0].clips[0].id"},
        {"identifier in braces", set(c0 + "/groupID", "{88888888-8888-4888-8888-888888888888}"), "timelines[1].tracks[0].clips[0].groupID"},
        {"identifier with a stray digit", set("/activeTimelineID", "22222222-2222-4222-8222-22222222222G"), "activeTimelineID"},
        {"track kind with a capital", set("/timelines/1/tracks/0/kind", "Video"), "timelines[1].tracks[0].kind"},
        {"clip kind unknown", set(c0 + "/kind", "image"), "timelines[1].tracks[0].clips[0].kind"},
        {"asset kind unknown", set("/mediaLibrary/1/kind", "text"), "mediaLibrary[1].kind"},
        {"unparsable url", set("/mediaLibrary/0/url", "file:///a b"), "mediaLibrary[0].url"},
        {"empty url", set("/mediaLibrary/0/url", ""), "mediaLibrary[0].url"},
        {"tracked path key x", set(c0 + "/masks/0/trackedPath/x", json::array({1, 2, 3, 4})), "timelines[1].tracks[0].clips[0].masks[0].trackedPath"},
        {"tracked path key 1.5", set(c0 + "/masks/0/trackedPath/1.5", json::array({1, 2, 3, 4})), "timelines[1].tracks[0].clips[0].masks[0].trackedPath"},
        {"tracked path value not numbers", set(c0 + "/masks/0/trackedPath/30/1", "y"), "timelines[1].tracks[0].clips[0].masks[0].trackedPath[30][1]"},
        // Values that could not be rendered or would overflow later.
        {"zero frame rate", set("/timelines/1/fps", 0), "timelines[1].fps"},
        {"negative frame rate", set("/timelines/0/fps", -24), "timelines[0].fps"},
        {"frame rate below one", set("/timelines/0/fps", 0.999), "timelines[0].fps"},
        {"frame rate above 240", set("/timelines/1/fps", 240.5), "timelines[1].fps"},
        {"frame rate 1e308", set("/timelines/1/fps", 1e308), "timelines[1].fps"},
        {"no timeline", set("/timelines", json::array()), "timelines"},
        {"canvas width 0", set("/timelines/1/width", 0), "timelines[1].width"},
        {"canvas height 16385", set("/timelines/1/height", 16385), "timelines[1].height"},
        {"start beyond 2^40", set(c0 + "/startFrame", (int64_t(1) << 40) + 1), "timelines[1].tracks[0].clips[0].startFrame"},
        // Opening moves every clip later until none starts before frame 0:
        // here that would put the title past 2^40, where it could never be
        // saved again.
        {"clips before frame 0 too far from the last",
         [&](json& j) {
             // Both starts are within the limits taken one by one. Moving everything later by 2^40
             // to bring this clip to frame 0 would put the title at 2^41, so the refusal names the
             // list of tracks and not a single clip.
             j[at(c0 + "/startFrame")] = -(int64_t(1) << 40);
             j[at("/timelines/1/tracks/1/clips/0/startFrame")] = int64_t(1) << 40;
         },
         "timelines[1].tracks"},
        {"duration beyond 2^40", set(c0 + "/durationFrames", int64_t(1) << 62), "timelines[1].tracks[0].clips[0].durationFrames"},
        {"trim below -2^40", set(c0 + "/trimStartFrame", -(int64_t(1) << 41)), "timelines[1].tracks[0].clips[0].trimStartFrame"},
        {"fade beyond 2^40", set(c0 + "/fadeOutFrames", int64_t(1) << 50), "timelines[1].tracks[0].clips[0].fadeOutFrames"},
        {"asset length beyond 2^40", set("/mediaLibrary/0/durationFrames", int64_t(1) << 45), "mediaLibrary[0].durationFrames"},
        {"tracked key beyond 2^40", set(c0 + "/masks/0/trackedPath/2000000000000", json::array({1, 2, 3, 4})), "timelines[1].tracks[0].clips[0].masks[0].trackedPath"},
        {"top level not an object", [](json& j) { j = json::array({1}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json j = fixtureJson();
        c.edit(j);
        ProjectFileError err;
        auto p = ProjectFileCodec::decode(bytesOf(j), &err);
        EXPECT_FALSE(p.has_value());
        EXPECT_EQ(err.kind, ProjectFileError::Kind::decoding);
        // The path is compared as a whole, since a message that named the wrong member would send
        // the user to the wrong place. It is empty when the top level itself has the wrong form.
        EXPECT_EQ(err.path.toStdString(), c.path) << err.description().toStdString();
        EXPECT_FALSE(err.reason.isEmpty());
    }
}

// Texts that are not strict JSON, or break the size and nesting limits.
TEST(ProjectFileCodec, RefusesMalformedText) {
    // The base for the damaged texts. It has to be the compact dump and not the fixture's own
    // bytes, because the replacements below look for names and values with no space between them.
    const QByteArray valid = bytesOf(fixtureJson());
    // Builds 70 arrays inside each other, all properly closed, under a member the project does not
    // have. The nesting limit therefore has to hold for values the reader skips as well as for
    // those it keeps.
    std::string deep = "{\"id\":\"0A1B2C3D-0000-4000-8000-000000000001\",\"junk\":";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    deep += "}";
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"truncated", valid.left(valid.size() / 2)},
        {"trailing comma", QByteArray(valid).replace("\"tracks\":[]", "\"tracks\":[],")},
        {"trailing text", valid + " x"},
        {"second top-level value", valid + valid},
        {"comment", QByteArray("// c\n") + valid},
        {"single quotes", QByteArray(valid).replace("\"Fixture Project\"", "'Fixture Project'")},
        {"leading zero", QByteArray(valid).replace("\"width\":1280", "\"width\":01280")},
        {"NaN literal", QByteArray(valid).replace("\"fps\":24", "\"fps\":NaN")},
        {"huge number", QByteArray(valid).replace("\"fps\":24", "\"fps\":1e400")},
        {"bad escape", QByteArray(valid).replace("Fixture Project", "Fixture\\x Project")},
        {"lone surrogate escape", QByteArray(valid).replace("Fixture Project", "Fixture \\ud800 Project")},
        {"raw control character", QByteArray(valid).replace("Fixture Project", "Fixture\x01Project")},
        {"invalid UTF-8", QByteArray(valid).replace("Fixture Project", "Fixture\xC3\x28Project")},
        {"overlong UTF-8", QByteArray(valid).replace("Fixture Project", "Fixture\xC0\xAFProject")},
        {"nesting too deep", QByteArray::fromStdString(deep)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // QByteArray::replace changes nothing when it finds no match. This catches a row whose
        // search text no longer occurs in the fixture, which would otherwise hand the reader a
        // valid document.
        ASSERT_NE(bytes, valid);
        ProjectFileError err;
        EXPECT_FALSE(ProjectFileCodec::decode(bytes, &err).has_value());
        EXPECT_EQ(err.kind, ProjectFileError::Kind::decoding);
        EXPECT_GE(err.offset, 0);
    }
    // Every cut of the file short of its closing brace is refused, and
    // damaged bytes never yield a partial document.
    const qsizetype closing = valid.lastIndexOf('}');
    // Decodes once for each length, starting with the empty text. ASSERT stops at the first length
    // that fails and prints it, instead of reporting thousands of related failures.
    for (qsizetype n = 0; n < closing; ++n) {
        ProjectFileError err;
        ASSERT_FALSE(ProjectFileCodec::decode(valid.left(n), &err)) << n;
        ASSERT_FALSE(err.reason.isEmpty()) << n;
    }
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so each run damages the same bytes and a failure can be
    // repeated. The multiplication wraps at 32 bits, which is well defined for unsigned numbers.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 3000; ++i) {
        QByteArray damaged = valid;
        // The new byte comes from the top eight bits, because the low bits of a generator like
        // this repeat after a short cycle. Up to three bytes change, fewer when two picks hit the
        // same place.
        for (int k = 0; k < 3; ++k) damaged[next() % damaged.size()] = static_cast<char>(next() >> 24);
        ProjectFileError err;
        auto p = ProjectFileCodec::decode(damaged, &err);
        // Damage inside a name or a number can leave a valid project, so decoding may succeed
        // here. Only a refusal has something to prove: that it gives a reason.
        if (!p) EXPECT_FALSE(err.reason.isEmpty());
    }
    // An oversized file is refused before it is read (a sparse file, so
    // the test costs no disk space).
    const QString bigPath = test::scratchDir(QStringLiteral("codec-big")) + QStringLiteral("/big.morvane");
    {
        // The inner block closes the file before readFile opens it. One byte over the limit is the
        // smallest size that has to be refused.
        QFile big(bigPath);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(ProjectFileCodec::kMaxInputBytes + 1));
    }
    ProjectFileError err;
    EXPECT_FALSE(ProjectFileCodec::readFile(bigPath, &err));
    EXPECT_EQ(err.kind, ProjectFileError::Kind::decoding);
    // The file is all zero bytes, which would be refused as malformed text too, with the same
    // kind. The word in the reason shows that the size was what stopped it.
    EXPECT_TRUE(err.reason.contains(QStringLiteral("larger"))) << err.description().toStdString();
    QFile::remove(bigPath);
}

// The reader is no more lenient than strict JSON: whatever damaged text it
// takes as a project, an independent strict JSON reader takes as JSON too.
TEST(ProjectFileCodec, AcceptsOnlyStrictJson) {
    const QByteArray valid = ProjectFileCodec::encode(expectedFixture()).value();
    // Mostly characters that carry meaning in JSON, so that edits often hit its grammar. The rest
    // are control bytes and parts of UTF-8 sequences: C3 A9 is one character together, but either
    // byte alone is invalid.
    const char pieces[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '-', '+', '.', 'e', '0', '9', ' ', '\t',
                           '\n', '\x01', '\x7f', 'u', 'n', 't', 'f', '/', '\xC3', '\xA9', '\xFF'};
    uint32_t seed = 987654321;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray text = valid;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int k = 0; k < edits; ++k) {
            // The size is taken again for each edit, as insertions and removals change it. It
            // cannot reach zero, because three edits remove at most 12 bytes from a much longer
            // text.
            const qsizetype at = next() % text.size();
            const char c = pieces[next() % sizeof pieces];
            switch (next() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, c); break;
            // Removes one to four bytes. Near the end of the text QByteArray removes just what is
            // left.
            default: text.remove(at, 1 + next() % 4); break;
            }
        }
        // The comparison runs one way only. The codec may refuse good JSON, for instance when a
        // required member is missing, so a refusal says nothing here.
        if (!ProjectFileCodec::decode(text)) continue;
        ++accepted;
        // json::accept checks the syntax and returns false for bad text, where json::parse would
        // throw.
        ASSERT_TRUE(json::accept(text.toStdString())) << "accepted non-JSON text: " << text.toStdString();
    }
    std::printf("%d of 20000 damaged texts still read as a project\n", accepted);
    EXPECT_GT(accepted, 0);  // some edits land in text or numbers and keep a valid document
}

// A non-finite number anywhere makes the write fail, naming the member.
TEST(ProjectFileCodec, WriteRefusesNonFiniteNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(ProjectFile&)> edit;
        // Writing names the list that holds the bad number, not its index: a value at [30][2] is
        // reported as trackedPath[30]. The reader is more exact and adds the index, as in
        // trackedPath[30][1].
        const char* path;
    };
    // Returns a reference, so that edits land in the project passed in. Tracks and clips give
    // write access to their items through mut, unlike the plain vectors such as effects and texts.
    auto clip = [](ProjectFile& p) -> Clip& { return p.timelines[1].tracks.mut(0).clips.mut(0); };
    const std::vector<Case> cases = {
        {"clip opacity NaN", [&](ProjectFile& p) { clip(p).opacity = nan; }, "timelines[1].tracks[0].clips[0].opacity"},
        {"clip opacity infinite", [&](ProjectFile& p) { clip(p).opacity = -inf; }, "timelines[1].tracks[0].clips[0].opacity"},
        {"frame rate", [&](ProjectFile& p) { p.timelines[0].fps = inf; }, "timelines[0].fps"},
        {"effect parameter", [&](ProjectFile& p) { clip(p).effects[0].params[QStringLiteral("radius")] = nan; },
         "timelines[1].tracks[0].clips[0].effects[0].params"},
        {"optional text number", [&](ProjectFile& p) { clip(p).texts[0].bgOpacity = nan; }, "timelines[1].tracks[0].clips[0].texts[0].bgOpacity"},
        {"tracked path value", [&](ProjectFile& p) { (*clip(p).masks[0].trackedPath)[30][2] = inf; },
         "timelines[1].tracks[0].clips[0].masks[0].trackedPath[30]"},
        {"path point", [&](ProjectFile& p) { (*(*clip(p).occluders)[0].pathPoints)[2][0] = nan; },
         "timelines[1].tracks[0].clips[0].occluders[0].pathPoints[2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectFile p = expectedFixture();
        c.edit(p);
        const ProjectFile before = p;
        ProjectFileError err;
        EXPECT_FALSE(ProjectFileCodec::encode(p, &err).has_value());
        EXPECT_EQ(err.kind, ProjectFileError::Kind::encoding);
        EXPECT_EQ(err.path.toStdString(), c.path) << err.description().toStdString();
        // Nothing is written to disk either, and an existing file stays.
        const QString file = test::scratchDir(QStringLiteral("codec-nonfinite")) + QStringLiteral("/p.morvane");
        // Puts a good file in place first, so there is something for the refused write to damage.
        ASSERT_TRUE(ProjectFileCodec::writeFile(expectedFixture(), file));
        // Read inside a lambda so that the file is closed again before writeFile is called on the
        // same path.
        const QByteArray onDisk = [&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        EXPECT_FALSE(ProjectFileCodec::writeFile(p, file));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Equal bytes show that the project is checked before the existing file is replaced or cut
        // to zero length.
        EXPECT_EQ(f.readAll(), onDisk);
    }
}

// Save never writes a file that Open refuses: every value the reader turns
// down makes the write fail, naming the member, and the values at the limits
// go through both ways.
TEST(ProjectFileCodec, WriteRefusesWhatReadingRefuses) {
    // The rows edit the project in memory, not its JSON, so they reach values that no file could
    // have brought in.
    struct Case {
        const char* name;
        std::function<void(ProjectFile&)> edit;
        const char* path;  // empty: the write succeeds and reads back equal
    };
    auto clip = [](ProjectFile& p) -> Clip& { return p.timelines[1].tracks.mut(0).clips.mut(0); };
    // Has to stay a compile-time constant: the row for the asset width uses it in a lambda that
    // captures nothing, which the language allows only for such constants.
    const int64_t limit = ProjectFileCodec::kMaxFrameMagnitude;
    // The extreme rows matter for how the range is tested. INT64_MIN has no positive counterpart
    // in 64 bits, so a check that negates the value first would overflow; comparing with both
    // bounds does not.
    const std::vector<Case> cases = {
        {"zero frame rate", [](ProjectFile& p) { p.timelines[1].fps = 0; }, "timelines[1].fps"},
        {"negative frame rate", [](ProjectFile& p) { p.timelines[0].fps = -24; }, "timelines[0].fps"},
        {"frame rate 1e308", [](ProjectFile& p) { p.timelines[0].fps = 1e308; }, "timelines[0].fps"},
        {"canvas width 0", [](ProjectFile& p) { p.timelines[1].width = 0; }, "timelines[1].width"},
        {"canvas height 16385", [](ProjectFile& p) { p.timelines[0].height = 16385; }, "timelines[0].height"},
        {"start beyond 2^40", [&](ProjectFile& p) { clip(p).startFrame = limit + 1; }, "timelines[1].tracks[0].clips[0].startFrame"},
        {"duration beyond 2^40", [&](ProjectFile& p) { clip(p).durationFrames = INT64_MAX; }, "timelines[1].tracks[0].clips[0].durationFrames"},
        {"trim end below -2^40", [&](ProjectFile& p) { clip(p).trimEndFrame = INT64_MIN; }, "timelines[1].tracks[0].clips[0].trimEndFrame"},
        {"fade beyond 2^40", [&](ProjectFile& p) { clip(p).fadeInFrames = limit * 2; }, "timelines[1].tracks[0].clips[0].fadeInFrames"},
        {"asset width beyond 2^40", [](ProjectFile& p) { p.mediaLibrary[1].naturalWidth = limit + 1; }, "mediaLibrary[1].naturalWidth"},
        {"tracked key beyond 2^40", [&](ProjectFile& p) { (*clip(p).masks[0].trackedPath)[-limit - 1] = {1, 2, 3, 4}; },
         "timelines[1].tracks[0].clips[0].masks[0].trackedPath"},
        {"empty media url", [](ProjectFile& p) { p.mediaLibrary[1].url = QUrl(); }, "mediaLibrary[1].url"},
        {"invalid media url", [](ProjectFile& p) { p.mediaLibrary[0].url = QUrl(QStringLiteral("http://a b.example/x"), QUrl::StrictMode); },
         "mediaLibrary[0].url"},
        // At the limits: written and read back unchanged.
        {"values at the limits", [&](ProjectFile& p) {
             // Both ends of the allowed frame rate are included: 1 and 240 pass here, while 0.999
             // and 240.5 are refused in the reader's table.
             p.timelines[0].fps = 1;
             p.timelines[1].fps = 240;
             p.timelines[1].width = 1;
             p.timelines[1].height = 16384;
             // The censor clip on the same track starts at 0, so no clip lies before frame 0 and
             // nothing has to move later. The lower limit is therefore tried on the trim, which
             // does not take part in that shift.
             clip(p).startFrame = limit;
             clip(p).trimStartFrame = -limit;
             (*clip(p).masks[0].trackedPath)[-limit] = {1, 2, 3, 4};
             // An address that is not a local file is kept as well. Its %20 is already an escape
             // and must not be escaped again into %2520, or the value read back would differ.
             p.mediaLibrary[1].url = QUrl(QStringLiteral("https://example.com/a%20b.mov"));
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectFile p = expectedFixture();
        c.edit(p);
        ProjectFileError err;
        const auto bytes = ProjectFileCodec::encode(p, &err);
        // An empty path marks a row that must succeed. It is then decoded and compared, and the
        // refusal checks below are skipped.
        if (*c.path == 0) {
            ASSERT_TRUE(bytes) << err.description().toStdString();
            EXPECT_EQ(decodeOrFail(*bytes), p);
            continue;
        }
        EXPECT_FALSE(bytes.has_value());
        // The same values give the decoding kind when a file is read, so the kind tells the caller
        // whether saving or opening failed.
        EXPECT_EQ(err.kind, ProjectFileError::Kind::encoding);
        EXPECT_EQ(err.path.toStdString(), c.path) << err.description().toStdString();
        EXPECT_FALSE(err.reason.isEmpty());
    }
}

// Covers the file functions around encode and decode: one save and open that works, then a failure
// on each side. Those two must report io, which separates a file that cannot be reached from one
// whose contents are refused.
TEST(ProjectFileCodec, FilesSaveAndOpen) {
    const QString dir = test::scratchDir(QStringLiteral("codec-files"));
    const QString path = dir + QStringLiteral("/Project.morvane");
    const ProjectFile p = expectedFixture();
    ProjectFileError err;
    ASSERT_TRUE(ProjectFileCodec::writeFile(p, path, &err)) << err.description().toStdString();
    auto back = ProjectFileCodec::readFile(path, &err);
    ASSERT_TRUE(back) << err.description().toStdString();
    EXPECT_EQ(*back, p);

    EXPECT_FALSE(ProjectFileCodec::readFile(dir + QStringLiteral("/missing.morvane"), &err));
    EXPECT_EQ(err.kind, ProjectFileError::Kind::io);
    // The parent folders do not exist, and writeFile reports that instead of creating them.
    EXPECT_FALSE(ProjectFileCodec::writeFile(p, dir + QStringLiteral("/no/such/folder/x.morvane"), &err));
    EXPECT_EQ(err.kind, ProjectFileError::Kind::io);

    // Two identifiers count as a project. The general JSON type does not, even though a project
    // file is JSON inside.
    EXPECT_TRUE(ProjectFileCodec::isProjectContentType(u"app.morvane.project"));
    EXPECT_TRUE(ProjectFileCodec::isProjectContentType(u"editor.korrin.project"));
    EXPECT_FALSE(ProjectFileCodec::isProjectContentType(u"public.json"));
}
