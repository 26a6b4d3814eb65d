#pragma once
// AgentConversationView: the agent panel's message list. It paints the
// conversation's rows itself (avatar, bubble, optional tool line, wrapped
// plain text) and, while a turn runs, a "Working…" line under the last row.
//
// Each row's text is laid out once per width and kept, so adding a row lays
// out that row alone and scrolling only paints what comes into view; a new
// width lays out every row again. Rows are only ever appended: the view reads
// the list it was given and, on rowsAppended(), lays out the rows past the
// ones it knows.
//
// Text is selectable and copyable as in a label: drag over it (within a row
// or across rows), double-click a word, triple-click a whole row,
// Shift+click to extend; Ctrl+C copies,
// Ctrl+A selects everything, and the context menu offers both. A selection
// stays while rows are added. With the keyboard focus the list shows a caret
// (a click puts it there): the arrows move it by character (with Ctrl by
// word) and by line, from one row into the next; Home and End go to the
// line's ends, with Ctrl to the conversation's; Shift extends the selection
// with each of them; the list scrolls to keep the caret in view.
//
// Screen readers see the list (QAccessible::List, busy while a turn runs)
// with one item per row, its text as name and value and who wrote it
// ("You", "Agent", "Tool " and the tool's name) as description, then the
// "Working…" line while it shows. The key monitor leaves Ctrl+C and Ctrl+A
// to the list while it has the focus (isSelectableText).
//
// GUI thread only.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>

#include <memory>
#include <vector>

#include "agent/AgentMessage.h"
#include "agent/ConversationLayout.h"

class QTextLayout;
class QTimer;

namespace morvane {

class AgentConversationView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `rows` must outlive the view.
    explicit AgentConversationView(const std::vector<AgentMessage>& rows, QWidget* parent = nullptr);
    ~AgentConversationView() override;

    // Lays out the rows added since the last call and scrolls to the end of
    // the list.
    void rowsAppended();
    // Shows or hides the "Working…" line; never scrolls.
    void setThinking(bool thinking);
    bool thinking() const { return thinking_; }

    // Row `row`'s whole box and its text's box, in viewport coordinates.
    QRect rowRect(int row) const;
    QRect textRect(int row) const;
    // The "Working…" line's box in viewport coordinates; null while hidden.
    QRect thinkingRect() const;
    int rowCount() const;
    const AgentMessage& message(int row) const { return messages_[size_t(row)]; }
    // The row a viewport point is over, or -1.
    int rowAt(QPoint viewportPos) const;
    // The row holding the caret.
    int caretRow() const { return cursor_.row; }

    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Row;

    int rowWidth() const;
    void layoutRow(size_t index);
    void relayoutAll();
    void updateScrollRange();
    int contentHeight() const;
    int thinkingTop() const;
    conversation::TextPoint hitTest(QPoint viewportPos) const;
    bool overText(QPoint viewportPos) const;
    void setSelection(conversation::TextPoint anchor, conversation::TextPoint cursor);
    void offerSelection() const;
    void paintRow(QPainter& p, size_t index, QPoint origin) const;
    void ensurePixmaps();
    bool moveCaret(QKeyEvent* event);
    void ensureCaretVisible();
    void notifyAccessibility(int child, int type) const;

    const std::vector<AgentMessage>& messages_;
    std::vector<Row> rows_;
    int layoutWidth_ = -1;
    bool thinking_ = false;
    conversation::TextPoint anchor_;
    conversation::TextPoint cursor_;
    bool selecting_ = false;
    QElapsedTimer tripleClick_;  // since the last double-click
    QPoint doubleClickAt_;

    QFont bodyFont_;
    QFont microFont_;
    qreal pixmapRatio_ = 0;
    QPixmap avatars_[3];
    QPixmap toolIcon_;
    QTimer* spinTimer_ = nullptr;
    int spinPhase_ = 0;
};

}  // namespace morvane
