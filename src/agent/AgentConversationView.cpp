#include "agent/AgentConversationView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace T = KorrinTheme;
using conversation::TextPoint;

namespace {

constexpr int kPadding = T::Spacing::md;   // around the list
constexpr int kSpacing = T::Spacing::md;   // between rows
constexpr int kThinkingIcon = 10;

int roleIndex(AgentMessage::Role role) {
    switch (role) {
    case AgentMessage::Role::user: return 0;
    case AgentMessage::Role::assistant: return 1;
    case AgentMessage::Role::tool: return 2;
    }
    return 1;
}

// The text as QTextLayout breaks it: a line break becomes a line separator,
// one character for one, so offsets stay those of the row's own text.
QString layoutText(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

}  // namespace

struct AgentConversationView::Row {
    std::unique_ptr<QTextLayout> text;
    conversation::RowBoxes boxes;
    int top = 0;
    int bottom() const { return top + boxes.height; }
};

AgentConversationView::AgentConversationView(const std::vector<AgentMessage>& rows, QWidget* parent)
    : QAbstractScrollArea(parent), messages_(rows), bodyFont_(T::Typography::body()), microFont_(T::Typography::micro()) {
    setObjectName(QStringLiteral("AgentMessageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // The viewport paints every pixel, so scrolling moves what is drawn and
    // paints only the strip that comes into view.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(20);
    rowsAppended();
}

AgentConversationView::~AgentConversationView() = default;

// The room beside the scroll bar, whether it shows or not: the bar coming
// or going never re-wraps the rows (nor could a re-wrap make it come and go).
int AgentConversationView::rowWidth() const {
    const int bar = verticalScrollBar()->isVisibleTo(this) ? 0 : verticalScrollBar()->sizeHint().width();
    return std::max(1, viewport()->width() - bar - 2 * kPadding);
}

void AgentConversationView::layoutRow(size_t index) {
    const AgentMessage& m = messages_[index];
    Row& r = rows_[index];
    if (!r.text) {
        r.text = std::make_unique<QTextLayout>(layoutText(m.text), bodyFont_, viewport());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        r.text->setTextOption(option);
        r.text->setCacheEnabled(true);
    }
    const int width = conversation::textWidthFor(layoutWidth_);
    qreal y = 0;
    qreal widest = 0;
    r.text->beginLayout();
    for (QTextLine line = r.text->createLine(); line.isValid(); line = r.text->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    r.text->endLayout();
    std::optional<QSize> toolLine;
    if (m.toolName) {
        const QFontMetricsF fm(microFont_);
        toolLine = QSize(conversation::kToolIconSize + conversation::kToolIconGap + int(std::ceil(fm.horizontalAdvance(*m.toolName))),
                         std::max(conversation::kToolIconSize, int(std::ceil(fm.height()))));
    }
    r.boxes = conversation::rowBoxes(layoutWidth_, QSize(int(std::ceil(widest)), int(std::ceil(y))), toolLine);
    r.top = index == 0 ? kPadding : rows_[index - 1].bottom() + kSpacing;
}

void AgentConversationView::relayoutAll() {
    layoutWidth_ = rowWidth();
    for (size_t i = 0; i < rows_.size(); ++i) layoutRow(i);
}

int AgentConversationView::thinkingTop() const { return rows_.empty() ? kPadding : rows_.back().bottom() + kSpacing; }

int AgentConversationView::contentHeight() const {
    int bottom = rows_.empty() ? 0 : rows_.back().bottom();
    if (thinking_) bottom = thinkingTop() + std::max(kThinkingIcon, QFontMetrics(microFont_).height());
    return bottom + kPadding;
}

void AgentConversationView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void AgentConversationView::rowsAppended() {
    if (layoutWidth_ < 0) layoutWidth_ = rowWidth();
    const size_t known = rows_.size();
    rows_.resize(messages_.size());
    for (size_t i = known; i < rows_.size(); ++i) layoutRow(i);
    updateScrollRange();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    // Scrolling moved what was drawn; the new rows, and the "Working…" line
    // that moved down under them, are painted afresh.
    if (known < rows_.size())
        viewport()->update(QRect(0, rows_[known].top - kSpacing - bar->value(), viewport()->width(), viewport()->height()));
}

void AgentConversationView::setThinking(bool thinking) {
    if (thinking == thinking_) return;
    thinking_ = thinking;
    updateScrollRange();
    viewport()->update(QRect(0, thinkingTop() - kSpacing - verticalScrollBar()->value(), viewport()->width(), viewport()->height()));
}

QRect AgentConversationView::rowRect(int row) const {
    if (row < 0 || row >= int(rows_.size())) return {};
    const Row& r = rows_[size_t(row)];
    return QRect(kPadding, r.top - verticalScrollBar()->value(), layoutWidth_, r.boxes.height);
}

QRect AgentConversationView::textRect(int row) const {
    const QRect whole = rowRect(row);
    return whole.isNull() ? QRect() : rows_[size_t(row)].boxes.text.translated(whole.topLeft());
}

// ---- Painting -------------------------------------------------------------------------------

void AgentConversationView::ensurePixmaps() {
    const qreal ratio = viewport()->devicePixelRatioF();
    if (ratio == pixmapRatio_) return;
    pixmapRatio_ = ratio;
    const struct {
        QColor fill;
        const char* symbol;
    } looks[3] = {{T::Colors::accent(), "person.fill"},
                  {T::Colors::systemPurple(), "sparkles"},
                  {T::Colors::warning(), "wrench.and.screwdriver.fill"}};
    const int size = conversation::kAvatarSize;
    for (int i = 0; i < 3; ++i) {
        QPixmap pm(QSize(size, size) * ratio);
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(looks[i].fill);
        p.drawEllipse(QRectF(0, 0, size, size));
        const QPixmap symbol = Icons::render(QString::fromLatin1(looks[i].symbol), 11, Qt::white, ratio);
        p.drawPixmap(QRectF((size - 11) / 2.0, (size - 11) / 2.0, 11, 11), symbol, symbol.rect());
        avatars_[i] = pm;
    }
    toolIcon_ = Icons::render(QStringLiteral("wrench.and.screwdriver.fill"), conversation::kToolIconSize, T::Colors::textTertiary(), ratio);
    thinkingIcon_ = Icons::render(QStringLiteral("sparkles"), kThinkingIcon, T::Colors::textTertiary(), ratio);
}

void AgentConversationView::paintRow(QPainter& p, size_t index, QPoint origin) const {
    const AgentMessage& m = messages_[index];
    const Row& r = rows_[index];
    const conversation::RowBoxes& b = r.boxes;
    p.drawPixmap(b.avatar.topLeft() + origin, avatars_[roleIndex(m.role)]);
    p.setPen(Qt::NoPen);
    p.setBrush(m.role == AgentMessage::Role::user ? T::Colors::accentMuted() : T::Colors::panelElevated());
    p.drawRoundedRect(QRectF(b.bubble.translated(origin)), T::Radius::md, T::Radius::md);
    if (m.toolName && !b.toolLine.isEmpty()) {
        const QRect line = b.toolLine.translated(origin);
        const int iconTop = line.top() + (line.height() - conversation::kToolIconSize) / 2;
        p.drawPixmap(QPoint(line.left(), iconTop), toolIcon_);
        const QRect name = line.adjusted(conversation::kToolIconSize + conversation::kToolIconGap, 0, 0, 0);
        p.setFont(microFont_);
        p.setPen(T::Colors::textTertiary());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(microFont_).elidedText(*m.toolName, Qt::ElideRight, name.width()));
    }
    QList<QTextLayout::FormatRange> selection;
    const auto [start, end] = conversation::selectedRange(int(index), int(m.text.size()), anchor_, cursor_);
    if (start < end) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = end - start;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection.append(range);
    }
    p.setPen(T::Colors::textPrimary());
    r.text->draw(&p, b.text.topLeft() + origin, selection);
}

void AgentConversationView::paintEvent(QPaintEvent* event) {
    ensurePixmaps();
    QPainter p(viewport());
    p.fillRect(event->rect(), T::Colors::panelBackground());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const int top = event->rect().top() + offset;
    const int bottom = event->rect().bottom() + offset;
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= top; });
    for (; it != rows_.end() && it->top <= bottom; ++it)
        paintRow(p, size_t(it - rows_.begin()), QPoint(kPadding, it->top - offset));
    if (thinking_) {
        const int y = thinkingTop() - offset;
        const QFontMetrics fm(microFont_);
        const int h = std::max(kThinkingIcon, fm.height());
        p.drawPixmap(QPoint(kPadding, y + (h - kThinkingIcon) / 2), thinkingIcon_);
        p.setFont(microFont_);
        p.setPen(T::Colors::textTertiary());
        p.drawText(QRect(kPadding + kThinkingIcon + T::Spacing::xs, y, layoutWidth_, h), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Working…"));
    }
}

void AgentConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    if (rowWidth() != layoutWidth_) relayoutAll();
    updateScrollRange();
    if (atEnd) bar->setValue(bar->maximum());
    viewport()->update();
}

void AgentConversationView::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }

// ---- Selection ------------------------------------------------------------------------------

TextPoint AgentConversationView::hitTest(QPoint viewportPos) const {
    if (rows_.empty()) return {};
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= y; });
    if (it == rows_.end()) {
        const int last = int(rows_.size()) - 1;
        return {last, int(messages_[size_t(last)].text.size())};
    }
    const int row = int(it - rows_.begin());
    const QPoint local = QPoint(viewportPos.x() - kPadding, y - it->top) - it->boxes.text.topLeft();
    const QTextLayout& layout = *it->text;
    if (local.y() < 0 || layout.lineCount() == 0) return {row, 0};
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (local.y() < line.y() + line.height()) return {row, line.xToCursor(local.x())};
    }
    return {row, int(messages_[size_t(row)].text.size())};
}

bool AgentConversationView::overText(QPoint viewportPos) const {
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= y; });
    if (it == rows_.end()) return false;
    return it->boxes.text.translated(kPadding, it->top).contains(viewportPos.x(), y);
}

void AgentConversationView::setSelection(TextPoint anchor, TextPoint cursor) {
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
}

QString AgentConversationView::selectedText() const { return conversation::selectedText(messages_, anchor_, cursor_); }

void AgentConversationView::selectAll() {
    if (messages_.empty()) return;
    setSelection({0, 0}, {int(messages_.size()) - 1, int(messages_.back().text.size())});
    offerSelection();
}

void AgentConversationView::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

// What X11 users expect of selected text: middle-click pastes it elsewhere.
void AgentConversationView::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = selectedText();
    if (clipboard->supportsSelection() && !text.isEmpty()) clipboard->setText(text, QClipboard::Selection);
}

void AgentConversationView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TextPoint at = hitTest(event->position().toPoint());
    setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    selecting_ = true;
}

void AgentConversationView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!selecting_) {
        viewport()->setCursor(overText(pos) ? Qt::IBeamCursor : Qt::ArrowCursor);
        return;
    }
    // Dragging past the top or bottom edge scrolls on.
    QScrollBar* bar = verticalScrollBar();
    if (pos.y() < 0) bar->setValue(bar->value() + pos.y());
    else if (pos.y() > viewport()->height()) bar->setValue(bar->value() + pos.y() - viewport()->height());
    setSelection(anchor_, hitTest(pos));
}

void AgentConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    offerSelection();
}

void AgentConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const TextPoint at = hitTest(event->position().toPoint());
    if (at.row < 0 || at.row >= int(messages_.size())) return;
    const QString& text = messages_[size_t(at.row)].text;
    // The word under the pointer; just past a word's end, that word.
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.pos);
    const auto reasons = words.boundaryReasons();
    qsizetype start = at.pos;
    qsizetype end = at.pos;
    if (words.isAtBoundary() && reasons.testFlag(QTextBoundaryFinder::EndOfItem) && !reasons.testFlag(QTextBoundaryFinder::StartOfItem)) {
        start = words.toPreviousBoundary();
    } else {
        if (!words.isAtBoundary()) start = words.toPreviousBoundary();
        words.setPosition(at.pos);
        end = words.toNextBoundary();
    }
    if (start < 0) start = 0;
    if (end < 0) end = text.size();
    setSelection({at.row, int(start)}, {at.row, int(end)});
    selecting_ = false;
    offerSelection();
}

void AgentConversationView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void AgentConversationView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &AgentConversationView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, &AgentConversationView::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

}  // namespace morvane
