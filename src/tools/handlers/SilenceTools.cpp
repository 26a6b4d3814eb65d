// Silence removal: the silent stretches of one media clip's sound are cut
// out and the pieces laid back to back.

#include "compositing/CompositionBuilder.h"
#include "tools/AIServices.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

namespace {

// Finds the silent stretches of one clip's sound and has the editor keep only the rest. The work
// alternates between threads: the clip is chosen and its values copied into this struct on the GUI
// thread, detection runs off it on the media file, and the edit goes back to it. Between them,
// keptRanges() turns file seconds into clip frames and inverts the silences into the ranges to
// keep.
struct SilenceTarget {
    QUuid clipID;
    QString path;
    int64_t trimStart = 0;
    double speed = 1;
    int64_t durationFrames = 0;
    double fps = 30;
};

}  // namespace

// An empty result means either no silence inside the clip or nothing but silence; silentCount
// tells the two apart. It counts silences before overlapping ones are merged.
std::vector<EditorViewModel::LocalRange> MCPToolExecutor::keptRanges(
    const std::vector<AIServices::SilentRange>& silences, double fps, int64_t trimStart, double speed,
    int64_t durationFrames, int* silentCount) {
    // Seconds of the file to a frame of the clip.
    auto local = [&](double t) { return frames::roundHalfAway((fps * t - double(trimStart)) / speed); };
    std::vector<EditorViewModel::LocalRange> silent;
    for (const AIServices::SilentRange& s : silences) {
        // Clipped to the visible part of the clip. At 30 fps, trimStart 60 and speed 2, second 4
        // of the file is frame (120 - 60) / 2 = 30. Silences that end up empty are dropped.
        const int64_t a = std::max<int64_t>(0, local(s.start));
        const int64_t b = std::min(local(s.end), durationFrames);
        if (a < b) silent.push_back({a, b});
    }
    std::sort(silent.begin(), silent.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    if (silentCount) *silentCount = int(silent.size());
    std::vector<EditorViewModel::LocalRange> kept;
    if (silent.empty()) return kept;
    int64_t cursor = 0;
    for (const auto& s : silent) {
        if (cursor < s.start) kept.push_back({cursor, s.start});
        // A silence nested in an earlier one must not pull the cursor back: after 10-50, a silence
        // 20-30 would otherwise let 30-50 be kept.
        cursor = std::max(cursor, s.end);
    }
    if (cursor < durationFrames) kept.push_back({cursor, durationFrames});
    return kept;
}

QString MCPToolExecutor::Tools::removeSilence(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto clipID = uuid(arg(a, "clip_id"));
    const double threshold = numberArg(a, "threshold_db").value_or(-40);
    const double minSilence = numberArg(a, "min_silence_seconds").value_or(0.4);

    std::optional<SilenceTarget> target;
    onMain([&] {
        EditorViewModel* ed = app->editor();
        const Timeline& t = ed->timeline();
        const Clip* chosen = nullptr;
        const Clip* first = nullptr;
        for (const Track& tr : t.tracks)
            for (const Clip& c : tr.clips) {
                if (!c.mediaID || c.isFreeze) continue;
                // An id that matches no usable clip ends in the error below; it never falls back
                // to another clip, because `first` stays null.
                if (clipID) {
                    if (c.id == *clipID && !chosen) chosen = &c;
                    continue;
                }
                if (!first) first = &c;
                if (!chosen && c.covers(ed->playheadFrame())) chosen = &c;
            }
        if (!chosen) chosen = first;
        if (!chosen) return QString();
        const auto asset = app->mediaAsset(*chosen->mediaID);
        if (!asset || !asset->url || !asset->url->isLocalFile()) return QString();
        // Copied by value, since the timeline can change while the analysis runs.
        target = SilenceTarget{chosen->id, asset->url->toLocalFile(), chosen->trimStartFrame, chosen->speed,
                               chosen->durationFrames, t.fps};
        return QString();
    });
    if (!target)
        return json({{"error", "no clip with media found (import a video/audio clip first)"}, {"ok", false}});

    // A failure of the analysis itself reaches the caller as thrown.
    const std::shared_ptr<AIServices> services = app->aiServices();
    const auto silences = offMain<std::vector<AIServices::SilentRange>>(
        [&] { return services->detectSilence(target->path, threshold, minSilence); });

    int silentCount = 0;
    // keptRanges() divides by the speed, so zero or a negative one is replaced by 1.
    const auto kept = keptRanges(silences, target->fps, target->trimStart, target->speed > 0 ? target->speed : 1,
                                 target->durationFrames, &silentCount);
    // Must come before the test for empty `kept`, which is also empty when no silence was found.
    if (silentCount == 0) {
        const QString note = QStringLiteral("no silence longer than %1s below %2dB inside this clip")
                                 .arg(CompositionBuilder::formatDecimal(minSilence), CompositionBuilder::formatDecimal(threshold));
        return json({{"note", note.toStdString()}, {"ok", true}, {"removed_silences", 0}});
    }
    if (kept.empty())
        return json({{"error", "the whole clip is silent \u2014 nothing would remain"}, {"ok", false}});
    const QUuid id = target->clipID;
    return onMain([&] {
        // The clip is addressed by id again, as pointers from the first step may no longer hold.
        const auto removed = app->editor()->keepSegments(id, kept);
        if (!removed) return json({{"error", "edit failed"}, {"ok", false}});
        return json({{"ok", true},
                     {"removed_frames", *removed},
                     {"removed_silences", silentCount},
                     {"segments", kept.size()}});
    });
}

}  // namespace morvane
