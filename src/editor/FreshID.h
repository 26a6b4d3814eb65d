#pragma once
// Fresh random (version 4) UUIDs for the clips the editor cuts and copies.
//
// QUuid::createUuid() asks the system's random source for every id, which
// costs about two microseconds here; a split through a hundred lanes makes
// three hundred ids. The editor instead draws ids from a per-thread
// generator seeded once from the system's random source.

#include <QUuid>

#include "model/Clip.h"

namespace morvane {

// A new random UUID (variant 1, version 4).
QUuid freshID();

// Gives every text layer, censor region, occluder region and effect entry of
// `c` a fresh id, in that order; the clip's own id stays, and an absent
// occluder list stays absent. The same as Clip::restampNestedIDs(), with ids
// from freshID().
void restampNested(Clip& c);

}  // namespace morvane
