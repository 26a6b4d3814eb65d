// The colour wheel and the tone-curve editor: pointer to value as tables,
// then the widgets under real mouse presses and drags.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include "inspector/ColorWheelView.h"
#include "inspector/CurveEditor.h"

using namespace morvane;

namespace {
// A square with its centre at (36, 36) and a radius of 36. A pointer at (x, y) therefore means the
// offset ((x - 36) / 36, (36 - y) / 36) before it is pinned to the rim.
const QSizeF kWheel(72, 72);

// The small tolerance is for the diagonal cases, whose values go through a square root and need
// not be exact. The label tells which table row failed.
void expectNear(QPointF got, QPointF want, const char* what) {
    EXPECT_NEAR(got.x(), want.x(), 1e-9) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-9) << what;
}
}  // namespace

TEST(ColorWheel, PointerGivesTheOffsetPinnedToTheRim) {
    // Beyond the rim the direction is kept and the length becomes 1. The point 300 right and 300
    // up lies about 424 pixels from the centre, so it gives 1 / sqrt(2) on both axes. Clamping x
    // and y separately would give (1, 1) instead.
    struct Case {
        const char* what;
        QPointF pointer;
        QPointF value;
    } cases[] = {
        {"centre", {36, 36}, {0, 0}},
        {"half the radius up", {36, 18}, {0, 0.5}},
        {"half the radius down-left", {36 - 18 / std::sqrt(2.0), 36 + 18 / std::sqrt(2.0)},
         {-0.5 / std::sqrt(2.0), -0.5 / std::sqrt(2.0)}},
        {"on the rim", {72, 36}, {1, 0}},
        {"twice the radius right", {108, 36}, {1, 0}},
        {"far up-right", {36 + 300, 36 - 300}, {1 / std::sqrt(2.0), 1 / std::sqrt(2.0)}},
    };
    for (const auto& c : cases) expectNear(wheel::valueAt(c.pointer, kWheel), c.value, c.what);
}

TEST(ColorWheel, OnlyAPressInsideTheDiscCounts) {
    // Where valueAt() pins a far pointer to the rim, pressAt() gives no value outside the disc.
    // (71.5, 36) is 35.5 from the centre and counts. The corner point (2, 2) is 34 * sqrt(2),
    // about 48, away and does not, though it lies inside the square.
    struct Case {
        const char* what;
        QPointF pointer;
        bool reacts;
    } cases[] = {
        {"centre", {36, 36}, true},
        {"just inside the rim", {71.5, 36}, true},
        {"top-left corner", {2, 2}, false},
        {"bottom-right corner", {70, 70}, false},
        {"outside the square", {108, 36}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(wheel::pressAt(c.pointer, kWheel).has_value(), c.reacts) << c.what;
    // With no size there is no radius to divide by, so even the point given here must yield
    // nothing.
    EXPECT_EQ(wheel::pressAt({36, 36}, QSizeF(0, 0)), std::nullopt) << "an empty square";
}

TEST(ColorWheel, PuckIsDrawnWhereTheStoredPointFallsUnclamped) {
    expectNear(wheel::puckCentre({0, 0}, kWheel), {36, 36}, "neutral");
    expectNear(wheel::puckCentre({0, 0.5}, kWheel), {36, 18}, "y up moves the puck up");
    // The reverse of valueAt() but without the pinning: 36 + 2 * 36 = 108. A stored point beyond
    // the rim keeps its true place.
    expectNear(wheel::puckCentre({2, 0}, kWheel), {108, 36}, "outside the wheel on the right");
}

TEST(ColorWheelView, PressDragsAndCornerPressIsIgnored) {
    ColorWheelView view(QStringLiteral("Shadows"));
    // The wheel's square is 72 wide, which leaves 48 pixels, 24 on either side. That is the origin
    // expected below.
    view.resize(120, view.sizeHint().height());
    view.show();
    const QPointF origin = view.wheelRect().topLeft();
    EXPECT_EQ(origin, QPointF(24, 0));
    QSignalSpy edits(&view, &ColorWheelView::valueEdited);

    QTest::mousePress(&view, Qt::LeftButton, {}, (origin + QPointF(2, 2)).toPoint());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, (origin + QPointF(2, 2)).toPoint());
    EXPECT_EQ(edits.count(), 0) << "a corner outside the disc does not react";

    QTest::mousePress(&view, Qt::LeftButton, {}, (origin + QPointF(36, 18)).toPoint());
    ASSERT_EQ(edits.count(), 1) << "the press itself moves the puck";
    expectNear(edits.last().at(0).toPointF(), {0, 0.5}, "press");
    // The pointer is now outside the disc, where a press would be ignored. A drag that has begun
    // goes on there and is pinned to the rim.
    QTest::mouseMove(&view, (origin + QPointF(108, 36)).toPoint());
    ASSERT_EQ(edits.count(), 2);
    expectNear(edits.last().at(0).toPointF(), {1, 0}, "dragged past the rim");
    QTest::mouseRelease(&view, Qt::LeftButton, {}, (origin + QPointF(108, 36)).toPoint());
    EXPECT_FALSE(view.isDragging());
}

TEST(ColorWheelView, StoredPointOutsideTheWheelIsPaintedThereAndAPressBringsItBack) {
    ColorWheelView view(QStringLiteral("Highlights"));
    // The widget must be wide enough for the puck, which is drawn 108 pixels from the left edge of
    // the wheel's square.
    view.resize(300, view.sizeHint().height());
    view.setValue({2, 0});
    const QPointF origin = view.wheelRect().topLeft();
    // grab() paints the widget into an image without a window, so this part runs before show().
    const QImage shot = view.grab().toImage();
    const QPoint puck = (origin + QPointF(108, 36)).toPoint();
    const QColor c = shot.pixelColor(puck);
    EXPECT_GT(c.lightness(), 240) << "the white puck sits to the right of the wheel";
    // 130 is 22 pixels past the puck's centre. The colour is compared with a pixel near the left
    // edge, so the test needs no fixed background colour.
    const QColor beyond = shot.pixelColor((origin + QPointF(130, 36)).toPoint());
    EXPECT_EQ(beyond, shot.pixelColor(2, 36)) << "nothing else is drawn out there";

    QSignalSpy edits(&view, &ColorWheelView::valueEdited);
    view.show();
    QTest::mouseClick(&view, Qt::LeftButton, {}, (origin + QPointF(54, 36)).toPoint());
    // Press and release at the same point make one edit, and it comes from the press: (54 - 36) /
    // 36 = 0.5.
    ASSERT_EQ(edits.count(), 1);
    expectNear(edits.last().at(0).toPointF(), {0.5, 0}, "press inside");
}

TEST(ColorWheelView, HueRunsClockwiseFromRedAtTheRight) {
    ColorWheelView view(QStringLiteral("Midtones"));
    // At a width of 72 the wheel fills the widget, so the sample points below can be given in
    // widget coordinates.
    view.resize(72, view.sizeHint().height());
    view.setValue({0.5, -0.5});  // keep the puck away from the samples
    const QImage shot = view.grab().toImage();
    // Near the rim the grey wash is nearly gone: sample the hue there.
    auto at = [&](double degreesClockwise) {
        // Screen y grows downwards, so adding the sine turns clockwise: 90 degrees samples (36,
        // 69) at the bottom and 270 samples (36, 3) at the top. The 33 keeps the samples 3 pixels
        // inside the rim.
        const double a = qDegreesToRadians(degreesClockwise);
        return shot.pixelColor(QPointF(36 + 33 * std::cos(a), 36 + 33 * std::sin(a)).toPoint());
    };
    const QColor right = at(0), below = at(90), left = at(180), above = at(270);
    // These checks compare channels with a margin instead of exact colours, because some of the
    // grey wash is still mixed in.
    EXPECT_GT(right.red(), right.green() + 60) << "red at the right";
    // Clockwise on screen, 90 degrees lies between yellow and green; 270
    // between blue and purple.
    EXPECT_GT(below.green(), below.blue() + 60) << "yellow-green below";
    EXPECT_GT(left.blue(), left.red() + 40) << "cyan on the left";
    EXPECT_GT(above.blue(), above.green() + 60) << "blue-purple above";
}

TEST(CurveEditor, PointerHeightGivesTheClampedOutput) {
    // The output is 1 - y / height, clamped to 0 and 1. At y = 90 of 120 that gives 0.25.
    struct Case {
        const char* what;
        double y;
        double value;
    } cases[] = {
        {"above the top", -30, 1}, {"the top", 0, 1}, {"half height", 60, 0.5},
        {"quarter from the bottom", 90, 0.25}, {"the bottom", 120, 0}, {"below the bottom", 150, 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(curve::valueAt(c.y, 120), c.value) << c.what;
    EXPECT_EQ(curve::valueAt(10, 0), 0) << "no height";
    // Comparisons with NaN are false, so a plain clamp may let it through. It has to end as 0 and
    // not reach a stored curve.
    EXPECT_EQ(curve::valueAt(std::nan(""), 120), 0) << "NaN pointer";
}

TEST(CurveEditor, PressFindsTheTopmostHandle) {
    const curve::Values identity{0, 0.25, 0.5, 0.75, 1};
    // Handle i sits at x = i * width / 4 and y = (1 - value) * height, so handle 1 of the identity
    // is at (60, 90) and a press 5.9 pixels beside it still hits. In the crowded case handles 2, 3
    // and 4 are at x = 8, 12 and 16. The pointer is exactly on 2, yet 3 wins because it is within
    // reach and later. Handle 4, 8 pixels off, is not.
    struct Case {
        const char* what;
        QSizeF size;
        QPointF pointer;
        std::optional<int> handle;
    } cases[] = {
        {"middle handle", {240, 120}, {120, 60}, 2},
        {"edge of handle 1", {240, 120}, {60 + 5.9, 90}, 1},
        {"between handles", {240, 120}, {90, 75}, std::nullopt},
        {"bottom-left corner handle", {240, 120}, {1, 119}, 0},
        // Handles 4 pixels apart overlap: the later one lies on top.
        {"crowded handles", {16, 120}, {8, 60}, 3},
    };
    for (const auto& c : cases) {
        const curve::Values flat{0.5, 0.5, 0.5, 0.5, 0.5};
        // The label chooses the curve: a case that needs the flat one has to begin with "crowded".
        const auto& values = QString(c.what).startsWith("crowded") ? flat : identity;
        EXPECT_EQ(curve::handleAt(c.pointer, values, c.size), c.handle) << c.what;
    }
}

TEST(CurveEditorView, DragsOnlyVerticallyAndMayCrossANeighbour) {
    CurveEditor editor;
    editor.resize(240, 120);
    editor.setValues({0.5, 0.25, 0.5, 0.75, 1});
    editor.show();
    QSignalSpy edits(&editor, &CurveEditor::pointEdited);

    // Middle handle, then sideways: the press's value stays.
    QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(120, 60));
    QTest::mouseMove(&editor, QPoint(200, 60));
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(200, 60));
    // One edit for the press and one for the move, none for the release. At x = 200 the pointer is
    // nearer to handle 3, but the drag stays with the handle it began on.
    ASSERT_EQ(edits.count(), 2);
    for (const auto& e : edits) {
        EXPECT_EQ(e.at(0).toInt(), 2);
        EXPECT_DOUBLE_EQ(e.at(1).toDouble(), 0.5);
    }

    // Handle 1 dragged below handle 0 (at 0.5), then past the top.
    edits.clear();
    QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(60, 90));
    QTest::mouseMove(&editor, QPoint(60, 100));
    QTest::mouseMove(&editor, QPoint(60, -40));
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(60, -40));
    ASSERT_EQ(edits.count(), 3);
    EXPECT_EQ(edits[1].at(0).toInt(), 1);
    EXPECT_NEAR(edits[1].at(1).toDouble(), 1 - 100 / 120.0, 1e-12) << "below its neighbour is allowed";
    EXPECT_DOUBLE_EQ(edits[2].at(1).toDouble(), 1) << "above the top stores 1";

    edits.clear();
    // x = 90 is 30 pixels from handles 1 and 2 on either side, so the press misses them whatever
    // height they have after the drag above.
    QTest::mouseClick(&editor, Qt::LeftButton, {}, QPoint(90, 20));
    EXPECT_EQ(edits.count(), 0) << "a press beside every handle does nothing";
}
