// The panel's tabs draw pixel for pixel the same whichever way their widgets
// are built: inside the styled panel, as the panel builds them (each widget
// styled once), or apart from it and moved in afterwards (styled first
// without the panel's sheet, then again under it). Fonts, label colours and
// the sheet's rules must resolve alike.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTest>

#include "editor/EditorViewModel.h"
#include "inspector/EffectsInspector.h"
#include "inspector/InspectorView.h"
#include "inspector/TransformInspector.h"
#include "support/InspectorFixtures.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// The application's theme and style sheet for the length of a test.
struct ThemedApplication {
    QString sheet = qApp->styleSheet();
    QPalette palette = QApplication::palette();
    ThemedApplication() { KorrinTheme::applyToApplication(); }
    ~ThemedApplication() {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
    }
};

// A clip with a transform, an effect on and one off, a tracked blur region
// and a black-box ellipse: every kind of row and label colour the tabs draw.
Clip dressedClip() {
    Clip clip = Clip::make(std::nullopt, "Street", TrackKind::video, 0, 90);
    clip.positionX = 120;
    clip.scale = 1.25;
    clip.rotation = 12;
    clip.opacity = 0.8;
    clip.blendMode = "screen";
    clip.effects.push_back(Effect::make("Vignette", true, {{"intensity", 0.7}}));
    clip.effects.push_back(Effect::make("Glow", false));
    BlurRegion face;
    face.trackedPath = BlurRegion::TrackedPath{{0, {0, 0, 300, 300}}, {1, {2, 0, 300, 300}}};
    BlurRegion plate;
    plate.style = "black";
    plate.shape = "ellipse";
    clip.masks = {face, plate};
    return clip;
}

QImage drawn(InspectorView& view, InspectorTab tab) {
    view.resize(340, 1600);  // tall enough for the whole tab, no scrolling
    view.show();
    view.setTab(tab);
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

struct TabCase {
    const char* name;
    InspectorTab tab;
};

void PrintTo(const TabCase& c, std::ostream* os) { *os << c.name; }

class TabRendering : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabRendering, BuiltInsideThePanelDrawsAsBuiltApartAndMovedIn) {
    const ThemedApplication theme;
    InspectorRig rig;
    Timeline tl = EditorViewModel::emptyTimeline();
    const Clip clip = dressedClip();
    tl.tracks.mut(0).clips.push_back(clip);
    rig.editor().setTimeline(tl);
    rig.editor().setSelectedClipIDs({clip.id});

    // The former way: the tab built on its own and styled there (its rows
    // were shown, and so polished, while it was being built), then moved
    // into the panel, which styles it again. Under a style sheet a widget's
    // font and palette go back, at each new polish, to what they were at its
    // first one, so anything set in between is lost on the move.
    auto builtApart = [](QWidget* tab) {
        tab->ensurePolished();
        return tab;
    };
    InspectorView::Options apart;
    apart.tabs.transform = [&](InspectorContext& c, QWidget*) { return builtApart(new TransformInspector(c, nullptr)); };
    apart.tabs.effects = [&](InspectorContext& c, QWidget*) {
        QWidget* tab = builtApart(new EffectsInspector(c, nullptr));
        // An edit between that styling and the move: the first effect goes
        // off, so its name is greyed on a label that was already styled.
        const auto at = c.editor.findClip(clip.id);
        c.editor.editClipAt(at->track, at->clip, [](Clip& cl) { cl.effects[0].enabled = false; });
        return tab;
    };
    InspectorView movedIn(*rig.app, apart);
    const QImage b = drawn(movedIn, GetParam().tab);
    InspectorView inside(*rig.app);
    const QImage a = drawn(inside, GetParam().tab);
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());

    int differing = 0;
    QRect where;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    EXPECT_EQ(differing, 0) << "pixels differ within x " << where.left() << ".." << where.right() << ", y "
                            << where.top() << ".." << where.bottom();

    // Both show the clip's rows, not two empty panels.
    if (GetParam().tab == InspectorTab::effects) {
        for (InspectorView* v : {&inside, &movedIn}) {
            auto* tab = qobject_cast<EffectsInspector*>(v->tabWidget());
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->effectRows().size(), 2u);
            EXPECT_EQ(tab->maskRows().size(), 2u);
        }
    } else {
        for (InspectorView* v : {&inside, &movedIn}) {
            auto* tab = qobject_cast<TransformInspector*>(v->tabWidget());
            ASSERT_NE(tab, nullptr);
            EXPECT_TRUE(tab->selection().has_value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tabs, TabRendering,
                         ::testing::Values(TabCase{"transform", InspectorTab::transform},
                                           TabCase{"effects", InspectorTab::effects}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
