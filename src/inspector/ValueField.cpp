#include "inspector/ValueField.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

// Asked of the font database once: the query is slow and the answer fixed.
const QFont& fieldFont() {
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFont base = KorrinTheme::Typography::captionMedium();
        f.setPixelSize(base.pixelSize());
        f.setWeight(base.weight());
        return f;
    }();
    return font;
}

QPalette fieldPalette(QPalette p) {
    p.setColor(QPalette::Text, KorrinTheme::Colors::textPrimary());
    p.setColor(QPalette::Base, Qt::transparent);
    return p;
}

// The line edit's own spacing around its text line (QLineEdit keeps it
// fixed: two pixels left and right).
constexpr int kHorizontalMargin = 2;

// A line edit that lends its style option, for measuring.
class ProbeEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    using QLineEdit::initStyleOption;
};

}  // namespace

ValueField::ValueField(const QString& accessibleName, QWidget* parent) : StandInWidget(onDragEnter, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    // No font or palette of its own (setting them on every field was a
    // large share of making one): it draws in the line edit's font and text
    // colour, and the line edit is given them when made.
    setCursor(Qt::IBeamCursor);
    setAccessibleName(accessibleName);
}

void ValueField::configure(QLineEdit* edit) const {
    edit->setObjectName(QStringLiteral("sliderRowField"));
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFont(fieldFont());
    edit->setAccessibleName(accessibleName());
    edit->setPalette(fieldPalette(edit->palette()));
}

const StandInHints& ValueField::hints() const {
    return standInHints(this, "ValueField", [this](QWidget* parent) {
        ProbeEdit probe(parent);
        configure(&probe);
        probe.ensurePolished();
        StandInHints h{probe.sizeHint(), probe.minimumSizeHint(), {}};
        probe.resize(h.hint);
        QStyleOptionFrame opt;
        probe.initStyleOption(&opt);
        const QRect inner = probe.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &probe);
        const QRect outer = probe.rect();
        h.contents = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom()) +
                     probe.textMargins();
        return h;
    });
}

QLineEdit* ValueField::made() const { return static_cast<QLineEdit*>(madeReal()); }

QLineEdit* ValueField::edit() { return static_cast<QLineEdit*>(real()); }

QWidget* ValueField::makeReal() {
    auto* e = new QLineEdit(this);
    configure(e);
    e->setText(text_);
    text_.clear();
    emit editMade(e);
    return e;
}

void ValueField::setText(const QString& text) {
    if (QLineEdit* e = made()) {
        e->setText(text);
        return;
    }
    if (text_ == text) return;
    text_ = text;
    update();
}

QString ValueField::text() const { return made() ? made()->text() : text_; }

QSize ValueField::sizeHint() const { return hints().hint; }

QSize ValueField::minimumSizeHint() const { return hints().minimum; }

void ValueField::paintEvent(QPaintEvent*) {
    if (isMade() || text_.isEmpty()) return;
    // What QLineEdit draws for a frameless, transparent, unfocused field
    // whose text was just set (cursor at the end): only the text line, laid
    // out as its line control lays it out, at the same place.
    const QRect r = rect().marginsRemoved(hints().contents);
    const QFont f = fieldFont().resolve(font());  // as the line edit's font resolves
    const QFontMetrics fm(f, this);
    const int lineHeight = qMax(fm.boundingRect(text_).height(), fm.height());
    const QRect lineRect(r.x() + kHorizontalMargin, r.y() + (r.height() - lineHeight + 1) / 2,
                         r.width() - 2 * kHorizontalMargin, lineHeight);

    QTextLayout layout(text_, f);
    QTextOption option = layout.textOption();
    option.setTextDirection(layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();

    // Right-aligned when it fits, else scrolled so its end shows.
    const int widthUsed = qRound(line.naturalTextWidth()) + 1;
    const int cursorX = qRound(line.cursorToX(int(text_.size())));
    int scroll = 0;
    if (widthUsed <= lineRect.width()) scroll = widthUsed - lineRect.width() + 1;
    else if (cursorX >= lineRect.width()) scroll = cursorX - lineRect.width() + 1;
    const QPoint topLeft = lineRect.topLeft() - QPoint(scroll, qRound(line.ascent()) - fm.ascent());

    QPainter p(this);
    p.setClipRect(r);
    p.setPen(fieldPalette(palette()).color(QPalette::Text));
    layout.draw(&p, topLeft, {}, r);
}

}  // namespace morvane
