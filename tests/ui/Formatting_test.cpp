// Pure text and colour rules: timecodes and six-digit colour texts.
#include <gtest/gtest.h>

#include "ui/TimecodeFormatter.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

struct TimecodeCase {
    int64_t frame;
    double fps;
    const char* expected;
};

TEST(TimecodeFormatter, FormatsFramesAtTheRoundedRate) {
    const TimecodeCase cases[] = {
        {0, 30, "00:00:00:00"},
        {45, 30, "00:00:01:15"},
        {899, 29.97, "00:00:29:29"},   // no drop frame: 30 whole frames
        {100, 0, "00:01:40:00"},       // rates of 1 or less count as 1
        {100, 0.4, "00:01:40:00"},
        {100, 1, "00:01:40:00"},
        {100, -25, "00:01:40:00"},
        {5, 1.5, "00:00:02:01"},       // 1.5 rounds half away from zero to 2
        {5, 2.5, "00:00:01:02"},       // 2.5 -> 3
        {47, 23.976, "00:00:01:23"},   // -> 24
        {10'800'000, 30, "100:00:00:00"},  // hours do not wrap
        {3 * 3600 * 25 + 61 * 25 + 7, 25, "03:01:01:07"},
        {-1, 30, "00:00:00:-1"},       // remainders keep the dividend's sign
        {-31, 30, "00:00:-1:-1"},
        {-12 * 60, 60, "00:00:-12:00"},
        {int64_t(1) << 40, 30, "10180663:13:12:16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimecodeFormatter::format(c.frame, c.fps).toStdString(), c.expected)
            << "frame " << c.frame << " at " << c.fps;
}

struct HexCase {
    const char* text;
    std::optional<std::array<int, 3>> rgb;
};

TEST(ColorFromHexRGB, ReadsSixDigitsWithTheScannerRules) {
    using RGB = std::array<int, 3>;
    const HexCase cases[] = {
        {"#FF8000", RGB{255, 128, 0}},
        {"FF8000", RGB{255, 128, 0}},
        {"##FF8000#", RGB{255, 128, 0}},
        {"  #ff8000", RGB{255, 128, 0}},
        {" # ff8000 # ", RGB{255, 128, 0}},
        {"0x12AB", RGB{0, 0x12, 0xAB}},   // prefix inside the six characters
        {"0X12ab", RGB{0, 0x12, 0xAB}},
        {"12AB?Z", RGB{0, 0x12, 0xAB}},   // reading stops at the first non-digit
        {"00000F", RGB{0, 0, 15}},
        {"ffffff", RGB{255, 255, 255}},
        {"0xZZZZ", RGB{0, 0, 0}},         // "0x" without digits: the 0 alone
        {"#FFF", std::nullopt},
        {"#FF800000", std::nullopt},
        {"ZZZZZZ", std::nullopt},
        {"", std::nullopt},
        {"######", std::nullopt},
        {"\tFF8000", std::nullopt},       // tabs are not stripped: seven characters
        {"\tFF800", RGB{0x0F, 0xF8, 0x00}},  // ... but skipped by the scanner
        {"FF 800", RGB{0, 0, 0xFF}},      // inner space ends the number
    };
    for (const auto& c : cases) {
        const auto color = colorFromHexRGB(QString::fromUtf8(c.text));
        ASSERT_EQ(color.has_value(), c.rgb.has_value()) << '"' << c.text << '"';
        if (!color) continue;
        EXPECT_EQ(color->red(), (*c.rgb)[0]) << c.text;
        EXPECT_EQ(color->green(), (*c.rgb)[1]) << c.text;
        EXPECT_EQ(color->blue(), (*c.rgb)[2]) << c.text;
        EXPECT_EQ(color->alpha(), 255) << c.text;
        EXPECT_NEAR(color->greenF(), (*c.rgb)[1] / 255.0, 1e-6) << c.text;
    }
}
