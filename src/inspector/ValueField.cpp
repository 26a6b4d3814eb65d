#include "inspector/ValueField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <memory>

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

// The line edit's own spacing around its text line (QLineEdit keeps these
// fixed: two pixels left and right, one above and below).
constexpr int kHorizontalMargin = 2;

// A line edit that lends its style option, for measuring.
class ProbeEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    using QLineEdit::initStyleOption;
};

// What the layout and the painting need of a line edit set up as a field:
// its size hints and where its style puts the text within its rect.
struct Measured {
    QSize hint, minimum;
    QMargins contents;
};

// Measured once per style (every field under one style sheet gets the same
// answers) with a line edit made beside the field, so it is styled alike.
// The application's sheet can change under the same style object; an entry
// keeps the sheet it was measured under.
const Measured& measured(const QWidget* field, const std::function<void(QLineEdit*)>& configure) {
    struct Entry {
        QString appSheet;
        Measured m;
    };
    static QHash<const QStyle*, Entry> cache;
    const QStyle* style = field->style();
    const QString sheet = qApp->styleSheet();
    auto it = cache.find(style);
    if (it != cache.end() && it->appSheet == sheet) return it->m;
    if (it == cache.end())
        QObject::connect(style, &QObject::destroyed, [style] { cache.remove(style); });
    ProbeEdit probe(const_cast<QWidget*>(field));
    configure(&probe);
    probe.ensurePolished();
    Measured m{probe.sizeHint(), probe.minimumSizeHint(), {}};
    probe.resize(field->width() > 0 ? field->width() : m.hint.width(), m.hint.height());
    QStyleOptionFrame opt;
    probe.initStyleOption(&opt);
    const QRect inner = probe.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &probe);
    const QRect outer = probe.rect();
    m.contents = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                          outer.bottom() - inner.bottom()) +
                 probe.textMargins();
    it = cache.insert(style, Entry{sheet, m});
    return it->m;
}

// Until its line edit is made, the field reads as one to assistive tools.
class ValueFieldAccessible : public QAccessibleWidget {
public:
    explicit ValueFieldAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::EditableText) {}
    QAccessible::Role role() const override {
        return static_cast<ValueField*>(widget())->isMade() ? QAccessible::Client : QAccessible::EditableText;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<ValueField*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* valueFieldAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(ValueField::staticMetaObject.className()) && object->isWidgetType())
        return new ValueFieldAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

ValueField::ValueField(const QString& accessibleName, QWidget* parent) : QWidget(parent) {
    static const bool accessible = (QAccessible::installFactory(valueFieldAccessible), true);
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setFont(fieldFont());
    setPalette(fieldPalette(palette()));
    setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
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

void ValueField::setText(const QString& text) {
    if (edit_) {
        edit_->setText(text);
        return;
    }
    if (text_ == text) return;
    text_ = text;
    update();
}

QString ValueField::text() const { return edit_ ? edit_->text() : text_; }

QSize ValueField::sizeHint() const {
    return measured(this, [this](QLineEdit* e) { configure(e); }).hint;
}

QSize ValueField::minimumSizeHint() const {
    return measured(this, [this](QLineEdit* e) { configure(e); }).minimum;
}

QLineEdit* ValueField::edit() {
    if (edit_) return edit_;
    auto* e = new QLineEdit(this);
    configure(e);
    e->setText(text_);
    e->setGeometry(rect());
    // Right after the field in the focus chain; as the field's focus proxy,
    // Tab and Shift+Tab then stop at the line edit once, as before.
    QWidget::setTabOrder(this, e);
    edit_ = e;
    text_.clear();
    emit editMade(e);
    e->setVisible(true);
    // The line edit scrolls its text into place when it paints; a click
    // handed to it before then would land on the wrong character.
    if (e->isVisible()) e->repaint();
    return e;
}

void ValueField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    const bool fresh = !edit_;
    QLineEdit* e = edit();
    e->setFocus(event->reason());
    // Set once the line edit holds the focus: a proxy set while the field
    // holds it would move the focus on with another reason.
    if (fresh) setFocusProxy(e);
}

bool ValueField::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            // The press that made the line edit, and the rest of its gesture,
            // reach the field; the line edit lies on it at the same place.
            if (event->type() == QEvent::MouseButtonPress && !edit_) {
                edit();
                setFocusProxy(edit_);
            }
            if (!edit_) break;
            const std::unique_ptr<QEvent> copy(event->clone());
            QCoreApplication::sendEvent(edit_, copy.get());
            event->setAccepted(copy->isAccepted());
            return true;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

void ValueField::dragEnterEvent(QDragEnterEvent* event) {
    // The next move over the field finds the line edit and enters it.
    if (!edit_) {
        edit();
        setFocusProxy(edit_);
    }
    event->ignore();
}

void ValueField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (edit_) edit_->setGeometry(rect());
}

void ValueField::paintEvent(QPaintEvent*) {
    if (edit_ || text_.isEmpty()) return;
    // What QLineEdit draws for a frameless, transparent, unfocused field
    // whose text was just set (cursor at the end): only the text line, laid
    // out as its line control lays it out, at the same place.
    const Measured& m = measured(this, [this](QLineEdit* e) { configure(e); });
    const QRect r = rect().marginsRemoved(m.contents);
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = qMax(fm.boundingRect(text_).height(), fm.height());
    const QRect lineRect(r.x() + kHorizontalMargin, r.y() + (r.height() - lineHeight + 1) / 2,
                         r.width() - 2 * kHorizontalMargin, lineHeight);

    QTextLayout layout(text_, font());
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
    p.setPen(palette().color(QPalette::Text));
    layout.draw(&p, topLeft, {}, r);
}

}  // namespace morvane
