/*
 * Builds clips, tells generated layers apart by which region list is filled, and renews the ids
 * nested in a clip.
 */
#include "model/Clip.h"

namespace morvane {

Clip Clip::make(std::optional<QUuid> mediaID, QString name, TrackKind kind, int64_t startFrame,
                int64_t durationFrames, std::optional<QUuid> id) {
    Clip c;
    // Without a given id, the fresh one from the member initialiser stays.
    if (id) c.id = *id;
    c.mediaID = mediaID;
    c.name = std::move(name);
    c.kind = kind;
    c.startFrame = startFrame;
    c.durationFrames = durationFrames;
    return c;
}

const Clip& Clip::bindingFallback() {
    static const Clip fallback;
    return fallback;
}

bool Clip::isBlurLayer() const {
    if (kind != TrackKind::video) return false;
    if (mediaID) return false;
    return !masks.empty();
}

bool Clip::isOccluderLayer() const {
    if (kind != TrackKind::video) return false;
    if (mediaID) return false;
    // Censor regions win: a clip holding both lists is a blur layer, so no clip counts as both
    // kinds.
    if (!masks.empty()) return false;
    return occluders && !occluders->empty();
}

void Clip::restampNestedIDs() {
    for (auto& t : texts) t.id = QUuid::createUuid();
    for (auto& m : masks) m.id = QUuid::createUuid();
    if (occluders)
        for (auto& o : *occluders) o.id = QUuid::createUuid();
    for (auto& e : effects) e.id = QUuid::createUuid();
}

}  // namespace morvane
