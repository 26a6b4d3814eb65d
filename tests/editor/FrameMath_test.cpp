// Float-to-frame conversions, saturating frame arithmetic and fresh ids.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "editor/FrameMath.h"
#include "editor/FreshID.h"

using namespace morvane;

TEST(EditorFrameMath, RoundsHalvesAwayFromZeroAndGuardsNaNAndOverflow) {
    const double inf = std::numeric_limits<double>::infinity();
    // Converting NaN or an out-of-range double to int64_t is undefined, hence the guards.
    // 9223372036854775808.0 is 2^63, one more than int64_t can hold, so it has to saturate. The
    // literal 9007199254740993.0 is 2^53 + 1, which no double can hold; it's already
    // 9007199254740992 before the call.
    const std::vector<std::pair<double, int64_t>> cases{
        {2.5, 3},          {-2.5, -3},        {2.4999, 2},      {958.5, 959},  {0.5, 1},
        {-0.5, -1},        {0.0, 0},          {-0.0, 0},        {12.5, 13},    {std::nan(""), 0},
        {inf, frames::kMax}, {-inf, frames::kMin}, {1e300, frames::kMax}, {-1e300, frames::kMin},
        {9223372036854775808.0, frames::kMax}, {9007199254740993.0, 9007199254740992},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(frames::roundHalfAway(v), expected) << v;
    // The second argument is the result for NaN; without it NaN gives 0.
    EXPECT_EQ(frames::roundHalfAway(std::nan(""), 7), 7);
}

TEST(EditorFrameMath, SecondsToFramesAtLeastOne) {
    // The product is rounded, then raised to at least 1: 23.976 * 3 = 71.928 gives 72, while zero,
    // negative and NaN inputs give 1.
    const std::vector<std::tuple<double, double, int64_t>> cases{
        {30, 3, 90}, {25, 3, 75}, {23.976, 3, 72}, {30, 5, 150}, {30, 0, 1}, {std::nan(""), 3, 1}, {30, -2, 1}};
    for (const auto& [fps, seconds, expected] : cases) EXPECT_EQ(frames::fromSeconds(fps, seconds), expected) << fps << " " << seconds;
}

TEST(EditorFrameMath, SaturatingArithmetic) {
    EXPECT_EQ(frames::add(frames::kMax, 1), frames::kMax);
    EXPECT_EQ(frames::add(frames::kMin, -1), frames::kMin);
    EXPECT_EQ(frames::sub(frames::kMin, 1), frames::kMin);
    EXPECT_EQ(frames::sub(0, frames::kMin), frames::kMax);
    EXPECT_EQ(frames::mul(2, frames::kMax), frames::kMax);
    EXPECT_EQ(frames::distance(frames::kMin, frames::kMax), frames::kMax);
    // 1.5 * 3 = 4.5 rounds away from zero to 5, unlike truncate, which cuts -3.9 to -3.
    EXPECT_EQ(frames::sourceAdvance(1.5, 3), 5);
    EXPECT_EQ(frames::sourceAdvance(std::nan(""), 3), 0);
    EXPECT_EQ(frames::truncate(-3.9), -3);
    EXPECT_EQ(frames::truncate(std::nan("")), 0);
}

TEST(EditorFreshID, RandomVersion4IdsWithoutRepeats) {
    std::set<QUuid> seen;
    for (int i = 0; i < 20000; ++i) {
        const QUuid id = freshID();
        ASSERT_EQ(id.version(), QUuid::Random);
        ASSERT_EQ(id.variant(), QUuid::DCE);
        // The second member is false when the id was already in the set.
        ASSERT_TRUE(seen.insert(id).second);
    }
}

TEST(EditorFreshID, RestampRenewsEveryNestedIdAndKeepsAbsentOccluders) {
    Clip c = Clip::make(QUuid::createUuid(), "c", TrackKind::video, 0, 10);
    c.texts = {TextOverlay{}, TextOverlay{}};
    c.masks = {BlurRegion{}};
    c.effects = {Effect::make("A", true), Effect::make("B", false), Effect::make("C", true)};
    Clip copy = c;
    restampNested(copy);
    EXPECT_EQ(copy.id, c.id);
    EXPECT_FALSE(copy.occluders.has_value());
    ASSERT_EQ(copy.texts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_NE(copy.texts[i].id, c.texts[i].id);
    EXPECT_NE(copy.masks[0].id, c.masks[0].id);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(copy.effects[i].id, c.effects[i].id);
    // Apart from the ids, nothing changed.
    Clip back = copy;
    // Putting the original lists back undoes just the nested ids, so one comparison covers all the
    // other fields of the clip.
    back.texts = c.texts;
    back.masks = c.masks;
    back.effects = c.effects;
    EXPECT_EQ(back, c);

    // An empty list and no list are different states, and restamping must not turn one into the
    // other.
    c.occluders = std::vector<BlurRegion>{};
    restampNested(c);
    EXPECT_TRUE(c.occluders.has_value());
}
