#include "inspector/SliderRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "inspector/InspectorWidgets.h"
#include "inspector/ValueField.h"
#include "inspector/ValueSlider.h"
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

}  // namespace

SliderRow::SliderRow(const QString& label, DoubleBinding value, Range range, QString format,
                     std::optional<Range> typedLimits, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      range_(range),
      format_(std::move(format)),
      typedLimits_(typedLimits),
      label_(label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    caption_ = new CaptionItem(label_);
    top->addItem(caption_);
    top->addStretch(1);

    field_ = new ValueField(label, this);
    field_->setFixedWidth(56);
    // The line edit is made when the field is first focused.
    connect(field_, &ValueField::editMade, this, [this](QLineEdit* edit) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this] { edited_ = true; });
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            edited_ = true;  // Return commits whatever stands in the field
            commitDraft();
        });
    });
    top->addWidget(field_);
    column->addLayout(top);

    slider_ = new ValueSlider(label, kTicks, this);
    slider_->setFixedHeight(14);
    // The slider is made when it is first reached for.
    connect(slider_, &ValueSlider::sliderMade, this, [this](QSlider* slider) {
        connect(slider, &QSlider::valueChanged, this, [this](int tick) {
            if (syncing_) return;
            write(valueFor(tick, range_));
        });
        connect(slider, &QSlider::sliderPressed, this, &SliderRow::gestureBegan);
        connect(slider, &QSlider::sliderReleased, this, [this] {
            emit gestureEnded();
            showValue(!field_->hasFocus());
        });
    });
    column->addWidget(slider_);

    showValue(true);
}

void SliderRow::setBinding(DoubleBinding value) {
    value_ = std::move(value);
    refresh();
}

void SliderRow::refresh() { showValue(!field_->hasFocus()); }

void SliderRow::setRange(Range range) {
    if (range.lower == range_.lower && range.upper == range_.upper) return;
    range_ = range;
    showValue(false);
}

QString SliderRow::label() const { return label_; }

void SliderRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(captionFont());
    p.setPen(KorrinTheme::Colors::textSecondary());
    p.drawText(caption_->geometry(), kCaptionFlags | Qt::TextForceLeftToRight, label_);
}
QString SliderRow::draft() const { return field_->text(); }

bool SliderRow::isInteracting() const { return slider_->isDown() || field_->hasFocus(); }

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
    syncing_ = true;
    // While the thumb is held, the mouse owns its position.
    if (!slider_->isDown()) slider_->setValue(tickFor(v, range_));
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
        if (const auto typed = slidertext::parseTyped(field_->text()))
            write(slidertext::clampTyped(*typed, typedLimits_.value_or(range_)));
    }
    showValue(true);
}

QLineEdit* SliderRow::field() const { return field_->edit(); }

QSlider* SliderRow::slider() const { return slider_->slider(); }

bool SliderRow::eventFilter(QObject* watched, QEvent* event) {
    if (field_->isMade() && watched == field_->edit()) {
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
