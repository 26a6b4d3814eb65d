// The pure steps of on-screen text, as tables of worked examples.
#include <gtest/gtest.h>

#include "ai/OnScreenTextTranslator.h"
#include "support/QtPrinters.h"

#include <nlohmann/json.hpp>

using namespace morvane;
using OST = OnScreenTextTranslator;
using Script = OST::Script;
using Region = OST::Region;

// Digits, spaces and punctuation carry no script of their own: "123" and "!? ..." come out as
// other, while "ABC123" is latin on its three letters. Vietnamese letters with diacritics still
// count as latin.
TEST(OnScreenTextScripts, DominantScript)
{
    struct Row {
        const char* text;
        Script script;
    } rows[] = {
        {"123", Script::other},
        {"ABC123", Script::latin},
        {"", Script::other},
        {"!? ...", Script::other},
        {"你好世界", Script::han},
        {"こんにちは", Script::kana},
        {"日本語のテキスト", Script::kana},   // 5 kana against 3 han
        {"안녕하세요", Script::hangul},
        {"Привет", Script::cyrillic},
        {"สวัสดี", Script::thai},
        {"Tiếng Việt", Script::latin},
        {"ab你好", Script::han},  // a tie goes to the earlier script
    };
    for (const Row& r : rows)
        EXPECT_EQ(OST::script(QString::fromUtf8(r.text)), r.script) << r.text;
}

// The lists are compared with order and duplicates included. Latin therefore expects "en-US" at
// both ends, and code that removes repeated entries would fail here.
TEST(OnScreenTextScripts, LockedLanguages)
{
    EXPECT_EQ(OST::lockedLanguages(Script::han), QStringList({"zh-Hans", "zh-Hant", "en-US"}));
    EXPECT_EQ(OST::lockedLanguages(Script::latin), QStringList({"en-US", "vi-VT", "en-US"}));
    EXPECT_EQ(OST::lockedLanguages(Script::kana), QStringList({"ja-JP", "en-US"}));
    EXPECT_EQ(OST::lockedLanguages(Script::thai), QStringList({"th-TH", "en-US"}));
}

TEST(OnScreenTextLines, UsableLinesTable)
{
    // Builds a box centred on midY, so the rows can state a centre instead of an edge. The
    // defaults pass the confidence and height checks, which lets a row vary just the property it
    // is about.
    auto line = [](const char* text, double midY, float conf = 0.9f, double h = 0.05) {
        return OST::Line{QString::fromUtf8(text), QRectF(0.2, midY - h / 2, 0.5, h), conf};
    };
    // Most rows come in pairs around a limit. A text made of digits and number punctuation is
    // dropped at three characters ("3:4") and kept at four ("3:45"), and a letter keeps "12a".
    // Confidence 0.25 is still accepted. Both 0.38 and 0.62 belong to the middle region, so top
    // and bottom exclude their shared border. Since 0.8 is top and 0.1 is bottom, y grows upwards.
    struct Row {
        const char* label;
        OST::Line line;
        Region region;
        bool kept;
    } rows[] = {
        {"plain", line("Hello", 0.2), Region::all, true},
        {"12 is a number", line("12", 0.2), Region::all, false},
        {"3:4 is a time", line("3:4", 0.2), Region::all, false},
        {"3:45 has four characters and stays", line("3:45", 0.2), Region::all, true},
        {"1.5", line("1.5", 0.2), Region::all, false},
        {"12a has a letter", line("12a", 0.2), Region::all, true},
        {"1234 is long enough", line("1234", 0.2), Region::all, true},
        {"punctuation only", line("...!", 0.2), Region::all, false},
        {"weak", line("Hello", 0.2, 0.24f), Region::all, false},
        {"at the confidence bound", line("Hello", 0.2, 0.25f), Region::all, true},
        {"too flat", line("Hello", 0.2, 0.9f, 0.011), Region::all, false},
        {"at the edge", line("Hello", 0.98), Region::all, false},
        {"near the bottom edge", line("Hello", 0.02), Region::bottom, false},
        {"0.62 is middle", line("Hello", 0.62), Region::middle, true},
        {"0.62 is not top", line("Hello", 0.62), Region::top, false},
        {"0.38 is middle", line("Hello", 0.38), Region::middle, true},
        {"0.38 is not bottom", line("Hello", 0.38), Region::bottom, false},
        {"top", line("Hello", 0.8), Region::top, true},
        {"bottom", line("Hello", 0.1), Region::bottom, true},
        {"blank", line("   ", 0.2), Region::all, false},
    };
    // Each line goes in alone, so the result size is simply kept or dropped, and no row can hide
    // another's outcome.
    for (const Row& r : rows)
        EXPECT_EQ(OST::usableLines({r.line}, r.region).size(), r.kept ? 1u : 0u) << r.label;
    const auto trimmed = OST::usableLines({line("  Hi there \n", 0.3)}, Region::all);
    // The fatal form is needed because the next line indexes the first element, which would be
    // undefined on an empty result.
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].text, "Hi there");
}

TEST(OnScreenTextLanguages, VisionLanguagesTable)
{
    // Hints match without regard to case, but as whole strings: " zh" with its leading space and
    // the full tag "th-TH" both miss. An unknown, empty or absent hint gives an empty list. For
    // Chinese the order matters, with the Taiwan and Hong Kong hints putting zh-Hant first.
    struct Row {
        std::optional<QString> hint;
        QStringList languages;
    } rows[] = {
        {std::nullopt, {}},
        {"zh", {"zh-Hans", "zh-Hant"}},
        {"CHINESE", {"zh-Hans", "zh-Hant"}},
        {"ZH-TW", {"zh-Hant", "zh-Hans"}},
        {"zh-HK", {"zh-Hant", "zh-Hans"}},
        {"jp", {"ja-JP"}},
        {"Korean", {"ko-KR"}},
        {"vn", {"vi-VT"}},
        {"th", {"th-TH"}},
        {"ru", {"ru-RU"}},
        {"en", {"en-US"}},
        {"auto", {}},
        {"th-TH", {}},
        {" zh", {}},
        {"Spanish", {}},
        {"", {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OST::visionLanguages(r.hint), r.languages) << r.hint.value_or("(none)").toStdString();
    // Region names are case-sensitive, unlike the language hints above, and an unknown name yields
    // nullopt instead of a default region.
    EXPECT_EQ(OST::regionFromName("top"), Region::top);
    EXPECT_EQ(OST::regionFromName("Top"), std::nullopt);
}

TEST(OnScreenTextPrompt, SystemAndUserTexts)
{
    const OST::Prompt none = OST::translationPrompt({"一", "二"}, "English", std::nullopt);
    // Pins the length of the system text in UTF-16 units, so a wording change that alters the
    // length must update this number too.
    EXPECT_EQ(none.system.size(), 700);
    EXPECT_TRUE(none.system.startsWith("You are a professional subtitle translator. The input is"));
    // Comparing parsed JSON keeps the check independent of key order and of how the non-ASCII
    // lines are escaped.
    const nlohmann::json user = nlohmann::json::parse(none.user.toStdString());
    EXPECT_EQ(user, nlohmann::json::parse(R"({"target_language":"English","lines":["一","二"]})"));
    // None of the values passed in contains a space, so a space found here could come only from
    // the JSON formatting.
    EXPECT_FALSE(none.user.contains(' ')) << "compact";
    // An empty source language is treated like an absent one: the key is left out, not sent as an
    // empty string.
    EXPECT_FALSE(OST::translationPrompt({"a"}, "fr", QString("")).user.contains("source_language"));
    // The source language is passed on as given, with its capitals kept.
    const auto ja = nlohmann::json::parse(OST::translationPrompt({"a"}, "fr", QString("JA")).user.toStdString());
    EXPECT_EQ(ja["source_language"], "JA");
}

TEST(OnScreenTextReplies, ParseTranslationsTable)
{
    // A null error marks a row that must parse. Elements come back trimmed and numbers become
    // text, but an element that trims to nothing keeps its place, so translations stay aligned
    // with their inputs. A wrong count is an error with its own message, and nothing is padded or
    // cut to fit.
    struct Row {
        const char* label;
        QString reply;
        int expected;
        QStringList result;
        const char* error;  // start of the error text
    } rows[] = {
        {"bare array", R"(["a","b"])", 2, {"a", "b"}, nullptr},
        {"code fence", "```json\n[\"a\",\"b\"]\n```", 2, {"a", "b"}, nullptr},
        {"inside an object", R"({"translations":["a","b"]})", 2, {"a", "b"}, nullptr},
        {"object without its closing brace", R"({"t":["a"])", 1, {"a"}, nullptr},
        {"numbers and blanks", "[1, 2.5, \"  x \\n\"]", 3, {"1", "2.5", "x"}, nullptr},
        {"empty element stays", R"(["a","  "])", 2, {"a", ""}, nullptr},
        {"two arrays with prose", R"(["a"] and then ["b"])", 2, {}, "the translator reply was not a JSON array: [\"a\"] and then [\"b\"]"},
        {"count differs", R"(["a"])", 2, {}, "the translator returned 1 lines for 2 inputs \u2014 try again"},
        {"no bracket", R"({"t":"a"})", 1, {}, "the translator reply was not a JSON array: "},
        {"closing before opening", "] oops [", 1, {}, "the translator reply was not a JSON array: "},
        {"object fallback", R"({"t": ["a" "b"], "u": 1} ])", 1, {}, "the translator reply was not a JSON array: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        try {
            const QStringList got = OST::parseTranslations(r.reply, r.expected);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(r.error, nullptr);
            EXPECT_EQ(got, r.result);
        } catch (const OST::TranslateError& e) {
            // Must come before the prefix check: a null pointer would become a null QString, which
            // startsWith accepts as a match, and an unexpected error would then pass.
            ASSERT_NE(r.error, nullptr) << e.what();
            EXPECT_TRUE(e.errorDescription().startsWith(QString::fromUtf8(r.error))) << e.what();
        }
    }
    // The excerpt is 120 whole characters.
    QString longReply;
    // Each visible character is an "e" plus a combining accent, two UTF-16 units. The excerpt of
    // 120 characters is thus 240 units, and a cut at 120 units would keep only 60 characters.
    for (int i = 0; i < 150; ++i)
        longReply += QString::fromUtf8("e\xCC\x81");
    try {
        OST::parseTranslations(longReply, 1);
        ADD_FAILURE();
    } catch (const OST::TranslateError& e) {
        // Full equality, not a prefix, so an ellipsis or other suffix after the excerpt would
        // fail.
        EXPECT_EQ(e.errorDescription(), "the translator reply was not a JSON array: " + longReply.left(240));
    }
}

TEST(OnScreenTextPlacement, WorkedExamples)
{
    OST::Config c;
    c.videoWidth = 1920;
    c.videoHeight = 1080;
    c.renderWidth = 1080;
    c.renderHeight = 1920;
    c.fps = 30;
    // The scale is the smaller of 1080/1920 and 1920/1080, that is 0.5625. The height becomes 1080
    // x 0.5625 = 607.5, and the remaining 1312.5 is split evenly above and below, giving the
    // offset 656.25.
    const OST::Fit fit = OST::aspectFit(c);
    EXPECT_DOUBLE_EQ(fit.width, 1080);
    EXPECT_DOUBLE_EQ(fit.height, 607.5);
    EXPECT_DOUBLE_EQ(fit.offsetX, 0);
    EXPECT_DOUBLE_EQ(fit.offsetY, 656.25);

    // midY 0.1: -243; a box 20 px high gets font 16, one 150 px high gets 80.
    const std::vector<OST::Segment> segs = {
        {"low", QRectF(0.5 - 40.0 / 2160, 0.1 - 10.0 / 607.5, 40.0 / 1080, 20.0 / 607.5), 1.0, 2.0, 0.9f},
        {"tall", QRectF(0, 0.3, 1, 150.0 / 607.5), 1.0, 2.0, 0.9f},
        {"instant", QRectF(0.4, 0.4, 0.2, 0.1), 1.00, 1.01, 0.9f},
    };
    const auto p = OST::placements(segs, c);
    // At 30 fps the "instant" segment runs from frame 30 to 30.3, which rounds to no length, so it
    // is left out and p[1] below is "tall".
    ASSERT_EQ(p.size(), 2u) << "1.00 s to 1.01 s lasts no frame";
    // Positions are measured from the centre with y upwards: (0.1 - 0.5) x 607.5 = -243.
    EXPECT_NEAR(p[0].centerY, -243, 1e-9);
    EXPECT_NEAR(p[0].centerX, 0, 1e-9);
    EXPECT_NEAR(p[0].fontSize, 16, 1e-9);
    EXPECT_NEAR(p[0].boxWidth, 128, 1e-9) << "max(40 x 1.25, 16 x 8)";
    EXPECT_EQ(p[0].startFrame, 30);
    EXPECT_EQ(p[0].durationFrames, 30);
    // Font size does not simply scale with box height: the first box's ratio of 16 to 20 would
    // give 120 for 150 px.
    EXPECT_NEAR(p[1].fontSize, 80, 1e-9);
    // The width has a ceiling as well: 1080 x 1.25 would be 1350, but 96% of 1080 is expected.
    EXPECT_NEAR(p[1].boxWidth, 1080 * 0.96, 1e-9);

    OST::Config timed;
    timed.fps = 30;
    timed.speed = 2;
    timed.trimStartFrame = 60;
    timed.clipStartFrame = 100;
    const auto q = OST::placements({{"x", QRectF(0.4, 0.4, 0.1, 0.1), 4.0, 5.0, 1}}, timed);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].startFrame, 130) << "100 + round((120 - 60) / 2)";
    // The end is mapped like the start: 5 s is source frame 150, and 100 + (150 - 60) / 2 = 145,
    // which is 15 frames after 130. Double speed halves the 30 source frames.
    EXPECT_EQ(q[0].durationFrames, 15);
}

TEST(OnScreenTextCompare, SimilarityTable)
{
    // The rows fix the limit from both sides: 7/8 and 4/5 of the characters unchanged count as
    // similar, 6/8 and 2/3 do not. Case and punctuation are ignored before comparing, so two texts
    // of punctuation alone match each other.
    struct Row {
        const char* a;
        const char* b;
        bool similar;
    } rows[] = {
        {"Hello, World!", "hello world", true},
        {"abcdefgh", "abcdefgX", true},      // 8 characters, one edit: 7/8
        {"abcdefgh", "abcdefXY", false},     // two edits: 6/8
        {"abcde", "abcdX", true},            // 5 characters, one edit
        {"abcde", "abXYe", false},
        {"abc", "abX", false},               // 3 characters, one edit
        {"abc", "ABC", true},
        {"", "", true},
        {"!!", "??", true},                  // both normalise to nothing
        {"abc", "", false},
        {"caf\u00e9 ol\u00e9", "cafe\u0301 ole\u0301", true},  // composed and decomposed accents
        {"你好世界朋友", "你好世界朋人", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OST::similar(QString::fromUtf8(r.a), QString::fromUtf8(r.b)), r.similar) << r.a << " / " << r.b;
    EXPECT_EQ(OST::normalized("Hello, World! 42"), "helloworld42");
    // Two substitutions (k to s, e to i) and one insertion (g).
    EXPECT_EQ(OST::levenshtein("kitten", "sitting"), 3);
    EXPECT_EQ(OST::levenshtein("", "abc"), 3);
}

namespace {

// Builds a sighting centred on the given point, 0.4 wide and 0.06 high, so rows can express
// movement as a difference between centres.
OST::Line at(const char* text, double midY, float conf = 0.9f, double midX = 0.5)
{
    return {QString::fromUtf8(text), QRectF(midX - 0.2, midY - 0.03, 0.4, 0.06), conf};
}

}  // namespace

TEST(OnScreenTextGrouping, SightingsBecomeTimedSegments)
{
    // A segment ends one sampling interval after its last sighting, which is why a single sighting
    // at 0 gives 0 to 0.5. Lone sightings must earn their place by confidence: the short "Hi"
    // needs 0.6, the longer "Hello" 0.45. An empty inner list is a sample in which no text was
    // read, and it still advances the time.
    struct Row {
        const char* label;
        std::vector<std::vector<OST::Line>> frames;   // one per sample, 0.5 s apart
        std::vector<std::pair<std::string, std::pair<double, double>>> segments;
    } rows[] = {
        {"one strong sighting survives", {{at("Hi", 0.2, 0.6f)}}, {{"Hi", {0, 0.5}}}},
        {"one weak short sighting is dropped", {{at("Hi", 0.2, 0.59f)}}, {}},
        {"one weak long sighting survives", {{at("Hello", 0.2, 0.45f)}}, {{"Hello", {0, 0.5}}}},
        {"one very weak sighting is dropped", {{at("Hello", 0.2, 0.44f)}}, {}},
        {"two sightings survive whatever", {{at("x", 0.2, 0.3f)}, {at("x", 0.2, 0.3f)}}, {{"x", {0, 1.0}}}},
        {"a gap of one sample continues (1.0 s is within 2.2 intervals)",
         {{at("Subtitle", 0.2)}, {}, {at("Subtitle", 0.2)}}, {{"Subtitle", {0, 1.5}}}},
        {"a gap of two samples splits (1.5 s is not)",
         {{at("Subtitle", 0.2)}, {}, {}, {at("Subtitle", 0.2)}}, {{"Subtitle", {0, 0.5}}, {"Subtitle", {1.5, 2.0}}}},
        {"variants vote by count",
         {{at("Hello world", 0.2)}, {at("hello, world", 0.2)}, {at("hello, world", 0.2)}}, {{"hello, world", {0, 1.5}}}},
        {"equal counts go to the higher confidence",
         {{at("Hello world", 0.2, 0.7f)}, {at("Hello World", 0.2, 0.95f)}}, {{"Hello World", {0, 1.0}}}},
        {"two heights are two segments",
         {{at("Same", 0.2), at("Same", 0.8)}}, {{"Same", {0, 0.5}}, {"Same", {0, 0.5}}}},
        {"a sideways move of 0.35 opens a new segment",
         {{at("Same text", 0.2, 0.9f, 0.3)}, {at("Same text", 0.2, 0.9f, 0.65)}},
         {{"Same text", {0, 0.5}}, {"Same text", {0.5, 1.0}}}},
        {"other text at the same place is a new segment",
         {{at("First line", 0.2)}, {at("Second one", 0.2)}}, {{"First line", {0, 0.5}}, {"Second one", {0.5, 1.0}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // A new grouper per row keeps open segments from leaking into the next one. The range end
        // of 100 s lies far beyond the samples, so clamping plays no part here.
        OST::Grouper g(0.5, 100);
        std::vector<OST::Segment> all;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            // Ingest hands back the segments that closed at this sample, so they must be collected
            // as they come; finish below delivers only those still open.
            auto closed = g.ingest(0.5 * double(i), r.frames[i]);
            all.insert(all.end(), closed.begin(), closed.end());
        }
        auto tail = g.finish();
        all.insert(all.end(), tail.begin(), tail.end());
        // Segments are collected in the order they closed, so they are sorted before being
        // compared by index.
        OST::sortSegments(all);
        ASSERT_EQ(all.size(), r.segments.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].text.toStdString(), r.segments[i].first);
            EXPECT_DOUBLE_EQ(all[i].startSec, r.segments[i].second.first);
            EXPECT_DOUBLE_EQ(all[i].endSec, r.segments[i].second.second);
        }
    }
}

TEST(OnScreenTextGrouping, BoxesConfidenceEndsAndOrder)
{
    OST::Grouper g(0.5, 10.0);
    g.ingest(9.4, {{"Final words", QRectF(0.1, 0.1, 0.4, 0.05), 0.5f}});
    g.ingest(9.9, {{"Final words", QRectF(0.2, 0.11, 0.5, 0.05), 0.8f}});
    const auto tail = g.finish();
    ASSERT_EQ(tail.size(), 1u);
    // The last sighting plus one interval would be 9.9 + 0.5 = 10.4, past the range end given to
    // the grouper.
    EXPECT_DOUBLE_EQ(tail[0].endSec, 10.0) << "clamped to the end of the range";
    // The box is the union of both sightings: x from 0.1 to 0.7 and y from 0.1 to 0.16. QRectF
    // equality is fuzzy, so rounding in the union does no harm.
    EXPECT_EQ(tail[0].box, QRectF(0.1, 0.1, 0.6, 0.06));
    // The expected value is the larger of 0.5 and 0.8, not their mean.
    EXPECT_FLOAT_EQ(tail[0].confidence, 0.8f);

    // "low" and "high" start together, and "low" is listed first, so a stable sort by time alone
    // would leave them in the wrong order. On equal starts the higher box goes first, while
    // "later" stays last although it is the highest of the three.
    std::vector<OST::Segment> segs = {
        {"low", QRectF(0, 0.1, 1, 0.1), 1.0, 2.0, 1},
        {"later", QRectF(0, 0.9, 1, 0.1), 2.0, 3.0, 1},
        {"high", QRectF(0, 0.7, 1, 0.1), 1.0, 2.0, 1},
    };
    OST::sortSegments(segs);
    EXPECT_EQ(segs[0].text, "high");
    EXPECT_EQ(segs[1].text, "low");
    EXPECT_EQ(segs[2].text, "later");
}
