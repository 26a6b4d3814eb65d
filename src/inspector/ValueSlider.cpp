#include "inspector/ValueSlider.h"

#include <QHash>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <functional>

namespace morvane {

namespace {

// The hidden slider, set up as a row's, that answers for the style sheet's
// rules while a stand-in draws: one per style, beside the first stand-in
// that drew under it (a child of the stand-in would take the place of its
// control in the focus chain), forgotten with it.
QSlider* ruleSlider(QWidget* standIn, const std::function<void(QSlider*)>& configure) {
    static QHash<const QStyle*, QSlider*> sliders;
    const QStyle* style = standIn->style();
    if (QSlider* s = sliders.value(style); s && s->style() == style) return s;
    QWidget* beside = standIn->parentWidget() ? standIn->parentWidget() : standIn;
    auto* s = new QSlider(Qt::Horizontal, beside);
    configure(s);
    s->setFocusPolicy(Qt::NoFocus);
    s->hide();
    s->ensurePolished();
    sliders.insert(style, s);
    QObject::connect(s, &QObject::destroyed, [style, s] {
        if (sliders.value(style) == s) sliders.remove(style);
    });
    return s;
}

}  // namespace

ValueSlider::ValueSlider(const QString& accessibleName, int maximum, QWidget* parent)
    : StandInWidget(onHover, parent), maximum_(maximum) {
    setFocusPolicy(Qt::FocusPolicy(style()->styleHint(QStyle::SH_Button_FocusPolicy)));
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::Slider));
    setAccessibleName(accessibleName);
}

void ValueSlider::configure(QSlider* slider) const {
    slider->setObjectName(QStringLiteral("sliderRowSlider"));
    slider->setRange(0, maximum_);
}

const StandInHints& ValueSlider::hints() const {
    return standInHints(this, "ValueSlider", [this](QWidget* parent) {
        QSlider probe(Qt::Horizontal, parent);
        configure(&probe);
        return StandInHints{probe.sizeHint(), probe.minimumSizeHint(), {}};
    });
}

QSlider* ValueSlider::made() const { return static_cast<QSlider*>(madeReal()); }

QSlider* ValueSlider::slider() { return static_cast<QSlider*>(real()); }

QWidget* ValueSlider::makeReal() {
    auto* s = new QSlider(Qt::Horizontal, this);
    configure(s);
    s->setAccessibleName(accessibleName());
    s->setValue(value_);
    emit sliderMade(s);
    return s;
}

void ValueSlider::setValue(int value) {
    if (QSlider* s = made()) {
        s->setValue(value);
        return;
    }
    value = std::clamp(value, 0, maximum_);
    if (value == value_) return;
    value_ = value;
    update();
}

int ValueSlider::value() const { return made() ? made()->value() : value_; }

bool ValueSlider::isDown() const { return made() && made()->isSliderDown(); }

QSize ValueSlider::sizeHint() const { return hints().hint; }

QSize ValueSlider::minimumSizeHint() const { return hints().minimum; }

void ValueSlider::paintEvent(QPaintEvent*) {
    if (isMade()) return;
    // The option QSlider::paintEvent hands its style, for a slider that is
    // neither pressed nor hovered.
    QStyleOptionSlider opt;
    opt.initFrom(this);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = maximum_;
    opt.tickPosition = QSlider::NoTicks;
    opt.tickInterval = 0;
    opt.upsideDown = opt.direction == Qt::RightToLeft;
    opt.direction = Qt::LeftToRight;  // as the slider does: upsideDown stands for it
    opt.sliderPosition = value_;
    opt.sliderValue = value_;
    opt.singleStep = 1;
    opt.pageStep = 10;
    opt.state |= QStyle::State_Horizontal;
    QSlider* rules = ruleSlider(this, [this](QSlider* s) { configure(s); });
    QPainter p(this);
    rules->style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, rules);
}

}  // namespace morvane
