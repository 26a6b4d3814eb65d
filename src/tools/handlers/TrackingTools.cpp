// Region tracking tools: a censor region of a blur clip (track_object) or an
// occluder region (track_occluder) follows a face or an object through the
// footage beneath it.
//
// The tracker assumes the footage fills the canvas by aspect fit, centred.
// A footage clip that is scaled, stretched or moved shows its picture
// elsewhere, so the region is handed to the tracker as the place it covers
// in that fitted picture, and each keyframe is carried back through the
// clip's own picture rectangle. An untransformed clip keeps the tracker's
// numbers unchanged.

#include "tools/AIServices.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

namespace {

enum class TrackedList { occluders, masks };

struct TrackingJob {
    QUuid clipID;
    QUuid regionID;
    AIServices::TrackingConfig config;
    // Canvas pixels (origin bottom-left): where the tracker takes the picture
    // to be, and where the footage clip really shows it.
    QRectF fitted;
    QRectF shown;
};

// A point or size of the canvas (from its centre, +y up) between the
// footage clip's picture and the fitted picture the tracker assumes.
struct PictureMap {
    double W = 0, H = 0;
    QRectF from, to;
    double x(double v) const { return (v + W / 2 - from.left()) * to.width() / from.width() + to.left() - W / 2; }
    double y(double v) const { return (v + H / 2 - from.top()) * to.height() / from.height() + to.top() - H / 2; }
    double w(double v) const { return v * to.width() / from.width(); }
    double h(double v) const { return v * to.height() / from.height(); }
};

std::optional<MediaAsset> videoAssetOf(ToolHost* app, const Clip& c) {
    if (!c.mediaID || c.isFreeze) return std::nullopt;
    auto asset = app->mediaAsset(*c.mediaID);
    if (!asset || asset->kind != MediaAsset::Kind::video) return std::nullopt;
    return asset;
}

// The video clip on a video lane sharing the most frames with `target`
// (the upper lane, then the earlier clip, on a tie).
const Clip* footageUnder(ToolHost* app, const Timeline& t, const Clip& target) {
    const Clip* best = nullptr;
    int64_t bestOverlap = 0;
    for (const Track& tr : t.tracks) {
        if (tr.kind != TrackKind::video) continue;
        for (const Clip& c : tr.clips) {
            if (!videoAssetOf(app, c)) continue;
            const int64_t overlap = std::min(c.endFrame(), target.endFrame()) - std::max(c.startFrame, target.startFrame);
            if (overlap < 1) continue;
            if (!best || overlap > bestOverlap) {
                best = &c;
                bestOverlap = overlap;
            }
        }
    }
    return best;
}

std::optional<TrackingJob> buildJob(ToolHost* app, const Clip& target, const BlurRegion& region, const Clip& footage,
                                    bool faces) {
    const auto asset = app->mediaAsset(*footage.mediaID);
    if (!asset || asset->kind != MediaAsset::Kind::video || !asset->url) return std::nullopt;
    const Timeline& t = app->editor()->timeline();
    const int64_t S = std::max(target.startFrame, footage.startFrame);
    const int64_t E = std::min(target.endFrame(), footage.endFrame());
    TrackingJob job;
    job.clipID = target.id;
    job.regionID = region.id;
    AIServices::TrackingConfig& c = job.config;
    c.path = asset->url->toLocalFile();
    c.videoWidth = double(std::max<int64_t>(1, asset->naturalWidth));
    c.videoHeight = double(std::max<int64_t>(1, asset->naturalHeight));
    c.renderWidth = double(t.width);
    c.renderHeight = double(t.height);
    c.fps = t.fps;
    c.sourceStartSec = (footage.speed * double(S - footage.startFrame) + double(footage.trimStartFrame)) / t.fps;
    c.sourceEndSec = (footage.speed * double(E - footage.startFrame) + double(footage.trimStartFrame)) / t.fps;
    c.speed = footage.speed;
    c.localFrameOffset = S - target.startFrame;
    c.preferFaces = faces;
    const QSizeF canvas(c.renderWidth, c.renderHeight), natural(c.videoWidth, c.videoHeight);
    job.fitted = CaptionLayout::pictureRect(canvas, natural, nullptr);
    job.shown = CaptionLayout::pictureRect(canvas, natural, &footage);
    if (!(job.shown.width() > 0) || !(job.shown.height() > 0)) job.shown = job.fitted;
    const PictureMap toTracker{c.renderWidth, c.renderHeight, job.shown, job.fitted};
    c.startX = toTracker.x(region.positionX);
    c.startY = toTracker.y(region.positionY);
    c.regionWidth = toTracker.w(region.width);
    c.regionHeight = toTracker.h(region.height);
    return job;
}

bool faceMode(const Json& a) {
    const auto mode = MCPToolExecutor::text(MCPToolExecutor::arg(a, "mode"));
    return !(mode && mode->toLower() == QLatin1String("object"));
}

// Runs the tracker and writes the keyframes into the region, found again by
// id in the list `which`. Nothing is written below 2 keyframes, nor when the
// call was stopped (quitting, a closed panel): the region keeps its path.
Json trackAndWrite(ToolHost* app, const TrackingJob& job, TrackedList which, const char* tooFew, bool withRange,
                   std::stop_token stop) {
    const Json stopped = {{"cancelled", true}, {"error", AIServices::kTrackingStopped}, {"ok", false}};
    if (stop.stop_requested()) return stopped;
    AIServices::Keyframes keys;
    try {
        const std::shared_ptr<AIServices> services = app->aiServices();
        keys = offMain<AIServices::Keyframes>([&] { return services->track(job.config, stop); });
    } catch (const AIServices::Error& e) {
        if (stop.stop_requested()) return stopped;
        return {{"error", e.what()}, {"ok", false}};
    }
    if (stop.stop_requested()) return stopped;
    if (keys.size() < 2) return {{"error", tooFew}, {"ok", false}};
    const PictureMap back{job.config.renderWidth, job.config.renderHeight, job.fitted, job.shown};
    BlurRegion::TrackedPath path;
    for (const auto& [frame, box] : keys)
        path[frame] = {back.x(box[0]), back.y(box[1]), back.w(box[2]), back.h(box[3])};
    bool written = false;
    MCPToolExecutor::onMain([&] {
        MCPToolExecutor::mutateClip(app, job.clipID, [&](Clip& c) {
            std::vector<BlurRegion>* list = which == TrackedList::masks ? &c.masks : (c.occluders ? &*c.occluders : nullptr);
            if (!list) return;
            for (BlurRegion& r : *list)
                if (r.id == job.regionID) {
                    r.trackedPath = path;
                    written = true;
                }
        });
        return QString();
    });
    if (!written) return {{"error", "region disappeared during tracking"}, {"ok", false}};
    Json out = {{"keyframes", path.size()}, {"ok", true}};
    if (withRange) {
        out["from_local_frame"] = path.begin()->first;
        out["to_local_frame"] = path.rbegin()->first;
    }
    return out;
}

}  // namespace

QString MCPToolExecutor::Tools::trackOccluder(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto clipID = uuid(arg(a, "clip_id"));
    const auto regionID = uuid(arg(a, "region_id"));
    const bool faces = faceMode(a);
    std::optional<TrackingJob> job;
    onMain([&] {
        EditorViewModel* ed = app->editor();
        const Timeline& t = ed->timeline();
        const auto candidates = clipsWhere(t, [](const Clip& c) { return c.occluders && !c.occluders->empty(); });
        const Clip* target = preferredClip(candidates, clipID, *ed, false);
        if (!target) return QString();
        const BlurRegion* region = &target->occluders->front();
        if (regionID)
            for (const BlurRegion& r : *target->occluders)
                if (r.id == *regionID) region = &r;
        const Clip* footage = target->mediaID ? target : footageUnder(app, t, *target);
        if (footage) job = buildJob(app, *target, *region, *footage, faces);
        return QString();
    });
    if (!job)
        return json({{"error", "no manual region found \u2014 enable Text Behind Subject and add a region first"},
                     {"ok", false}});
    return json(trackAndWrite(app, *job, TrackedList::occluders,
                              "could not follow the object \u2014 draw the region tighter around it and retry", false, stop));
}

QString MCPToolExecutor::Tools::trackObject(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto clipID = uuid(arg(a, "clip_id"));
    const auto maskID = uuid(arg(a, "mask_id"));
    const bool faces = faceMode(a);
    std::optional<TrackingJob> job;
    onMain([&] {
        EditorViewModel* ed = app->editor();
        const Timeline& t = ed->timeline();
        const auto candidates = clipsWhere(t, [](const Clip& c) { return c.isBlurLayer(); });
        const Clip* target = preferredClip(candidates, clipID, *ed, true);
        if (!target) return QString();
        const BlurRegion* region = &target->masks.front();
        if (maskID)
            for (const BlurRegion& r : target->masks)
                if (r.id == *maskID) region = &r;
        if (const Clip* footage = footageUnder(app, t, *target)) job = buildJob(app, *target, *region, *footage, faces);
        return QString();
    });
    if (!job)
        return json({{"error", "need a blur clip over real video footage \u2014 add one from the Blur tab first"},
                     {"ok", false}});
    return json(trackAndWrite(app, *job, TrackedList::masks,
                              "could not follow the object (too few tracked frames) \u2014 reposition the region "
                              "tighter around it and retry",
                              true, stop));
}

}  // namespace morvane
