// Typed numbers and their display in the slider row, in the C locale.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <clocale>
#include <cmath>
#include <limits>

#include "inspector/SliderText.h"
#include "support/Fixtures.h"

using namespace morvane;
using namespace morvane::slidertext;

// The cases fix which spellings are read. A single comma stands for the decimal point, so "2,5"
// gives 2.5, but "1,5,2" is refused. Spaces, unit signs and trailing letters refuse the whole text
// rather than being skipped. Infinity is read as a number, while every NaN spelling gives no
// value.
TEST(TypedNumber, WholeTextMustBeOneCNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* typed;
        std::optional<double> read;
    } cases[] = {
        {"2,5", 2.5},
        {"2.5", 2.5},
        {"-5", -5.0},
        {"+7", 7.0},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {".5", 0.5},
        {"15", 15.0},
        {"inf", inf},
        {"-infinity", -inf},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"15.0\u00b0", std::nullopt},  // a unit sign left in place
        {"2.00\u00d7", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"1,5,2", std::nullopt},
        {"nan", std::nullopt},
        {"NAN", std::nullopt},
        {"-nan(0x1)", std::nullopt},
        {"12px", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Compares presence as well as value, and exactly, so a refused text cannot pass as 0.
        EXPECT_EQ(parseTyped(QString::fromUtf8(c.typed)), c.read);
    }
}

// Infinity can be typed, so the clamp has to turn it into a finite bound: inf within {0.25, 4}
// becomes 4. A value already inside its limits, such as 0.3333 in {0, 1}, comes back unchanged.
TEST(TypedNumber, ClampRaisesToTheLowerBoundThenLowersToTheUpper) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double typed;
        Range limits;
        double written;
    } cases[] = {
        {1000, {0, 1}, 1},      {-5, {0, 1}, 0},       {0.3333, {0, 1}, 0.3333},
        {1500, {1, 2000}, 1500}, {5000, {20, 1920}, 1920}, {-5000, {-1080, 1080}, -1080},
        {inf, {0.25, 4}, 4},     {-inf, {0.25, 4}, 0.25},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(clampTyped(c.typed, c.limits), c.written) << c.typed;
}

// A format is used only if it holds exactly one floating conversion; otherwise the value is shown
// with %g. An escaped percent sign is not counted as a conversion, so "%.0f%%" with 50 prints
// "50%", while "100%%" falls back to "1".
TEST(DisplayFormat, PrintfFormsWithUnitSigns) {
    struct Case {
        const char* format;
        double value;
        const char* shown;
    } cases[] = {
        {"%.0f", 12.6, "13"},
        {"%.2f", 0.3333, "0.33"},
        {"%.1f\u00b0", 12.0, "12.0\u00b0"},
        {"%.2f\u00d7", 1.5, "1.50\u00d7"},
        {"%g\u00d7", 0.25, "0.25\u00d7"},
        {"%g\u00d7", 1, "1\u00d7"},
        {"%d", 3, "3"},             // not a floating conversion: shown with %g
        {"%s", 2.5, "2.5"},
        {"%.1f %.1f", 2.5, "2.5"},  // two conversions
        {"100%%", 1, "1"},          // no conversion
        {"%.0f%%", 50, "50%"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(QString::fromUtf8(c.format), c.value), QString::fromUtf8(c.shown)) << c.format;
}

// Under a locale whose decimal separator is a comma, reading and writing
// still use the point.
TEST(DisplayFormat, IgnoresACommaLocale) {
    const QString dir = test::scratchDir("comma-locale");
    const int rc = QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
    // A localedef that is missing or cannot start also gives a nonzero code, so the test is
    // skipped there too.
    if (rc != 0) GTEST_SKIP() << "localedef could not build de_DE";
    // Must come before setlocale, since glibc looks in LOCPATH when it loads the locale.
    qputenv("LOCPATH", dir.toUtf8());
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!set) GTEST_SKIP() << "the comma locale did not load";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // Without a real decimal comma in force, the checks below would pass and prove nothing.
    ASSERT_STREQ(probe, "2,5") << "the locale under test must use a decimal comma";
    EXPECT_EQ(format("%.2f", 0.5), "0.50");
    EXPECT_EQ(parseTyped("0.75"), 0.75);
    EXPECT_EQ(parseTyped("0,75"), 0.75);
    // The locale belongs to the whole process, so later tests would otherwise inherit the decimal
    // comma.
    std::setlocale(LC_NUMERIC, "C");
}
