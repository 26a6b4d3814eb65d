// The slider row and the section card under real mouse and key events.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <QWheelEvent>

#include "inspector/InspectorSection.h"
#include "inspector/InspectorView.h"
#include "inspector/SliderRow.h"
#include "ui/components/KorrinToggle.h"

using namespace morvane;

namespace {

// Gives `window` the panel's dark background (and its style sheet when
// asked), a column layout and a line edit first in it that takes the
// window's first focus; answers that line edit.
QLineEdit* dressAsPanel(QWidget& window, bool panelSheet) {
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(20, 21, 24));
    window.setPalette(pal);
    if (panelSheet) window.setStyleSheet(InspectorView::styleSheet());
    // Constructing the layout with the window installs it there, which is why callers can fetch it
    // with window.layout() and cast it to QVBoxLayout.
    auto* column = new QVBoxLayout(&window);
    auto* focusHolder = new QLineEdit(&window);
    column->addWidget(focusHolder);
    return focusHolder;
}

// How many pixels of `image` differ between two places of the same size.
int differingPixels(const QImage& image, const QRect& a, const QRect& b) {
    // Only `a` sets the size scanned, so callers first assert that the two rectangles match. Each
    // unequal pair adds 1, and 0 means the two places look identical.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += image.pixel(a.x() + x, a.y() + y) != image.pixel(b.x() + x, b.y() + y);
    return differing;
}

// A value held outside the row, counting writes, with an optional rounding
// read-back like an integer field's.
struct Held {
    double value = 0;
    // Counts each call of the setter, even one that stores the value already there, so a test can
    // tell "wrote the same" from "did not write".
    int writes = 0;
    bool rounds = false;
    // Both lambdas hold `this`, so a Held must stay where it is, alive, for as long as a row may
    // read or write through the binding.
    DoubleBinding binding() {
        return {[this] { return value; }, [this](double v) {
                    ++writes;
                    value = rounds ? std::round(v) : v;
                }};
    }
};

// One slider row and one plain line edit in an active window. `other` is somewhere to move the
// focus to when a test needs the row's field to lose it. Both widgets are children of `window` and
// are freed with it.
struct RowHost {
    QWidget window;
    SliderRow* row;
    QLineEdit* other;
    RowHost(Held& held, SliderRow::Range range, const char* format, std::optional<SliderRow::Range> typed = std::nullopt) {
        auto* column = new QVBoxLayout(&window);
        other = new QLineEdit(&window);  // first: it takes the window's first focus
        row = new SliderRow("Value", held.binding(), range, QString::fromUtf8(format), typed, &window);
        column->addWidget(row);
        column->addWidget(other);
        window.resize(300, 100);
        window.show();
        // Widgets gain the keyboard focus only in an active window, so the tests wait for that
        // here. EXPECT is used because a gtest ASSERT returns from its function, which a
        // constructor does not allow.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Replaces the field's text with `text` but does not commit it; the caller does that with
    // Return or by moving the focus. An empty `text` leaves the field cleared, since the Backspace
    // has already removed the old content.
    void type(const QString& text) {
        row->field()->setFocus();
        QApplication::processEvents();
        row->field()->selectAll();
        QTest::keyClick(row->field(), Qt::Key_Backspace);
        QTest::keyClicks(row->field(), text);
    }
};

}  // namespace

// Each row starts from a value, types a text and presses Return, then checks both the stored
// number and the text shown. The two can differ: "0.3333" is stored in full but reads "0.33". Text
// that is no number, such as "abc", "nan" or one with a unit sign, leaves the old value and puts
// its text back.
TEST(SliderRowTyping, ReturnCommitsTypedNumbersClampedAndShowsTheValueReadBack) {
    struct Case {
        const char* label;
        double start;
        SliderRow::Range range;
        // When empty, typed numbers are clamped to the slider's own range, so "1e3" in 0 to 1
        // becomes 1. When set, these limits take over: 1500 is kept although the slider ends at
        // 240.
        std::optional<SliderRow::Range> typedLimits;
        const char* format;
        bool rounds;
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {
        {"decimal comma", 1, {0, 4}, {}, "%.2f", false, "2,5", 2.5, "2.50"},
        {"letters", 1, {0, 4}, {}, "%.2f", false, "abc", 1, "1.00"},
        {"cleared", 1, {0, 4}, {}, "%.2f", false, "", 1, "1.00"},
        {"unit sign left in", 12, {-180, 180}, {}, "%.1f\u00b0", false, "15.0\u00b0", 12, "12.0\u00b0"},
        {"digits alone", 12, {-180, 180}, {}, "%.1f\u00b0", false, "15", 15, "15.0\u00b0"},
        {"exponent clamped", 0.5, {0, 1}, {}, "%.2f", false, "1e3", 1, "1.00"},
        {"below the range", 0.5, {0, 1}, {}, "%.2f", false, "-5", 0, "0.00"},
        {"typed limits beyond the slider", 20, {8, 240}, SliderRow::Range{1, 2000}, "%.0f", false, "1500", 1500, "1500"},
        {"kept precision", 0.5, {0, 1}, {}, "%.2f", false, "0.3333", 0.3333, "0.33"},
        {"nan refused", 0.5, {0, 1}, {}, "%.2f", false, "nan", 0.5, "0.50"},
        {"infinity clamped", 2, {0.25, 4}, {}, "%.2f", false, "inf", 4, "4.00"},
        {"rounding binding", 3, {0, 100}, {}, "%.0f", true, "7.6", 8, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new value and window for each case, so no focus, text or write count carries over. The
        // middle 0 is the write count.
        Held held{c.start, 0, c.rounds};
        RowHost host(held, c.range, c.format, c.typedLimits);
        host.type(QString::fromUtf8(c.typed));
        QTest::keyClick(host.row->field(), Qt::Key_Return);
        EXPECT_DOUBLE_EQ(held.value, c.stored);
        // The text comes from the value read back, not from what was typed: with the rounding
        // binding 7.6 is stored as 8 and shown as "8".
        EXPECT_EQ(host.row->draft(), QString::fromUtf8(c.shown));
    }
}

TEST(SliderRowTyping, LeavingTheFieldCommitsLikeReturnButAnUneditedFieldWritesNothing) {
    // 0.3333 is shown as "0.33", so a field that committed its text on every loss of focus would
    // turn the value into 0.33 merely by being visited.
    Held held{0.3333, 0};
    RowHost host(held, {0, 1}, "%.2f");
    host.row->field()->setFocus();
    QApplication::processEvents();
    host.other->setFocus();  // focus in and out without typing
    QApplication::processEvents();
    EXPECT_EQ(held.writes, 0);
    EXPECT_DOUBLE_EQ(held.value, 0.3333) << "focus alone rounded the value to its display";

    // Now the text was edited, so the same loss of focus has to write it.
    host.type("0.8");
    host.other->setFocus();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(held.value, 0.8);
    EXPECT_EQ(host.row->draft(), "0.80");
}

// The field's line edit when it holds the focus, else null.
QLineEdit* focusedField(SliderRow* row) {
    // The cast gives null when nothing or something other than a line edit has the focus; the
    // ancestor check then rules out line edits that belong to another row or to the window.
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return edit && row->isAncestorOf(edit) ? edit : nullptr;
}

// A window with a line edit before the row, for Tab and Shift+Tab into it.
struct TabHost {
    QWidget window;
    QLineEdit* before;
    SliderRow* row;
    SliderRow* next;
    TabHost(Held& held, Held& second) {
        auto* column = new QVBoxLayout(&window);
        // Qt's default Tab order follows the order in which widgets are made, not their place in
        // the layout, so these three are created in the order the test walks them.
        before = new QLineEdit(&window);
        row = new SliderRow("Value", held.binding(), {0, 4}, "%.2f", std::nullopt, &window);
        next = new SliderRow("Next", second.binding(), {0, 4}, "%.2f", std::nullopt, &window);
        column->addWidget(before);
        column->addWidget(row);
        column->addWidget(next);
        window.resize(300, 160);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QApplication::processEvents();
    }
    // Sends the key to whatever has the focus at that moment, so successive calls walk on from
    // where the last one ended. Something must hold the focus, which the constructor sees to.
    void key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        QApplication::processEvents();
    }
};

TEST(SliderRowField, TabReachesTheFieldWithItsTextSelectedAndTypingCommits) {
    Held held{1, 0}, second{3, 0};
    TabHost host(held, second);
    host.key(Qt::Key_Tab);
    QLineEdit* edit = focusedField(host.row);
    ASSERT_NE(edit, nullptr) << "Tab did not reach the field";
    EXPECT_EQ(edit->text(), "1.00");
    EXPECT_EQ(edit->selectedText(), "1.00") << "Tab selects the field's text";
    // The selected "1.00" is replaced by the typing; without the selection the new digits would be
    // mixed into the old text.
    QTest::keyClicks(edit, "2.5");
    host.key(Qt::Key_Return);
    EXPECT_DOUBLE_EQ(held.value, 2.5);
    EXPECT_EQ(host.row->draft(), "2.50");

    // On through the slider to the next row's field, and back.
    host.key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), host.row->slider());
    host.key(Qt::Key_Tab);
    ASSERT_NE(focusedField(host.next), nullptr) << "Tab skipped the next row's field";
    EXPECT_EQ(focusedField(host.next)->selectedText(), "3.00");
    // Qt reports Shift+Tab as the key Backtab with the Shift modifier, not as Tab.
    host.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), host.row->slider());
    host.key(Qt::Key_Backtab, Qt::ShiftModifier);
    // Compares with the pointer from the first visit: the row must keep its line edit, and the
    // field must be one stop, not two.
    EXPECT_EQ(focusedField(host.row), edit) << "Shift+Tab from the slider lands in the field once";
    host.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), host.before);
    host.key(Qt::Key_Tab);
    EXPECT_EQ(focusedField(host.row), edit);
    // The single write is the Return after "2.5"; the passes through fields and sliders in both
    // directions add none.
    EXPECT_EQ(held.writes, 1) << "focus alone wrote a value";
}

TEST(SliderRowField, AClickPutsTheCursorWhereClickedAndEscapeLeavesTheDraft) {
    Held held{1, 0};
    RowHost host(held, {0, 4}, "%.2f");
    // No line edit exists yet, so the first click goes to the row itself, which has to make the
    // field and place the cursor in it.
    EXPECT_FALSE(host.row->controlsMade());
    const QRect field = host.row->fieldRect();
    // The text stands at the right; a click past its end puts the cursor
    // there, a click left of it before its first character.
    QTest::mouseClick(host.row, Qt::LeftButton, {}, QPoint(field.x() + field.width() - 3, field.center().y()));
    QLineEdit* edit = focusedField(host.row);
    ASSERT_NE(edit, nullptr) << "a click did not focus the field";
    // Position 4 is the end of the four characters "1.00". Nothing is selected, unlike after Tab,
    // so the typing below edits the text instead of replacing it.
    EXPECT_EQ(edit->cursorPosition(), 4);
    EXPECT_FALSE(edit->hasSelectedText());
    // Removes the last 0 to leave "1.0", and the "5" then makes "1.05".
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "5");
    EXPECT_EQ(host.row->draft(), "1.05");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(focusedField(host.row), edit) << "Escape took the focus away";
    EXPECT_EQ(host.row->draft(), "1.05");
    // Neither typing nor Escape writes; the value changes only at the Return that follows.
    EXPECT_EQ(held.writes, 0);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(held.value, 1.05);

    host.other->setFocus();
    QApplication::processEvents();
    // The line edit exists by now and takes the click itself. Its text stands at the right, so x =
    // 3 lies before the first character and the cursor lands at 0.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
    EXPECT_EQ(focusedField(host.row), edit);
    EXPECT_EQ(edit->cursorPosition(), 0);
}

// The row's editable text for assistive tools, searched below the row.
QAccessibleInterface* editableText(QAccessibleInterface* in) {
    // Searches depth first and answers the first match. A null interface ends the loop at once, so
    // the recursion may be given a null child.
    for (int i = 0; in && i < in->childCount(); ++i) {
        QAccessibleInterface* child = in->child(i);
        if (child && child->role() == QAccessible::EditableText) return child;
        if (QAccessibleInterface* deeper = editableText(child)) return deeper;
    }
    return nullptr;
}

TEST(SliderRowField, ReadsAsAnEditableTextNamedAfterTheRowBeforeAndAfterItIsFocused) {
    Held held{0.25, 0};
    RowHost host(held, {0, 1}, "%.2f");
    // The order of the stages matters: the click at the end of the first pass is what gives the
    // field its focus for the second. The interface is looked up anew each time, because the click
    // may have put a line edit where the row only drew one.
    for (const char* stage : {"unfocused", "focused"}) {
        SCOPED_TRACE(stage);
        QAccessibleInterface* text = editableText(QAccessible::queryAccessibleInterface(host.row));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(QAccessible::Name), "Value");
        EXPECT_EQ(text->text(QAccessible::Value), "0.25");
        QTest::mouseClick(host.row, Qt::LeftButton, {}, host.row->fieldRect().center());
    }
}

// An unfocused field draws, pixel for pixel, what its line edit draws, with
// and without the panel's style sheet, left to right and right to left:
// short and long texts, negative ones, a unit sign.
TEST(SliderRowField, DrawsAsItsLineEditWouldBeforeItIsMade) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
    for (const bool panelSheet : {false, true}) {
        const struct {
            const char* format;
            double value;
            const char* text;
        } cases[] = {{"%.2f", 1, "1.00"},
                     {"%.0f", -1920, "-1920"},
                     {"%.1f\u00b0", 12, "12.0\u00b0"},
                     {"%.2f", -123456789.25, "-123456789.25"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(direction == Qt::RightToLeft ? "right to left, " : "") +
                         (panelSheet ? "panel sheet, " : "no sheet, ") + c.text);
            QWidget window;
            window.setLayoutDirection(direction);
            auto* focusHolder = dressAsPanel(window, panelSheet);
            auto* column = static_cast<QVBoxLayout*>(window.layout());
            // One value for each row, so that neither row can influence the other through a shared
            // binding.
            Held a{c.value}, b{c.value};
            const QString format = QString::fromUtf8(c.format);
            // The values lie outside the slider's range of 0 to 1 in some cases, and the text must
            // still show them as they are: -1920 reads "-1920", not "0".
            auto* drawn = new SliderRow("Value", a.binding(), {0, 1}, format, std::nullopt, &window);
            auto* made = new SliderRow("Value", b.binding(), {0, 1}, format, std::nullopt, &window);
            column->addWidget(drawn);
            column->addWidget(made);
            // The stretch takes up the spare height, so both rows keep their natural size.
            column->addStretch(1);
            made->field();  // the line edit, made, not focused
            window.resize(300, 150);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // Keeps the focus out of both rows, since a focused field would draw a cursor or a
            // frame that the other lacks.
            focusHolder->setFocus();
            QApplication::processEvents();
            // Had the row made its controls by now, the comparison would set one line edit against
            // another and prove nothing.
            EXPECT_FALSE(drawn->controlsMade());
            EXPECT_EQ(drawn->draft(), QString::fromUtf8(c.text));
            ASSERT_EQ(drawn->fieldRect(), made->fieldRect());
            const QImage image = window.grab().toImage();
            // fieldRect() is in the row's coordinates; adding the row's position turns it into a
            // place in the window's image.
            EXPECT_EQ(differingPixels(image, drawn->fieldRect().translated(drawn->pos()),
                                      made->fieldRect().translated(made->pos())),
                      0);
        }
    }
}

// Where a row's slider draws its thumb for `value`, in the row.
QRect thumbAt(SliderRow* row, int value) {
    QSlider probe(Qt::Horizontal, row->parentWidget());
    probe.setObjectName(QStringLiteral("sliderRowSlider"));
    probe.setRange(0, SliderRow::kTicks);
    probe.setValue(value);
    probe.setGeometry(row->sliderRect());
    QStyleOptionSlider opt;
    // initFrom fills in only what widgets have in common, such as size and state; orientation,
    // range and position must be set by hand or the style would place the thumb for an empty
    // range.
    opt.initFrom(&probe);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = SliderRow::kTicks;
    opt.sliderPosition = value;
    return probe.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &probe)
        .translated(row->sliderRect().topLeft());
}

// The row's slider for assistive tools, searched below the row.
QAccessibleInterface* sliderPart(QAccessibleInterface* in) {
    // Looks at direct children only, unlike editableText(), so the slider must stand immediately
    // below the row.
    for (int i = 0; in && i < in->childCount(); ++i) {
        QAccessibleInterface* child = in->child(i);
        if (child && child->role() == QAccessible::Slider) return child;
    }
    return nullptr;
}

TEST(SliderRowSlider, TheDrawnSliderDragsTakesTheWheelOnlyFocusedAndReadsAsASlider) {
    Held held{0, 0};
    RowHost host(held, {0, 100}, "%.0f");
    SliderRow* row = host.row;
    EXPECT_FALSE(row->controlsMade());
    QSignalSpy began(row, &SliderRow::gestureBegan), ended(row, &SliderRow::gestureEnded);
    const QPoint grip = thumbAt(row, 0).center();
    const int middle = row->sliderRect().center().x();
    QTest::mousePress(row, Qt::LeftButton, {}, grip);
    // The moves are built by hand so that each one carries the held left button, which a drag
    // needs. Several steps of 10 pixels, not one jump, let the test see writes during the drag.
    for (int x = grip.x(); x < middle; x += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, grip.y()), row->mapToGlobal(QPointF(x, grip.y())),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
    }
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(middle, grip.y()));
    EXPECT_GT(held.writes, 2) << "the drag on the drawn slider did not move it";
    // The release at the middle should give about 50; the wide bounds allow for the style's thumb
    // size and the coarse steps.
    EXPECT_GT(held.value, 20);
    EXPECT_LT(held.value, 80);
    // However many values a drag writes, it counts as one gesture with one begin and one end.
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(row->draft(), QString::number(std::lround(held.value)));

    // A wheel turn over a slider the user is not working is left to the
    // panel (to scroll), drawn or made; the focused slider takes it.
    Held other{50, 0};
    RowHost second(other, {0, 100}, "%.0f");
    // Sends one notch (120 units) and answers whether it was accepted. An event left unaccepted is
    // what lets the scroll area around the row take it.
    auto wheelAt = [&](QWidget* to, QPointF at) {
        QWheelEvent wheel(at, to->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(to, &wheel);
        return wheel.isAccepted();
    };
    EXPECT_FALSE(wheelAt(second.row, QPointF(2, 2)));
    EXPECT_FALSE(wheelAt(second.row, QPointF(second.row->sliderRect().center())));
    // A wheel passing over the row must not make its controls either, or scrolling a long tab
    // would build them row by row.
    EXPECT_FALSE(second.row->controlsMade());
    QSlider* slider = second.row->slider();
    // Being made is not enough: without the focus the real slider refuses the wheel as the drawn
    // one did.
    EXPECT_FALSE(wheelAt(slider, QPointF(slider->rect().center())));
    EXPECT_EQ(other.writes, 0);
    slider->setFocus();
    EXPECT_TRUE(wheelAt(slider, QPointF(slider->rect().center())));
    EXPECT_EQ(other.writes, 1);
    EXPECT_NE(other.value, 50);

    // The mouse coming over a row makes its controls, so they show hover.
    Held third{0, 0};
    RowHost hovered(third, {0, 100}, "%.0f");
    QEnterEvent enter(QPointF(2, 2), hovered.row->mapToGlobal(QPointF(2, 2)), QPointF(2, 2));
    QApplication::sendEvent(hovered.row, &enter);
    EXPECT_TRUE(hovered.row->controlsMade());
    // Making the controls sets the slider to the current value, and that must not come back as a
    // write.
    EXPECT_EQ(third.writes, 0);

    // Assistive tools find the slider, named after the row, at its value.
    Held fourth{0.5, 0};
    RowHost asked(fourth, {0, 1}, "%.2f");
    QAccessibleInterface* a = sliderPart(QAccessible::queryAccessibleInterface(asked.row));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Value");
    // The value read out is the slider's tick, not the row's text: 0.5 in a range of 0 to 1 is
    // half of kTicks.
    EXPECT_EQ(a->text(QAccessible::Value), QString::number(SliderRow::kTicks / 2));
    EXPECT_EQ(fourth.writes, 0);
}

// Gestures the slider itself turns down (a right click, a move after a
// press on its track beside the thumb) go on up from the row as from a
// plain slider, whether the controls were made before or by the press.
// They go through the window, as the system's would.
TEST(SliderRowSlider, GesturesTheSliderTurnsDownGoOnUpWithoutLoopingBack) {
    struct Case {
        const char* name;
        bool madeFirst;
        Qt::MouseButton button;
        bool moves;
    } cases[] = {
        {"right click on a drawn slider", false, Qt::RightButton, false},
        {"right click on a made slider", true, Qt::RightButton, false},
        {"press on the track and move, drawn", false, Qt::LeftButton, true},
        {"press on the track and move, made", true, Qt::LeftButton, true},
    };
    // Reaching the checks is part of the test: a row that passed a refused event to its slider and
    // got it back again would never return from the press or move.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held held{0, 0};
        RowHost host(held, {0, 100}, "%.0f");
        if (c.madeFirst) host.row->makeControls();
        // Input given to the QWindow lets Qt pick the receiving widget and pass refused events
        // upwards, which sending straight to the row would bypass.
        QWindow* window = host.window.windowHandle();
        const QRect place = host.row->sliderRect();
        // The value 0 puts the thumb at one end, so a point three quarters along is on the bare
        // track, well away from it.
        const QPoint at = host.row->mapTo(&host.window, QPoint(place.x() + place.width() * 3 / 4, place.center().y()));
        QTest::mousePress(window, c.button, {}, at);
        if (c.moves)
            for (int dx = 1; dx <= 3; ++dx) QTest::mouseMove(window, at + QPoint(dx, 0));
        QTest::mouseRelease(window, c.button, {}, at + QPoint(c.moves ? 3 : 0, 0));
        QApplication::processEvents();
        EXPECT_TRUE(host.row->controlsMade());
        // How far a press on the track steps is the style's choice, so at least one write is asked
        // for and no exact value.
        if (c.button == Qt::RightButton) EXPECT_EQ(held.writes, 0);
        else EXPECT_GE(held.writes, 1) << "the press on the track did not step the value";
    }
}

// An untouched slider draws, pixel for pixel, what its QSlider draws, with
// and without the panel's style sheet, at the ends and between.
TEST(SliderRowSlider, DrawsAsItsSliderWouldBeforeItIsMade) {
    for (const bool panelSheet : {false, true}) {
        // Both ends, the middle and an uneven 0.1234, where a different rounding of the thumb's
        // place would show up as differing pixels.
        for (const double value : {0.0, 0.1234, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(panelSheet ? "panel sheet, " : "no sheet, ") + std::to_string(value));
            QWidget window;
            auto* focusHolder = dressAsPanel(window, panelSheet);
            auto* column = static_cast<QVBoxLayout*>(window.layout());
            Held a{value}, b{value};
            auto* drawn = new SliderRow("Value", a.binding(), {0, 1}, "%.2f", std::nullopt, &window);
            auto* made = new SliderRow("Value", b.binding(), {0, 1}, "%.2f", std::nullopt, &window);
            column->addWidget(drawn);
            column->addWidget(made);
            column->addStretch(1);
            made->slider();  // the slider, made, untouched
            window.resize(300, 150);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            focusHolder->setFocus();
            QApplication::processEvents();
            // Checked after showing and focusing, so nothing on that path may have made the
            // controls.
            EXPECT_FALSE(drawn->controlsMade());
            ASSERT_EQ(drawn->sliderRect(), made->sliderRect());
            const QImage image = window.grab().toImage();
            EXPECT_EQ(differingPixels(image, drawn->sliderRect().translated(drawn->pos()),
                                      made->sliderRect().translated(made->pos())),
                      0);
            // Neither drawing a slider nor making one may write the value back, not even rounded
            // to the nearest tick.
            EXPECT_EQ(a.writes + b.writes, 0);
        }
    }
}

TEST(SliderRowSlider, DraggingWritesContinuouslyAndSparesWhatIsBeingTyped) {
    Held held{0, 0};
    RowHost host(held, {0, 100}, "%.0f");
    // Asks for the real slider at once, so this drag goes to the QSlider itself and not through
    // the row's drawn one.
    QSlider* s = host.row->slider();
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = Qt::Horizontal;
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->value();
    // This rectangle is already in the slider's coordinates, and the events below go to the
    // slider, so no shift is needed.
    const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    QSignalSpy began(host.row, &SliderRow::gestureBegan), ended(host.row, &SliderRow::gestureEnded);

    QTest::mousePress(s, Qt::LeftButton, {}, handle.center());
    for (int x = handle.center().x(); x < s->width() / 2; x += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, handle.center().y()), s->mapToGlobal(QPointF(x, handle.center().y())),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() / 2, handle.center().y()));
    EXPECT_GT(held.writes, 2);
    EXPECT_GT(held.value, 20);
    EXPECT_LT(held.value, 80);
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(host.row->draft(), QString::number(std::lround(held.value)));

    // With the field focused, a value change from elsewhere leaves the typing alone.
    host.type("4");
    // Changes the value behind the row's back; the row learns of it only through refresh(). The
    // slider moves to the tick for 70 while the unfinished "4" stays in the field.
    held.value = 70;
    host.row->refresh();
    EXPECT_EQ(host.row->draft(), "4");
    EXPECT_EQ(s->value(), SliderRow::tickFor(70, {0, 100}));
    host.other->setFocus();
    QApplication::processEvents();
    // Leaving the field still commits the typed 4, which replaces the 70 set in the meantime.
    EXPECT_DOUBLE_EQ(held.value, 4);
}

TEST(SliderRowSlider, ThumbStaysAtTheEndForValuesBeyondTheRange) {
    EXPECT_EQ(SliderRow::tickFor(1500, {8, 240}), SliderRow::kTicks);
    EXPECT_EQ(SliderRow::tickFor(-3, {0, 1}), 0);
    // NaN has no place on the slider and gets tick 0, so it never reaches a conversion to an
    // integer, which C++ leaves undefined.
    EXPECT_EQ(SliderRow::tickFor(std::nan(""), {0, 1}), 0);
    // Half of the way from -180 to 180 is -180 + 0.5 * 360 = 0. The integer half of kTicks is the
    // true middle only while kTicks is even.
    EXPECT_DOUBLE_EQ(SliderRow::valueFor(SliderRow::kTicks / 2, {-180, 180}), 0);
}

TEST(InspectorSectionCard, HeadingClickFoldsAndUnfoldsTheRows) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* section = new InspectorSection("Crop", "crop", &window);
    // The row is a child of the section's content, and isVisible() is false when any ancestor is
    // hidden, so it shows whether folding really took the rows off the screen.
    auto* row = new QLineEdit(section->content());
    section->contentLayout()->addWidget(row);
    column->addWidget(section);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(row->isVisible());
    QTest::mouseClick(section->heading(), Qt::LeftButton);
    EXPECT_FALSE(section->isExpanded());
    EXPECT_FALSE(row->isVisible());
    QTest::mouseClick(section->heading(), Qt::LeftButton);
    EXPECT_TRUE(row->isVisible());
}

TEST(ToggleSwitch, ClickFlipsAndSpaceFlipsBack) {
    QWidget window;
    auto* toggle = new KorrinToggle(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);
    // Read before the click, to be compared with the colour right after it; there is no wait in
    // between, so the new colour must be there at once.
    const QColor off = toggle->trackColor();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_NE(toggle->trackColor(), off);
    // Key input belongs to the focused widget, and Space flips a button when the key is released,
    // which keyClick includes.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());
    // One signal for the click and one for Space: neither way of flipping may report twice.
    EXPECT_EQ(toggled.count(), 2);
}
