// The inspector's GUI-thread work, printed beside references measured in the
// same run, under the application's theme and style sheet:
//   - a switch in the panel to the transform tab, and to the effects tab with
//     20 effects and 10 censor regions, built, laid out and painted
//     (references: the same tab built apart and moved into the panel, as the
//     panel once did, and as many bare slider-and-field pairs), in wall-clock
//     and GUI-thread CPU time;
//   - on a 10,000-clip timeline: a selection change refreshed in place, one
//     slider tick (binding write plus the tab's refresh) beside a bare
//     editClipAt, and a 60 Hz drag with the timeline panel open (p99 GUI
//     time per tick).
// Goals: transform tab <= 16 ms, effects tab <= 30 ms, selection refresh
// <= 5 ms, slider tick <= 1 ms, drag p99 <= 16.7 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "InspectorBenchSupport.h"
#include "app/AppPanels.h"
#include "editor/EditorViewModel.h"
#include "inspector/ClipBindings.h"
#include "inspector/EffectsInspector.h"
#include "inspector/InspectorView.h"
#include "inspector/SliderRow.h"
#include "inspector/TransformInspector.h"
#include "ui/AppState.h"
#include "ui/RootView.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

using namespace morvane::bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    KorrinTheme::applyToApplication();
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    EditorViewModel& ed = *app.editor();

    // ---- Tab switches in the panel, on a small document ----
    {
        Timeline t = bigTimeline(4, 10);
        Clip& c = t.tracks.mut(0).clips.mut(3);
        for (int i = 0; i < 20; ++i) c.effects.push_back(Effect::make(i % 2 ? "Vignette" : "Exposure", true));
        c.mediaID.reset();
        for (int i = 0; i < 10; ++i) c.masks.push_back(BlurRegion{});
        ed.setTimeline(t);
        ed.setSelectedClipIDs({c.id});

        // The panel as the window holds it, and one whose tabs are built
        // apart and then moved into the styled panel (the former way).
        InspectorView view(app);
        InspectorView::Options apart;
        apart.tabs.transform = [](InspectorContext& ctx, QWidget*) -> QWidget* { return new TransformInspector(ctx, nullptr); };
        apart.tabs.effects = [](InspectorContext& ctx, QWidget*) -> QWidget* { return new EffectsInspector(ctx, nullptr); };
        InspectorView apartView(app, apart);
        for (InspectorView* v : {&view, &apartView}) {
            v->resize(340, 900);
            v->show();
        }
        settle();
        // The switch alone, laid out and painted; the switch away before it
        // is not timed.
        auto switches = [&](InspectorView& v, InspectorTab tab, InspectorTab away) {
            return timedBoth(20, [&](int) {
                v.setTab(away);
                settle();
            }, [&](int) {
                v.setTab(tab);
                settle();
            });
        };
        auto bare = [&](int pairs) {
            return timedBoth(20, [](int) {}, [&](int) {
                auto* w = new QWidget(&view);
                auto* col = new QVBoxLayout(w);
                for (int i = 0; i < pairs; ++i) {
                    auto* row = new QHBoxLayout;
                    row->addWidget(new QLineEdit(w));
                    row->addWidget(new QSlider(Qt::Horizontal, w));
                    col->addLayout(row);
                }
                w->setGeometry(0, 0, 340, 900);
                w->show();
                settle();
                delete w;
            });
        };
        std::printf("load average at the tab switches: %s\n", qPrintable(loadAverage()));
        // From the audio tab (a few rows), so the figure is the new tab's;
        // leaving the effects tab for the transform tab is printed apart.
        const Timings transform = switches(view, InspectorTab::transform, InspectorTab::audio);
        const Timings transformApart = switches(apartView, InspectorTab::transform, InspectorTab::audio);
        const Timings effects = switches(view, InspectorTab::effects, InspectorTab::audio);
        const Timings effectsApart = switches(apartView, InspectorTab::effects, InspectorTab::audio);
        const Timings fromEffects = switches(view, InspectorTab::transform, InspectorTab::effects);
        const Timings bare12 = bare(12), bare80 = bare(80);
        printBoth("switch to transform (12 sliders)", transform, "built apart, moved in", transformApart, "<= 16 ms");
        printBoth("", transform, "12 bare slider+field", bare12, "");
        printBoth("switch to effects (20 effects, 10 regions)", effects, "built apart, moved in", effectsApart, "<= 30 ms");
        printBoth("", effects, "80 bare slider+field", bare80, "");
        printBoth("effects to transform (tear-down included)", fromEffects, "12 bare slider+field", bare12, "");
    }

    // ---- A 10,000-clip timeline ----
    ed.setTimeline(bigTimeline(20, 500));
    const Timeline& tl = ed.timeline();
    const QUuid first = tl.tracks[10].clips[250].id;
    const QUuid second = tl.tracks[19].clips[499].id;
    ed.setSelectedClipIDs({first});
    {
        TrackingRuns runs({});
        InspectorContext ctx{app, ed, app.library(), &runs};
        TransformInspector tab(ctx, nullptr);
        tab.resize(340, 1400);
        tab.show();
        const Stats select = stats(timed(200, [&](int i) { ed.setSelectedClipIDs({i % 2 ? first : second}); }));
        const Stats designate = stats(timed(200, [&](int) { (void)designateClip(ed); }));
        print("selection change, tab refreshed in place", select, "designation alone", designate, "<= 5 ms");

        ed.setSelectedClipIDs({first});
        SliderRow* opacity = tab.row("Opacity");
        const Stats tick = stats(timed(500, [&](int i) { opacity->slider()->setValue(1000 + (i % 2) * 37 + i % 500); }));
        const auto loc = ed.findClip(first);
        const Stats bareEdit = stats(timed(500, [&](int i) {
            ed.editClipAt(loc->track, loc->clip, [&](Clip& c) { c.opacity = 0.3 + 0.0001 * i; });
        }));
        print("slider tick (write + refresh)", tick, "bare editClipAt", bareEdit, "<= 1 ms");
    }

    // ---- A 60 Hz drag in the whole window: inspector and timeline open ----
    {
        RootView root(app, appPanels());
        root.resize(1440, 900);
        root.show();
        QApplication::processEvents();
        auto* inspector = root.findChild<InspectorView*>();
        auto* tab = inspector ? qobject_cast<TransformInspector*>(inspector->tabWidget()) : nullptr;
        if (!tab) {
            std::printf("drag: no inspector in the root view\n");
            return 1;
        }
        SliderRow* x = tab->row("Position X");
        std::vector<double> ticks;
        for (int i = 0; i < 240; ++i) {
            QElapsedTimer t;
            t.start();
            x->slider()->setValue(4000 + (i * 13) % 2000);
            root.repaint();  // everything the tick makes dirty is painted now
            QApplication::processEvents();
            ticks.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::vector<double> idle;
        for (int i = 0; i < 240; ++i) {
            QElapsedTimer t;
            t.start();
            root.repaint();
            QApplication::processEvents();
            idle.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
        print("60 Hz drag tick, window open (GUI time)", stats(ticks), "repaint without an edit", stats(idle),
              "p99 <= 16.7 ms");
    }
    return 0;
}
