#pragma once
// DocumentRepair: makes an opened document one the editor could have made,
// where what the file means can be read in one way only, and says what it
// changed.
//
//   auto out = documentRepair::repair(file.timeline, file.mediaLibrary);
//   … install out.timeline and out.library; tell the user out.notes …
//
// The editor's operations keep every lane holding clips of its own kind that
// never overlap, starts at frame 0 or later and ids that name one thing each.
// A file written elsewhere (or edited by hand) may break any of these, and
// the composition would then quietly play only some of it. In order:
//
// - library items that repeat an earlier item's id are left out: every look-up
//   by id finds the first, so no clip can reach the others;
// - a lane or clip whose id was already used gets a fresh one (a clip's text
//   layers, regions and effects too, as a copied clip's do);
// - when a clip starts before frame 0, every clip moves later by the same
//   amount, so that the earliest starts at 0 and all keep their distances;
// - a clip overlapping a clip that starts before it on its lane (the earlier
//   one stays: it is the one that played) moves to a lane of its kind below
//   in the same state (hidden, muted, solo, locked or not), free over its
//   span, else to a new lane in that state right under its own, so that the
//   picture and sound stay as they were wherever they were defined;
// - a clip on a lane of another kind moves where the editor puts a new clip:
//   the first visible, unlocked lane of its kind from the top that is free
//   over its span, else a new lane at the top (sound: at the bottom);
// - clips naming media the library does not hold are kept (they show nothing)
//   and named.
//
// Pure function of its arguments; any thread.

#include <QStringList>

#include <vector>

#include "model/MediaAsset.h"
#include "model/Timeline.h"

namespace morvane::documentRepair {

struct Outcome {
    Timeline timeline;
    std::vector<MediaAsset> library;
    // One sentence per change (and per clip without media), in the order
    // above; empty when the document was sound. Clip names are quoted as the
    // user named them.
    QStringList notes;
    // Whether the timeline or the library differ from what was given (clips
    // without media alone change nothing).
    bool changed = false;
};

Outcome repair(Timeline timeline, std::vector<MediaAsset> library);

}  // namespace morvane::documentRepair
