// The text tab's rules apart from its widgets, as tables.
#include <gtest/gtest.h>

#include "inspector/TextTabRules.h"

using namespace morvane;
using namespace morvane::texttab;

namespace {
// The card rules below ask only whether a media id is present, so a random one will do; without
// media the clip gets none.
Clip clipOf(TrackKind kind, bool media) {
    Clip c = Clip::make(media ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt, QStringLiteral("c"), kind, 0, 90);
    return c;
}
std::vector<TextOverlay> three() {
    return {TextOverlay::withContent("A"), TextOverlay::withContent("B"), TextOverlay::withContent("C")};
}
// Joins the contents into one string, so that a whole order can be compared at a glance, as in
// "BCA".
QString order(const std::vector<TextOverlay>& v) {
    QString s;
    for (const auto& t : v) s += t.content;
    return s;
}
}  // namespace

// The order of the rules shows where two could apply. Media decides for video and audio even with
// behindSubject set, while a text clip goes by behindSubject even with a media id. An occluder
// layer needs at least one region and no masks.
TEST(TextTabRules, CardChoiceTakesTheFirstRuleThatHolds) {
    // Left at its defaults, since only its presence in a list counts. The lambdas that capture it
    // by reference are called on the spot while the table is built.
    BlurRegion region;
    struct Case {
        const char* what;
        Clip clip;
        SubjectCard card;
    } cases[] = {
        {"video with media", clipOf(TrackKind::video, true), SubjectCard::textBehindSubject},
        {"audio with media", clipOf(TrackKind::audio, true), SubjectCard::textBehindSubject},
        {"media beats behindSubject", [] { Clip c = clipOf(TrackKind::video, true); c.behindSubject = true; return c; }(),
         SubjectCard::textBehindSubject},
        {"text clip with a media id", [] { Clip c = clipOf(TrackKind::text, true); c.behindSubject = true; return c; }(),
         SubjectCard::behindSubjectTextClip},
        {"behind-subject text clip", [] { Clip c = clipOf(TrackKind::text, false); c.behindSubject = true; return c; }(),
         SubjectCard::behindSubjectTextClip},
        {"plain text clip", clipOf(TrackKind::text, false), SubjectCard::none},
        {"text clip, behindSubject false", [] { Clip c = clipOf(TrackKind::text, false); c.behindSubject = false; return c; }(),
         SubjectCard::none},
        {"occluder layer", [&] { Clip c = clipOf(TrackKind::video, false); c.occluders = std::vector{region}; return c; }(),
         SubjectCard::behindSubjectClip},
        {"occluder layer that lost its last region",
         [] { Clip c = clipOf(TrackKind::video, false); c.occluders = std::vector<BlurRegion>{}; return c; }(), SubjectCard::none},
        {"censor layer with occluders",
         [&] { Clip c = clipOf(TrackKind::video, false); c.occluders = std::vector{region}; c.masks = {region}; return c; }(),
         SubjectCard::none},
    };
    for (const auto& c : cases) EXPECT_EQ(subjectCardFor(c.clip), c.card) << c.what;
    EXPECT_EQ(cardTitle(SubjectCard::behindSubjectClip), QStringLiteral("Behind Subject — clip"));
}

// The number is the count of overlays plus one, so a number can come up twice after a removal.
// Overlays are told apart by id, not by content.
TEST(TextTabRules, NewOverlayIsNumberedByCountNotByName) {
    Clip c = clipOf(TrackKind::video, true);
    c.texts = three();
    // "A" and "C" remain, two overlays, so the new one is number 3.
    c.texts.erase(c.texts.begin() + 1);  // one of three removed
    const TextOverlay t = newOverlay(c);
    EXPECT_EQ(t.content, QStringLiteral("Text 3"));
    EXPECT_EQ(t.fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(t.fontSize, 72);
    EXPECT_EQ(t.animation, QStringLiteral("none"));
    EXPECT_EQ(t.animationDuration, 1.0);
    EXPECT_TRUE(t.enabled);
    // For an optional field this asks whether a value is present, not what it is: a bgOpacity
    // holding 0 would fail here too. New overlays leave these fields absent and let the readers
    // supply the defaults.
    EXPECT_FALSE(t.fontWeight || t.boxWidth || t.bgColorR || t.bgOpacity || t.effect || t.fill || t.fillBackdropOpacity);
    EXPECT_NE(t.id, newOverlay(c).id) << "a fresh id each time";
    EXPECT_EQ(newOverlay(clipOf(TrackKind::text, false)).content, QStringLiteral("Text 1"));
}

// The offset counts from the overlay's present index and the target is held within the list. When
// the target equals the present index there is no result, which lets a caller skip the write.
TEST(TextTabRules, MoveIsLimitedToTheEndsAndStayingPutWritesNothing) {
    const auto v = three();
    // The extreme offsets are there for the arithmetic: 1 plus the largest int64_t does not fit in
    // an int64_t, and signed overflow is undefined, so the offset has to be limited before it is
    // added. The middle item then lands on index 2, giving "ACB".
    struct Case {
        const char* what;
        int from;
        int64_t offset;
        std::optional<QString> result;
    } cases[] = {
        {"first +5 goes last", 0, 5, "BCA"},
        {"first -1 stays", 0, -1, std::nullopt},
        {"first +1 swaps", 0, 1, "BAC"},
        {"last -1 swaps", 2, -1, "ACB"},
        {"last +1 stays", 2, 1, std::nullopt},
        {"middle by the extreme offset", 1, std::numeric_limits<int64_t>::min(), "BAC"},
        {"middle by the largest offset", 1, std::numeric_limits<int64_t>::max(), "ACB"},
        {"zero", 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = moved(v, v[size_t(c.from)].id, c.offset);
        // No result is compared as no result, so a list returned in its old order would fail the
        // cases that stay put.
        EXPECT_EQ(out ? std::optional<QString>(order(*out)) : std::nullopt, c.result) << c.what;
    }
    EXPECT_EQ(moved(v, QUuid::createUuid(), 1), std::nullopt) << "unknown id";
    // The id is a real one, but the list it is looked up in has no items.
    EXPECT_EQ(moved({}, v[0].id, 1), std::nullopt) << "empty list";
}

// The box counts as on only above 0.01: exactly 0.01 is off and 0.011 is on. An absent opacity is
// off.
TEST(TextTabRules, BackgroundSwitch) {
    struct Case {
        std::optional<double> opacity;
        bool on;
    } cases[] = {{std::nullopt, false}, {0, false}, {0.01, false}, {0.011, true}, {1, true}};
    for (const auto& c : cases) {
        TextOverlay t;
        t.bgOpacity = c.opacity;
        // An absent opacity is printed as -1 when a case fails, a value no case uses.
        EXPECT_EQ(backgroundOn(t), c.on) << (c.opacity ? *c.opacity : -1);
    }
    TextOverlay fresh;
    // With no colour component present, switching on writes black as explicit zeros along with
    // opacity 1.
    switchBackgroundOn(fresh);
    EXPECT_EQ(fresh.bgOpacity, 1.0);
    EXPECT_EQ(fresh.bgColorR, 0.0);
    EXPECT_EQ(fresh.bgColorB, 0.0);
    TextOverlay coloured;
    // One component is enough to count as a colour, so switching on must not fill in the other
    // two.
    coloured.bgColorR = 0.5;  // green and blue absent stay absent
    switchBackgroundOn(coloured);
    EXPECT_EQ(coloured.bgColorR, 0.5);
    EXPECT_FALSE(coloured.bgColorG.has_value());
    // Writes 0 instead of clearing the opacity and leaves the colour alone, so the next switch-on
    // finds it again.
    switchBackgroundOff(coloured);
    EXPECT_EQ(coloured.bgOpacity, 0.0) << "kept present";
    EXPECT_EQ(coloured.bgColorR, 0.5);
}

// An unknown name gets the same caption as an absent one, and names match by exact case: "Bold"
// reads as "Regular". The captions leave the stored value as it is.
TEST(TextTabRules, CaptionsForAbsentAndUnknownValues) {
    struct Case {
        const char* what;
        TextOverlay overlay;
        QString weight, animation, effect, fill;
    } cases[] = {
        {"defaults", TextOverlay{}, "Regular", "None", "None", "Solid colour"},
        {"unknown names", [] {
             TextOverlay t;
             t.fontWeight = "ultra";
             t.animation = "zoom";
             t.effect = "sparkle";
             t.fill = "gradient";
             return t;
         }(), "Regular", "None", "None", "Solid colour"},
        {"upper-case raw values are not the vocabulary", [] {
             TextOverlay t;
             t.fontWeight = "Bold";
             t.animation = "Fade";
             t.fill = "Video";
             return t;
         }(), "Regular", "None", "None", "Solid colour"},
        {"known names", [] {
             TextOverlay t;
             t.fontWeight = "semibold";
             t.animation = "typewriter";
             t.effect = "float";
             t.fill = "video";
             return t;
         }(), "Semibold", "Typewriter", "Float", "Video inside text"},
        {"explicit solid and none", [] {
             TextOverlay t;
             t.effect = "none";
             t.fill = "solid";
             return t;
         }(), "Regular", "None", "None", "Solid colour"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weightCaption(c.overlay), c.weight) << c.what;
        EXPECT_EQ(animationCaption(c.overlay), c.animation) << c.what;
        EXPECT_EQ(effectCaption(c.overlay), c.effect) << c.what;
        EXPECT_EQ(fillCaption(c.overlay), c.fill) << c.what;
    }
    // Unlike the other captions, an unknown font family is shown as stored and not replaced by a
    // default.
    EXPECT_EQ(fontCaption(QStringLiteral("No Such Family 77")), QStringLiteral("No Such Family 77"));
    TextOverlay t;
    EXPECT_EQ(backdropValue(t), 1.0);
    t.fillBackdropOpacity = 0.25;
    EXPECT_EQ(backdropValue(t), 0.25);
    // Only truly empty content becomes "Untitled"; a single blank is kept as the title.
    EXPECT_EQ(overlayTitle(TextOverlay::withContent("")), QStringLiteral("Untitled"));
    EXPECT_EQ(overlayTitle(TextOverlay::withContent(" ")), QStringLiteral(" "));
}

TEST(TextTabRules, RegionRowsAndNewRegions) {
    const BlurRegion rect = newRegion(QStringLiteral("rect"));
    EXPECT_EQ(rect.style, QStringLiteral("blur"));
    EXPECT_EQ(rect.width, 500);
    EXPECT_EQ(rect.height, 400);
    EXPECT_EQ(rect.intensity, 0.6);
    EXPECT_EQ(rect.segmentMode, QStringLiteral("ai"));
    // These stay absent in a new region, so none of them is stored until something sets it.
    EXPECT_FALSE(rect.edgeAware || rect.edgeInvert || rect.trackedPath || rect.occludeOpacity || rect.pathPoints);

    struct Case {
        // Sizes are cut towards zero, not rounded: 499.9 shows as 499 and -3.7 as -3, while NaN
        // shows as 0. For the icon, path points come before the shape name, and a shape that is
        // not an ellipse falls back to the rectangle.
        const char* what;
        QString shape;
        bool drawn;
        double w, h;
        QString icon, size;
    } cases[] = {
        {"rectangle", "rect", false, 500, 400, "rectangle", "500×400"},
        {"ellipse", "ellipse", false, 499.9, 10.99, "circle", "499×10"},
        {"drawn outline says ellipse", "ellipse", true, 20, 30, "scribble.variable", "20×30"},
        {"stroke", "stroke", false, 1, 1, "rectangle", "1×1"},
        {"negative and non-finite sizes", "rect", false, -3.7, std::nan(""), "rectangle", "-3×0"},
    };
    for (const auto& c : cases) {
        BlurRegion r = newRegion(c.shape);
        r.width = c.w;
        r.height = c.h;
        // Path points are what mark a region as drawn; its shape still says "ellipse".
        if (c.drawn) r.pathPoints = BlurRegion::PathPoints{{0, 0}, {1, 1}};
        EXPECT_EQ(regionIcon(r), c.icon) << c.what;
        EXPECT_EQ(regionSizeText(r), c.size) << c.what;
    }
}

// The table runs from replies to text and a flag that is true for the failures. Only a JSON true
// in "ok" is success, so the text "true" fails. An "error" is shown only if it is text; otherwise
// the general message stands in.
TEST(TextTabRules, AnalysisRepliesBecomeTheStatusLine) {
    const QString failed = QStringLiteral("analysis failed");
    struct Case {
        const char* what;
        // Absent means that the run threw and left no reply, which differs from an empty reply
        // although both end in the same failure.
        std::optional<QString> reply;
        AnalysisOutcome outcome;
    } cases[] = {
        {"ok with masks", R"({"ok":true,"masks":42})", {"Analyzed — 42 refined masks ready", false}},
        {"ok without masks", R"({"ok":true})", {"Analyzed — 0 refined masks ready", false}},
        {"ok with a fractional count", R"({"ok":true,"masks":2.5})", {"Analyzed — 0 refined masks ready", false}},
        {"false without error", R"({"ok":false,"masks":0})", {failed, true}},
        {"false with error", R"({"ok":false,"error":"no text-behind-subject clip"})", {"no text-behind-subject clip", true}},
        {"error that is not text", R"({"ok":false,"error":7})", {failed, true}},
        {"ok as text is not true", R"({"ok":"true","masks":3})", {failed, true}},
        {"not available yet", R"({"ok":false,"error":"analyze_subject is not available in this build yet"})",
         {"analyze_subject is not available in this build yet", true}},
        {"non-JSON", "<html>", {failed, true}},
        {"JSON but not an object", "[1,2]", {failed, true}},
        {"empty", "", {failed, true}},
        {"a throw", std::nullopt, {failed, true}},
    };
    // On success a missing count reads as 0, and so does one that is not whole, such as 2.5.
    for (const auto& c : cases) EXPECT_EQ(analysisOutcome(c.reply), c.outcome) << c.what;
}

// The fraction is cut, so 0.999 still reads 99% and 100% appears only at 1 or above. Values are
// held between 0 and 1, and NaN counts as 0.
TEST(TextTabRules, ProgressTextCutsTheFraction) {
    struct Case {
        double p;
        const char* text;
    } cases[] = {{0, "Analyzing… 0%"}, {0.419, "Analyzing… 41%"}, {0.999, "Analyzing… 99%"}, {1, "Analyzing… 100%"},
                 {7, "Analyzing… 100%"}, {-1, "Analyzing… 0%"}, {std::nan(""), "Analyzing… 0%"}};
    // The expected texts are plain char arrays holding a multi-byte ellipsis, so they are decoded
    // as UTF-8 before the comparison.
    for (const auto& c : cases) EXPECT_EQ(progressText(c.p), QString::fromUtf8(c.text)) << c.p;
}
