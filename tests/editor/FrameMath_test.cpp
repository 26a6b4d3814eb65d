// Float-to-frame conversions and saturating frame arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/FrameMath.h"

using namespace morvane;

TEST(FrameMath, RoundsHalvesAwayFromZeroAndGuardsNaNAndOverflow) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, int64_t>> cases{
        {2.5, 3},          {-2.5, -3},        {2.4999, 2},      {958.5, 959},  {0.5, 1},
        {-0.5, -1},        {0.0, 0},          {-0.0, 0},        {12.5, 13},    {std::nan(""), 0},
        {inf, frames::kMax}, {-inf, frames::kMin}, {1e300, frames::kMax}, {-1e300, frames::kMin},
        {9223372036854775808.0, frames::kMax}, {9007199254740993.0, 9007199254740992},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(frames::roundHalfAway(v), expected) << v;
    EXPECT_EQ(frames::roundHalfAway(std::nan(""), 7), 7);
}

TEST(FrameMath, SecondsToFramesAtLeastOne) {
    const std::vector<std::tuple<double, double, int64_t>> cases{
        {30, 3, 90}, {25, 3, 75}, {23.976, 3, 72}, {30, 5, 150}, {30, 0, 1}, {std::nan(""), 3, 1}, {30, -2, 1}};
    for (const auto& [fps, seconds, expected] : cases) EXPECT_EQ(frames::fromSeconds(fps, seconds), expected) << fps << " " << seconds;
}

TEST(FrameMath, SaturatingArithmetic) {
    EXPECT_EQ(frames::add(frames::kMax, 1), frames::kMax);
    EXPECT_EQ(frames::add(frames::kMin, -1), frames::kMin);
    EXPECT_EQ(frames::sub(frames::kMin, 1), frames::kMin);
    EXPECT_EQ(frames::sub(0, frames::kMin), frames::kMax);
    EXPECT_EQ(frames::mul(2, frames::kMax), frames::kMax);
    EXPECT_EQ(frames::distance(frames::kMin, frames::kMax), frames::kMax);
    EXPECT_EQ(frames::sourceAdvance(1.5, 3), 5);
    EXPECT_EQ(frames::sourceAdvance(std::nan(""), 3), 0);
    EXPECT_EQ(frames::truncate(-3.9), -3);
    EXPECT_EQ(frames::truncate(std::nan("")), 0);
}
