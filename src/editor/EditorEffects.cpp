// EditorViewModel: effect stacks, flips and rotation, canvas format and its automatic match.

#include <QDebug>

#include <algorithm>
#include <cmath>

#include "editor/EditorLog.h"
#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/LaneMath.h"

namespace morvane {

bool EditorViewModel::applyEffect(const QUuid& clipID, const QString& type) {
    return editClip(clipID, [&](Clip& c) {
        c.effects.push_back(Effect::make(type, true, effectDefaultsProvider ? effectDefaultsProvider(type) : Effect::Params{}));
    });
}

bool EditorViewModel::moveEffect(const QUuid& clipID, const QUuid& effectID, int64_t delta) {
    if (delta == 0) return false;
    const Clip* c = clip(clipID);
    if (!c || c->effects.empty()) return false;
    const auto it = std::find_if(c->effects.begin(), c->effects.end(), [&](const Effect& e) { return e.id == effectID; });
    if (it == c->effects.end()) return false;
    const int64_t k = it - c->effects.begin();
    int64_t n = std::min(frames::add(k, delta), static_cast<int64_t>(c->effects.size()) - 1);
    if (n < 0) {
        if (k == 0) return false;
        n = 0;
    } else if (n == k) {
        return false;
    }
    editClip(clipID, [&](Clip& clip) {
        Effect moved = std::move(clip.effects[static_cast<size_t>(k)]);
        clip.effects.erase(clip.effects.begin() + k);
        clip.effects.insert(clip.effects.begin() + n, std::move(moved));
    });
    return true;
}

bool EditorViewModel::removeEffect(const QUuid& clipID, const QUuid& effectID) {
    const Clip* c = clip(clipID);
    if (!c) return false;
    const auto before = c->effects.size();
    const bool present = std::any_of(c->effects.begin(), c->effects.end(), [&](const Effect& e) { return e.id == effectID; });
    if (!present) return false;  // writing back the same stack changes nothing
    editClip(clipID, [&](Clip& clip) {
        std::erase_if(clip.effects, [&](const Effect& e) { return e.id == effectID; });
    });
    const Clip* after = clip(clipID);
    return after && after->effects.size() < before;
}

void EditorViewModel::flipSelected(bool horizontal) {
    if (selectedClipIDs_.isEmpty()) return;
    for (size_t ti = 0; ti < timeline_.tracks.size(); ++ti) {
        if (timeline_.tracks[ti].locked) continue;
        for (size_t ci = 0; ci < timeline_.tracks[ti].clips.size(); ++ci) {
            if (!selectedClipIDs_.contains(timeline_.tracks[ti].clips[ci].id)) continue;
            editClipAt(static_cast<int>(ti), static_cast<int>(ci), [&](Clip& c) {
                if (horizontal)
                    c.flipH = !c.flipH;
                else
                    c.flipV = !c.flipV;
            });
        }
    }
}

namespace {
// rotation + degrees brought into -180...180 by whole turns: above 180 turns
// back, below -180 turns forward; both ends stay as they are.
std::optional<double> wrappedRotation(double rotation, double degrees) {
    double r = rotation + degrees;
    if (!std::isfinite(r)) return std::nullopt;
    // Far outside one turn, drop the whole turns exactly first (fmod is exact);
    // stepping 360 at a time from there would take practically forever, and
    // subtracting a rounded multiple of 360 can leave a remainder just as big.
    // Within the bound the steps below give the same result as turn-by-turn.
    if (std::fabs(r) > 1e6) r = std::fmod(r, 360.0);
    while (r > 180) r -= 360;
    while (r < -180) r += 360;
    return r;
}
}  // namespace

void EditorViewModel::rotateSelected(double degrees) {
    if (selectedClipIDs_.isEmpty()) return;
    for (size_t ti = 0; ti < timeline_.tracks.size(); ++ti) {
        if (timeline_.tracks[ti].locked) continue;
        for (size_t ci = 0; ci < timeline_.tracks[ti].clips.size(); ++ci) {
            const Clip& c = timeline_.tracks[ti].clips[ci];
            if (!selectedClipIDs_.contains(c.id)) continue;
            const auto r = wrappedRotation(c.rotation, degrees);
            if (!r) continue;  // an infinite or NaN angle is no rotation
            editClipAt(static_cast<int>(ti), static_cast<int>(ci), [&](Clip& clip) { clip.rotation = *r; });
        }
    }
}

void EditorViewModel::setAspectRatio(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return;
    mutateTimeline([&](Timeline& tl) { tl.width = width; });
    mutateTimeline([&](Timeline& tl) { tl.height = height; });
    mutateTimeline([&](Timeline& tl) { tl.formatChosenByUser = true; });
}

std::pair<int64_t, int64_t> EditorViewModel::canvasSize(QSizeF naturalSize) {
    const double w = naturalSize.width();
    const double h = naturalSize.height();
    if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {1920, 1080};
    const double r = std::max(1.0, std::max(w, h) / std::min(w, h));
    const bool portrait = w < h;
    const int64_t longSide = frames::mul(2, frames::roundHalfAway(r * 1080.0 * 0.5));
    if (longSide <= 1920) return portrait ? std::pair<int64_t, int64_t>{1080, longSide} : std::pair<int64_t, int64_t>{longSide, 1080};
    // A strip more than 3840 times longer than wide would round its short
    // side to 0; a canvas keeps at least 2 pixels on each side.
    const int64_t shortSide = std::max<int64_t>(2, frames::mul(2, frames::roundHalfAway(1920.0 / r * 0.5)));
    return portrait ? std::pair<int64_t, int64_t>{shortSide, 1920} : std::pair<int64_t, int64_t>{1920, shortSide};
}

void EditorViewModel::autoMatchCanvasIfFresh(const QUuid& mediaID) {
    if (timeline_.formatChosenByUser.value_or(false)) return;
    for (const Track& t : timeline_.tracks)
        if (!t.clips.empty()) return;
    if (!naturalSizeProvider) return;
    const auto natural = naturalSizeProvider(mediaID);
    if (!natural) return;
    const auto [w, h] = canvasSize(*natural);
    if (w == timeline_.width && h == timeline_.height) return;
    mutateTimeline([&](Timeline& tl) { tl.width = w; });
    mutateTimeline([&](Timeline& tl) { tl.height = h; });
    qCInfo(lcEditor).noquote() << QStringLiteral("Korrin: canvas auto-matched to first clip %1\u00D7%2 \u2192 %3\u00D7%4")
                             .arg(frames::truncate(natural->width()))
                             .arg(frames::truncate(natural->height()))
                             .arg(w)
                             .arg(h);
}

}  // namespace morvane
