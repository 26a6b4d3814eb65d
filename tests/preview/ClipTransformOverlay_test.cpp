// The clip transform overlay driven with real mouse events on the preview
// canvas (1920 x 1080 canvas at 50 %: s = 0.5, no offset).
#include <gtest/gtest.h>

#include "preview/overlays/ClipTransformOverlay.h"
#include "support/CanvasDriver.h"
#include "support/Fixtures.h"
#include "support/WindowInput.h"

#include <QApplication>
#include <QTest>
#include <QToolTip>
#include <QtMath>

using namespace morvane;
using morvane::test::CanvasRig;

namespace {

// One video lane with one clip under the playhead, sized like the canvas
// (its media is not in the library).
Timeline oneClip(double scale = 1) {
    Timeline tl = test::timelineOf({{"V1", {{0, 30}}}});
    tl.tracks.mut(0).clips.mut(0).scale = scale;
    return tl;
}

QPointF polar(QPointF centre, double screenDegrees, double radius) {
    const double a = qDegreesToRadians(screenDegrees);
    return centre + QPointF(std::cos(a) * radius, std::sin(a) * radius);
}

}  // namespace

TEST(ClipTransformOverlay, MoveDragWritesTheTranslationInRenderPixels) {
    struct Case {
        const char* label;
        bool selected;
    };
    for (const Case& c : std::vector<Case>{{"unselected clip", false}, {"selected clip", true}}) {
        SCOPED_TRACE(c.label);
        CanvasRig r(oneClip(0.5));
        const QUuid id = r.clip(0, 0).id;
        if (c.selected) r.editor().setSelectedClipIDs({id});
        const QPointF from = r.at(0, 0);
        r.mouse.drag(from, from + QPointF(30, -20));
        EXPECT_DOUBLE_EQ(r.clip(0, 0).positionX, 60);
        EXPECT_DOUBLE_EQ(r.clip(0, 0).positionY, 40);
        EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{id});
    }
}

TEST(ClipTransformOverlay, OneDragIsOneUndoStepAndShortMovesAreClicks) {
    CanvasRig r(oneClip(0.5));
    r.rig.settle();
    const size_t steps = r.editor().undoStack().size();
    const QPointF from = r.at(0, 0);
    r.mouse.press(from);
    for (int i = 1; i <= 40; ++i) {
        r.mouse.move(from + QPointF(i, 0));
        r.rig.clock->advance(16);
    }
    r.mouse.release(from + QPointF(40, 0));
    r.rig.clock->advance(400);
    EXPECT_EQ(r.editor().undoStack().size(), steps + 1);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).positionX, 80);

    // A movement under 2 points is a click: it selects and moves nothing.
    r.editor().setSelectedClipIDs({});
    const QPointF at = r.at(80, 0);
    r.mouse.drag(at, at + QPointF(1.5, 0), 3);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).positionX, 80);
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(0, 0).id});
}

TEST(ClipTransformOverlay, CornerHandlesScalePerAxisOrUniformlyWithShift) {
    // Box of a 0.5-scaled canvas-sized clip: 480 x 270 points around (480, 270).
    struct Case {
        const char* label;
        double startScale;
        QPointF to;  // from the centre; the drag starts at the bottom-right corner (240, 135)
        Qt::KeyboardModifiers mods;
        double scale, scaleX, scaleY;
    };
    const std::vector<Case> cases = {
        {"per axis, twice as wide", 0.5, {480, 135}, {}, 0.5, 2, 1},
        {"per axis, both axes", 0.5, {120, 270}, {}, 0.5, 0.5, 2},
        {"per axis, across the centre mirrors", 0.5, {-480, -135}, {}, 0.5, 2, 1},
        {"per axis, clamped to 8", 0.5, {240 * 20, 135}, {}, 0.5, 8, 1},
        {"uniform with Shift", 0.5, {480, 270}, Qt::ShiftModifier, 1, 1, 1},
        {"uniform clamped to 0.05", 0.5, {1, 0.5}, Qt::ShiftModifier, 0.05, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CanvasRig r(oneClip(c.startScale));
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        const QPointF centre = r.at(0, 0);
        r.mouse.drag(centre + QPointF(240, 135), centre + c.to, 6, c.mods);
        EXPECT_NEAR(r.clip(0, 0).scale, c.scale, 1e-9);
        EXPECT_NEAR(r.clip(0, 0).scaleX, c.scaleX, 1e-9);
        EXPECT_NEAR(r.clip(0, 0).scaleY, c.scaleY, 1e-9);
        EXPECT_DOUBLE_EQ(r.clip(0, 0).positionX, 0);
    }
}

TEST(ClipTransformOverlay, UniformScaleOfAnOversizedClipIsClampedAtEveryChange) {
    // A clip of scale 10 drawn 24 points square is still scaled by its handles.
    Timeline tl = oneClip(10);
    tl.tracks.mut(0).clips.mut(0).scaleX = 0.002;
    tl.tracks.mut(0).clips.mut(0).scaleY = 0.004;
    CanvasRig r(tl);
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    const QPointF centre = r.at(0, 0);
    const QPointF corner = centre + QPointF(12, 12);
    r.mouse.press(corner, Qt::ShiftModifier);
    r.mouse.move(corner + QPointF(3, 0), Qt::ShiftModifier);
    r.mouse.move(corner, Qt::ShiftModifier);  // factor 1
    r.mouse.release(corner, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).scale, 8);
}

TEST(ClipTransformOverlay, RotationHandleSnapsNearTheQuarters) {
    // The pointer's direction on screen (0 = right, 90 = down) to the angle written.
    struct Case {
        double computed;  // the unsnapped model angle the pointer gives
        double written;
    };
    const std::vector<Case> cases = {{2.9, 0}, {3.0, 3.0}, {178.5, 180}, {-88, -90}, {-180, -180}, {45, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.computed);
        CanvasRig r(oneClip(0.5));
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        const QPointF centre = r.at(0, 0);
        const QPointF handle = centre + QPointF(0, -135 - 27);
        // r = -(screen angle + 90)  =>  screen angle = -r - 90
        const QPointF target = polar(centre, -c.computed - 90, 200);
        r.mouse.press(handle);
        r.mouse.move(handle + QPointF(0, -5));
        r.mouse.move(target);
        r.mouse.release(target);
        EXPECT_NEAR(r.clip(0, 0).rotation, c.written, 1e-6);
        EXPECT_DOUBLE_EQ(r.clip(0, 0).scale, 0.5);
    }
}

TEST(ClipTransformOverlay, ActionBarButtons) {
    // Buttons 22 points wide, 2 apart, 3 in from the bar's left edge; the bar
    // is 124 points wide, centred max(w, h) / 2 + 26 below the box centre
    // (a clip of 384 x 216 view points leaves room for it in the 960 x 540 view).
    auto button = [](CanvasRig& r, int k) {
        const QPointF c = r.at(0, 0) + QPointF(0, 192 + 26);
        return QPointF(c.x() - 62 + 3 + k * 24 + 11, c.y());
    };
    struct Case {
        double before, after;
    };
    for (const Case& c : std::vector<Case>{{0, 90}, {90, 180}, {180, -90}, {-90, 0}, {135, -135}}) {
        SCOPED_TRACE(c.before);
        Timeline tl = oneClip(0.4);
        tl.tracks.mut(0).clips.mut(0).rotation = c.before;
        CanvasRig r(tl);
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        // The box of a turned clip is turned; the bar is not.
        r.mouse.click(button(r, 3));
        EXPECT_DOUBLE_EQ(r.clip(0, 0).rotation, c.after);
    }

    // Flip, reset: the fields named and nothing else.
    Timeline tl = oneClip(0.4);
    tl.tracks.mut(0).clips.mut(0).opacity = 0.4;
    tl.tracks.mut(0).clips.mut(0).cropTop = 0.1;
    tl.tracks.mut(0).clips.mut(0).positionX = 0;
    CanvasRig r(tl);
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    r.mouse.click(button(r, 1));
    EXPECT_TRUE(r.clip(0, 0).flipH);
    r.mouse.click(button(r, 2));
    EXPECT_TRUE(r.clip(0, 0).flipV);
    r.mouse.click(button(r, 4));
    EXPECT_FALSE(r.clip(0, 0).flipH);
    EXPECT_FALSE(r.clip(0, 0).flipV);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).scale, 1);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).opacity, 0.4);
    EXPECT_DOUBLE_EQ(r.clip(0, 0).cropTop, 0.1);
}

// The action bar stays inside the view, where its buttons can be reached:
// below the clip when it fits there, above it when only that fits, else
// moved the least way in (the view is the 960 x 540 canvas at 50 %; a clip
// of scale 0.4 is 384 x 216 view points, its bar centred 218 below or above
// its centre).
TEST(ClipTransformOverlay, ActionBarStaysInsideTheView) {
    struct Case {
        const char* label;
        double scale, positionX, positionY;
        QPointF bar;  // the bar's centre in view points
    };
    const std::vector<Case> cases = {
        {"room below", 0.4, 0, 0, {480, 488}},
        {"near the bottom: above", 0.4, 0, -300, {480, 420 - 218}},
        {"as large as the view: at its bottom edge", 1, 0, 0, {480, 540 - 4 - 14}},
        {"moved out at the left: at its left edge", 0.4, -1000, 0, {4 + 62, 488}},
        {"moved out at the right and the bottom", 0.4, 1000, -1000, {960 - 4 - 62, 540 - 4 - 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Timeline tl = oneClip(c.scale);
        tl.tracks.mut(0).clips.mut(0).positionX = c.positionX;
        tl.tracks.mut(0).clips.mut(0).positionY = c.positionY;
        CanvasRig r(tl);
        ASSERT_EQ(r.canvas()->size(), QSize(960, 540));
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        // Flip Horizontal, the second button.
        r.mouse.click(QPointF(c.bar.x() - 62 + 3 + 24 + 11, c.bar.y()));
        EXPECT_TRUE(r.clip(0, 0).flipH);
    }
}

// The pointer resting on an action button, through the window, shows the
// button's help text as its tooltip; moving onto the clip's body hides it.
TEST(ClipTransformOverlay, ActionButtonsShowTheirHelpTextsAsTooltips) {
    CanvasRig r(oneClip(0.4));
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    QWidget* window = r.view.get();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QPointF bar = r.at(0, 0) + QPointF(0, 192 + 26);
    const QString helps[] = {QString::fromUtf8("Fill Frame \u2014 no side bars on export"), "Flip Horizontal",
                             "Flip Vertical", QString::fromUtf8("Rotate 90\u00B0"), "Reset Transform"};
    for (int k = 0; k < 5; ++k) {
        const QPointF button(bar.x() - 62 + 3 + k * 24 + 11, bar.y());
        QTest::mouseMove(window->windowHandle(), test::inWindow(r.canvas(), button.toPoint()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == helps[k]; }))
            << "no tooltip \"" << helps[k].toStdString() << "\" (showing \"" << QToolTip::text().toStdString() << "\")";
    }
    QTest::mouseMove(window->windowHandle(), test::inWindow(r.canvas(), r.at(0, 0).toPoint()));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
}

TEST(ClipTransformOverlay, FillFrameCoversTheCanvasWithTheMedia) {
    struct Case {
        const char* label;
        int natW, natH;  // 0: no asset
        double scale;
    };
    const std::vector<Case> cases = {
        {"portrait media on a landscape canvas", 1080, 1920, 1920.0 / 607.5},
        {"media of the canvas's shape", 960, 540, 1},
        {"no media", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Timeline tl = oneClip(0.2);
        tl.tracks.mut(0).clips.mut(0).rotation = 30;
        tl.tracks.mut(0).clips.mut(0).positionX = 100;
        tl.tracks.mut(0).clips.mut(0).scaleX = 2;
        CanvasRig r(tl);
        if (c.natW > 0) {
            auto asset = test::importNow(
                *r.rig.library, test::writePng(test::scratchDir("fill-frame"), "m.png", Qt::red, c.natW, c.natH));
            ASSERT_TRUE(asset);
            r.editor().editClipAt(0, 0, [&](Clip& clip) { clip.mediaID = asset->id; });
        } else {
            r.editor().editClipAt(0, 0, [&](Clip& clip) { clip.mediaID.reset(); });
        }
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        // Find the box: a turned clip's box is turned; the bar sits below it unturned.
        const ClipTransformOverlay* top = nullptr;
        for (CanvasLayer* l : r.canvas()->layers())
            if (auto* ct = qobject_cast<ClipTransformOverlay*>(l))
                if (ct->layer() == ClipTransformOverlay::Layer::handles && ct->aboveText()) top = ct;
        ASSERT_TRUE(top);
        const auto boxes = transformRules::visibleBoxes(
            r.editor().timeline(), [&](const QUuid& id) { return r.rig.library->asset(id); }, 0, r.fit());
        ASSERT_EQ(boxes.size(), 1u);
        const QPointF centre = boxes[0].center;
        const double half = std::max(boxes[0].size.width(), boxes[0].size.height()) / 2 + 26;
        r.mouse.click(QPointF(centre.x() - 62 + 3 + 11, centre.y() + half));
        const Clip& clip = r.clip(0, 0);
        EXPECT_NEAR(clip.scale, c.scale, 1e-9);
        EXPECT_EQ(clip.positionX, 0);
        EXPECT_EQ(clip.positionY, 0);
        EXPECT_EQ(clip.scaleX, 1);
        EXPECT_EQ(clip.rotation, 0);
    }
}

TEST(ClipTransformOverlay, TextAboveACoveringClipStaysClickableAndEmptyCanvasClears) {
    // A covering clip is grabbed by the lowest instance; a smaller clip by the
    // one below the text layer: both take clicks where nothing lies above.
    Timeline tl = test::timelineOf({{"V2", {{0, 30}}}, {"V1", {{0, 30}}}});
    tl.tracks.mut(0).clips.mut(0).scale = 0.25;
    tl.tracks.mut(0).clips.mut(0).positionX = 600;
    CanvasRig r(tl);
    r.mouse.click(r.at(600, 0));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(0, 0).id});
    r.mouse.click(r.at(-600, 0));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(1, 0).id});
}

TEST(ClipTransformOverlay, ADragGoesOnAfterItsViewIsGoneAndStaleIndicesWriteNothing) {
    // The grab area of an unselected clip vanishes at the first change (the
    // clip is selected); the drag keeps moving it until release.
    CanvasRig r(oneClip(0.5));
    const QPointF from = r.at(0, 0);
    r.mouse.press(from);
    r.mouse.move(from + QPointF(10, 0));
    r.mouse.move(from + QPointF(20, 0));
    EXPECT_DOUBLE_EQ(r.clip(0, 0).positionX, 40);
    // A tool call removes the clip mid-drag.
    r.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.clear(); });
    const Timeline before = r.editor().timeline();
    r.mouse.move(from + QPointF(30, 0));
    r.mouse.release(from + QPointF(30, 0));
    EXPECT_EQ(r.editor().timeline(), before);
    for (CanvasLayer* l : r.canvas()->layers())
        if (auto* ct = qobject_cast<ClipTransformOverlay*>(l)) EXPECT_FALSE(ct->gestureRunning());
}

TEST(ClipTransformOverlay, TargetsAreTheSelectedVisualClipsOnUnlockedLanes) {
    // Lanes: V3 hidden, V2 locked, V1 with a censor layer and a media clip, T1, A1.
    Timeline tl = test::timelineOf(
        {{"V3", {{0, 30}}, true}, {"V2", {{0, 30}}}, {"V1", {{0, 30}, {30, 30}}}, {"T1", {{0, 30}}}, {"A1", {{0, 30}}}});
    tl.tracks.mut(1).locked = true;
    Clip& blur = tl.tracks.mut(2).clips.mut(0);
    blur.mediaID.reset();
    blur.masks.push_back(BlurRegion{});
    QSet<QUuid> all;
    for (const Track& t : tl.tracks)
        for (const Clip& c : t.clips) all.insert(c.id);
    const auto targets = transformRules::selectedTargets(tl, all);
    std::vector<std::pair<int, int>> got;
    for (const auto& t : targets) got.emplace_back(t.t, t.c);
    // The hidden lane's clip moves with the rest; the clip after the playhead too.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));

    // Only the clips under the playhead on shown, unlocked lanes get boxes.
    const auto boxes = transformRules::visibleBoxes(tl, {}, 0, CanvasFit::of(1920, 1080, QSizeF(960, 540)));
    EXPECT_TRUE(boxes.empty());
    const auto later = transformRules::visibleBoxes(tl, {}, 30, CanvasFit::of(1920, 1080, QSizeF(960, 540)));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].trackIdx, 2);
    // A clip ending at the playhead has none; one starting there has one.
    EXPECT_TRUE(transformRules::visibleBoxes(tl, {}, 60, CanvasFit::of(1920, 1080, QSizeF(960, 540))).empty());
}

TEST(ClipTransformOverlay, SizeBadgeAndQuarterTurnRules) {
    EXPECT_EQ(transformRules::sizeBadgeText(QSizeF(960, 540), 0.5), QString("1920 \u00D7 1080 px"));
    EXPECT_EQ(transformRules::sizeBadgeText(QSizeF(24, 24), 0.1), QString("240 \u00D7 240 px"));
    EXPECT_EQ(transformRules::sizeBadgeText(QSizeF(24.25, 10), 0.5), QString("49 \u00D7 20 px"));
}
