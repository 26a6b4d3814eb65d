/*
 * Builds one card of the overlay list and keeps its header and its expandable editor in step with
 * the document. Clicks on the header write through the shared access object and, the chevron
 * apart, change nothing on the card themselves; what the card shows comes from refresh(), which
 * pulls the overlay again. place() only stores the new position, so a refresh() has to follow it
 * before the arrows are right. The editor shares the same access object, so one relocation serves
 * both. refresh() remembers what it last showed and returns early when nothing differs.
 */
#include "inspector/TextOverlayRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "inspector/InspectorWidgets.h"
#include "inspector/TextOverlayAccess.h"
#include "inspector/TextOverlayEditor.h"
#include "inspector/TextTabRules.h"
#include "ui/components/KorrinToggle.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

namespace morvane {

// The one-line title, cut at its end to the width it is given.
class TextOverlayRow::Title : public QWidget {
public:
    explicit Title(QWidget* parent) : QWidget(parent) {
        setFont(KorrinTheme::Typography::caption());
        // The Ignored policy lets the layout give the title whatever width is left, so a long
        // caption is cut instead of widening the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().height());
        // Clicks on the title pass through to the row beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QString& text, const QColor& color) {
        // An equal text and colour cause no repaint, so refresh() can call this freely.
        if (text == text_ && color == color_) return;
        text_ = text;
        color_ = color;
        setAccessibleName(windowText::elided(text));
        update();
    }
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return {40, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(color_);
        QString line = windowText::elided(text_);  // a caption may be megabytes
        // Line breaks become spaces, so "a", newline, "b" is drawn as "a b" on the single line.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(line, Qt::ElideRight, width()));
    }

private:
    QString text_;
    QColor color_;
};

// Builds the header, wires its buttons and, if asked, makes the editor at once. It fills in no
// title or switch state; the first refresh() does that.
TextOverlayRow::TextOverlayRow(EditorViewModel& editor, int trackIdx, int clipIdx, QUuid clipID, QUuid overlayID,
                               QWidget* parent, bool buildEditor)
    : QWidget(parent), access_(std::make_shared<TextOverlayAccess>(editor, trackIdx, clipIdx, clipID, overlayID)) {
    using namespace KorrinTheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::sm, Spacing::sm, Spacing::sm, Spacing::sm);
    column->setSpacing(Spacing::xs);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(Spacing::xs);
    enable_ = new KorrinToggle(this);
    enable_->setAccessibleName(QStringLiteral("Enabled"));
    header->addWidget(enable_, 0, Qt::AlignVCenter);
    expand_ = new SymbolButton(QStringLiteral("chevron.down"), 9, Colors::textTertiary(), QString(), this);
    expand_->setAccessibleName(QStringLiteral("Collapse"));
    header->addWidget(expand_, 0, Qt::AlignVCenter);
    header->addWidget(new SymbolLabel(QStringLiteral("textformat"), 11, Colors::accent(), this), 0, Qt::AlignVCenter);
    title_ = new Title(this);
    header->addWidget(title_, 1, Qt::AlignVCenter);
    up_ = new SymbolButton(QStringLiteral("arrow.up"), 9, Colors::textPrimary(), QStringLiteral("Move up"), this);
    down_ = new SymbolButton(QStringLiteral("arrow.down"), 9, Colors::textPrimary(), QStringLiteral("Move down"), this);
    remove_ = new SymbolButton(QStringLiteral("xmark"), 9, Colors::textTertiary(), QStringLiteral("Remove"), this);
    for (SymbolButton* b : {up_, down_, remove_}) header->addWidget(b, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The lambdas borrow the object that access_ holds. access_ is set once, here, and place()
    // relocates that same object, so the pointer need not be renewed.
    TextOverlayAccess* a = access_.get();
    // This listens to clicked, which a programmatic setChecked() does not emit, so showing the
    // stored state in refresh() is not written back as an edit.
    connect(enable_, &QAbstractButton::clicked, this, [a](bool on) { a->setEnabled(on); });
    connect(expand_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    connect(up_, &QAbstractButton::clicked, this, [a] { a->move(-1); });
    connect(down_, &QAbstractButton::clicked, this, [a] { a->move(+1); });
    connect(remove_, &QAbstractButton::clicked, this, [a] { a->remove(); });

    // The parameter hides the method of the same name, hence the explicit this.
    if (buildEditor) this->buildEditor();
}

TextOverlayRow::~TextOverlayRow() = default;

QUuid TextOverlayRow::overlayID() const { return access_->overlayID(); }

// Stores the place without drawing; the next refresh() sees that index_ or lastIndex_ differs from
// what was shown.
void TextOverlayRow::place(int trackIdx, int clipIdx, int index, int lastIndex) {
    access_->relocate(trackIdx, clipIdx);
    index_ = index;
    lastIndex_ = lastIndex;
}

void TextOverlayRow::buildEditor() {
    // A delayed call is harmless: a row collapsed in the meantime stays without an editor, and one
    // that has an editor keeps it.
    if (!expanded_ || editor_) return;
    editor_ = new TextOverlayEditor(access_, this);
    connect(editor_, &TextOverlayEditor::gestureEnded, this, &TextOverlayRow::gestureEnded);
    layout()->addWidget(editor_);
    // A child made after its parent is on screen starts hidden, so it is shown explicitly.
    editor_->show();
    emit editorMade(editor_);
}

void TextOverlayRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    expand_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    expand_->setAccessibleName(expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    if (expanded) {
        buildEditor();
    } else if (editor_) {
        // Deleted later: the collapse may come from inside one of its handlers.
        editor_->hide();
        // Deletion waits for the event loop, which is why the editor is hidden first and leaves
        // the card at once.
        editor_->deleteLater();
        // Cleared now, so refresh() and isInteracting() no longer reach the dying editor and
        // reopening makes a new one.
        editor_ = nullptr;
    }
}

bool TextOverlayRow::isInteracting() const { return editor_ && editor_->isInteracting(); }

QString TextOverlayRow::title() const { return title_->text(); }
QColor TextOverlayRow::titleColor() const { return title_->color(); }

void TextOverlayRow::refresh() {
    const TextOverlay* o = access_->overlay();
    setVisible(o != nullptr);
    if (!o) {
        // Forgetting the last state makes the row draw in full if the overlay comes back.
        shown_.reset();
        return;
    }
    // The editor is part of the comparison because one made since the last refresh must be filled
    // even though the overlay is unchanged.
    if (shown_ && *shown_ == *o && shownIndex_ == index_ && shownLast_ == lastIndex_ && shownEditor_ == editor_) return;
    title_->set(texttab::overlayTitle(*o),
                o->enabled ? KorrinTheme::Colors::textPrimary() : KorrinTheme::Colors::textTertiary());
    {
        // Keeps listeners to the switch's other signals, such as toggled, from taking this update
        // for a user action.
        const QSignalBlocker quiet(enable_);
        enable_->setChecked(o->enabled);
    }
    // With three overlays lastIndex_ is 2: index 0 loses only the up arrow and index 2 only the
    // down arrow. A lone overlay has index 0 and lastIndex_ 0, so both are disabled.
    up_->setEnabled(index_ != 0);
    down_->setEnabled(index_ != lastIndex_);
    if (editor_) {
        editor_->refresh();
        // The editor may move the keyboard off one of its fields, which then
        // writes its draft: the document changed and the overlay `o` pointed
        // into may be gone. That edit brings a refresh of its own; this one
        // leaves the next to look again.
        if (access_->overlay() != o) {
            shown_.reset();
            return;
        }
    }
    // While a field keeps its own text, the next refresh must look again.
    if (isInteracting()) {
        shown_.reset();
    } else {
        // A copy is kept, not the pointer, since a later edit can replace the overlay it points
        // into.
        shown_ = *o;
        shownIndex_ = index_;
        shownLast_ = lastIndex_;
        shownEditor_ = editor_;
    }
}

void TextOverlayRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    p.fillPath(card, KorrinTheme::Colors::panelElevated());
}

}  // namespace morvane
