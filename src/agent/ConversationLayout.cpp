/*
 * Places the parts of one conversation row and works out which characters a selection covers. The
 * text has to be wrapped to textWidthFor before it is measured, because rowBoxes derives the same
 * room from the same row width. selectedText asks selectedRange about one row after another.
 */
#include "agent/ConversationLayout.h"

#include <algorithm>

namespace morvane::conversation {

int textWidthFor(int rowWidth) { return std::max(1, rowWidth - kAvatarSize - kAvatarGap - 2 * kBubblePadding); }

// In a row 246 wide the room is 200. A 120×30 text under a 60×12 tool line puts the tool line at
// (38, 8), the text at (38, 24) and a bubble 136 wide and 62 high.
RowBoxes rowBoxes(int rowWidth, QSize text, std::optional<QSize> toolLine) {
    RowBoxes b;
    b.avatar = QRect(0, 0, kAvatarSize, kAvatarSize);
    const int room = textWidthFor(rowWidth);
    const int left = kAvatarSize + kAvatarGap + kBubblePadding;
    int y = kBubblePadding;
    int content = std::clamp(text.width(), 0, room);
    if (toolLine) {
        const int w = std::min(toolLine->width(), room);
        b.toolLine = QRect(left, y, w, toolLine->height());
        y += toolLine->height() + kToolLineGap;
        content = std::max(content, w);
    }
    b.text = QRect(left, y, std::min(text.width(), room), text.height());
    y += text.height() + kBubblePadding;
    b.bubble = QRect(kAvatarSize + kAvatarGap, 0, content + 2 * kBubblePadding, y);
    b.height = std::max(kAvatarSize, y);
    return b;
}

std::pair<int, int> selectedRange(int row, int length, TextPoint a, TextPoint b) {
    const TextPoint from = std::min(a, b);
    const TextPoint to = std::max(a, b);
    if (row < from.row || row > to.row) return {0, 0};
    // Clamping keeps an offset beyond the text inside it: 9 in a row of length 5 becomes 5.
    const int start = row == from.row ? std::clamp(from.pos, 0, length) : 0;
    const int end = row == to.row ? std::clamp(to.pos, 0, length) : length;
    return start < end ? std::pair{start, end} : std::pair{0, 0};
}

QString selectedText(const std::vector<AgentMessage>& rows, TextPoint a, TextPoint b) {
    const TextPoint from = std::min(a, b);
    const TextPoint to = std::max(a, b);
    QString out;
    for (int row = std::max(0, from.row); row <= to.row && row < int(rows.size()); ++row) {
        const QString& text = rows[size_t(row)].text;
        const auto [start, end] = selectedRange(row, int(text.size()), a, b);
        if (row > from.row) out += QLatin1Char('\n');
        out += text.mid(start, end - start);
    }
    return out;
}

}  // namespace morvane::conversation
