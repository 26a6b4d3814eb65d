#pragma once
// StandInWidget: a light widget that draws what a costlier control would
// draw and makes that control, as its own child lying on it, when the user
// first reaches for it.
//
// A tab shows dozens of slider rows and the user works few of them; a real
// line edit and slider per row were the bulk of building a tab. A stand-in
// takes the control's place in the layout (its size hints, measured once
// per style from a control set up alike) and in the focus chain. The
// control is made by:
//   - focus (Tab, Shift+Tab, a click, setFocus): the control is given the
//     focus with the same reason, then becomes the stand-in's focus proxy,
//     so Tab and Shift+Tab stop at it once, as before;
//   - a mouse press (the press and the rest of its gesture are handed on, so
//     a click or a drag does what it did on the control), a wheel turn, and,
//     when asked, the mouse entering (so hover shows) or a drag entering;
//   - real(): for callers that drive the control directly.
// From then on the control does all the drawing and handling; the stand-in
// only keeps it sized to itself. GUI thread only.

#include <QAccessible>
#include <QMargins>
#include <QWidget>

#include <functional>

namespace morvane {

class StandInWidget : public QWidget {
    Q_OBJECT
public:
    // Which first contacts make the control, beyond focus, press and wheel.
    enum Wake { onHover = 1, onDragEnter = 2 };

    // The control, made now when it was not yet.
    QWidget* real();
    bool isMade() const { return real_ != nullptr; }

    // What assistive tools are told of the stand-in until the control is made.
    virtual QAccessible::Role accessibleRole() const = 0;
    virtual QString accessibleValue() const = 0;

protected:
    StandInWidget(int wakes, QWidget* parent);
    // Makes the control as a child of this widget, set up but not yet shown.
    virtual QWidget* makeReal() = 0;
    QWidget* madeReal() const { return real_; }

    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void adopt(QWidget* control);

    int wakes_;
    QWidget* real_ = nullptr;
};

// What a stand-in needs of its control: the size hints and, for drawing,
// where the control's style puts its content within its rect.
struct StandInHints {
    QSize hint, minimum;
    QMargins contents;
};
// The hints of a `kind` of control under `standIn`'s style, measured once
// per style (and application style sheet: it can change under the same
// style object) by `measure`, which builds a control set up alike as a
// child of the widget it is given, so it is styled alike.
const StandInHints& standInHints(const QWidget* standIn, const char* kind,
                                 const std::function<StandInHints(QWidget*)>& measure);

}  // namespace morvane
