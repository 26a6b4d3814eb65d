/*
 * Turns lanes of clip names into a timeline and finds the clips again by name, so tests need no
 * ids. Loading replaces the document and moves the manual clock on. Lookups read the editor's
 * current timeline and throw on an unknown name.
 */
#include "support/InspectorFixtures.h"

#include <stdexcept>

namespace morvane::test {

InspectorRig::InspectorRig() {
    AppState::Options o;
    o.mcpEnabled = false;
    o.editorScheduler = clock;
    app = std::make_unique<AppState>(o);
}

void InspectorRig::load(const std::vector<Lane>& lanes) {
    Timeline tl;
    int n = 0;
    for (const Lane& lane : lanes) {
        Track t = Track::make(lane.kind, QStringLiteral("L%1").arg(++n));
        t.locked = lane.locked;
        int64_t start = 0;
        for (const QString& name : lane.clips) {
            // Text clips carry no media id; other kinds get a random one.
            Clip c = Clip::make(lane.kind == TrackKind::text ? std::nullopt : std::optional<QUuid>(QUuid::createUuid()),
                                name, lane.kind, start, 30);
            // The third clip of a lane starts at frame 60.
            start += 30;
            t.clips.push_back(c);
        }
        tl.tracks.push_back(t);
    }
    editor().installDocument(tl);
    settle();
}

const Clip& InspectorRig::clip(const QString& name) const {
    for (const Track& t : editor().timeline().tracks)
        for (const Clip& c : t.clips)
            if (c.name == name) return c;
    throw std::runtime_error("no clip named " + name.toStdString());
}

void InspectorRig::select(const QStringList& names) {
    QSet<QUuid> ids;
    for (const QString& n : names) ids.insert(id(n));
    editor().setSelectedClipIDs(ids);
}

}  // namespace morvane::test
