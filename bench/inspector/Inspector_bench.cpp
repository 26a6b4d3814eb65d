// The inspector's GUI-thread work, printed beside references measured in the
// same run:
//   - building the transform tab, and the effects tab with 20 effects and 10
//     censor regions (reference: as many bare slider-and-field pairs);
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

using namespace morvane;

using namespace morvane::bench;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    EditorViewModel& ed = *app.editor();

    // ---- Tab builds on a small document ----
    {
        Timeline t = bigTimeline(4, 10);
        Clip& c = t.tracks.mut(0).clips.mut(3);
        for (int i = 0; i < 20; ++i) c.effects.push_back(Effect::make(i % 2 ? "Vignette" : "Exposure", true));
        c.mediaID.reset();
        for (int i = 0; i < 10; ++i) c.masks.push_back(BlurRegion{});
        ed.setTimeline(t);
        ed.setSelectedClipIDs({c.id});
        TrackingRuns runs({});
        InspectorContext ctx{app, ed, app.library(), &runs};
        QWidget host;
        host.setStyleSheet(InspectorView::styleSheet());  // as inside the panel
        auto* layout = new QVBoxLayout(&host);
        host.resize(340, 900);
        host.show();
        const Stats transform = stats(timed(30, [&](int) {
            auto* tab = new TransformInspector(ctx, &host);
            layout->addWidget(tab);
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            delete tab;
        }));
        const Stats effects = stats(timed(20, [&](int) {
            auto* tab = new EffectsInspector(ctx, &host);
            layout->addWidget(tab);
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            delete tab;
        }));
        auto bare = [&](int pairs) {
            return stats(timed(20, [&](int) {
                auto* w = new QWidget(&host);
                auto* v = new QVBoxLayout(w);
                for (int i = 0; i < pairs; ++i) {
                    auto* row = new QHBoxLayout;
                    row->addWidget(new QLineEdit(w));
                    row->addWidget(new QSlider(Qt::Horizontal, w));
                    v->addLayout(row);
                }
                layout->addWidget(w);
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                delete w;
            }));
        };
        print("transform tab build (12 sliders)", transform, "12 bare slider+field", bare(12), "<= 16 ms");
        print("effects tab build (20 effects, 10 regions)", effects, "80 bare slider+field", bare(80), "<= 30 ms");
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
        print("60 Hz drag tick, window open (GUI time)", stats(ticks), "repaint without an edit", stats(idle),
              "p99 <= 16.7 ms");
    }
    return 0;
}
