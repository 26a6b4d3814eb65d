/*
 * Checks the geometry of conversation rows and the arithmetic of text selection by calling plain
 * functions, with no widget involved. The first test gives rowBoxes a row width and already
 * measured text sizes, then compares the boxes and the row height it returns. The second gives
 * pairs of text points to selectedText, which yields the copied text, and to selectedRange, which
 * yields the span to paint in one row.
 */
#include <gtest/gtest.h>

#include "agent/ConversationLayout.h"

using namespace morvane;
using namespace morvane::conversation;

namespace {
std::vector<AgentMessage> rowsOf(std::initializer_list<const char*> texts) {
    std::vector<AgentMessage> rows;
    for (const char* t : texts) rows.push_back(AgentMessage{QUuid::createUuid(), AgentMessage::Role::assistant, t, std::nullopt});
    return rows;
}
}  // namespace

TEST(ConversationLayout, BubblesHugTheirContentWithinTheRow) {
    // A 356-wide row leaves 356 - 22 avatar - 8 gap - 2 × 8 padding = 310 for text.
    const struct {
        const char* label;
        int rowWidth;
        QSize text;
        std::optional<QSize> toolLine;
        QRect bubble;
        QRect textBox;
        QRect toolBox;
        int height;
    } rows[] = {
        {"short text", 356, {100, 15}, std::nullopt, {30, 0, 116, 31}, {38, 8, 100, 15}, {}, 31},
        {"text as wide as the room", 356, {310, 45}, std::nullopt, {30, 0, 326, 61}, {38, 8, 310, 45}, {}, 61},
        {"a line wider than the room is cut to it", 356, {400, 15}, std::nullopt, {30, 0, 326, 31}, {38, 8, 310, 15}, {}, 31},
        {"tool line wider than its text", 356, {60, 15}, QSize(150, 13), {30, 0, 166, 48}, {38, 25, 60, 15}, {38, 8, 150, 13}, 48},
        {"tool line wider than the room", 356, {60, 15}, QSize(500, 13), {30, 0, 326, 48}, {38, 25, 60, 15}, {38, 8, 310, 13}, 48},
        {"empty text: the avatar sets the height", 356, {0, 0}, std::nullopt, {30, 0, 16, 16}, {38, 8, 0, 0}, {}, 22},
        {"a row too narrow for anything keeps one pixel", 20, {50, 15}, std::nullopt, {30, 0, 17, 31}, {38, 8, 1, 15}, {}, 31},
    };
    // With a 150-wide tool line over 60-wide text, the wider one sets the bubble: 150 + 2 × 8 =
    // 166. The text starts at 8 + 13 + 4 = 25, and the height is 25 + 15 + 8 = 48. In the 20-wide
    // row the room would be negative, so it becomes 1 and the bubble 17.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const RowBoxes b = rowBoxes(r.rowWidth, r.text, r.toolLine);
        EXPECT_EQ(b.avatar, QRect(0, 0, 22, 22));
        EXPECT_EQ(b.bubble, r.bubble);
        EXPECT_EQ(b.text, r.textBox);
        // A row without a tool line must return a null rectangle here.
        EXPECT_EQ(b.toolLine, r.toolBox);
        EXPECT_EQ(b.height, r.height);
    }
    EXPECT_EQ(textWidthFor(356), 310);
    EXPECT_EQ(textWidthFor(0), 1);
}

TEST(ConversationLayout, ASelectionCoversTextBetweenItsTwoPointsInEitherOrder) {
    const auto rows = rowsOf({"Hello world", "ran split_clips", "Bye"});
    const struct {
        const char* label;
        TextPoint a, b;
        const char* text;
    } cases[] = {
        {"within a row", {0, 0}, {0, 5}, "Hello"},
        {"dragged backwards", {0, 11}, {0, 6}, "world"},
        {"across rows, the middle one whole", {0, 6}, {2, 3}, "world\nran split_clips\nBye"},
        {"from below to above", {2, 1}, {1, 4}, "split_clips\nB"},
        {"nothing between equal points", {1, 3}, {1, 3}, ""},
        {"offsets past the end are clamped", {2, 0}, {2, 99}, "Bye"},
        {"ending at the start of a row takes the break only", {0, 6}, {1, 0}, "world\n"},
        {"rows past the list are ignored", {2, 0}, {7, 2}, "Bye"},
    };
    for (const auto& c : cases) EXPECT_EQ(selectedText(rows, c.a, c.b), QString::fromUtf8(c.text)) << c.label;

    // What each row paints as selected for the drag from (0, 6) to (2, 3).
    EXPECT_EQ(selectedRange(0, 11, {2, 3}, {0, 6}), std::make_pair(6, 11));
    EXPECT_EQ(selectedRange(1, 15, {2, 3}, {0, 6}), std::make_pair(0, 15));
    EXPECT_EQ(selectedRange(2, 3, {2, 3}, {0, 6}), std::make_pair(0, 3));
    // A row outside the drag gets an empty range.
    EXPECT_EQ(selectedRange(3, 5, {2, 3}, {0, 6}), std::make_pair(0, 0));
}
