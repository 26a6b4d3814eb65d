// Rational time arithmetic: exactness across timescales, the platform's
// rounding of float multiplication, frame rounding and range mapping.
#include "platform/media/MediaTime.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

using namespace morvane::media;

TEST(MediaTime, AddsAndSubtractsExactlyAcrossTimescales) {
    struct Case {
        MediaTime a, b;
        MediaTime sum, diff;
    };
    const Case cases[] = {
        {MediaTime(1, 30), MediaTime(1, 30), MediaTime(2, 30), MediaTime(0, 30)},
        {MediaTime(1, 30), MediaTime(1, 25), MediaTime(11, 150), MediaTime(-1, 150)},
        {MediaTime(1001, 30000), MediaTime(1, 600), MediaTime(1051, 30000), MediaTime(951, 30000)},
        // lcm overflow falls back to the larger timescale, rounded
        {MediaTime(1, 2147483647), MediaTime(1, 2147483646), MediaTime(2, 2147483647), MediaTime(0, 2147483647)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a + c.b, c.sum) << c.a.debugString().toStdString() << " + " << c.b.debugString().toStdString();
        EXPECT_EQ(c.a - c.b, c.diff) << c.a.debugString().toStdString() << " - " << c.b.debugString().toStdString();
    }
    EXPECT_EQ((MediaTime(1, 30) + MediaTime(1, 25)).timescale(), 150);
}

TEST(MediaTime, MultipliesByFloatWithPlatformTimescaleAndRounding) {
    struct Case {
        MediaTime t;
        double m;
        int32_t timescale;
        int64_t value;
    };
    const Case cases[] = {
        {MediaTime(90, 30), 2.0, 122880, 737280},        // 30 doubled to >= 65536; 6 s exactly
        {MediaTime(90, 30), 0.5, 122880, 184320},        // 1.5 s
        {MediaTime(1, 3), 0.1, 98304, 3277},             // 3276.8 rounds half away from zero -> 3277
        {MediaTime(-1, 3), 0.1, 98304, -3277},
        {MediaTime(600, 600), 1.0 / 3.0, 76800, 25600},  // 600 -> 76800
        {MediaTime(5, 90000), 3.0, 90000, 15},           // already >= 65536: kept
    };
    for (const auto& c : cases) {
        const MediaTime r = c.t.multipliedByFloat64(c.m);
        EXPECT_EQ(r.timescale(), c.timescale) << c.t.debugString().toStdString() << " x " << c.m;
        EXPECT_EQ(r.value(), c.value) << c.t.debugString().toStdString() << " x " << c.m;
    }
}

TEST(MediaTime, RoundsToFramesHalfAwayFromZeroAndComparesExactly) {
    EXPECT_EQ(MediaTime(1, 60).roundedFrames(30), 1);     // 0.5 frame -> 1
    EXPECT_EQ(MediaTime(-1, 60).roundedFrames(30), -1);
    EXPECT_EQ(MediaTime(1001, 30000).roundedFrames(30), 1);
    EXPECT_EQ(MediaTime(45, 30).roundedFrames(30), 45);
    EXPECT_EQ(MediaTime::fromSeconds(2.5 / 30, 30).value(), 3);

    EXPECT_TRUE(MediaTime(1, 3) > MediaTime(333333, 1000000));
    EXPECT_EQ(MediaTime(2, 60), MediaTime(1, 30));
    EXPECT_TRUE(MediaTime::positiveInfinity() > MediaTime(INT64_MAX / 2, 1));
    EXPECT_TRUE(MediaTime::negativeInfinity() < MediaTime(-INT64_MAX / 2, 1));
    EXPECT_EQ(minTime(MediaTime(1, 30), MediaTime(1, 25)), MediaTime(1, 30));
    EXPECT_FALSE((MediaTime() + MediaTime(1, 1)).isValid());
}

TEST(MediaTime, MapsBetweenRangesWithoutDrift) {
    // A 6 s source range played over 3 s (speed 2): composition frame n at
    // n/30 maps to exactly 2n/30 past the trim point, for every frame.
    const TimeRange target(MediaTime(30, 30), MediaTime(90, 30));
    const TimeRange source(MediaTime(15, 30), MediaTime(180, 30));
    for (int n = 0; n < 90; ++n) {
        const MediaTime t = MediaTime(30 + n, 30);
        EXPECT_EQ(mapTime(t, target, source), MediaTime(15 + 2 * n, 30)) << n;
    }
    // One frame held over 90 frames stays inside that frame.
    const TimeRange held(MediaTime(10, 30), MediaTime(1, 30));
    for (int n = 0; n < 90; ++n) {
        const MediaTime s = mapTime(MediaTime(30 + n, 30), target, held);
        EXPECT_GE(s, held.start);
        EXPECT_LT(s, held.end());
    }
    EXPECT_EQ(TimeRange(MediaTime(0, 1), MediaTime(2, 1)).intersection(TimeRange(MediaTime(1, 1), MediaTime(5, 1))),
              TimeRange(MediaTime(1, 1), MediaTime(1, 1)));
}
