#pragma once
// SliderRow: one floating-point value edited by a labelled slider and a typed
// field that stay in step.
//
//   Label ............................ [ 12.0° ]
//   ------------------o---------------------------
//
// The row reads and writes only through the DoubleBinding it is given; a tab
// hands it a fresh binding on every refresh (setBinding), which re-reads the
// value in place: no widget is rebuilt.
//
// The slider works on an int scale of kTicks steps over `range` and writes
// the value on every movement. The field shows the value through `format`
// (printf style, C locale) and follows the value while it has no focus;
// while it has focus it keeps what the user types. Return or leaving the
// field commits: the text is read by slidertext::parseTyped (C locale,
// decimal comma accepted, nan refused), clamped to `typedLimits` or, when
// absent, `range` (infinities land on the bounds) and written; the field
// then shows the value as read back. A text that is not a number changes
// nothing. Leaving a field the user did not edit writes nothing, so focus
// alone never rounds a value to its display precision.
//
// gestureBegan/gestureEnded bracket a slider drag (mouse press to release),
// for callers that hold state across one drag (the speed row's press-time
// length, the preview's live-edit mode). GUI thread only.
//
// The field and the slider stand in for a line edit and a QSlider until
// first reached for (ValueField, ValueSlider): few of a tab's rows are
// worked. The caption is painted by the row itself, in a layout place the
// size a label of the caption font would take: a label widget per row was a
// large share of building a tab of many rows.

#include <QString>
#include <QWidget>

#include <optional>

#include "inspector/ClipBindings.h"
#include "inspector/SliderText.h"

class QLineEdit;
class QSlider;
class QSpacerItem;

namespace morvane {

class ValueField;
class ValueSlider;

class SliderRow : public QWidget {
    Q_OBJECT
public:
    using Range = slidertext::Range;
    static constexpr int kTicks = 10000;

    SliderRow(const QString& label, DoubleBinding value, Range range, QString format,
              std::optional<Range> typedLimits = std::nullopt, QWidget* parent = nullptr);

    // Replaces the binding and shows its value (the field only when unfocused).
    void setBinding(DoubleBinding value);
    // Shows the binding's current value again.
    void refresh();
    // A new slider range (the fade rows follow the clip's length); the value
    // is shown again on the new scale, nothing is written.
    void setRange(Range range);
    // Reads the field's text, writes it when it is a number, shows the value.
    void commitDraft();

    // A slider drag or a focused field: the row's owner must not rebuild it now.
    bool isInteracting() const;

    QString label() const;
    QString draft() const;
    const QString& format() const { return format_; }
    Range range() const { return range_; }
    // The slider, made now when it was not yet (see ValueSlider).
    QSlider* slider() const;
    ValueSlider* valueSlider() const { return slider_; }
    // The field's line edit, made now when it was not yet (see ValueField).
    QLineEdit* field() const;
    ValueField* valueField() const { return field_; }

    // Slider position for a value and back (pure; the thumb stays at an end
    // for values outside the range).
    static int tickFor(double value, Range range);
    static double valueFor(int tick, Range range);

signals:
    void gestureBegan();
    void gestureEnded();
    // After every write the row made (slider movement or commit).
    void valueWritten(double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showValue(bool includingField);
    void write(double v);

    DoubleBinding value_;
    Range range_;
    QString format_;
    std::optional<Range> typedLimits_;
    QString label_;
    QSpacerItem* caption_ = nullptr;
    ValueField* field_ = nullptr;
    ValueSlider* slider_ = nullptr;
    bool syncing_ = false;
    bool edited_ = false;
};

}  // namespace morvane
