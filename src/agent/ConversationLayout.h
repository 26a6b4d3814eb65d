#pragma once
// ConversationLayout: the geometry and text-selection rules of the agent
// conversation, apart from the widget that paints it (AgentConversationView).
//
// A row is an avatar circle at the top left, then a bubble that starts
// beside it and is as wide as its content needs, never wider than the row:
// an optional tool line (wrench and tool name), then the wrapped text. All
// sizes are logical pixels; boxes are relative to the row's top-left corner.
//
// A selection runs from one text point (row, character offset) to another in
// either order; the rows between are selected whole.

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "agent/AgentMessage.h"

namespace morvane::conversation {

inline constexpr int kAvatarSize = 22;
inline constexpr int kAvatarGap = 8;       // avatar to bubble
inline constexpr int kBubblePadding = 8;   // inside the bubble, every side
inline constexpr int kToolLineGap = 4;     // tool line to text
inline constexpr int kToolIconSize = 9;
inline constexpr int kToolIconGap = 4;     // wrench to tool name

// The room a row `rowWidth` wide leaves for its text; at least one pixel.
int textWidthFor(int rowWidth);

struct RowBoxes {
    QRect avatar;
    QRect bubble;
    QRect toolLine;  // empty when the row has no tool line
    QRect text;
    int height = 0;
};

// The boxes of a row `rowWidth` wide whose text, wrapped at
// textWidthFor(rowWidth), measures `text` (widest line × total height),
// under a tool line of `toolLine` size when there is one. The bubble hugs
// the wider of text and tool line; a tool line wider than the room is cut
// to it.
RowBoxes rowBoxes(int rowWidth, QSize text, std::optional<QSize> toolLine);

struct TextPoint {
    int row = 0;
    int pos = 0;  // offset in the row's text, 0..length
    auto operator<=>(const TextPoint&) const = default;
};

// The part [start, end) of row `row` (its text `length` long) that a
// selection between a and b covers; start == end when it covers none.
std::pair<int, int> selectedRange(int row, int length, TextPoint a, TextPoint b);

// The text a selection between a and b covers, a line break between rows.
QString selectedText(const std::vector<AgentMessage>& rows, TextPoint a, TextPoint b);

}  // namespace morvane::conversation
