// The transform tab under real clicks and keys: resets, chips, fill colour,
// speed and blend, on the designated clip only.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>

#include "compositing/MediaLibrary.h"
#include "inspector/InspectorRules.h"
#include "inspector/InspectorSection.h"
#include "inspector/InspectorView.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "inspector/TransformInspector.h"
#include "support/InspectorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Owns both the rig and the view built on it. The view is made from a reference to the rig's app,
// so the rig is declared first and must outlive the view. Lanes are loaded before the view exists,
// so the tab starts on a filled timeline.
struct Panel {
    InspectorRig rig;
    std::unique_ptr<InspectorView> view;
    Panel(const std::vector<Lane>& lanes) {
        rig.load(lanes);
        view = std::make_unique<InspectorView>(*rig.app);
        view->resize(340, 1600);
        view->show();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing
        // function and do not compile in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~Panel() { view.reset(); }
    TransformInspector* tab() const { return qobject_cast<TransformInspector*>(view->tabWidget()); }
    void click(const QString& button) {
        QAbstractButton* b = tab()->button(button);
        // A failed ASSERT leaves only this helper. The calling test runs on, so its later checks
        // fail as well when a button is missing.
        ASSERT_TRUE(b) << button.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void type(const QString& row, const QString& text) {
        QLineEdit* f = tab()->row(row)->field();
        f->setFocus();
        QApplication::processEvents();
        // Selecting the old text makes the typed keys replace it. The events run above let the
        // focus change finish first, and Return below ends the edit.
        f->selectAll();
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
    }
};

// Drags a slider's thumb from its place by `dx` pixels in steps.
void dragSlider(QSlider* s, int dx) {
    // The style needs the slider's range, value and orientation to say where the thumb is drawn.
    // initFrom fills in only the general widget state, so those are set by hand.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = Qt::Horizontal;
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->value();
    const QPoint at = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
    QTest::mousePress(s, Qt::LeftButton, {}, at);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and lands the last one exactly
        // on dx. With dx = 20 the offsets are 2, 5, 7, 10, 12, 15, 17 and 20.
        const QPointF p(at.x() + dx * i / steps, at.y());
        QMouseEvent move(QEvent::MouseMove, p, s->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once, so the slider has handled every move when the loop ends.
        QApplication::sendEvent(s, &move);
    }
}

void releaseSlider(QSlider* s) {
    // The moves were sent as events and did not shift the real cursor, so this point need not be
    // under the thumb. QSlider ends a drag on release without taking a value from the position.
    QTest::mouseRelease(s, Qt::LeftButton, {}, s->mapFromGlobal(QCursor::pos()));
    QApplication::processEvents();
}

}  // namespace

TEST(TransformTab, PlaceholderWithoutADesignatedClip) {
    Panel p({{TrackKind::video, {"v"}}});
    EXPECT_TRUE(p.tab()->placeholder()->isVisible());
    // A selection holding an id that no clip has must count the same as an empty selection.
    p.rig.editor().setSelectedClipIDs({QUuid::createUuid()});
    EXPECT_TRUE(p.tab()->placeholder()->isVisible());
    p.rig.select({"v"});
    EXPECT_FALSE(p.tab()->placeholder()->isVisible());
    EXPECT_TRUE(p.tab()->section("Transform")->isVisible());
}

TEST(TransformTab, ResetsTouchOnlyTheirOwnFields) {
    Panel p({{TrackKind::video, {"v", "other"}}});
    auto dressed = [](Clip& c) {
        c.positionX = 40;
        c.positionY = -20;
        c.scale = 2;
        c.scaleX = 0.5;
        c.scaleY = 3;
        c.rotation = 90;
        c.flipH = true;
        c.flipV = true;
        c.tintR = 0.2;
        c.cropTop = 0.1;
        c.cropLeft = 0.3;
        c.opacity = 0.5;
        c.blendMode = "screen";
        c.speed = 2;
    };
    p.rig.editor().editClip(p.rig.id("v"), dressed);
    p.rig.editor().editClip(p.rig.id("other"), dressed);
    p.rig.select({"v"});
    const Clip other = p.rig.clip("other");

    // The whole clip is compared, not just the reset fields. Tint, opacity, blend mode and speed
    // keep their dressed values in the expected copy, so a reset that touches one of them fails.
    // The crop stays dressed until the second reset.
    Clip expected = p.rig.clip("v");
    expected.positionX = expected.positionY = 0;
    expected.scale = expected.scaleX = expected.scaleY = 1;
    expected.rotation = 0;
    expected.flipH = expected.flipV = false;
    p.click("Reset Transform");
    EXPECT_EQ(p.rig.clip("v"), expected);

    expected.cropTop = expected.cropLeft = 0;
    p.click("Reset Crop");
    EXPECT_EQ(p.rig.clip("v"), expected);
    EXPECT_EQ(p.rig.clip("other"), other);
}

TEST(TransformTab, FlipChipsToggleTheShownClipAndLightUp) {
    Panel p({{TrackKind::video, {"v", "w"}}});
    // Both clips are selected, so the flip has a second candidate that it must leave alone.
    p.rig.select({"w", "v"});
    QAbstractButton* chip = p.tab()->button("Flip H");
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(p.rig.clip("v").flipH);
    EXPECT_FALSE(p.rig.clip("w").flipH) << "only the designated clip flips";
    EXPECT_TRUE(static_cast<ChipButton*>(chip)->isHighlighted());
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_FALSE(p.rig.clip("v").flipH);
    EXPECT_FALSE(static_cast<ChipButton*>(chip)->isHighlighted());
}

TEST(TransformTab, FillColorOnlyForClipsShowingAnImageAsset) {
    Panel p({{TrackKind::video, {"image", "video", "removed"}}, {TrackKind::text, {"title"}}});
    MediaLibrary& lib = p.rig.app->library();
    auto asset = [&](const QString& clip, MediaAsset::Kind kind) {
        MediaAsset a;
        a.id = *p.rig.clip(clip).mediaID;
        a.name = clip;
        a.kind = kind;
        return a;
    };
    // Only two assets are put in the library. The clip "removed" keeps a media id that finds
    // nothing, which must hide the fill section just as a video or a title does.
    lib.rehydrate({asset("image", MediaAsset::Kind::image), asset("video", MediaAsset::Kind::video)}, nullptr, {});
    struct Case {
        const char* clip;
        bool fill;
    } cases[] = {{"image", true}, {"video", false}, {"removed", false}, {"title", false}};
    for (const Case& c : cases) {
        p.rig.select({c.clip});
        EXPECT_EQ(p.tab()->section("Fill Color")->isVisible(), c.fill) << c.clip;
        // The control for the check above: the tab does show this clip, so a hidden fill section
        // is not merely an empty tab.
        EXPECT_TRUE(p.tab()->section("Crop")->isVisible());
    }
    // The asset leaves the library: the section goes.
    p.rig.select({"image"});
    // The selection does not change here, so the tab has to react to the library itself.
    lib.removeAsset(*p.rig.clip("image").mediaID);
    EXPECT_FALSE(p.tab()->section("Fill Color")->isVisible());
}

TEST(TransformTab, SwatchResetAndDialogCancelRestoreTheTint) {
    Panel p({{TrackKind::video, {"image"}}});
    MediaAsset a;
    a.id = *p.rig.clip("image").mediaID;
    a.kind = MediaAsset::Kind::image;
    p.rig.app->library().rehydrate({a}, nullptr, {});
    p.rig.select({"image"});
    p.click("Swatch 2");
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintR, 0.92);
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintG, 0.2);
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintB, 0.2);

    QTest::mouseClick(p.tab()->colorWell(), Qt::LeftButton);
    QColorDialog* dialog = p.tab()->colorDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    // Changes the colour without accepting the dialog, so the clip must follow the picker while it
    // is still open.
    dialog->setCurrentColor(QColor::fromRgbF(0, 0, 1));
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintB, 1) << "the picker tints live";
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintR, 0);
    // Cancel must return to the tint the clip had when the dialog opened, here the swatch's red,
    // and not to the white that a reset gives.
    dialog->reject();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintR, 0.92) << "Cancel brings the colour back";
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintB, 0.2);

    p.click("Reset Color");
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintR, 1);
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintG, 1);
    EXPECT_DOUBLE_EQ(p.rig.clip("image").tintB, 1);
}

TEST(TransformTab, SpeedChipsSetSpeedAndLengthAndHighlightWithinOneThousandth) {
    Panel p({{TrackKind::video, {"v"}, true}});  // a locked lane changes speed too
    p.rig.editor().editClip(p.rig.id("v"), [](Clip& c) { c.durationFrames = 60; });
    p.rig.select({"v"});
    auto chip = [&](const char* title) -> ChipButton* {
        for (ChipButton* c : p.tab()->speedChips())
            if (c->text() == QString::fromUtf8(title)) return c;
        return nullptr;
    };
    // The length scales by old speed over new speed: 60 frames at 1 become 30 at 2, and then 30 *
    // 2 / 0.5 = 120 at 0.5.
    QTest::mouseClick(chip("2\u00d7"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(p.rig.clip("v").speed, 2);
    EXPECT_EQ(p.rig.clip("v").durationFrames, 30);
    EXPECT_TRUE(chip("2\u00d7")->isHighlighted());
    QTest::mouseClick(chip("0.5\u00d7"), Qt::LeftButton);
    EXPECT_EQ(p.rig.clip("v").durationFrames, 120);

    // Typed speeds are clamped to 0.25 through 4, so 8 becomes 4 and 0.1 becomes 0.25.
    p.type("Speed", "8");
    EXPECT_DOUBLE_EQ(p.rig.clip("v").speed, 4);
    p.type("Speed", "0.1");
    EXPECT_DOUBLE_EQ(p.rig.clip("v").speed, 0.25);

    struct Case {
        double speed;
        // An empty string equals no chip's title, so that case requires all the chips to be dark.
        // 1.0004 is 0.0004 away from 1 and lights its chip, while 1.0011 is just too far.
        const char* lit;  // the one chip lit, or ""
    } cases[] = {{3, ""}, {1.0004, "1\u00d7"}, {1.0011, ""}, {0.2495, "0.25\u00d7"}, {1.5, "1.5\u00d7"}};
    for (const Case& c : cases) {
        p.rig.editor().editClip(p.rig.id("v"), [&](Clip& clip) { clip.speed = c.speed; });
        for (ChipButton* b : p.tab()->speedChips())
            EXPECT_EQ(b->isHighlighted(), b->text() == QString::fromUtf8(c.lit)) << c.speed << " " << b->text().toStdString();
    }
}

TEST(TransformTab, ASpeedDragThatReturnsLeavesTheLengthAsItWas) {
    Panel p({{TrackKind::video, {"v"}}});
    // A short length makes rounding show. At speed 3, 10 frames round to 3, and scaling that 3
    // back to speed 1 gives 9. The length comes back to 10 only if it is worked out from the one
    // at the start of the drag.
    p.rig.editor().editClip(p.rig.id("v"), [](Clip& c) { c.durationFrames = 10; });
    p.rig.select({"v"});
    QSlider* s = p.tab()->row("Speed")->slider();
    const int start = s->value();
    dragSlider(s, s->width() / 2);  // towards 3x and more
    EXPECT_GT(p.rig.clip("v").speed, 2.5);
    EXPECT_LT(p.rig.clip("v").durationFrames, 5);
    // and back to where the thumb began (within a pixel's worth of speed)
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = Qt::Horizontal;
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    // Uses the value noted before the drag, so the style gives the thumb's old place and not its
    // present one.
    opt.sliderPosition = start;
    const QPoint home = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
    for (int i = 0; i < 6 && s->value() != start; ++i) {
        const QPointF pnt(home.x(), home.y());
        QMouseEvent move(QEvent::MouseMove, pnt, s->mapToGlobal(pnt), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, home);
    // Guards the length check below: anywhere within 0.02 of speed 1, 10 frames still round to 10
    // (10 / 1.02 = 9.8, 10 / 0.98 = 10.2).
    ASSERT_NEAR(p.rig.clip("v").speed, 1.0, 0.02);
    EXPECT_EQ(p.rig.clip("v").durationFrames, 10) << "each tick rounded from the last rounded length";
}

TEST(TransformTab, BlendMenuShowsCapitalisedNamesAndStoresTheListName) {
    Panel p({{TrackKind::video, {"v"}}});
    // This mode is not in the menu and has odd casing. The button must still show it, with the
    // first letter raised and the rest lowered.
    p.rig.editor().editClip(p.rig.id("v"), [](Clip& c) { c.blendMode = "hARD-light"; });
    p.rig.select({"v"});
    EXPECT_EQ(p.tab()->blendMenu()->text(), "Hard-light");
    QStringList titles;
    for (QAction* a : p.tab()->blendMenu()->menu()->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "Add"}));
    p.tab()->blendMenu()->menu()->actions()[1]->trigger();
    EXPECT_EQ(p.rig.clip("v").blendMode, "multiply");
    EXPECT_EQ(p.tab()->blendMenu()->text(), "Multiply");
}

TEST(TransformTab, TypedValuesClampToTheFixedRangesOnAnyCanvas) {
    Panel p({{TrackKind::video, {"v"}}});
    p.rig.editor().mutateTimeline([](Timeline& t) {
        t.width = 3840;
        t.height = 2160;
    });
    p.rig.select({"v"});
    p.type("Position X", "2500");
    // The limit stays at 1920 although the canvas is 3840 wide, so it does not grow with the
    // canvas.
    EXPECT_DOUBLE_EQ(p.rig.clip("v").positionX, 1920);
    p.type("Right", "0.99");
    EXPECT_DOUBLE_EQ(p.rig.clip("v").cropRight, 0.95);
    p.type("Rotation", "15");
    EXPECT_EQ(p.tab()->row("Rotation")->draft(), QString::fromUtf8("15.0\u00b0"));
}

TEST(TransformTab, ADragKeepsWritingItsClipWhenAToolDeletesAnEarlierOne) {
    Panel p({{TrackKind::video, {"first", "dragged", "neighbour"}}});
    p.rig.select({"dragged"});
    QSlider* s = p.tab()->row("Opacity")->slider();
    dragSlider(s, -s->width() / 4);
    const double during = p.rig.clip("dragged").opacity;
    EXPECT_LT(during, 1);
    // A tool removes the clip before it: the indices now name the neighbour.
    p.rig.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.erase(0); });
    // The button is still down from the first drag. The erase has moved "dragged" from index 1 to
    // 0 and "neighbour" from 2 to 1, so a drag that remembered index 1 would now write to the
    // neighbour.
    dragSlider(s, -s->width() / 8);
    releaseSlider(s);
    EXPECT_DOUBLE_EQ(p.rig.clip("neighbour").opacity, 1) << "the drag landed on the wrong clip";
    EXPECT_LT(p.rig.clip("dragged").opacity, during);
}

TEST(InspectorRules, BlendCapitalisationTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"normal", "Normal"}, {"multiply", "Multiply"}, {"ADD", "Add"}, {"", ""}, {"x", "X"}, {"éclair", "Éclair"}};
    // The accented case needs the bytes decoded as UTF-8 first, since its first letter is more
    // than one byte long. The empty string must come back empty.
    for (const auto& [in, out] : cases) EXPECT_EQ(inspector::capitalised(QString::fromUtf8(in)), QString::fromUtf8(out));
    QStringList titles;
    for (double preset : inspector::speedPresets()) titles << inspector::speedChipTitle(preset);
    EXPECT_EQ(titles, QStringList({"0.25\u00d7", "0.5\u00d7", "1\u00d7", "1.5\u00d7", "2\u00d7", "4\u00d7"}));
}

TEST(TransformTab, ASliderDragHoldsThePreviewsLiveEditModeFromPressToRelease) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"v"}}});
    rig.select({"v"});
    int holds = 0, alive = 0;
    InspectorContext context{*rig.app, rig.editor(), rig.app->library(), nullptr};
    // Counts the calls in holds and the tokens not yet let go in alive. Both counters are captured
    // by reference and are declared before the tab, so they outlive it.
    context.holdLiveEdit = [&]() -> std::shared_ptr<void> {
        ++holds;
        ++alive;
        // The pointer is null but still owned: shared_ptr runs a custom deleter even for null,
        // when the last copy goes. That makes alive fall exactly when the tab drops its token.
        return std::shared_ptr<void>(nullptr, [&](void*) { --alive; });
    };
    auto tab = std::make_unique<TransformInspector>(context, nullptr);
    tab->resize(340, 1400);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    QSlider* s = tab->row("Scale")->slider();
    dragSlider(s, 40);
    // Eight moves followed the press, so a count of one shows the hold is taken once for the drag
    // and not again on each move.
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(alive, 1) << "the mode must last the whole drag";
    releaseSlider(s);
    EXPECT_EQ(alive, 0);
    // A press that the tab's removal ends also lets go.
    dragSlider(tab->row("Rotation")->slider(), 20);
    EXPECT_EQ(alive, 1);
    // This drag gets no release. Destroying the tab is the only thing left that can drop the
    // token.
    tab.reset();
    EXPECT_EQ(alive, 0);
}
