// The executor's lenient argument readers, its result writer and the small
// pure helpers the tool bodies share.

#include <gtest/gtest.h>

#include <QSet>

#include <clocale>
#include <cmath>

#include "model/Clip.h"
#include "model/Timeline.h"
#include "tools/CaptionLayout.h"
#include "tools/KorrinToolCatalog.h"
#include "tools/MCPToolExecutor.h"

namespace morvane {
namespace {

using X = MCPToolExecutor;
using Json = nlohmann::json;

// Parses the text as JSON. Assigning the C string to a Json directly would make a JSON string, so
// "12" would test the text path instead of the number path.
Json parsed(const char* text) { return Json::parse(text); }

// JSON numbers lose their fraction towards zero (12.9 gives 12, -12.9 gives -12), while strings
// must be an optional sign and decimal digits from end to end. That is why the number 2.0 reads as
// 2 but the text "12.0" is refused. Values outside the int64_t range give nullopt rather than a
// clamped number.
TEST(ToolsArgs, IntegerReader) {
    struct Case {
        const char* json;  // the argument value as a client sends it
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-7", -7},
        {"12.9", 12},
        {"-12.9", -12},
        {"2.0", 2},
        {"9223372036854775807", INT64_MAX},
        {"18446744073709551615", std::nullopt},  // above the signed range
        {"9.3e18", std::nullopt},                // a float beyond the range
        {"-9.3e18", std::nullopt},
        {"1e300", std::nullopt},
        {R"("120")", 120},
        {R"("+12")", 12},
        {R"("-0")", 0},
        {R"("-9223372036854775808")", INT64_MIN},
        {R"("9223372036854775808")", std::nullopt},
        {R"("99999999999999999999")", std::nullopt},
        {R"(" 12")", std::nullopt},
        {R"("12 ")", std::nullopt},
        {R"("12.0")", std::nullopt},
        {R"("1e2")", std::nullopt},
        {R"("1_000")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"v":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json v = parsed(c.json);
        EXPECT_EQ(X::intValue(&v), c.expected) << c.json;
    }
    EXPECT_EQ(X::intValue(nullptr), std::nullopt);
    // JSON text has no spelling for NaN, so this value is built directly instead of going through
    // parsed().
    const Json nan = std::nan("");
    EXPECT_EQ(X::intValue(&nan), std::nullopt);
}

// Text is read more freely here than by the integer reader: exponents, a bare leading point and
// hexadecimal all pass, so "0x10" is 16 here and nullopt there. Surrounding white space, the words
// inf and nan, and a value too large for a double are refused.
TEST(ToolsArgs, NumberReader) {
    struct Case {
        const char* json;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"0.5", 0.5},       {"3", 3.0},          {"-4", -4.0},          {R"("1e2")", 100.0},   {R"("1e3")", 1000.0},
        {R"("-0.25")", -0.25}, {R"("+2")", 2.0}, {R"(".5")", 0.5},      {R"("0x10")", 16.0},   {R"(" 2")", std::nullopt},
        {R"("\n2")", std::nullopt}, {R"("0.5 ")", std::nullopt}, {R"("1,5")", std::nullopt}, {R"("")", std::nullopt},
        {R"("inf")", std::nullopt}, {R"("nan")", std::nullopt}, {R"("1e999")", std::nullopt}, {R"("abc")", std::nullopt},
        {"true", std::nullopt}, {"null", std::nullopt}, {"[0.5]", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json v = parsed(c.json);
        EXPECT_EQ(X::doubleValue(&v), c.expected) << c.json;
    }
}

TEST(ToolsArgs, NumberReaderIgnoresTheProcessLocale) {
    // The GUI's locale may write decimals with a comma; argument text is C locale.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may be overwritten by the next call to it, so the name is copied
    // before the locale changes.
    const std::string saved = old ? old : "C";
    // setlocale returns null when the machine lacks this locale. The two checks are then skipped
    // and the test still passes.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        const Json point = "0.5", comma = "0,5";
        EXPECT_EQ(X::doubleValue(&point), 0.5);
        EXPECT_EQ(X::doubleValue(&comma), std::nullopt);
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ToolsArgs, IdentifierReaders) {
    const QUuid id = QUuid::fromString(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    struct Case {
        const char* json;
        std::optional<QUuid> expected;
    };
    // Only the dashed form is read, in either letter case. This is stricter than
    // QUuid::fromString, which also takes the braced form, so handing the text straight to Qt
    // would break the third case.
    const Case cases[] = {
        {R"("3F2504E0-4F89-11D3-9A0C-0305E82C3301")", id},
        {R"("3f2504e0-4f89-11d3-9a0c-0305e82c3301")", id},
        {R"("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}")", std::nullopt},
        {R"("3F2504E04F8911D39A0C0305E82C3301")", std::nullopt},
        {R"("3F2504E0-4F89-11D3-9A0C-0305E82C330G")", std::nullopt},
        {R"(" 3F2504E0-4F89-11D3-9A0C-0305E82C3301")", std::nullopt},
        {"5", std::nullopt},
        {R"(["3F2504E0-4F89-11D3-9A0C-0305E82C3301"])", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json v = parsed(c.json);
        EXPECT_EQ(X::uuid(&v), c.expected) << c.json;
    }
    // Five entries, two of them usable: the same identifier in lower and upper case. A bad entry
    // costs only itself and does not empty the list.
    const Json list = parsed(R"(["nope", 5, "3f2504e0-4f89-11d3-9a0c-0305e82c3301", null, "3F2504E0-4F89-11D3-9A0C-0305E82C3301"])");
    EXPECT_EQ(X::uuids(&list), (QList<QUuid>{id, id}));  // malformed entries skipped, duplicates kept
    // A lone identifier is not promoted to a list of one. It gives an empty list, just like a
    // missing argument.
    const Json single = parsed(R"("3F2504E0-4F89-11D3-9A0C-0305E82C3301")");
    EXPECT_TRUE(X::uuids(&single).isEmpty());
    EXPECT_TRUE(X::uuids(nullptr).isEmpty());
}

// A colour is exactly six hex digits in either case after at most one #, so the three-digit and
// eight-digit forms are refused. Each pair of digits is divided by 255: in FFA500, A5 is 165 and
// gives 165 / 255.
TEST(ToolsArgs, ColourReader) {
    using RGB = X::RGB;
    struct Case {
        QString text;
        std::optional<RGB> expected;
    };
    const Case cases[] = {
        {" #FfA500 ", RGB{1, 165 / 255.0, 0}},
        {"#FF8000", RGB{1, 128 / 255.0, 0}},
        {"ff8000", RGB{1, 128 / 255.0, 0}},
        {"\t#ff8000\t", RGB{1, 128 / 255.0, 0}},
        {QString::fromUtf8("\u00a0#000000\u2003"), RGB{0, 0, 0}},  // other space separators
        {"#FFF", std::nullopt},
        {"#f80", std::nullopt},
        {"FFA50080", std::nullopt},
        {"##ff8000", std::nullopt},
        {"orange", std::nullopt},
        {"\n#ff8000", std::nullopt},  // line breaks are not trimmed
        {"#ff 800", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(X::rgb(c.text), c.expected) << c.text.toStdString();
}

// These readers do not coerce: the number 1 and the word "true" are not booleans. An empty string
// is a value that was given, so it comes back as empty text and not as nullopt.
TEST(ToolsArgs, BooleanAndTextReadOnlyTheirOwnKind) {
    const Json t = true, one = 1, word = "true", s = "", n = nullptr;
    EXPECT_EQ(X::boolValue(&t), true);
    EXPECT_EQ(X::boolValue(&one), std::nullopt);
    EXPECT_EQ(X::boolValue(&word), std::nullopt);
    EXPECT_EQ(X::text(&s), QString());
    EXPECT_EQ(X::text(&one), std::nullopt);
    EXPECT_EQ(X::text(&n), std::nullopt);
}

// Time is rounded to the nearest second before it is split, so 59.5 becomes 60 and carries into
// the minutes as 01:00, while 3599.4 stays at 59:59. Minutes do not roll over into hours: 6000 s
// is 100:00. Negative and non-finite times show as 00:00.
TEST(ToolsArgs, MinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {65.4, "01:05"}, {59.5, "01:00"}, {-3, "00:00"},  {6000, "100:00"}, {0.49, "00:00"},
        {3599.4, "59:59"}, {NAN, "00:00"}, {INFINITY, "00:00"}, {-INFINITY, "00:00"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(X::mmss(s), QString(text)) << s;
}

// Keys come out in byte order at each depth, which puts "B" before "_a" and "_a" before "a". One
// non-finite number or invalid UTF-8 string, however deep, turns the whole result into {}. The
// library's own dump() would write null for the first and throw for the second.
TEST(ToolsResults, WriterIsCompactSortedAndRefusesWhatJSONCannotHold) {
    struct Case {
        Json value;
        const char* expected;
    };
    const Case cases[] = {
        {Json{{"volume", 1.0}, {"effects", Json::array()}, {"duration_frames", 3}, {"end_frame", 4}},
         R"({"duration_frames":3,"effects":[],"end_frame":4,"volume":1.0})"},
        {Json{{"b", Json{{"z", 1}, {"a", Json::array({Json{{"y", true}, {"x", false}}})}}}, {"a", "x"}},
         R"({"a":"x","b":{"a":[{"x":false,"y":true}],"z":1}})"},
        {Json{{"error", "no blur clip found \u2014 add_blur first"}}, "{\"error\":\"no blur clip found \u2014 add_blur first\"}"},
        {Json{{"error", "unknown shape 'a\"b\\c'"}}, R"({"error":"unknown shape 'a\"b\\c'"})"},
        {Json{{"_a", 1}, {"a", 2}, {"B", 3}}, R"({"B":3,"_a":1,"a":2})"},
        {Json{{"n", std::nan("")}}, "{}"},
        {Json{{"deep", Json::array({Json{{"x", INFINITY}}})}}, "{}"},
        {Json{{"bad", std::string("\xff\xfe")}}, "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(X::json(c.value), QString::fromUtf8(c.expected));
}

// Letter case and the separator between words do not matter, and some shapes have short aliases,
// such as donut for ring or box for square. Unknown and empty names give nullopt rather than a
// default shape.
TEST(ToolsHelpers, ShapeNames) {
    const std::pair<const char*, std::optional<ShapePreset>> cases[] = {
        {"Rounded Square", ShapePreset::roundedSquare}, {"rounded_square", ShapePreset::roundedSquare},
        {"ROUNDED-SQUARE", ShapePreset::roundedSquare}, {"rounded", ShapePreset::roundedSquare},
        {"donut", ShapePreset::ring}, {"box", ShapePreset::square}, {"Rect", ShapePreset::square},
        {"arrow", ShapePreset::arrowRight}, {"Arrow Right", ShapePreset::arrowRight}, {"heart", ShapePreset::heart},
        {"STAR", ShapePreset::star}, {"hexagon", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(X::shapePreset(name), expected) << name;
}

// A match returns the catalogue's own spelling, whatever the caller typed. Spaces may be missing
// or doubled, but an underscore is not taken for a space, unlike in shape names: Zoom_Blur finds
// nothing.
TEST(ToolsHelpers, EffectNames) {
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"film grain", QString("Film Grain")}, {"ZOOM BLUR", QString("Zoom Blur")}, {"zoomblur", QString("Zoom Blur")},
        {"colortemperature", QString("ColorTemperature")}, {"Spin  Jitter", QString("Spin Jitter")},
        {"vhs", QString("VHS")}, {"Zoom_Blur", std::nullopt}, {"sparkle", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(X::matchEffectType(name), expected) << name;
    // Pins the size of the list, so adding or removing an effect type means changing this number
    // too.
    EXPECT_EQ(X::effectTypes().size(), 30);
}

// Positions are offsets from the canvas centre with y growing upwards. The text box is estimated
// at 0.55 of the size per character and 1.2 of it in height, and kept 60 from the edge. For Hello
// at 72 the width is 5 * 72 * 0.55 = 198, so right is 960 - 60 - 99 = 801, and the height is 86.4,
// so top is 540 - 60 - 43.2 = 436.8.
TEST(ToolsHelpers, AlignedPositionOnA1080pCanvas) {
    Timeline t;  // 1920 x 1080
    struct Case {
        const char* align;
        const char* content;
        double size;
        double x, y;
    };
    const Case cases[] = {
        {"top", "Hello", 72, 0, 436.8},
        {"bottom-right", "Hello", 72, 801, -436.8},
        {"Top_Left", "Hello", 72, -801, 436.8},
        {"center", "Hello", 72, 0, 0},
        {"left-right", "Hello", 72, 801, 0},   // right wins over left
        {"top-bottom", "Hello", 72, 0, -436.8},  // bottom wins over top
        {"middle", "Hello", 72, 0, 0},
        {"right", "\u00e9\u00e9", 100, 960 - 60 - 2 * 100 * 0.55 / 2, 0},  // characters, not bytes
    };
    for (const Case& c : cases) {
        const QPointF p = X::alignedPosition(c.align, QString::fromUtf8(c.content), c.size, t);
        EXPECT_NEAR(p.x(), c.x, 1e-9) << c.align;
        EXPECT_NEAR(p.y(), c.y, 1e-9) << c.align;
    }
}

// Footage is fitted inside the canvas, scaled, moved by the clip's position and then cut to the
// canvas. Here y grows downwards: at half scale with offsets 100 and -50 the centre is (1060,
// 490), and a 960 x 540 box around it starts at (580, 220). A portrait 1080 x 1920 source fits at
// 607.5 wide, leaving 656.25 on each side. A source without a width falls back to the whole
// canvas.
TEST(ToolsHelpers, FootageRectAndLineEstimate) {
    struct Case {
        QSizeF natural;
        double scale, px, py;
        QRectF expected;
    };
    const Case cases[] = {
        {{1920, 1080}, 1, 0, 0, {0, 0, 1920, 1080}},
        {{1080, 1920}, 1, 0, 0, {656.25, 0, 607.5, 1080}},
        {{1920, 1080}, 0.5, 100, -50, {580, 220, 960, 540}},
        {{1920, 1080}, 1, 1500, 0, {1500, 0, 420, 1080}},  // cut to the canvas
        {{0, 1080}, 1, 0, 0, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        Clip clip;
        clip.scale = c.scale;
        clip.positionX = c.px;
        clip.positionY = c.py;
        const QRectF r = CaptionLayout::footageRect({1920, 1080}, c.natural, &clip);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
    // Repeats a piece that may be several UTF-16 units long, which QString's fill constructor
    // cannot do because it takes a single QChar.
    auto times = [](const char* piece, int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QString::fromUtf8(piece);
        return s;
    };
    struct Lines {
        QString text;
        CaptionLayout::Style style;
        int lines;
    };
    // The line count is the length divided by what fits on a line, rounded up: 17 characters at 8
    // per line need 3 lines. Empty text still takes one line. The emoji rows would fail if units
    // were counted, since 62 emoji are 124 units and would need two lines.
    const Lines lineCases[] = {
        {QString(20, 'a'), {48, 1728}, 1},
        {QString(100, 'a'), {48, 1728}, 2},      // 62 per line
        {QString(30, 'a'), {33.75, 546.75}, 2},  // 27 per line
        {QString(), {48, 10}, 1},
        {QString(17, 'a'), {48, 10}, 3},  // a narrow box still holds 8 per line
        // Characters are what the reader sees: an emoji (two UTF-16 units) or a
        // letter with a combining accent counts once.
        {times("\U0001F600", 62), {48, 1728}, 1},
        {times("e\u0301", 62), {48, 1728}, 1},
        {times("\U0001F600", 63), {48, 1728}, 2},
    };
    for (const Lines& c : lineCases)
        EXPECT_EQ(CaptionLayout::estimatedLines(c.text, c.style), c.lines) << c.text.toStdString();
}

TEST(ToolsCatalog, FortyDistinctToolsWithObjectSchemas) {
    const auto& all = KorrinToolCatalog::all();
    ASSERT_EQ(all.size(), 40u);
    QSet<QString> names;
    int nested = 0;
    for (const auto& t : all) {
        names.insert(t.name);
        const Json schema = Json::parse(t.inputSchemaJSON.toStdString());
        EXPECT_EQ(schema["type"], "object") << t.name.toStdString();
        ASSERT_TRUE(schema["properties"].is_object()) << t.name.toStdString();
        // A tool without parameters has to leave "required" out altogether; an empty list would
        // fail here.
        if (schema["properties"].empty()) EXPECT_FALSE(schema.contains("required")) << t.name.toStdString();
        if (schema.contains("required"))
            for (const auto& r : schema["required"]) EXPECT_TRUE(schema["properties"].contains(r)) << t.name.toStdString();
        // Counts the parameters that are arrays of objects with declared fields, as opposed to
        // arrays of plain values.
        for (const auto& [k, p] : schema["properties"].items())
            if (p.contains("items") && p["items"].contains("properties")) ++nested;
        // The ban covers the whole schema text, so a space inside a string in a schema fails as
        // surely as one used for layout.
        EXPECT_FALSE(t.inputSchemaJSON.contains(' ')) << t.name.toStdString();
    }
    // The set drops duplicates, so 40 names left over from 40 tools proves that no two share one.
    EXPECT_EQ(names.size(), 40);
    EXPECT_EQ(nested, 1);  // only add_captions' caption items
    EXPECT_EQ(KorrinToolCatalog::find("move_clip_to_track")->description.left(42),
              "Move a clip vertically to another track. t");
    // Lookup is exact: the trailing space is not trimmed, and an unknown name gives a null
    // pointer.
    EXPECT_EQ(KorrinToolCatalog::find("get_timeline ") , nullptr);
}

}  // namespace
}  // namespace morvane
