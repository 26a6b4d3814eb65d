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
// The slider takes a wheel turn only while it has the keyboard focus;
// otherwise the turn goes on up to the scroll area around the row, so
// scrolling a tab past its sliders changes none of them.
//
// A tab shows dozens of rows and the user works few of them, so a row is
// one widget until it is first reached for: it paints its caption, the
// field's text and the slider exactly as the line edit and the QSlider
// would, in layout places of their own sizes (measured once per style from
// controls set up alike), and stands in the focus chain where they stand.
// The line edit and the slider are made, in their places, by:
//   - focus (Tab; Shift+Tab, which lands on the slider), a click or
//     press in either place (handed on with the rest of its gesture, so it
//     does what it did on the control), a text dragged over the field,
//     the mouse coming over the row (hover shows as before), an
//     assistive tool asking for the row's parts;
//   - field() and slider(), for callers that drive them directly.
// From then on they stay and do all their drawing and handling.

#include <QString>
#include <QWidget>

#include <optional>

#include "inspector/ClipBindings.h"
#include "inspector/SliderText.h"

class QHBoxLayout;
class QLineEdit;
class QPainter;
class QSlider;
class QSpacerItem;
class QVBoxLayout;

namespace morvane {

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
    // The slider and the field's line edit, both made now when they were not yet.
    QSlider* slider() const;
    QLineEdit* field() const;
    bool controlsMade() const { return field_ != nullptr; }
    // Where the field and the slider stand in the row.
    QRect fieldRect() const;
    QRect sliderRect() const;
    // Makes the line edit and the slider (see above).
    void makeControls();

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
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void make(bool focusFollows);
    void paintField(QPainter& p) const;
    void paintSlider(QPainter& p) const;
    void showValue(bool includingField);
    void write(double v);

    DoubleBinding value_;
    Range range_;
    QString format_;
    std::optional<Range> typedLimits_;
    QString label_;
    QSpacerItem* caption_ = nullptr;
    QHBoxLayout* top_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QSpacerItem* fieldPlace_ = nullptr;   // until the controls are made
    QSpacerItem* sliderPlace_ = nullptr;
    QString fieldText_;                   // what the field shows until then
    int tick_ = 0;                        // where the thumb stands until then
    QLineEdit* field_ = nullptr;
    QSlider* slider_ = nullptr;
    QWidget* pressed_ = nullptr;          // the control a press was handed to
    bool handing_ = false;                // an event is being handed to it
    bool syncing_ = false;
    bool edited_ = false;
};

}  // namespace morvane
