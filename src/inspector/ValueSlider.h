#pragma once
// ValueSlider: a slider row's horizontal slider over 0..maximum, drawn by
// its style until it is first reached for and only then given the QSlider
// (see StandInWidget: by focus, a press, a wheel turn, or the mouse coming
// over it, so hover shows as before).
//
// Until then it draws what the slider would draw at its value, through the
// style the slider would have (under the panel's style sheet, its rules for
// the row's slider: a hidden slider set up alike answers for them), asks the
// layout for the slider's own sizes, and reads to assistive tools as a
// slider with the row's name and the value. sliderMade() lets the owner
// hook up the slider, before it is shown. GUI thread only.

#include "inspector/StandInWidget.h"

class QSlider;

namespace morvane {

class ValueSlider : public StandInWidget {
    Q_OBJECT
public:
    ValueSlider(const QString& accessibleName, int maximum, QWidget* parent);

    // The position shown (once made, the slider's value).
    void setValue(int value);
    int value() const;
    // The slider's thumb is held.
    bool isDown() const;

    // The slider, made now when it was not yet.
    QSlider* slider();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleValue() const override { return QString::number(value()); }

signals:
    // Once, when the slider is made, before it is shown or focused.
    void sliderMade(QSlider* slider);

protected:
    QWidget* makeReal() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void configure(QSlider* slider) const;
    const StandInHints& hints() const;
    QSlider* made() const;

    int maximum_;
    int value_ = 0;
};

}  // namespace morvane
