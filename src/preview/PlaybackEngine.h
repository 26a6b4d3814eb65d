#pragma once
// PlaybackEngine: keeps the preview player, the preview's compositor context
// and the playhead in step with the editor.
//
//  - Timeline changes are debounced: once the timeline has been quiet for
//    50 ms, its structural fingerprint (frame rate, canvas size, lane flags,
//    clip timing, media, fades, volume, speed, freeze, subject-on-top, and
//    whether a clip without media is a censor or an occluder layer) is
//    compared with the one of the last good build. A different fingerprint,
//    or no context installed yet, rebuilds the composition and replaces the
//    player item; anything else only rewrites the clip lists and text /
//    mask-preview ids in the context slot and, while paused, re-seeks the
//    player a tiny alternating offset past the playhead so the frame redraws.
//  - The playhead follows the player's periodic observer (1/30 s) while
//    playing; playhead writes by anyone else seek the player.
//  - The live-playback hint follows the play state.
//
// Live edits. A canvas gesture (or an inspector slider drag) holds the
// engine's live-edit mode for the length of the gesture (holdLiveEdit(); the
// hold ends when the returned object is destroyed or released). While any
// hold is alive, a timeline change whose structural fingerprint equals the
// last good build's, with no rebuild under way, refreshes the context on the
// next turn of the event loop instead of after 50 ms of quiet. Refreshes are
// coalesced: however many changes arrive before that turn, one refresh runs
// and reads the newest timeline; the paused re-seek it makes supersedes a
// redraw the player has not finished yet, so no backlog builds up. Every
// other change (a new structure, or a rebuild in flight), and every change
// while nothing holds the mode, keeps the 50 ms rule above.
//
// Rebuilds carry a generation number: a newer rebuild supersedes an older
// one still waiting for its build (the older result is dropped), and the
// fingerprint is stored only after a build that installed a new item, so a
// failed or empty build is retried by the next edit.
//
// Everything runs on the GUI thread. Deferred work (the debounce and the
// follow-up tasks of the editor's change signals) runs through a Scheduler,
// so tests can drive the engine on a manual clock.

#include "compositing/CompositionBuilder.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/effects/EffectRegistry.h"
#include "editor/Scheduler.h"
#include "model/Timeline.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/MediaTime.h"
#include "platform/media/Player.h"
#include "ui/PlaybackBackend.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morvane {

class EditorViewModel;
class MediaLibrary;

class PlaybackEngine final : public QObject, public PlaybackBackend {
    Q_OBJECT

public:
    // Quiet time after the last timeline change before the structural check.
    static constexpr int quietPeriodMs = 50;
    // Interval of the playhead observer, seconds.
    static constexpr int observerTicksPerSecond = 30;

    using BuildDone = std::function<void(std::optional<CompositionBuilder::Output>)>;
    // Builds the composition of a timeline copy and calls back (on the GUI
    // thread) with the result, or none when there is nothing to compose.
    using BuildFunction = std::function<void(const Timeline& timeline, BuildDone done)>;

    struct Options {
        // Debounce and deferred tasks; null: timers on the GUI thread.
        std::shared_ptr<Scheduler> scheduler;
        // Where the sound goes; null: the default device (QAudioSink).
        std::unique_ptr<media::AudioOutput> audioOutput;
        // The context slot the preview's compositor reads; null: the shared one.
        PreviewContextSlot* slot = nullptr;
        // The composition builder; empty: CompositionBuilder::build over the library.
        BuildFunction build;
        // Diagnostic lines; empty: the system log ("morvane.preview", debug).
        std::function<void(const QString&)> log;
    };

    // What became of the last rebuild that ran to its end (superseded ones
    // never do: their results are dropped).
    enum class RebuildOutcome {
        installed,  // a new item plays the timeline
        empty,      // nothing to compose: the player's item was cleared
    };

    PlaybackEngine(EditorViewModel& editor, MediaLibrary& library, QObject* parent = nullptr);
    PlaybackEngine(EditorViewModel& editor, MediaLibrary& library, Options options, QObject* parent = nullptr);
    ~PlaybackEngine() override;

    // The application state's playback factory: an engine on the editor and
    // the library, with sound on the default device.
    static std::unique_ptr<PlaybackBackend> make(EditorViewModel& editor, MediaLibrary& library);

    // The preview player; never replaced, only its item.
    media::Player* player() const { return player_; }
    // Raised after every rebuild that installed a new item.
    int64_t rebuildCounter() const { return rebuildCounter_; }

    // Builds the live timeline's composition and installs it; `done` runs when
    // this rebuild ends (lastRebuildOutcome() tells how). A superseded
    // rebuild's `done` runs when the rebuild that superseded it ends. Does not
    // touch the stored fingerprint. Project open awaits this.
    void rebuild(std::function<void()> done = {}) override;
    RebuildOutcome lastRebuildOutcome() const { return lastOutcome_; }

    // Rewrites the context in the slot from the live timeline and, when
    // paused, nudges the player so the frame draws again. Nothing while the
    // slot is empty. Called after exports and tool renders as well.
    void refreshCompositorContext() override;

    // A hold of the live-edit mode (see the file comment). Movable; the mode
    // ends with the last hold. Harmless after the engine is gone.
    class LiveEditHold {
    public:
        LiveEditHold() = default;
        LiveEditHold(LiveEditHold&& o) noexcept : engine_(std::exchange(o.engine_, nullptr)), alive_(std::move(o.alive_)) {}
        LiveEditHold& operator=(LiveEditHold&& o) noexcept {
            if (this != &o) {
                release();
                engine_ = std::exchange(o.engine_, nullptr);
                alive_ = std::move(o.alive_);
            }
            return *this;
        }
        LiveEditHold(const LiveEditHold&) = delete;
        LiveEditHold& operator=(const LiveEditHold&) = delete;
        ~LiveEditHold() { release(); }
        bool isHeld() const { return engine_ && !alive_.expired(); }
        void release();

    private:
        friend class PlaybackEngine;
        LiveEditHold(PlaybackEngine* e, std::weak_ptr<bool> alive) : engine_(e), alive_(std::move(alive)) {}
        PlaybackEngine* engine_ = nullptr;
        std::weak_ptr<bool> alive_;
    };
    [[nodiscard]] LiveEditHold holdLiveEdit();
    bool isLiveEditing() const { return liveHolds_ > 0; }
    // Live refreshes run so far (for tests and benchmarks).
    int64_t liveRefreshCount() const { return liveRefreshes_; }

    // Runs the structural check now (the debounce calls it 50 ms after the
    // last change); `done` runs once the check's rebuild or refresh is over.
    void rebuildIfStructuralChange(std::function<void()> done = {});

    // The composition-track pairing of the last installed build: (lane id,
    // composition video track id), in lane order.
    const std::vector<std::pair<QUuid, int32_t>>& videoTrackIDByTrackID() const { return pairs_; }
    // The fingerprint of the last good build (empty before the first).
    QString lastStructuralFingerprint() const;
    // Whether a rebuild is waiting for its build.
    bool isRebuilding() const { return inFlight_.has_value(); }
    PreviewContextSlot& slot() const { return *slot_; }

    // ---- Pure helpers ----

    // The structural fingerprint of a timeline (see the file comment).
    static QString structuralFingerprint(const Timeline& timeline);
    // Whether two timelines have equal fingerprints, found without writing
    // them: lanes and clips both share are passed over, so comparing a
    // timeline with a copy edited in one clip costs a look at each lane and
    // that lane's clips, never text per clip. The engine decides with this.
    static bool sameStructure(const Timeline& a, const Timeline& b);
    // Pairs the lanes of `builtTimeline` that can carry picture (video and
    // text, not hidden, with clips) with the ascending track ids of
    // `clipsByTrack`, in lane order.
    static std::vector<std::pair<QUuid, int32_t>> pairTracks(
        const Timeline& builtTimeline, const std::map<int32_t, CowList<Clip>>& clipsByTrack);
    // The clip whose mask is previewed: the one selected clip when it lifts
    // its subject, hides behind it, or is an occluder layer.
    static std::optional<QUuid> maskPreviewTarget(const Timeline& timeline, const QSet<QUuid>& selection);
    // The timescale of a frame rate: round half away from zero, at least 1.
    static int32_t timescaleFor(double fps);
    // The frame shown at a playing time: seconds x fps, toward zero.
    static int64_t frameAtTime(const media::MediaTime& time, double fps);

signals:
    void rebuildCounterChanged();

private:
    struct InFlight {
        uint64_t generation = 0;
        std::optional<Timeline> structure;  // the timeline being built (structural checks only)
        bool refreshAfter = false;           // a cosmetic change arrived while building
    };

    void log(const QString& line) const;
    void defer(std::function<void()> task);
    // refreshCompositorContext() on the next turn, once for every call before it.
    void refreshContextLater();
    void onTimelineChanged();
    void scheduleQuietCheck();
    bool tryLiveRefresh();
    void onPlayStateChanged(bool playing);
    void onPlayheadChanged(int64_t frame);
    void onItemEnded();
    void seekToFrame(int64_t frame);
    void writePlayhead(int64_t frame);
    void installTimeObserver();
    void startRebuild(std::optional<Timeline> structure, std::function<void()> done);
    void finishRebuild(uint64_t generation, const Timeline& built, std::optional<CompositionBuilder::Output> out);

    EditorViewModel& editor_;
    MediaLibrary& library_;
    std::shared_ptr<Scheduler> scheduler_;
    PreviewContextSlot* slot_;
    BuildFunction build_;
    std::function<void(const QString&)> log_;

    media::Player* player_ = nullptr;
    int64_t rebuildCounter_ = 0;
    EffectRegistry effects_;
    std::optional<media::Player::TimeObserverToken> timeObserver_;
    bool suppressPlayheadEcho_ = false;
    bool refreshSeekFlip_ = false;
    std::vector<std::pair<QUuid, int32_t>> pairs_;
    // The timeline of the last good build (its structure is what plays),
    // and its fingerprint once a build that installed nothing let it go.
    std::optional<Timeline> lastStructure_;
    QString lastFingerprintText_;

    // Duplicate filters of the subscriptions.
    Timeline lastTimelineSeen_;
    std::optional<bool> lastPlaying_;
    std::optional<int64_t> lastPlayhead_;
    std::optional<Scheduler::TaskId> quietTask_;

    int liveHolds_ = 0;
    bool contextRefreshPending_ = false;  // a refreshContextLater() waits
    bool liveRefreshPending_ = false;
    int64_t liveRefreshes_ = 0;

    uint64_t generation_ = 0;
    std::optional<InFlight> inFlight_;
    std::vector<std::function<void()>> rebuildWaiters_;
    RebuildOutcome lastOutcome_ = RebuildOutcome::empty;
    bool rebuiltOnce_ = false;  // some rebuild has run to its end
    // A finished build left nothing to compose and none is under way.
    bool nothingToPlay() const;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane
