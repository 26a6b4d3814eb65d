/*
 * Shows a conversation as a scrolling column of bubbles with selectable text, a keyboard caret and
 * a tree for screen readers. rows_ holds the layout of messages_: after messages are added,
 * rowsAppended() lays out the new ones, each placed under the one before, then sets the scroll
 * range and moves to the end. Positions are stored in content coordinates, and the scroll bar's
 * value is subtracted to get viewport ones. Mouse and keys both turn input into a TextPoint and
 * pass it to setSelection(), which changes the shared anchor_ and cursor_ that painting, copying
 * and accessibility read.
 */
#include "agent/AgentConversationView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/components/TextInput.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace T = KorrinTheme;
using conversation::TextPoint;

namespace {

constexpr int kPadding = T::Spacing::md;   // around the list
constexpr int kSpacing = T::Spacing::md;   // between rows
constexpr int kThinkingIcon = 10;
constexpr int kSpinnerSpokes = 8;
// With eight spokes, one full turn takes 0.8 s.
constexpr int kSpinnerTickMs = 100;

// Index into avatars_; the order must match the looks table in ensurePixmaps(). A value outside
// the enum falls back to 1, which keeps the index inside the array.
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


// ---- Accessibility ------------------------------------------------------------------------------

// One row of the conversation, or the "Working…" line, as screen readers see it.
class ConversationItemAccessible final : public QAccessibleInterface {
public:
    // Negative, so it can't clash with a row index.
    static constexpr int kWorkingLine = -1;
    ConversationItemAccessible(AgentConversationView* view, int row) : view_(view), row_(row) {}

    // Worked out on each call, because a screen reader may hold this object for long. The QPointer
    // turns null when the view is destroyed, and the "Working…" item becomes invalid when thinking
    // ends and valid again when it resumes.
    bool isValid() const override {
        return view_ && (row_ == kWorkingLine ? view_->thinking() : row_ < view_->rowCount());
    }
    // Rows are not QObjects; a screen reader finds its way up through parent() instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        // Must come first: the row index is used on the view below.
        if (!isValid()) return {};
        if (t != QAccessible::Name && t != QAccessible::Value && t != QAccessible::Description) return {};
        if (row_ == kWorkingLine) return t == QAccessible::Description ? QString() : QStringLiteral("Working…");
        const AgentMessage& m = view_->message(row_);
        // Name and Value both give the whole message; Description tells who wrote it.
        if (t != QAccessible::Description) return m.text;
        switch (m.role) {
        case AgentMessage::Role::user: return QStringLiteral("You");
        case AgentMessage::Role::assistant: return QStringLiteral("Agent");
        case AgentMessage::Role::tool: return QStringLiteral("Tool ") + m.toolName.value_or(QString());
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect box = row_ == kWorkingLine ? view_->thinkingRect() : view_->rowRect(row_);
        // rowRect() and thinkingRect() are in viewport coordinates, while accessibility wants
        // screen ones. A row scrolled away still gets a rectangle, outside the visible part.
        return QRect(view_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return row_ == kWorkingLine ? QAccessible::StaticText : QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (row_ == kWorkingLine) {
            s.busy = true;
            return s;
        }
        s.focusable = true;
        s.selectableText = true;
        s.multiLine = true;
        // At most one row reports focus: the one with the caret, and only while the view itself
        // has the focus.
        s.focused = view_->hasFocus() && view_->caretRow() == row_;
        s.offscreen = !view_->viewport()->rect().intersects(view_->rowRect(row_));
        return s;
    }

private:
    QPointer<AgentConversationView> view_;
    int row_;
};

// The conversation as a list of its rows, then the "Working…" line. Item
// interfaces are made when first asked for and kept (rows are only ever
// appended), so a screen reader holding one keeps the same row.
class ConversationAccessible final : public QAccessibleWidget {
public:
    explicit ConversationAccessible(AgentConversationView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // Registered interfaces stay in Qt's cache until they are deleted, so the ones made in child()
    // are released here. A zero id is a slot nobody asked for.
    ~ConversationAccessible() override {
        for (QAccessible::Id id : rows_)
            if (id) QAccessible::deleteAccessibleInterface(id);
        if (working_) QAccessible::deleteAccessibleInterface(working_);
    }
    // The cast holds because accessibleConversation() creates this class for an
    // AgentConversationView only.
    AgentConversationView* view() const { return static_cast<AgentConversationView*>(widget()); }

    // The "Working…" line is the last child: with three rows and thinking on there are four, and
    // its index is 3.
    int childCount() const override { return view()->rowCount() + (view()->thinking() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        const int rows = view()->rowCount();
        if (index < 0 || index >= childCount()) return nullptr;
        // id refers to the cache entry itself, so registering below fills it. The "Working…" line
        // has an entry of its own because its index moves as rows are added.
        QAccessible::Id& id = index < rows ? slot(index) : working_;
        if (!id) id = QAccessible::registerAccessibleInterface(
                     new ConversationItemAccessible(view(), index < rows ? index : ConversationItemAccessible::kWorkingLine));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        // The interface outlives the line, so while the line is hidden it has no index.
        if (working_ && id == working_) return view()->thinking() ? view()->rowCount() : -1;
        const auto it = std::find(rows_.begin(), rows_.end(), id);
        return it == rows_.end() ? -1 : int(it - rows_.begin());
    }
    // Takes screen coordinates. A point in the space between or beside rows yields null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        if (view()->thinking() && view()->thinkingRect().contains(at)) return child(view()->rowCount());
        const int row = view()->rowAt(at);
        return row < 0 ? nullptr : child(row);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.busy = view()->thinking();
        return s;
    }

private:
    // Grows the cache up to the row asked for, with 0 meaning not made yet. Growing can move the
    // entries, so a reference from an earlier call must not be used after another one.
    QAccessible::Id& slot(int row) const {
        if (rows_.size() <= size_t(row)) rows_.resize(size_t(row) + 1, 0);
        return rows_[size_t(row)];
    }
    // Mutable because child() is const in Qt's interface and yet fills the cache.
    mutable std::vector<QAccessible::Id> rows_;
    mutable QAccessible::Id working_ = 0;
};

// Null for other objects tells Qt to go on to its other factories.
QAccessibleInterface* accessibleConversation(const QString&, QObject* object) {
    if (auto* view = qobject_cast<AgentConversationView*>(object)) return new ConversationAccessible(view);
    return nullptr;
}

}  // namespace

// top is in content coordinates, while the rectangles in boxes are relative to the row's own
// top-left corner. bottom() is exclusive: a row at 12 with height 40 covers 12 to 51 and has
// bottom 52.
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
    setProperty(kSelectableTextProperty, true);
    spinTimer_ = new QTimer(this);
    spinTimer_->setInterval(kSpinnerTickMs);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
        spinPhase_ = (spinPhase_ + 1) % kSpinnerSpokes;
        const QRect line = thinkingRect();
        // Only the spinner's square column changes on a tick, so the label beside it is not
        // repainted.
        viewport()->update(QRect(line.topLeft(), QSize(kThinkingIcon, line.height())));
    });
    QAccessible::installFactory(&accessibleConversation);
    // Lays out the messages the view was created with; fonts, scroll bar policies and timer must
    // be set up by now.
    rowsAppended();
}

// Defined here, where Row is a complete type, as destroying rows_ needs it.
AgentConversationView::~AgentConversationView() = default;

// The room beside the scroll bar, whether it shows or not: the bar coming
// or going never re-wraps the rows (nor could a re-wrap make it come and go).
int AgentConversationView::rowWidth() const {
    // A visible bar has already narrowed the viewport; a hidden one has its width taken off here.
    // With 400 px and a 14 px bar, both cases leave 386 before the padding.
    const int bar = verticalScrollBar()->isVisibleTo(this) ? 0 : verticalScrollBar()->sizeHint().width();
    return std::max(1, viewport()->width() - bar - 2 * kPadding);
}

// Breaks one message into lines and places its boxes. layoutWidth_ must be set, rows_ must already
// have this index, and the row before must be laid out, since top is built on its bottom.
void AgentConversationView::layoutRow(size_t index) {
    const AgentMessage& m = messages_[index];
    Row& r = rows_[index];
    // The text is handed over once and later calls only break it again for a new width, so a
    // message's text must not change after its first layout.
    if (!r.text) {
        r.text = std::make_unique<QTextLayout>(layoutText(m.text), bodyFont_, viewport());
        QTextOption option;
        // Breaks between words where it can, and inside one that is wider than the bubble, such as
        // a long path.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        r.text->setTextOption(option);
        r.text->setCacheEnabled(true);
    }
    const int width = conversation::textWidthFor(layoutWidth_);
    qreal y = 0;
    qreal widest = 0;
    r.text->beginLayout();
    // createLine() returns an invalid line once the text is used up; y then holds the full height.
    for (QTextLine line = r.text->createLine(); line.isValid(); line = r.text->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // The width really used, not the width allowed, so that the boxes can be fitted to a short
        // message.
        widest = std::max(widest, line.naturalTextWidth());
    }
    r.text->endLayout();
    std::optional<QSize> toolLine;
    if (m.toolName) {
        const QFontMetricsF fm(microFont_);
        // Rounded up so that fractions of a pixel don't cut the glyphs: an advance of 40.2 counts
        // as 41.
        toolLine = QSize(conversation::kToolIconSize + conversation::kToolIconGap + int(std::ceil(fm.horizontalAdvance(*m.toolName))),
                         std::max(conversation::kToolIconSize, int(std::ceil(fm.height()))));
    }
    r.boxes = conversation::rowBoxes(layoutWidth_, QSize(int(std::ceil(widest)), int(std::ceil(y))), toolLine);
    // Rows stack downwards, so the tops rise with the index; the binary searches in this class
    // depend on that.
    r.top = index == 0 ? kPadding : rows_[index - 1].bottom() + kSpacing;
}

// First to last, because each top comes from the row above it.
void AgentConversationView::relayoutAll() {
    layoutWidth_ = rowWidth();
    for (size_t i = 0; i < rows_.size(); ++i) layoutRow(i);
}

// Where a further row would start. It does not depend on thinking_, so setThinking() can use it
// after switching the line off as well.
int AgentConversationView::thinkingTop() const { return rows_.empty() ? kPadding : rows_.back().bottom() + kSpacing; }

int AgentConversationView::contentHeight() const {
    int bottom = rows_.empty() ? 0 : rows_.back().bottom();
    if (thinking_) bottom = thinkingTop() + std::max(kThinkingIcon, QFontMetrics(microFont_).height());
    return bottom + kPadding;
}

void AgentConversationView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Content of 1000 px in a 600 px viewport gives 0 to 400, and content that fits gives 0 to 0.
    // Narrowing the range can pull the current value in and so scroll the view.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// To be called after messages_ has grown. Rows already laid out keep their place, and the view
// jumps to the end wherever it was scrolled to.
void AgentConversationView::rowsAppended() {
    // A negative width means that nothing has been laid out yet.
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
    // Sent last, so a screen reader that asks for a new row's rectangle at once gets its final
    // place.
    for (size_t i = known; i < rows_.size(); ++i) notifyAccessibility(int(i), QAccessible::ObjectCreated);
}

void AgentConversationView::setThinking(bool thinking) {
    if (thinking == thinking_) return;
    // Sent before thinking_ changes, while the child at this index still exists; the matching
    // creation event below is sent after the change for the same reason.
    if (!thinking) notifyAccessibility(int(rows_.size()), QAccessible::ObjectDestroyed);
    thinking_ = thinking;
    if (thinking) {
        spinPhase_ = 0;
        spinTimer_->start();
    } else {
        spinTimer_->stop();
    }
    updateScrollRange();
    // Covers everything from the gap above the line downwards, whether the line appears or goes.
    // The scroll value is read after the range update, which may have changed it.
    viewport()->update(QRect(0, thinkingTop() - kSpacing - verticalScrollBar()->value(), viewport()->width(), viewport()->height()));
    if (thinking) notifyAccessibility(int(rows_.size()), QAccessible::ObjectCreated);
    if (QAccessible::isActive()) {
        // A state change event names the flags that changed, not their new values, so busy is set
        // both when thinking starts and when it ends.
        QAccessible::State busy;
        busy.busy = true;
        QAccessibleStateChangeEvent event(this, busy);
        QAccessible::updateAccessibility(&event);
    }
}

int AgentConversationView::rowCount() const { return int(rows_.size()); }

QRect AgentConversationView::thinkingRect() const {
    if (!thinking_) return {};
    const int h = std::max(kThinkingIcon, QFontMetrics(microFont_).height());
    const int w = kThinkingIcon + T::Spacing::xs + int(std::ceil(QFontMetricsF(microFont_).horizontalAdvance(QStringLiteral("Working…"))));
    return QRect(kPadding, thinkingTop() - verticalScrollBar()->value(), w, h);
}

// Finds the first row that ends below the point. With rows at 12 to 52 and 64 to 104, y = 52
// passes over the first, lands on the second and is above its top, so it is in the gap and gives
// -1. Points in the side padding give -1 too.
int AgentConversationView::rowAt(QPoint viewportPos) const {
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= y; });
    if (it == rows_.end() || y < it->top) return -1;
    const int row = int(it - rows_.begin());
    return rowRect(row).contains(viewportPos) ? row : -1;
}

// child is the index as ConversationAccessible counts it: a row, or the row count for the
// "Working…" line. Without an active assistive client, no event is built.
void AgentConversationView::notifyAccessibility(int child, int type) const {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(const_cast<AgentConversationView*>(this), QAccessible::Event(type));
    event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

// Viewport coordinates, so the result changes with scrolling; an unknown row gives a null
// rectangle.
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
    // The pictures are made again only when the pixel ratio changes, for instance on a move to
    // another screen.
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
        // Device pixels: at a ratio of 2 the pixmap is twice as wide and high, and
        // setDevicePixelRatio() makes the painter below work in logical sizes again.
        QPixmap pm(QSize(size, size) * ratio);
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(looks[i].fill);
        p.drawEllipse(QRectF(0, 0, size, size));
        const int s = 10;
        const QPixmap symbol = Icons::render(QString::fromLatin1(looks[i].symbol), s, Qt::white, ratio);
        p.drawPixmap(QRectF((size - s) / 2.0, (size - s) / 2.0, s, s), symbol, symbol.rect());
        avatars_[i] = pm;
    }
    toolIcon_ = Icons::render(QStringLiteral("wrench.and.screwdriver.fill"), conversation::kToolIconSize, T::Colors::textTertiary(), ratio);
}

// origin is the row's top-left corner in the viewport; each box is shifted by it. The bubble goes
// down before the tool line and the text because they lie on top of it.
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
        // Shortened with an ellipsis when the box leaves less room than the name needs.
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(microFont_).elidedText(*m.toolName, Qt::ElideRight, name.width()));
    }
    QList<QTextLayout::FormatRange> selection;
    // The part of this row inside the selection, as character offsets; start < end holds only when
    // at least one character is selected.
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
    // The caret goes over the text, and only while the view has the focus.
    if (hasFocus() && int(index) == cursor_.row) r.text->drawCursor(&p, b.text.topLeft() + origin, cursor_.pos, 1);
}

void AgentConversationView::paintEvent(QPaintEvent* event) {
    ensurePixmaps();
    QPainter p(viewport());
    // The viewport is marked opaque, so Qt does not clear it first; without this fill, old pixels
    // would stay between the rows.
    p.fillRect(event->rect(), T::Colors::panelBackground());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const int top = event->rect().top() + offset;
    const int bottom = event->rect().bottom() + offset;
    // Skips the rows that end above the damaged strip, and the loop stops at the first one
    // starting below it, so a long conversation costs no more to paint than its visible part.
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= top; });
    for (; it != rows_.end() && it->top <= bottom; ++it)
        paintRow(p, size_t(it - rows_.begin()), QPoint(kPadding, it->top - offset));
    if (thinking_) {
        const QRect line = thinkingRect();
        // The spinner: spokes fading behind the brightest one, which moves on each tick.
        const QPointF centre(line.left() + kThinkingIcon / 2.0, line.center().y() + 0.5);
        QPen spoke(T::Colors::textTertiary(), 1.3, Qt::SolidLine, Qt::RoundCap);
        for (int i = 0; i < kSpinnerSpokes; ++i) {
            // Steps since the spoke was the brightest; adding the spoke count keeps the remainder
            // from going negative. With phase 2, spoke 5 gives (2 - 5 + 8) % 8 = 5.
            const int age = (spinPhase_ - i + kSpinnerSpokes) % kSpinnerSpokes;
            QColor c = T::Colors::textTertiary();
            // Opacity falls evenly from the full value at age 0 to a fifth of it at age 7.
            c.setAlphaF(c.alphaF() * (1.0 - 0.8 * age / (kSpinnerSpokes - 1)));
            spoke.setColor(c);
            p.setPen(spoke);
            const double a = 2 * M_PI * i / kSpinnerSpokes;
            // Clockwise from the top, as y grows downwards: spoke 2 has an angle of a quarter turn
            // and points right, (1, 0).
            const QPointF dir(std::sin(a), -std::cos(a));
            // With a 10 px icon, a spoke reaches from 2.2 to 4.8 px from the centre.
            p.drawLine(centre + dir * (kThinkingIcon * 0.22), centre + dir * (kThinkingIcon * 0.48));
        }
        p.setFont(microFont_);
        p.setPen(T::Colors::textTertiary());
        p.drawText(line.adjusted(kThinkingIcon + T::Spacing::xs, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Working…"));
    }
}

void AgentConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // Read before the new layout changes the range, since afterwards the old value would no longer
    // tell whether the end was in view.
    const bool atEnd = bar->value() == bar->maximum();
    // A change of height alone leaves the line breaks as they are.
    if (rowWidth() != layoutWidth_) relayoutAll();
    updateScrollRange();
    if (atEnd) bar->setValue(bar->maximum());
    viewport()->update();
}

// Moves the pixels already drawn; Qt then asks paintEvent() for the uncovered strip.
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
    // Position relative to the text's own corner, the coordinates QTextLayout works in.
    const QPoint local = QPoint(viewportPos.x() - kPadding, y - it->top) - it->boxes.text.topLeft();
    const QTextLayout& layout = *it->text;
    // Above the first line, for example on the tool line.
    if (local.y() < 0 || layout.lineCount() == 0) return {row, 0};
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The first line that ends below the point. xToCursor() picks the nearest position in that
        // line, so a point left or right of it gives one of its ends.
        if (local.y() < line.y() + line.height()) return {row, line.xToCursor(local.x())};
    }
    return {row, int(messages_[size_t(row)].text.size())};
}

// Stricter than hitTest(): true only inside the text's box. It decides the pointer's shape.
bool AgentConversationView::overText(QPoint viewportPos) const {
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.bottom() <= y; });
    if (it == rows_.end()) return false;
    return it->boxes.text.translated(kPadding, it->top).contains(viewportPos.x(), y);
}

// Equal points are a plain caret with nothing selected. Repeated calls with the same points, as
// mouse moves within one character make, cause no repaint.
void AgentConversationView::setSelection(TextPoint anchor, TextPoint cursor) {
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
}

QString AgentConversationView::selectedText() const { return conversation::selectedText(messages_, anchor_, cursor_); }

void AgentConversationView::selectAll() {
    if (messages_.empty()) return;
    // Leaves the caret at the end of the last message without scrolling there.
    setSelection({0, 0}, {int(messages_.size()) - 1, int(messages_.back().text.size())});
    offerSelection();
}

void AgentConversationView::copy() const {
    const QString text = selectedText();
    // With nothing selected, the clipboard keeps what it has.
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
    // The mouse reason matters: focusInEvent() moves the caret only for Tab and Backtab.
    setFocus(Qt::MouseFocusReason);
    const TextPoint at = hitTest(event->position().toPoint());
    // Kept from before the selection changes, to tell below whether the caret went to another row.
    const int row = cursor_.row;
    // A third click soon after a double-click, where it was, takes the whole row.
    const bool triple = tripleClick_.isValid() && !tripleClick_.hasExpired(QApplication::doubleClickInterval()) &&
                        (event->position().toPoint() - doubleClickAt_).manhattanLength() <= QApplication::startDragDistance() &&
                        at.row == anchor_.row;
    // Used up by whichever click comes next, so a fourth click counts as a plain one again.
    tripleClick_.invalidate();
    if (triple && !(event->modifiers() & Qt::ShiftModifier)) {
        setSelection({at.row, 0}, {at.row, int(messages_[size_t(at.row)].text.size())});
        offerSelection();
        // selecting_ is left unset, so moving the mouse with the button still down does not shrink
        // the row's selection.
        return;
    }
    // With Shift the old anchor stays and the selection stretches to the click; otherwise both
    // ends meet there.
    setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    selecting_ = true;
    if (cursor_.row != row) notifyAccessibility(cursor_.row, QAccessible::Focus);
}

void AgentConversationView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!selecting_) {
        viewport()->setCursor(overText(pos) ? Qt::IBeamCursor : Qt::ArrowCursor);
        return;
    }
    // Dragging past the top or bottom edge scrolls on.
    QScrollBar* bar = verticalScrollBar();
    // The further outside the pointer is, the bigger the step: 15 px above the edge scrolls up by
    // 15 px for that move. The bar limits the value to its range.
    if (pos.y() < 0) bar->setValue(bar->value() + pos.y());
    else if (pos.y() > viewport()->height()) bar->setValue(bar->value() + pos.y() - viewport()->height());
    // Comes after the scrolling because hitTest() uses the new scroll value.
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
    // Turns away the default point that an empty conversation gives.
    if (at.row < 0 || at.row >= int(messages_.size())) return;
    const QString& text = messages_[size_t(at.row)].text;
    // The word under the pointer; just past a word's end, that word.
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.pos);
    // Read before the finder moves, as its answer belongs to the current position.
    const auto reasons = words.boundaryReasons();
    qsizetype start = at.pos;
    qsizetype end = at.pos;
    // In "foo bar" a click at 3 is the end of "foo" and not the start of a word, so start goes
    // back to 0 and end stays 3. A click at 1 takes the other branch and gives 0 to 3 as well.
    if (words.isAtBoundary() && reasons.testFlag(QTextBoundaryFinder::EndOfItem) && !reasons.testFlag(QTextBoundaryFinder::StartOfItem)) {
        start = words.toPreviousBoundary();
    } else {
        if (!words.isAtBoundary()) start = words.toPreviousBoundary();
        // The search backwards moved the finder, so it returns to the click before looking
        // forwards.
        words.setPosition(at.pos);
        end = words.toNextBoundary();
    }
    // The finder returns -1 when there is no further boundary; the message's own ends stand in.
    if (start < 0) start = 0;
    if (end < 0) end = text.size();
    setSelection({at.row, int(start)}, {at.row, int(end)});
    selecting_ = false;
    offerSelection();
    // Place and time are what mousePressEvent() compares a third click with.
    doubleClickAt_ = event->position().toPoint();
    tripleClick_.start();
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
    // Keys that moveCaret() turns down, such as Page Up and Page Down, go to the scroll area.
    if (moveCaret(event)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

// The caret keys: where each takes the caret, found in the row's own layout
// (so moves follow the wrapped lines, and a character is what the user
// sees as one); Shift keeps the selection's anchor.
bool AgentConversationView::moveCaret(QKeyEvent* event) {
    if (rows_.empty()) return false;
    // Arrow keys on the keypad carry this flag and should act like the others.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    // Combinations with Alt or Meta are left to others.
    if (mods & ~(Qt::ShiftModifier | Qt::ControlModifier)) return false;
    const int last = int(rows_.size()) - 1;
    auto length = [&](int row) { return int(messages_[size_t(row)].text.size()); };
    // Works on a copy brought into range, so the layout lookups below get valid indices.
    TextPoint at{std::clamp(cursor_.row, 0, last), 0};
    at.pos = std::clamp(cursor_.pos, 0, length(at.row));
    const QTextLayout& layout = *rows_[size_t(at.row)].text;
    const QTextLine line = layout.lineForTextPosition(at.pos);
    switch (event->key()) {
    case Qt::Key_Left:
        // At a row's start the caret goes on to the end of the row above; Right does the mirror
        // image.
        if (at.pos > 0) at.pos = layout.previousCursorPosition(at.pos, ctrl ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
        else if (at.row > 0) at = {at.row - 1, length(at.row - 1)};
        break;
    case Qt::Key_Right:
        if (at.pos < length(at.row)) at.pos = layout.nextCursorPosition(at.pos, ctrl ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
        else if (at.row < last) at = {at.row + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Ctrl with Up or Down is not a caret move and falls back to the scroll area.
        if (ctrl) return false;
        const bool up = event->key() == Qt::Key_Up;
        // The horizontal place in pixels, used to find the nearest position in the line moved to,
        // which may hold different characters.
        const qreal x = line.isValid() ? line.cursorToX(at.pos) : 0;
        const int index = line.isValid() ? line.lineNumber() : 0;
        if (up ? index > 0 : index + 1 < layout.lineCount()) {
            at.pos = layout.lineAt(index + (up ? -1 : 1)).xToCursor(x);
        } else if (up ? at.row > 0 : at.row < last) {
            at.row += up ? -1 : 1;
            const QTextLayout& next = *rows_[size_t(at.row)].text;
            // Going up enters the previous row at its last line, going down enters the next row at
            // its first.
            at.pos = next.lineCount() ? next.lineAt(up ? next.lineCount() - 1 : 0).xToCursor(x) : 0;
        } else {
            // On the very first or last line there is nowhere further to go, so the caret takes
            // the end of the text in that direction.
            at.pos = up ? 0 : length(at.row);
        }
        break;
    }
    case Qt::Key_Home:
        at = ctrl ? TextPoint{0, 0} : TextPoint{at.row, line.isValid() ? line.textStart() : 0};
        break;
    case Qt::Key_End:
        if (ctrl) {
            at = {last, length(last)};
        } else if (line.isValid()) {
            // A wrapped line ends before the space it broke at.
            int end = line.textStart() + line.textLength();
            // If "hello " is the first wrapped line, textStart() + textLength() is 6, which
            // already belongs to the next line; stepping back over the space gives 5.
            if (line.lineNumber() + 1 < layout.lineCount() && end > line.textStart() && layout.text().at(end - 1).isSpace()) --end;
            at.pos = end;
        }
        break;
    default: return false;
    }
    const int row = cursor_.row;
    // Without Shift, a move drops the selection and leaves a plain caret.
    setSelection(shift ? anchor_ : at, at);
    ensureCaretVisible();
    if (shift) offerSelection();
    if (cursor_.row != row) notifyAccessibility(cursor_.row, QAccessible::Focus);
    // Handled even when the caret stayed put, so a key at either end does not scroll the view
    // instead.
    return true;
}

void AgentConversationView::ensureCaretVisible() {
    // The caret's line; on a row's first or last line, the row's edge and the
    // room around it too.
    const Row& r = rows_[size_t(cursor_.row)];
    const QTextLine line = r.text->lineForTextPosition(cursor_.pos);
    const int index = line.isValid() ? line.lineNumber() : 0;
    const int lineTop = r.top + r.boxes.text.top() + (line.isValid() ? int(line.y()) : 0);
    // For the first row this is 0, as the padding and the spacing are equal, so the view goes
    // right to the top.
    const int top = index == 0 ? r.top - kSpacing : lineTop;
    const int bottom = index + 1 >= r.text->lineCount() ? r.bottom() + kSpacing : lineTop + int(std::ceil(line.height()));
    QScrollBar* bar = verticalScrollBar();
    // Scrolls by the least that helps. With a 300 px viewport at 100, a line ending at 450 moves
    // it to 150, and a line already in view moves nothing.
    if (top < bar->value()) bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
}

void AgentConversationView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Tabbing in starts where the user is looking: a caret out of view (and
    // no selection) goes to the start of the first row in view.
    const bool byKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (byKeyboard && anchor_ == cursor_ && !rows_.empty() && !viewport()->rect().intersects(rowRect(cursor_.row))) {
        const int top = verticalScrollBar()->value();
        // The first row that starts at or below the top edge: scrolled to 100 with tops 12, 64 and
        // 116, it is the third. If none does, the last row is taken.
        auto it = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.top < top; });
        const int row = it == rows_.end() ? int(rows_.size()) - 1 : int(it - rows_.begin());
        setSelection({row, 0}, {row, 0});
    }
    viewport()->update();
    // Tells screen readers which row has the caret, since the view itself is only the list.
    notifyAccessibility(cursor_.row, QAccessible::Focus);
}

void AgentConversationView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Takes away the caret, which is drawn only with the focus.
    viewport()->update();
}

bool AgentConversationView::event(QEvent* event) {
    // Copy and select-all are the list's own while it has the focus, before any window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then handles.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void AgentConversationView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &AgentConversationView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, &AgentConversationView::selectAll)->setShortcut(QKeySequence::SelectAll);
    // Blocks until the menu closes; the menu and its actions live on the stack and go when this
    // returns.
    menu.exec(event->globalPos());
}

}  // namespace morvane
