// The auto-captions job: one clip's speech is transcribed window by window
// and each window's captions are placed (through add_captions) while the
// rest is still being transcribed. The status line follows the job; a stop
// between windows keeps what was placed.

#include <mutex>

#include "tools/AIServices.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

namespace {

// What the job needs from the chosen clip, copied out on the main thread so that the long
// transcription never holds a pointer into the live timeline. trimStart counts frames of the
// source; startFrame and durationFrames count frames of the timeline.
struct CaptionTarget {
    QString path;
    int64_t startFrame = 0;
    int64_t durationFrames = 0;
    int64_t trimStart = 0;
    double speed = 1;
    double fps = 30;
};

// The ids of the caption clips placed so far, shared with the window handler.
class PlacedCaptions {
public:
    // get<std::string>() throws on an id that is not text, which would leave the list half
    // extended, so the window handler checks the whole array before it calls this.
    void add(const Json& ids) {
        std::lock_guard lock(mutex_);
        for (const Json& id : ids) ids_.push_back(id.get<std::string>());
    }
    // Hands out a copy made under the lock, so a caller can count or walk it while another window
    // adds more.
    std::vector<std::string> ids() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> ids_;
};

// done and length are seconds of source. Only a count of exactly 1 drops the plural: 0 and 2 both
// read "captions".
QString progressText(double done, double length, std::size_t placed) {
    return QStringLiteral("%1 / %2 \u00b7 %3 caption%4 placed")
        .arg(MCPToolExecutor::mmss(done), MCPToolExecutor::mmss(length))
        .arg(placed)
        .arg(placed == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// Runs the whole job before it answers: picks the clip, checks the key, then transcribes while
// onWindow places captions. Failures come back as JSON with ok false.
QString MCPToolExecutor::Tools::autoCaptions(ToolHost* app, const Json& a, std::stop_token stop) {
    const QString language = textArg(a, "language").value_or(QString());
    const auto clipID = uuid(arg(a, "clip_id"));
    const std::shared_ptr<AIServices> services = app->aiServices();

    // Stays empty when no usable clip turns up. The strings returned inside onMain carry nothing
    // here; this optional is the only result.
    std::optional<CaptionTarget> target;
    onMain([&] {
        EditorViewModel* ed = app->editor();
        const Timeline& t = ed->timeline();
        const Clip* chosen = nullptr;
        const Clip* first = nullptr;
        for (const Track& tr : t.tracks)
            for (const Clip& c : tr.clips) {
                if (!c.mediaID || c.isFreeze) continue;
                // With a clip id only that clip will do, and neither the playhead nor the first
                // clip stands in for it. Without one, the first clip under the playhead in lane
                // order wins, then the first media clip of the timeline.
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
        target = CaptionTarget{asset->url->toLocalFile(), chosen->startFrame, chosen->durationFrames,
                               chosen->trimStartFrame,    chosen->speed,      t.fps};
        return QString();
    });
    if (!target)
        return json({{"error", "no clip with media found (import a video/audio clip first)"}, {"ok", false}});
    // Nothing is uploaded without a key.
    const QString key = services->secret(QStringLiteral("MorvaneOpenAIKey")).value_or(QString()).trimmed();
    if (key.isEmpty())
        return json({{"error", "no OpenAI API key is set \u2014 add one in the agent settings"}, {"ok", false}});

    // The used part of the source in seconds. At 30 fps, a trimStart of 60 gives 2 s, and 300
    // timeline frames at speed 2 use 20 s of source, so the range to transcribe is 2 to 22 s.
    const double from = double(target->trimStart) / target->fps;
    const double length = double(target->durationFrames) * target->speed / target->fps;
    const auto setStatus = [app](std::optional<QString> s) {
        onMain([&] {
            app->setAutoCaptionsStatus(s);
            return QString();
        });
    };
    setStatus(QStringLiteral("Listening\u2026 00:00 / ") + mmss(length));

    PlacedCaptions placed;
    const CaptionTarget job = *target;
    // Captures locals of this call by reference, so it must not be run after autoCaptions returns.
    const AIServices::WindowHandler onWindow = [&](const std::vector<AIServices::SpeechSegment>& segments,
                                                   double windowEnd) {
        const auto items = services->captionItems(segments, job.fps, job.startFrame, job.durationFrames,
                                                  job.trimStart, job.speed);
        if (!items.empty()) {
            Json pieces = Json::array();
            onMain([&] {
                for (const AIServices::CaptionItem& item : items) {
                    // Both style values follow the width of the footage, within limits. A width of
                    // 720 gives 40 and 648; 320 gives 22 (raised from 17.8) and 288; 1920 gives 48
                    // (cut from 106.7) and 1728.
                    const double w = footageRect(app, item.startFrame).width();
                    const CaptionLayout::Style style{std::max(std::min(w / 18, 48.0), 22.0), std::max(w * 0.9, 120.0)};
                    for (const CaptionLayout::Chunk& c :
                         CaptionLayout::chunk(item.text, item.startFrame, item.durationFrames, style))
                        pieces.push_back(
                            {{"duration_frames", c.duration}, {"start_frame", c.start}, {"text", c.text.toStdString()}});
                }
                return QString();
            });
            try {
                MCPToolExecutor placer(app);
                const Json r = Json::parse(placer.executeAsJSON(QStringLiteral("add_captions"), {{"captions", pieces}}).toStdString());
                const Json* ids = r.is_object() && r.contains("caption_clip_ids") ? &r["caption_clip_ids"] : nullptr;
                // Ids count only when the whole array is text. Any other reply adds nothing to the
                // total, and the job moves on to the next window.
                if (ids && ids->is_array() && std::all_of(ids->begin(), ids->end(), [](const Json& v) { return v.is_string(); }))
                    placed.add(*ids);
            } catch (const std::exception&) {
                // That window's captions are missing; the job goes on.
            }
        }
        // windowEnd is a position in the source, so the trimmed head is taken off: with from at 2,
        // a window ending at 12 shows as 10 s done. Windows without captions move the status too.
        setStatus(progressText(windowEnd - from, length, placed.ids().size()));
    };

    try {
        runOffMain([&] { services->transcribeProgressively(job.path, key, language, from, from + length, onWindow, stop); });
    } catch (const std::exception& e) {
        // Cleared on this path as well as on the normal one, or the status line would go on
        // showing a job that has ended.
        setStatus(std::nullopt);
        const auto ids = placed.ids();
        // With nothing placed this is a plain failure. Otherwise the captions stay on the
        // timeline, so the answer is ok with partial set and carries their ids.
        if (ids.empty()) return json({{"error", e.what()}, {"ok", false}});
        return json({{"caption_clip_ids", ids},
                     {"detail", e.what()},
                     {"error", "Transcription stopped early \u2014 " + std::to_string(ids.size()) +
                                   " captions were placed. Run again to continue."},
                     {"ok", true},
                     {"partial", true}});
    }
    setStatus(std::nullopt);
    const auto ids = placed.ids();
    if (ids.empty()) return json({{"error", "no speech detected inside this clip's range"}, {"ok", false}});
    // A stop that ends the transcription without an exception arrives here: captions already
    // placed are kept and reported, with cancelled true.
    return json({{"cancelled", stop.stop_requested()}, {"caption_clip_ids", ids}, {"ok", true}});
}

}  // namespace morvane
