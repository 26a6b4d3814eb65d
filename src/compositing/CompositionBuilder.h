#pragma once
// CompositionBuilder: turns a Timeline and the MediaLibrary into what the
// media engine plays and exports.
//
//  - a Composition with one video track per visible video or text lane that
//    received a clip, and one audio track per lane whose clips carry sound;
//  - a VideoComposition whose instructions cut the running time into segments
//    (each naming the lanes that have content there, or every lane in a gap)
//    and whose custom compositor is the frame compositor;
//  - an AudioMix with each audio track's volume and fades.
//
// The builder draws nothing. The frame compositor later reads, per
// composition video track, the clips that went into it (`clipsByTrack`) and
// the lane order (`videoTrackIDs`, top lane first).
//
// Time base: frame n of the timeline is MediaTime(n, R), R = the timeline's
// fps rounded half away from zero (29.97 builds at 30).
//
// Problems never fail a build: a bad clip is logged with a "Korrin: " line and
// skipped. A build that inserted nothing answers none. Lines quote at most
// 80 characters of a clip or lane name.
//
// `build()` is called on the GUI thread: it makes sure the placeholder movie
// exists, reads what it needs of the library, then probes and arranges on the
// build thread ("morvane.build", one build at a time) and calls back on the
// GUI thread, so a long timeline never holds the window up. The arranging is
// n log n in clips. `buildNow()` does the arranging at once with what is
// loaded (probes not yet cached are taken synchronously, so prefer `build()`
// on the GUI thread).

#include "model/Clip.h"
#include "model/CowList.h"
#include "model/Timeline.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

class MediaLibrary;

class CompositionBuilder {
public:
    struct Output {
        std::shared_ptr<media::Composition> composition;
        media::VideoCompositionPtr videoComposition;  // null when no lane received video
        media::AudioMixPtr audioMix;                  // null when no track received sound
        // Per composition video track: the clips inserted into it, in
        // insertion order (ascending start frame), shared with the timeline
        // that was built (no clip is copied).
        std::map<int32_t, CowList<Clip>> clipsByTrack;
        // Composition video tracks in lane order, top lane first.
        std::vector<int32_t> videoTrackIDs;
    };

    // What a build reads of the library and the media engine. The library's
    // own implementation is used by build()/buildNow(); tests hand in theirs.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The first library item with this id is an image.
        virtual bool mediaIsImage(const QUuid& mediaID) const = 0;
        // The opened asset of a video or audio item, or null.
        virtual media::AssetPtr avAsset(const QUuid& mediaID) const = 0;
        // The black placeholder movie, or null when it could not be made.
        virtual media::AssetPtr placeholderVideo() = 0;
        // The asset's tracks of one type; a failed load gives none.
        virtual std::vector<media::AssetTrack> loadTracks(const media::AssetPtr& asset, media::MediaType type) = 0;
        // The asset's duration; a failed load gives zero.
        virtual media::MediaTime loadDuration(const media::AssetPtr& asset) = 0;
        // One diagnostic line (the default: the compositing log at debug level).
        virtual void log(const QString& line);
        // Whether lines are wanted at all: a build asks before it writes one,
        // so a long timeline costs no text when nobody reads it. The
        // library's sources want them only while debug lines are enabled.
        virtual bool wantsLines() const { return true; }
    };

    // The whole-number timescale of a frame rate (halves away from zero), or
    // 0 when it is not a positive 32-bit number.
    static int32_t timescaleForFPS(double fps);

    // Asynchronous build: prepares the placeholder and the probes, then
    // arranges and calls `done` on the GUI thread (dropped when `context` is
    // gone; a null context means "always call"). The timeline is a copy;
    // later edits do not reach the build.
    static void build(const Timeline& timeline, MediaLibrary& library, QObject* context,
                      std::function<void(std::optional<Output>)> done);

    // Synchronous build over what the library holds right now.
    static std::optional<Output> buildNow(const Timeline& timeline, MediaLibrary& library);

    // The build proper, over any sources.
    static std::optional<Output> build(const Timeline& timeline, Sources& sources);

    // The factory of the compositor named on every video composition: the
    // frame compositor reading the preview's context slot, unless another
    // factory was set here (an empty one restores that default). Render jobs
    // with their own context copy the video composition and put their own
    // factory on the copy.
    static void setCompositorFactory(media::VideoCompositorFactory factory);
    static media::VideoCompositorFactory compositorFactory();

    // Content range of one inserted clip, timeline frames, half-open.
    struct FrameRange {
        int64_t start = 0;
        int64_t end = 0;
        friend bool operator==(const FrameRange&, const FrameRange&) = default;
    };
    struct LaneContent {
        int32_t trackID = 0;
        std::vector<FrameRange> contentRanges;
    };
    // Cuts [0, totalDuration) into instructions at every content boundary.
    static std::vector<media::VideoCompositionInstruction> buildSegmentedInstructions(
        const std::vector<LaneContent>& lanes, int32_t fps, const media::MediaTime& totalDuration);

    // Seconds or a speed as written in the log lines: the shortest text that
    // reads back to the same double, with at least one digit after the point.
    static QString formatDecimal(double v);
};

}  // namespace morvane
