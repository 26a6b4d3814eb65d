// Censor and occluder region tools and the subject analysis.

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

// Edits and adds blur and occluder regions, and runs the subject analysis that makes masks for
// them. Arguments are parsed first, then a target clip is picked and changed inside one onMain
// call, since the clip pointers gathered there refer into the live timeline. Regions added by
// addOccluder put their clip among those subjectAnalysisJob considers. That job is a
// self-contained description, so analyzeSubject can run the long mask work away from the GUI
// thread.
QString MCPToolExecutor::Tools::setBlurRegion(ToolHost* app, const Json& a, std::stop_token stop) {
    const bool clipGiven = given(a, "clip_id");
    const auto clipID = uuid(arg(a, "clip_id"));
    // A malformed id is refused here; otherwise it would look like no id and another clip would be
    // edited.
    if (clipGiven && !clipID) return json({{"error", "clip_id is not a clip id"}, {"ok", false}});
    const auto regionID = uuid(arg(a, "region_id"));
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto w = numberArg(a, "width");
    const auto h = numberArg(a, "height");
    const auto intensity = numberArg(a, "intensity");
    const auto style = textArg(a, "style");
    const auto shape = textArg(a, "shape");
    const auto enabled = boolArg(a, "enabled");
    const bool clearTracking = boolArg(a, "clear_tracking").value_or(false);
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        std::vector<const Clip*> layers;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if (c.isBlurLayer()) layers.push_back(&c);
        if (layers.empty()) return json({{"error", "no blur clip found \u2014 add_blur first"}, {"ok", false}});
        // Picked in this order: the clip named, a selected one, one under the playhead, the first
        // blur layer. A named clip that is no blur layer is an error and does not fall through.
        const Clip* target = nullptr;
        if (clipID) {
            for (const Clip* c : layers)
                if (c->id == *clipID) target = c;
            if (!target)
                return json({{"error", "no blur clip has the clip_id " + idText(*clipID)}, {"ok", false}});
        }
        if (!target)
            for (const Clip* c : layers)
                if (ed->selectedClipIDs().contains(c->id)) {
                    target = c;
                    break;
                }
        if (!target)
            for (const Clip* c : layers)
                if (c->covers(ed->playheadFrame())) {
                    target = c;
                    break;
                }
        if (!target) target = layers.front();
        // The id is copied because the pointer leads into the timeline that mutateClip is about to
        // change.
        const QUuid targetID = target->id;
        // Stays null when the clip has no masks, which makes the reply "ok" false even though the
        // clip was found.
        QUuid edited;
        const bool found = mutateClip(app, targetID, [&](Clip& c) {
            if (c.masks.empty()) return;
            BlurRegion* r = &c.masks.front();
            // An id that matches no region leaves the first one chosen; the reply's region_id
            // tells which was edited.
            if (regionID)
                for (BlurRegion& m : c.masks)
                    if (m.id == *regionID) {
                        r = &m;
                        break;
                    }
            // Only the values given are written. Positions are taken as they come, while sizes are
            // held between 10 and the maximum: a width of 3 becomes 10.
            if (px) r->positionX = *px;
            if (py) r->positionY = *py;
            if (w) r->width = std::clamp(*w, 10.0, kMaxRegionSize);
            if (h) r->height = std::clamp(*h, 10.0, kMaxRegionSize);
            if (intensity) r->intensity = clamp01(*intensity);
            // An unknown style or shape leaves the old one in place without an error.
            if (style && (*style == "blur" || *style == "pixelate" || *style == "black")) r->style = *style;
            if (shape && (*shape == "rect" || *shape == "ellipse")) r->shape = *shape;
            if (enabled) r->enabled = *enabled;
            if (clearTracking) r->trackedPath.reset();
            edited = r->id;
        });
        return json({{"clip_id", idText(targetID)},
                     {"ok", found && !edited.isNull()},
                     {"region_id", edited.isNull() ? std::string() : idText(edited)}});
    });
}

// Without a start frame the clip begins at the playhead, which is read on the GUI thread. A
// missing duration is passed on as missing for the editor to settle.
QString MCPToolExecutor::Tools::addBlur(ToolHost* app, const Json& a, std::stop_token stop) {
    const QString style = textArg(a, "style").value_or(QStringLiteral("blur"));
    const QString shape = textArg(a, "shape").value_or(QStringLiteral("rect"));
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const auto id = ed->addBlurClip(style, shape, start.value_or(ed->playheadFrame()), duration);
        const bool ok = id && !id->isNull();
        return json({{"clip_id", ok ? idText(*id) : std::string()}, {"ok", ok}});
    });
}

// Has two forms: "as_clip" places a new occluder layer holding just this region, and otherwise the
// region is added to an existing clip. The region is built before the hop, with its id made here,
// so the same id goes into the timeline and the reply.
QString MCPToolExecutor::Tools::addOccluder(ToolHost* app, const Json& a, std::stop_token stop) {
    const bool asClip = boolArg(a, "as_clip").value_or(false);
    // The clip form places a layer of its own and does not read clip_id.
    const bool clipGiven = !asClip && given(a, "clip_id");
    const auto clipID = asClip ? std::nullopt : uuid(arg(a, "clip_id"));
    if (clipGiven && !clipID) return json({{"error", "clip_id is not a clip id"}, {"ok", false}});
    BlurRegion region;
    region.id = QUuid::createUuid();
    region.style = QStringLiteral("blur");
    // Anything but "ellipse", a missing shape included, gives a rectangle.
    region.shape = textArg(a, "shape") == QStringLiteral("ellipse") ? QStringLiteral("ellipse") : QStringLiteral("rect");
    region.intensity = 0.6;
    region.positionX = numberArg(a, "position_x").value_or(0);
    region.positionY = numberArg(a, "position_y").value_or(0);
    region.width = std::min(numberArg(a, "width").value_or(500), kMaxRegionSize);
    region.height = std::min(numberArg(a, "height").value_or(400), kMaxRegionSize);
    region.enabled = true;
    region.trackedPath.reset();
    region.edgeAware = boolArg(a, "edge_aware").value_or(true);
    region.edgeInvert = boolArg(a, "edge_invert").value_or(false);
    region.segmentMode = textArg(a, "mask_mode").value_or(QStringLiteral("ai"));
    region.occludeOpacity = numberArg(a, "opacity");
    region.pathPoints.reset();
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        if (asClip) {
            const auto id = ed->addOccluderClip(start.value_or(ed->playheadFrame()), duration);
            if (!id || id->isNull()) return json({{"error", "could not place occluder clip"}, {"ok", false}});
            const bool found = mutateClip(app, *id, [&](Clip& c) {
                // Replaces the new layer's occluders with this one region. With subjectUseAI off,
                // subjectAnalysisJob plans no full-frame mask for the layer, only masks for its
                // regions.
                c.occluders = std::vector<BlurRegion>{region};
                c.subjectUseAI = false;
            });
            return json({{"clip_id", idText(*id)}, {"ok", found}, {"region_id", found ? idText(region.id) : std::string()}});
        }
        // Clips that can carry an occluder: media that is not a freeze frame, clips behind the
        // subject and occluder layers.
        std::vector<const Clip*> candidates;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if ((c.mediaID && !c.isFreeze) || c.behindSubject.value_or(false) || c.isOccluderLayer())
                    candidates.push_back(&c);
        const Clip* target = nullptr;
        if (clipID) {
            for (const Clip* c : candidates)
                if (c->id == *clipID) {
                    target = c;
                    break;
                }
            if (!target)
                return json({{"error", "clip_id " + idText(*clipID) +
                                           " names no media clip (a freeze frame, a generated clip or no clip)"},
                             {"ok", false}});
        }
        // Without an id the clip under the playhead is taken, then the first candidate. The
        // selection is not consulted here, unlike in setBlurRegion.
        if (!target)
            for (const Clip* c : candidates)
                if (c->covers(ed->playheadFrame())) {
                    target = c;
                    break;
                }
        if (!target && !candidates.empty()) target = candidates.front();
        if (!target) return json({{"error", "no media clip found"}, {"ok", false}});
        const QUuid targetID = target->id;
        const bool found = mutateClip(app, targetID, [&](Clip& c) {
            // The list is optional and is created for the first region; later calls append, so
            // earlier regions stay.
            if (!c.occluders) c.occluders = std::vector<BlurRegion>{};
            c.occluders->push_back(region);
            // This flag makes an ordinary media clip a candidate in subjectAnalysisJob. Without it
            // the new region would not be found for analysis.
            c.subjectOnTop = true;
            c.subjectUseAI = false;
        });
        return json({{"clip_id", idText(targetID)}, {"ok", found}, {"region_id", idText(region.id)}});
    });
}

// Picks the clip that needs masks, finds the video behind it and describes the work. It reads the
// live timeline, so call it on the GUI thread. The result is empty when no clip qualifies, no
// video overlaps it or no AI mask is wanted.
std::optional<SubjectMaskAnalyzer::Job> MCPToolExecutor::subjectAnalysisJob(ToolHost* app,
                                                                            const std::optional<QUuid>& clipID) {
    EditorViewModel* ed = app->editor();
    const Timeline& t = ed->timeline();
    std::vector<const Clip*> candidates;
    for (const Track& tr : t.tracks)
        for (const Clip& c : tr.clips)
            if (c.behindSubject.value_or(false) || c.isOccluderLayer() || c.subjectOnTop.value_or(false))
                candidates.push_back(&c);
    const Clip* target = nullptr;
    // An id that matches no candidate is no error: the search goes on to a selected candidate and
    // then to the first.
    if (clipID)
        for (const Clip* c : candidates)
            if (c->id == *clipID) {
                target = c;
                break;
            }
    if (!target)
        for (const Clip* c : candidates)
            if (ed->selectedClipIDs().contains(c->id)) {
                target = c;
                break;
            }
    if (!target && !candidates.empty()) target = candidates.front();
    if (!target) return std::nullopt;

    auto videoAsset = [&](const Clip& c) -> std::optional<MediaAsset> {
        if (!c.mediaID) return std::nullopt;
        auto asset = app->mediaAsset(*c.mediaID);
        if (!asset || asset->kind != MediaAsset::Kind::video) return std::nullopt;
        return asset;
    };
    const Clip* source = nullptr;
    // A clip with its own video is analysed on that. A text or occluder layer has none, so the
    // video clip sharing the most frames with it is used.
    std::optional<MediaAsset> asset = videoAsset(*target);
    if (asset) {
        source = target;
    } else {
        int64_t best = 0;
        for (const Track& tr : t.tracks) {
            if (tr.kind != TrackKind::video) continue;
            for (const Clip& c : tr.clips) {
                if (c.isFreeze) continue;
                const auto a = videoAsset(c);
                if (!a) continue;
                // For a target at 100 to 200, a clip at 50 to 130 shares 30 frames and one at 130
                // to 260 shares 70, so the second wins. Clips that do not overlap give zero or
                // less and are passed over, and on a tie the earlier one stays.
                const int64_t shared = std::min(c.endFrame(), target->endFrame()) - std::max(c.startFrame, target->startFrame);
                if (shared >= 1 && shared > best) {
                    best = shared;
                    source = &c;
                    asset = a;
                }
            }
        }
    }
    if (!source || !asset->url) return std::nullopt;
    // Only the frames both clips cover are analysed: in the example above, 130 to 200.
    const int64_t start = std::max(source->startFrame, target->startFrame);
    const int64_t end = std::min(source->endFrame(), target->endFrame());
    if (end <= start) return std::nullopt;

    const bool textBehind = target->behindSubject.value_or(false);
    const bool occluderLayer = target->isOccluderLayer();
    std::optional<QString> fullFrame;
    // An unset subjectUseAI counts as on for a clip behind the subject but as off for an occluder
    // layer. The clip id in the prefix keeps the masks of different clips apart.
    if (textBehind && target->subjectUseAI.value_or(true)) fullFrame = QStringLiteral("bt") + QString::fromStdString(idText(target->id));
    else if (occluderLayer && target->subjectUseAI.value_or(false))
        fullFrame = QStringLiteral("occlip") + QString::fromStdString(idText(target->id));
    // Regions that are disabled, tracked or in another mask mode are left out. Each has its own id
    // in its prefix, so several regions can share one job.
    std::vector<SubjectMaskAnalyzer::RegionJob> regions;
    if (target->occluders)
        for (const BlurRegion& r : *target->occluders)
            if (r.enabled && !r.isTracked() && r.effectiveSegmentMode() == QLatin1String("ai"))
                regions.push_back({QStringLiteral("obj") + QString::fromStdString(idText(r.id)), r});
    if (!fullFrame && regions.empty()) return std::nullopt;

    SubjectMaskAnalyzer::Job job;
    job.url = *asset->url;
    job.renderW = double(t.width);
    job.renderH = double(t.height);
    job.fps = t.fps;
    job.clipStart = start;
    job.clipEnd = end;
    // The video values come from the source clip, which may not be the target: the clip range is
    // in timeline frames, and start, trim and speed relate it to the video.
    job.videoStart = source->startFrame;
    job.videoTrimStart = source->trimStartFrame;
    job.videoSpeed = source->speed;
    job.fullFramePrefix = fullFrame;
    job.regions = std::move(regions);
    // True only for a target that is neither behind the subject nor an occluder layer, so one that
    // qualified through subjectOnTop alone.
    job.regionKeyBySource = !textBehind && !occluderLayer;
    return job;
}

// The job is built on the GUI thread and run on a worker, where waiting for the result does not
// block the interface. The job is a copy, so later timeline edits do not alter it.
QString MCPToolExecutor::Tools::analyzeSubject(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto clipID = uuid(arg(a, "clip_id"));
    std::optional<SubjectMaskAnalyzer::Job> job;
    onMain([&] {
        job = subjectAnalysisJob(app, clipID);
        return QString();
    });
    if (!job)
        return json({{"error", "no text-behind-subject clip with AI masks found \u2014 enable the feature (AI or an "
                               "AI-mode region) first"},
                     {"ok", false}});
    // The analyser announces its progress on the GUI thread itself.
    const int masks = offMain<int>([&] { return SubjectMaskAnalyzer::run(*job, [](double) {}).result(); });
    // A run that yields no masks is reported as not ok, though without an error text.
    return json({{"masks", masks}, {"ok", masks > 0}});
}

}  // namespace morvane
