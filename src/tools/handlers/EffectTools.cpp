// Effect tools.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::applyEffect(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto requested = textArg(a, "effect_type");
    if (!id || !requested) throw ExecutorError("clip_id / effect_type");
    const auto type = matchEffectType(*requested);
    if (!type) {
        Json valid = Json::array();
        // The refusal lists the accepted names so that the caller can choose one and call again.
        for (const QString& t : effectTypes()) valid.push_back(t.toStdString());
        return json({{"error", "unknown effect_type '" + requested->toStdString() + "'"}, {"ok", false}, {"valid_types", valid}});
    }
    Effect::Params params;
    // Only values that read as numbers are kept. Others are dropped without an error, and the
    // effect is still applied.
    if (const Json* p = arg(a, "params"); p && p->is_object())
        for (auto it = p->begin(); it != p->end(); ++it)
            if (const auto v = doubleValue(&it.value())) params[QString::fromStdString(it.key())] = *v;
    const QString effectType = *type;
    return onMain([=] {
        const bool ok = app->editor()->applyEffect(*id, effectType);
        // The parameters are written onto the clip's last effect, which relies on applyEffect
        // adding at the end. Both steps sit in one main-thread call, and keys that were not given
        // keep the values the effect came with.
        if (ok && !params.empty()) {
            mutateClip(app, *id, [&](Clip& c) {
                if (c.effects.empty()) return;
                for (const auto& [k, v] : params) c.effects.back().params[k] = v;
            });
        }
        return json({{"applied", effectType.toStdString()}, {"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::removeEffect(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto requested = textArg(a, "effect_type");
    if (!requested) throw ExecutorError("effect_type");
    // Removal is the one call where a clip_id that reads as nothing would widen
    // the call to every clip, so here only a missing or null clip_id means
    // "every clip"; an empty text is as unreadable as any other non-id.
    const Json* rawClip = arg(a, "clip_id");
    const bool clipGiven = rawClip && !rawClip->is_null();
    const auto clipID = uuid(rawClip);
    if (clipGiven && !clipID)
        return json({{"error", "clip_id is not a clip id; omit it to remove from every clip"}, {"ok", false}, {"removed_count", 0}});
    // Spaces and case are ignored on both sides of the comparison, so "Soft Glow" and "softglow"
    // are the same key. A type that no clip carries is not refused; it just removes nothing.
    QString key = *requested;
    key.remove(u' ');
    key = key.toLower();
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        auto matches = [&](const Effect& e) {
            if (key == "all") return true;
            QString k = e.type;
            k.remove(u' ');
            return k.toLower() == key;
        };
        // Places are collected first and edited afterwards, so a call that matches nothing never
        // mutates the timeline.
        struct Hit {
            std::size_t track, clip;
        };
        std::vector<Hit> hits;
        int removed = 0;
        const Timeline& tl = ed->timeline();
        for (std::size_t ti = 0; ti < tl.tracks.size(); ++ti) {
            const CowList<Clip>& clips = tl.tracks[ti].clips;
            for (std::size_t ci = 0; ci < clips.size(); ++ci) {
                const Clip& c = clips[ci];
                if (clipID && c.id != *clipID) continue;
                const auto count = std::count_if(c.effects.begin(), c.effects.end(), matches);
                if (count > 0) {
                    hits.push_back({ti, ci});
                    removed += int(count);
                }
                if (clipID) break;
            }
            // Once the named clip gave a hit the other lanes need no look. If it had no matching
            // effect the scan runs on and finds nothing more.
            if (clipID && !hits.empty()) break;
        }
        if (!hits.empty()) {
            ed->mutateTimeline([&](Timeline& t) {
                for (const Hit& h : hits) {
                    // Erasing effects does not shift lanes or clips, so the collected indices stay
                    // valid through the loop. Only the places in hits are opened for writing.
                    Clip& c = t.tracks.mut(h.track).clips.mut(h.clip);
                    // Uses the same predicate as the count above, so removed_count agrees with
                    // what is erased.
                    c.effects.erase(std::remove_if(c.effects.begin(), c.effects.end(), matches), c.effects.end());
                }
            });
        }
        return json({{"ok", removed > 0}, {"removed_count", removed}});
    });
}

}  // namespace morvane
