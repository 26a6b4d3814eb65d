#include "inspector/SliderRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "inspector/InspectorWidgets.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

const QFont& captionFont() {
    static const QFont font = KorrinTheme::Typography::caption();
    return font;
}

constexpr int kCaptionFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs;

// The caption's place: the size a label asks for its text, spaced and
// stretched by the layout as a label is.
class CaptionItem : public QSpacerItem {
public:
    explicit CaptionItem(const QString& text)
        : QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Preferred) {
        // The same few captions come back in every row and tab.
        static QHash<QString, QSize> sizes;
        auto it = sizes.constFind(text);
        if (it == sizes.constEnd())
            it = sizes.insert(text, QFontMetrics(captionFont())
                                        .boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::TextExpandTabs, text)
                                        .size());
        const QSize size = *it;
        changeSize(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    bool isEmpty() const override { return false; }
    QSizePolicy::ControlTypes controlTypes() const override { return QSizePolicy::Label; }
};

constexpr int kFieldWidth = 56;
constexpr int kSliderHeight = 14;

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

// The line edit's text colour, in every state.
QPalette fieldPalette(QPalette p) {
    p.setColor(QPalette::Text, KorrinTheme::Colors::textPrimary());
    p.setColor(QPalette::Base, Qt::transparent);
    return p;
}

void configureField(QLineEdit* edit, const QString& name) {
    edit->setObjectName(QStringLiteral("sliderRowField"));
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFont(fieldFont());
    edit->setAccessibleName(name);
    edit->setPalette(fieldPalette(edit->palette()));
}

void configureSlider(QSlider* slider) {
    slider->setObjectName(QStringLiteral("sliderRowSlider"));
    slider->setRange(0, SliderRow::kTicks);
}

// QLineEdit keeps its text line two pixels in from the left and right.
constexpr int kFieldTextMargin = 2;

// A line edit that lends its style option, for measuring.
class ProbeEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    using QLineEdit::initStyleOption;
};

// What a row needs of its controls before they are made: their size hints
// and where the line edit's style puts its text within its rect.
struct Measured {
    QSize fieldHint, fieldMinimum;
    QMargins fieldContents;
    QSize sliderHint, sliderMinimum;
};

// Measured once per style (every row under one style sheet gets the same
// answers) from controls set up alike, made in `row` so they are styled
// alike. The application's sheet can change under the same style object;
// an entry keeps the sheet it was measured under.
const Measured& measured(QWidget* row) {
    struct Entry {
        QString appSheet;
        Measured m;
    };
    static QHash<const QStyle*, Entry> cache;
    const QStyle* style = row->style();
    const QString sheet = qApp->styleSheet();
    auto it = cache.find(style);
    if (it != cache.end() && it->appSheet == sheet) return it->m;
    if (it == cache.end()) QObject::connect(style, &QObject::destroyed, [style] { cache.remove(style); });
    Measured m;
    {
        ProbeEdit probe(row);
        configureField(&probe, QString());
        probe.setFixedWidth(kFieldWidth);
        probe.ensurePolished();
        m.fieldHint = probe.sizeHint();
        m.fieldMinimum = probe.minimumSizeHint();
        probe.resize(kFieldWidth, m.fieldHint.height());
        QStyleOptionFrame opt;
        probe.initStyleOption(&opt);
        const QRect inner = probe.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &probe);
        const QRect outer = probe.rect();
        m.fieldContents = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                   outer.right() - inner.right(), outer.bottom() - inner.bottom()) +
                          probe.textMargins();
    }
    {
        QSlider probe(Qt::Horizontal, row);
        configureSlider(&probe);
        m.sliderHint = probe.sizeHint();
        m.sliderMinimum = probe.minimumSizeHint();
    }
    return cache.insert(style, Entry{sheet, m})->m;
}

// A place in the row's layout that asks for what the layout would ask of
// the control standing there: a line edit of fixed width and height, or a
// slider of fixed height stretched across. Measured again when the row's
// style changes (a row built apart and moved into the panel).
class PlaceItem : public QSpacerItem {
public:
    enum Kind { field, slider };
    PlaceItem(QWidget* row, Kind kind)
        : QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed), row_(row), kind_(kind) {}
    bool isEmpty() const override { return false; }
    QSize sizeHint() const override { return sizes().hint; }
    QSize minimumSize() const override { return sizes().minimum; }
    QSize maximumSize() const override { return sizes().maximum; }
    QSizePolicy::ControlTypes controlTypes() const override {
        return kind_ == field ? QSizePolicy::LineEdit : QSizePolicy::Slider;
    }

private:
    struct Sizes {
        QSize hint, minimum, maximum;
    };
    const Sizes& sizes() const {
        if (row_->style() == measuredFor_) return sizes_;
        measuredFor_ = row_->style();
        const Measured& m = measured(row_);
        if (kind_ == field) {
            // Fixed width; fixed height, the larger of the line edit's two hints.
            const QSize size(kFieldWidth, qMax(m.fieldHint.height(), m.fieldMinimum.height()));
            sizes_ = {size, size, size};
        } else {
            // Shrinks to its smallest hint, grows without end, fixed height.
            sizes_ = {{qMax(m.sliderHint.width(), m.sliderMinimum.width()), kSliderHeight},
                      {m.sliderMinimum.width(), kSliderHeight},
                      {QWIDGETSIZE_MAX, kSliderHeight}};
        }
        return sizes_;
    }

    QWidget* row_;
    Kind kind_;
    mutable const QStyle* measuredFor_ = nullptr;
    mutable Sizes sizes_;
};

// The hidden slider, set up as a row's, that answers for the style sheet's
// rules while rows draw their sliders: one per style, beside the first row
// that drew under it (inside a row it would stand among the row's controls
// in the focus chain), forgotten with it.
QSlider* ruleSlider(QWidget* row) {
    static QHash<const QStyle*, QSlider*> sliders;
    const QStyle* style = row->style();
    if (QSlider* s = sliders.value(style); s && s->style() == style) return s;
    QWidget* beside = row->parentWidget() ? row->parentWidget() : row;
    auto* s = new QSlider(Qt::Horizontal, beside);
    configureSlider(s);
    s->setFocusPolicy(Qt::NoFocus);
    s->hide();
    s->ensurePolished();
    sliders.insert(style, s);
    QObject::connect(s, &QObject::destroyed, [style, s] {
        if (sliders.value(style) == s) sliders.remove(style);
    });
    return s;
}

// Until its controls are made, asking for a row's parts makes them.
class SliderRowAccessible : public QAccessibleWidget {
public:
    explicit SliderRowAccessible(QWidget* w) : QAccessibleWidget(w) {}
    int childCount() const override { return made()->QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override { return made()->QAccessibleWidget::child(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return made()->QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override { return made()->QAccessibleWidget::childAt(x, y); }

private:
    const SliderRowAccessible* made() const {
        static_cast<SliderRow*>(widget())->makeControls();
        return this;
    }
};

QAccessibleInterface* sliderRowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(SliderRow::staticMetaObject.className()) && object->isWidgetType())
        return new SliderRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

SliderRow::SliderRow(const QString& label, DoubleBinding value, Range range, QString format,
                     std::optional<Range> typedLimits, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      range_(range),
      format_(std::move(format)),
      typedLimits_(typedLimits),
      label_(label) {
    static const bool accessible = (QAccessible::installFactory(sliderRowAccessible), true);
    (void)accessible;
    // A stop in the focus chain until the controls take its place (see the
    // header); a click outside them still focuses nothing.
    setFocusPolicy(Qt::TabFocus);
    setAcceptDrops(true);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(3);

    top_ = new QHBoxLayout;
    top_->setContentsMargins(0, 0, 0, 0);
    caption_ = new CaptionItem(label_);
    top_->addItem(caption_);
    top_->addStretch(1);
    fieldPlace_ = new PlaceItem(this, PlaceItem::field);
    top_->addItem(fieldPlace_);
    column_->addLayout(top_);
    sliderPlace_ = new PlaceItem(this, PlaceItem::slider);
    column_->addItem(sliderPlace_);

    showValue(true);
}

QRect SliderRow::fieldRect() const { return field_ ? field_->geometry() : fieldPlace_->geometry(); }

QRect SliderRow::sliderRect() const { return slider_ ? slider_->geometry() : sliderPlace_->geometry(); }

void SliderRow::makeControls() { make(false); }

void SliderRow::make(bool focusFollows) {
    if (field_) return;
    auto* edit = new QLineEdit(this);
    configureField(edit, label_);
    edit->setFixedWidth(kFieldWidth);
    edit->setText(fieldText_);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        edited_ = true;  // Return commits whatever stands in the field
        commitDraft();
    });

    auto* s = new QSlider(Qt::Horizontal, this);
    configureSlider(s);
    s->setAccessibleName(label_);
    s->installEventFilter(this);
    s->setFixedHeight(kSliderHeight);
    s->setValue(tick_);
    connect(s, &QSlider::valueChanged, this, [this](int tick) {
        if (syncing_) return;
        write(valueFor(tick, range_));
    });
    connect(s, &QSlider::sliderPressed, this, &SliderRow::gestureBegan);
    connect(s, &QSlider::sliderReleased, this, [this] {
        emit gestureEnded();
        showValue(!field_->hasFocus());
    });
    field_ = edit;
    slider_ = s;
    fieldText_.clear();

    // Into the places they were drawn in, which the layout gave them alike.
    edit->setGeometry(fieldPlace_->geometry());
    s->setGeometry(sliderPlace_->geometry());
    const int fieldAt = top_->indexOf(fieldPlace_);
    delete top_->takeAt(fieldAt);
    top_->insertWidget(fieldAt, edit);
    const int sliderAt = column_->indexOf(sliderPlace_);
    delete column_->takeAt(sliderAt);
    column_->insertWidget(sliderAt, s);
    fieldPlace_ = sliderPlace_ = nullptr;
    // Where the row stood in the focus chain.
    QWidget::setTabOrder(this, edit);
    QWidget::setTabOrder(edit, s);
    edit->setVisible(true);
    s->setVisible(true);
    // A line edit settles its text's scroll when it paints; a click handed
    // to it before then would land on the wrong character.
    if (edit->isVisible()) edit->repaint();
    update();
    // The row keeps Tab's stop and hands it to the field; set once the field
    // holds the focus when the focus is what made them (a proxy set while
    // the row holds it would move the focus on with another reason).
    if (!focusFollows) setFocusProxy(edit);
}

void SliderRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    const bool fresh = !field_;
    make(true);
    // Shift+Tab comes back to the slider, the row's last stop.
    if (event->reason() == Qt::BacktabFocusReason) slider_->setFocus(event->reason());
    else field_->setFocus(event->reason());
    if (fresh) setFocusProxy(field_);
}

bool SliderRow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            makeControls();  // hover shows as it did
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Once made, the controls lie on their places: a press that
            // reaches the row there came up from a control that turned it
            // down (a slider's right click) and goes on up as from it.
            if (field_ || handing_) break;
            // A press in a place the controls were drawn in: they are made
            // under it, and it and the rest of its gesture go to the control.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!fieldRect().contains(at) && !sliderRect().contains(at)) break;
            makeControls();
            pressed_ = fieldRect().contains(at) ? static_cast<QWidget*>(field_) : slider_;
            // The focus a press on the control itself would have given it.
            if (event->spontaneous() && (pressed_->focusPolicy() & Qt::ClickFocus) && !pressed_->hasFocus())
                pressed_->setFocus(Qt::MouseFocusReason);
            [[fallthrough]];
        }
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            // What the control turns down of the gesture handed to it (the
            // moves after a press on a slider's track) comes back here on
            // its way up and goes on up, not to the control again.
            if (!pressed_ || handing_) break;
            auto* me = static_cast<QMouseEvent*>(event);
            QWidget* to = pressed_;
            if (event->type() == QEvent::MouseButtonRelease) pressed_ = nullptr;
            QMouseEvent handed(me->type(), me->position() - QPointF(to->pos()), me->scenePosition(),
                               me->globalPosition(), me->button(), me->buttons(), me->modifiers(),
                               me->pointingDevice());
            handed.setTimestamp(me->timestamp());
            {
                const QScopedValueRollback<bool> handing(handing_, true);
                QCoreApplication::sendEvent(to, &handed);
            }
            // Turned down, it has gone on up from the control through the
            // row already.
            event->accept();
            return true;
        }
        case QEvent::Wheel:
            // A drawn slider has no keyboard focus, so the turn is the
            // panel's, to scroll (see the slider's own turns in eventFilter).
            event->ignore();
            return true;
        case QEvent::DragEnter:
            // The next move over the field finds the line edit and enters it.
            if (fieldRect().contains(static_cast<QDragEnterEvent*>(event)->position().toPoint())) makeControls();
            event->ignore();
            return true;
        default:
            break;
    }
    return QWidget::event(event);
}

void SliderRow::setBinding(DoubleBinding value) {
    value_ = std::move(value);
    refresh();
}

void SliderRow::refresh() { showValue(!(field_ && field_->hasFocus())); }

void SliderRow::setRange(Range range) {
    if (range.lower == range_.lower && range.upper == range_.upper) return;
    range_ = range;
    showValue(false);
}

QString SliderRow::label() const { return label_; }

void SliderRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.save();
    p.setFont(captionFont());
    p.setPen(KorrinTheme::Colors::textSecondary());
    p.drawText(caption_->geometry(), kCaptionFlags | Qt::TextForceLeftToRight, label_);
    if (!field_) paintField(p);
    p.restore();
    if (!slider_) paintSlider(p);
}

void SliderRow::paintField(QPainter& p) const {
    if (fieldText_.isEmpty()) return;
    // What QLineEdit draws for a frameless, transparent, unfocused field
    // whose text was just set (cursor at the end): only the text line, laid
    // out as its line control lays it out, at the same place.
    const QRect place = fieldPlace_->geometry();
    const QRect r = QRect(QPoint(0, 0), place.size()).marginsRemoved(measured(const_cast<SliderRow*>(this)).fieldContents);
    const QFont f = fieldFont().resolve(font());  // as the line edit's font resolves
    const QFontMetrics fm(f, this);
    const int lineHeight = qMax(fm.boundingRect(fieldText_).height(), fm.height());
    const QRect lineRect(r.x() + kFieldTextMargin, r.y() + (r.height() - lineHeight + 1) / 2,
                         r.width() - 2 * kFieldTextMargin, lineHeight);

    QTextLayout layout(fieldText_, f);
    QTextOption option = layout.textOption();
    // The line edit lays its text out in the direction the text takes (a
    // number reads left to right, its sign first, in any layout).
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();

    // Right-aligned when it fits, else scrolled so its end shows.
    const int widthUsed = qRound(line.naturalTextWidth()) + 1;
    const int cursorX = qRound(line.cursorToX(int(fieldText_.size())));
    int scroll = 0;
    if (widthUsed <= lineRect.width()) scroll = widthUsed - lineRect.width() + 1;
    else if (cursorX >= lineRect.width()) scroll = cursorX - lineRect.width() + 1;
    const QPoint topLeft = lineRect.topLeft() - QPoint(scroll, qRound(line.ascent()) - fm.ascent());

    p.translate(place.topLeft());
    p.setClipRect(r);
    p.setPen(fieldPalette(palette()).color(QPalette::Text));
    layout.draw(&p, topLeft, {}, r);
}

void SliderRow::paintSlider(QPainter& p) const {
    // The option QSlider::paintEvent hands its style, for a slider that is
    // neither pressed, hovered nor focused, drawn with the painter state a
    // slider's own painter starts with.
    const QRect place = sliderPlace_->geometry();
    QStyleOptionSlider opt;
    opt.initFrom(this);
    opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.rect = QRect(QPoint(0, 0), place.size());
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = kTicks;
    opt.tickPosition = QSlider::NoTicks;
    opt.tickInterval = 0;
    opt.upsideDown = opt.direction == Qt::RightToLeft;
    opt.direction = Qt::LeftToRight;  // as the slider does: upsideDown stands for it
    opt.sliderPosition = tick_;
    opt.sliderValue = tick_;
    opt.singleStep = 1;
    opt.pageStep = 10;
    opt.state |= QStyle::State_Horizontal;
    QSlider* rules = ruleSlider(const_cast<SliderRow*>(this));
    p.translate(place.topLeft());
    p.setClipRect(opt.rect);
    rules->style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, rules);
}

QString SliderRow::draft() const { return field_ ? field_->text() : fieldText_; }

bool SliderRow::isInteracting() const {
    return field_ && (slider_->isSliderDown() || field_->hasFocus());
}

int SliderRow::tickFor(double value, Range range) {
    const double span = range.upper - range.lower;
    if (!(span > 0) || std::isnan(value)) return 0;
    const double t = (value - range.lower) / span * kTicks;
    if (t <= 0) return 0;
    if (t >= kTicks) return kTicks;
    return static_cast<int>(std::lround(t));
}

double SliderRow::valueFor(int tick, Range range) {
    if (tick <= 0) return range.lower;
    if (tick >= kTicks) return range.upper;
    return range.lower + (range.upper - range.lower) * static_cast<double>(tick) / kTicks;
}

void SliderRow::showValue(bool includingField) {
    const double v = value_.get ? value_.get() : range_.lower;
    if (!slider_) {
        const int tick = tickFor(v, range_);
        const QString text = includingField ? slidertext::format(format_, v) : fieldText_;
        if (tick != tick_ || text != fieldText_) {
            tick_ = tick;
            fieldText_ = text;
            update();
        }
        if (includingField) edited_ = false;
        return;
    }
    syncing_ = true;
    // While the thumb is held, the mouse owns its position.
    if (!slider_->isSliderDown()) slider_->setValue(tickFor(v, range_));
    syncing_ = false;
    if (includingField) {
        field_->setText(slidertext::format(format_, v));
        edited_ = false;
    }
}

void SliderRow::write(double v) {
    if (!value_.set) return;
    value_.set(v);
    emit valueWritten(v);
}

void SliderRow::commitDraft() {
    if (edited_) {
        if (const auto typed = slidertext::parseTyped(draft()))
            write(slidertext::clampTyped(*typed, typedLimits_.value_or(range_)));
    }
    showValue(true);
}

QLineEdit* SliderRow::field() const {
    const_cast<SliderRow*>(this)->makeControls();
    return field_;
}

QSlider* SliderRow::slider() const {
    const_cast<SliderRow*>(this)->makeControls();
    return slider_;
}

bool SliderRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && event->type() == QEvent::Wheel && !slider_->hasFocus()) {
        // Scrolling a long tab passes many sliders under the pointer: only
        // the one the user is working (it has the keyboard focus) takes the
        // wheel; for any other the turn goes on up to the panel.
        event->ignore();
        return true;
    }
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn) {
            showValue(true);
        } else if (event->type() == QEvent::FocusOut) {
            // The field loses focus before the event is handled; commit once.
            commitDraft();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace morvane
