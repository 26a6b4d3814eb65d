#pragma once
// KorrinToggle: the small painted on/off switch of inspector rows.
//
// A 26 x 14 pill with a round knob: the accent fill with the knob at the
// right while on, the control fill with the knob at the left while off;
// drawn at half strength while disabled. A click (or Space while focused)
// flips it and emits toggled(bool), as any checkable button does;
// setChecked() from code also emits toggled, so owners that mirror the
// document set it under a signal blocker or compare first.

#include <QAbstractButton>

namespace morvane {

class KorrinToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 26;
    static constexpr int kHeight = 14;

    explicit KorrinToggle(QWidget* parent = nullptr);

    // The track fill drawn in the current state.
    QColor trackColor() const;
    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace morvane
