#include "preview/PlaybackEngine.h"

#include "compositing/MediaLibrary.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "editor/EditorViewModel.h"
#include "preview/PreviewLog.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

using media::MediaTime;

namespace {

// The preview compositor over a slot of our own choosing: one snapshot of the
// slot per frame, drawn by the frame compositor.
class SlotCompositor final : public media::VideoCompositor {
public:
    explicit SlotCompositor(PreviewContextSlot* slot) : slot_(slot) {}
    media::RenderResult render(const media::VideoCompositionRequest& request) override {
        const CompositorContextPtr ctx = slot_->snapshot();
        std::map<int32_t, QImage> sources;
        for (int32_t id : request.sourceTrackIDs())
            if (const media::VideoFrame* f = request.sourceFrame(id)) sources[id] = f->image;
        QImage out = KorrinVideoCompositor::renderFrame(ctx.get(), request.compositionTime().seconds(),
                                                        request.renderSize(), request.sourceTrackIDs(), sources);
        if (out.isNull()) {
            media::MediaError e;
            e.domain = QStringLiteral("KorrinVideoCompositor");
            e.code = -1;
            return media::RenderResult::failure(e);
        }
        return media::RenderResult::frame(std::move(out));
    }

private:
    PreviewContextSlot* slot_;
};

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

namespace {

// The fingerprint's parts: the head (rate and size), one per lane and one per
// clip, joined with '|'.
QString fingerprintHead(const Timeline& tl) {
    return CompositionBuilder::formatDecimal(tl.fps) + QLatin1Char('|') + QString::number(tl.width) + QLatin1Char('x') +
           QString::number(tl.height);
}

QString lanePart(const Track& t) {
    return QStringLiteral("T:") + uuidText(t.id) + QLatin1Char(':') + rawValue(t.kind) + QLatin1Char(':') +
           flag(t.muted) + QLatin1Char(':') + flag(t.hidden) + QLatin1Char(':') + flag(t.solo);
}

// How a clip without media is built: as a censor layer ("b"), an occluder
// layer ("o") or not at all ("-"). Emptying a clip of its last region changes
// it, and with it what the composition holds.
QChar generatedRole(const Clip& c) {
    if (c.isBlurLayer()) return QLatin1Char('b');
    if (c.isOccluderLayer()) return QLatin1Char('o');
    return QLatin1Char('-');
}

QString clipPart(const Clip& c) {
    return QStringLiteral("C:") + uuidText(c.id) + QLatin1Char(':') + QString::number(c.startFrame) +
           QLatin1Char(':') + QString::number(c.durationFrames) + QLatin1Char(':') +
           QString::number(c.trimStartFrame) + QLatin1Char(':') +
           (c.mediaID ? uuidText(*c.mediaID) : QStringLiteral("-")) + QLatin1Char(':') +
           QString::number(c.fadeInFrames) + QLatin1Char(':') + QString::number(c.fadeOutFrames) +
           QLatin1Char(':') + QString::asprintf("%.4f", c.volume) + QLatin1Char(':') +
           QString::asprintf("%.4f", c.speed) + QLatin1Char(':') + flag(c.isFreeze) + QLatin1Char(':') +
           flag(c.subjectOnTop.value_or(false)) + QLatin1Char(':') + generatedRole(c);
}

}  // namespace

QString PlaybackEngine::structuralFingerprint(const Timeline& tl) {
    QString out = fingerprintHead(tl);
    for (const Track& t : tl.tracks) {
        out += QLatin1Char('|') + lanePart(t);
        for (const Clip& c : t.clips) out += QLatin1Char('|') + clipPart(c);
    }
    return out;
}

namespace {

// Two numbers the fingerprint writes alike ("%.4f").
bool sameAtFourDecimals(double a, double b) {
    return a == b ? std::signbit(a) == std::signbit(b) : QString::asprintf("%.4f", a) == QString::asprintf("%.4f", b);
}

bool sameClipStructure(const Clip& a, const Clip& b) {
    return a.id == b.id && a.startFrame == b.startFrame && a.durationFrames == b.durationFrames &&
           a.trimStartFrame == b.trimStartFrame && a.mediaID == b.mediaID && a.fadeInFrames == b.fadeInFrames &&
           a.fadeOutFrames == b.fadeOutFrames && sameAtFourDecimals(a.volume, b.volume) &&
           sameAtFourDecimals(a.speed, b.speed) && a.isFreeze == b.isFreeze &&
           a.subjectOnTop.value_or(false) == b.subjectOnTop.value_or(false) && generatedRole(a) == generatedRole(b);
}

}  // namespace

bool PlaybackEngine::sameStructure(const Timeline& a, const Timeline& b) {
    if (CompositionBuilder::formatDecimal(a.fps) != CompositionBuilder::formatDecimal(b.fps) || a.width != b.width ||
        a.height != b.height || a.tracks.size() != b.tracks.size())
        return false;
    if (a.tracks.sharesStorageWith(b.tracks)) return true;
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        if (a.tracks.sharesElement(i, b.tracks, i)) continue;
        const Track& x = a.tracks[i];
        const Track& y = b.tracks[i];
        if (x.id != y.id || x.kind != y.kind || x.muted != y.muted || x.hidden != y.hidden || x.solo != y.solo ||
            x.clips.size() != y.clips.size())
            return false;
        if (x.clips.sharesStorageWith(y.clips)) continue;
        for (size_t j = 0; j < x.clips.size(); ++j)
            if (!x.clips.sharesElement(j, y.clips, j) && !sameClipStructure(x.clips[j], y.clips[j])) return false;
    }
    return true;
}

QString PlaybackEngine::lastStructuralFingerprint() const {
    return lastStructure_ ? structuralFingerprint(*lastStructure_) : lastFingerprintText_;
}

std::vector<std::pair<QUuid, int32_t>> PlaybackEngine::pairTracks(
    const Timeline& built, const std::map<int32_t, CowList<Clip>>& clipsByTrack) {
    std::vector<std::pair<QUuid, int32_t>> pairs;
    auto key = clipsByTrack.begin();  // ascending ids
    for (const Track& t : built.tracks) {
        if (key == clipsByTrack.end()) break;
        if (t.kind == Track::Kind::audio || t.hidden || t.clips.empty()) continue;
        pairs.emplace_back(t.id, key->first);
        ++key;
    }
    return pairs;
}

std::optional<QUuid> PlaybackEngine::maskPreviewTarget(const Timeline& tl, const QSet<QUuid>& selection) {
    if (selection.size() != 1) return std::nullopt;
    const QUuid id = *selection.constBegin();
    const Clip* c = tl.findClip(id);
    if (!c) return std::nullopt;
    if (c->subjectOnTop.value_or(false) || c->behindSubject.value_or(false) || c->isOccluderLayer()) return id;
    return std::nullopt;
}

int32_t PlaybackEngine::timescaleFor(double fps) {
    const double r = std::round(fps);  // halves away from zero
    if (!(r >= 1)) return 1;
    if (r > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(r);
}

int64_t PlaybackEngine::frameAtTime(const MediaTime& time, double fps) {
    if (!time.isNumeric() || !std::isfinite(fps)) return 0;
    const double f = time.seconds() * fps;
    if (!std::isfinite(f)) return 0;
    // A hair of tolerance so the start time of frame n (which the clock may
    // reach through a rounded sample count) reads n, not n - 1.
    return int64_t(std::trunc(f + (f >= 0 ? 1e-7 : -1e-7)));
}

// ---------------------------------------------------------------------------
// Construction

PlaybackEngine::PlaybackEngine(EditorViewModel& editor, MediaLibrary& library, QObject* parent)
    : PlaybackEngine(editor, library, Options(), parent) {}

PlaybackEngine::PlaybackEngine(EditorViewModel& editor, MediaLibrary& library, Options options, QObject* parent)
    : QObject(parent),
      editor_(editor),
      library_(library),
      scheduler_(options.scheduler ? std::move(options.scheduler) : std::make_shared<QtScheduler>()),
      slot_(options.slot ? options.slot : &PreviewContextSlot::shared()),
      build_(std::move(options.build)),
      log_(std::move(options.log)) {
    player_ = new media::Player(std::move(options.audioOutput), this);
    if (!build_) {
        build_ = [this](const Timeline& tl, BuildDone done) {
            CompositionBuilder::build(tl, library_, this, std::move(done));
        };
    }

    lastTimelineSeen_ = editor_.timeline();
    connect(&editor_, &EditorViewModel::timelineChanged, this, &PlaybackEngine::onTimelineChanged);
    connect(&editor_, &EditorViewModel::isPlayingChanged, this, [this] { onPlayStateChanged(editor_.isPlaying()); });
    connect(player_, &media::Player::didPlayToEndTime, this, [this] { defer([this] { onItemEnded(); }); });
    connect(&editor_, &EditorViewModel::playheadFrameChanged, this,
            [this] { onPlayheadChanged(editor_.playheadFrame()); });
    connect(&editor_, &EditorViewModel::editingTextIDChanged, this,
            [this] { refreshContextLater(); });
    connect(&editor_, &EditorViewModel::draggingTextIDChanged, this,
            [this] { refreshContextLater(); });
    connect(&editor_, &EditorViewModel::selectedClipIDsChanged, this,
            [this] { refreshContextLater(); });
    installTimeObserver();

    // Each subscription starts from the current value.
    onPlayStateChanged(editor_.isPlaying());
    onPlayheadChanged(editor_.playheadFrame());
    refreshContextLater();
    quietTask_ = scheduler_->schedule(quietPeriodMs, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        quietTask_.reset();
        rebuildIfStructuralChange();
    });
}

std::unique_ptr<PlaybackBackend> PlaybackEngine::make(EditorViewModel& editor, MediaLibrary& library) {
    return std::make_unique<PlaybackEngine>(editor, library);
}

PlaybackEngine::~PlaybackEngine() {
    if (quietTask_) scheduler_->cancel(*quietTask_);
    alive_.reset();
    delete player_;
    player_ = nullptr;
}

void PlaybackEngine::log(const QString& line) const {
    // A line per rebuild or refresh: debug level in the system log.
    if (log_)
        log_(line);
    else
        qCDebug(lcPreview).noquote() << line;
}

void PlaybackEngine::refreshContextLater() {
    // However many selection and text-editing changes come in one turn
    // (a stream of tool calls), the context is rebuilt and the still drawn
    // once, from the state at that moment.
    if (contextRefreshPending_) return;
    contextRefreshPending_ = true;
    defer([this] {
        contextRefreshPending_ = false;
        refreshCompositorContext();
    });
}

void PlaybackEngine::defer(std::function<void()> task) {
    scheduler_->schedule(0, [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

// ---------------------------------------------------------------------------
// Subscriptions

void PlaybackEngine::onTimelineChanged() {
    if (editor_.timeline() == lastTimelineSeen_) return;
    lastTimelineSeen_ = editor_.timeline();
    if (liveHolds_ > 0 && tryLiveRefresh()) return;
    scheduleQuietCheck();
}

void PlaybackEngine::scheduleQuietCheck() {
    if (quietTask_) scheduler_->cancel(*quietTask_);
    quietTask_ = scheduler_->schedule(quietPeriodMs, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        quietTask_.reset();
        rebuildIfStructuralChange();
    });
}

bool PlaybackEngine::tryLiveRefresh() {
    if (inFlight_ || slot_->isEmpty() || !player_->hasCurrentItem() || !lastStructure_) return false;
    if (!sameStructure(editor_.timeline(), *lastStructure_)) return false;
    // The structure shown already; a quiet check still waiting would only
    // refresh again.
    if (quietTask_) {
        scheduler_->cancel(*quietTask_);
        quietTask_.reset();
    }
    if (liveRefreshPending_) return true;  // the waiting refresh reads the newest state
    liveRefreshPending_ = true;
    defer([this] {
        liveRefreshPending_ = false;
        ++liveRefreshes_;
        refreshCompositorContext();
    });
    return true;
}

PlaybackEngine::LiveEditHold PlaybackEngine::holdLiveEdit() {
    ++liveHolds_;
    return LiveEditHold(this, alive_);
}

void PlaybackEngine::LiveEditHold::release() {
    if (engine_ && !alive_.expired() && engine_->liveHolds_ > 0) --engine_->liveHolds_;
    engine_ = nullptr;
    alive_.reset();
}

void PlaybackEngine::onPlayStateChanged(bool playing) {
    if (lastPlaying_ == playing) return;
    lastPlaying_ = playing;
    PreviewContextSlot::setLivePlaybackHint(playing);
    if (playing) {
        if (player_->hasCurrentItem() && player_->currentTime() >= player_->currentItem().duration())
            player_->seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
        player_->play();
        // Nothing to play: the transport does not stay "playing" over a
        // playhead that never moves.
        if (nothingToPlay()) defer([this] {
            if (nothingToPlay()) editor_.setIsPlaying(false);
        });
    } else {
        player_->pause();
    }
}

void PlaybackEngine::onPlayheadChanged(int64_t frame) {
    if (lastPlayhead_ == frame) return;
    lastPlayhead_ = frame;
    if (!suppressPlayheadEcho_) seekToFrame(frame);
}

bool PlaybackEngine::nothingToPlay() const {
    return rebuiltOnce_ && lastOutcome_ == RebuildOutcome::empty && !inFlight_ && !player_->hasCurrentItem();
}

void PlaybackEngine::onItemEnded() {
    editor_.setIsPlaying(false);
    writePlayhead(editor_.timeline().durationFrames());
}

void PlaybackEngine::writePlayhead(int64_t frame) {
    suppressPlayheadEcho_ = true;
    editor_.setPlayheadFrame(frame);
    suppressPlayheadEcho_ = false;
}

void PlaybackEngine::seekToFrame(int64_t frame) {
    const MediaTime t(frame, timescaleFor(editor_.timeline().fps));
    player_->seek(t, MediaTime::zero(), MediaTime::zero());
}

void PlaybackEngine::installTimeObserver() {
    timeObserver_ = player_->addPeriodicTimeObserver(
        MediaTime(1, observerTicksPerSecond), this, [this](const MediaTime& time) {
            defer([this, time] {
                if (!editor_.isPlaying()) return;
                writePlayhead(frameAtTime(time, editor_.timeline().fps));
            });
        });
}

// ---------------------------------------------------------------------------
// Rebuild or refresh

void PlaybackEngine::rebuildIfStructuralChange(std::function<void()> done) {
    const Timeline& live = editor_.timeline();
    if (inFlight_ && inFlight_->structure && sameStructure(live, *inFlight_->structure)) {
        // The build under way already has this structure; show the newer
        // cosmetic state once it is installed.
        inFlight_->refreshAfter = true;
        if (done) rebuildWaiters_.push_back(std::move(done));
        return;
    }
    // A refresh redraws what the player already plays; once a build came back
    // empty the player has nothing, so an edit back to the last good
    // structure (an undo of a delete-all) must build again.
    if (!inFlight_ && lastStructure_ && sameStructure(live, *lastStructure_) && !slot_->isEmpty() &&
        player_->hasCurrentItem()) {
        refreshCompositorContext();
        log(QStringLiteral("Korrin: cosmetic-only change \u2014 context refreshed, no AVComposition rebuild"));
        if (done) done();
        return;
    }
    startRebuild(live, std::move(done));
}

void PlaybackEngine::rebuild(std::function<void()> done) { startRebuild(std::nullopt, std::move(done)); }

void PlaybackEngine::startRebuild(std::optional<Timeline> structure, std::function<void()> done) {
    // Anything still building is superseded: its result will be dropped and
    // its waiters answered when this one ends.
    const uint64_t generation = ++generation_;
    inFlight_ = InFlight{generation, std::move(structure), false};
    if (done) rebuildWaiters_.push_back(std::move(done));
    const Timeline built = editor_.timeline();
    build_(built, [this, alive = std::weak_ptr<bool>(alive_), generation,
                   built](std::optional<CompositionBuilder::Output> out) {
        if (alive.expired()) return;
        finishRebuild(generation, built, std::move(out));
    });
}

void PlaybackEngine::finishRebuild(uint64_t generation, const Timeline& built,
                                   std::optional<CompositionBuilder::Output> out) {
    if (!inFlight_ || inFlight_->generation != generation) return;  // superseded
    const InFlight finished = *inFlight_;
    inFlight_.reset();

    RebuildOutcome outcome;
    if (!out || !out->composition) {
        log(QStringLiteral("Korrin: rebuild produced empty composition \u2014 clearing player"));
        player_->clearCurrentItem();
        // A document without clips (a new project, everything deleted)
        // needs nothing of the installed context: its clips, texts and media
        // pictures go. A build that failed over clips leaves it in place.
        const bool noClips = std::all_of(built.tracks.begin(), built.tracks.end(),
                                         [](const Track& t) { return t.clips.empty(); });
        if (noClips) slot_->clear();
        pairs_.clear();
        // The structure shown is gone with the item; only its text stays.
        if (lastStructure_) {
            lastFingerprintText_ = structuralFingerprint(*lastStructure_);
            lastStructure_.reset();
        }
        outcome = RebuildOutcome::empty;
        // Playback that was running has nothing left to play.
        if (editor_.isPlaying()) defer([this] {
            if (nothingToPlay()) editor_.setIsPlaying(false);
        });
    } else {
        pairs_ = pairTracks(built, out->clipsByTrack);

        CompositorContext ctx;
        ctx.clipsByTrack = out->clipsByTrack;
        ctx.effectRegistry = effectLookup(effects_);
        // Size and rate of the copy that was built, so the context always
        // matches the video composition it draws for.
        ctx.renderSize = QSizeF(double(built.width), double(built.height));
        ctx.fps = built.fps;
        ctx.editingTextID = editor_.editingTextID();
        ctx.draggingTextID = editor_.draggingTextID();
        for (const auto& [id, image] : library_.ciImages()) ctx.imagesByMediaID.insert(id, image);
        ctx.videoTrackOrder = out->videoTrackIDs;
        ctx.maskPreviewClipID = maskPreviewTarget(editor_.timeline(), editor_.selectedClipIDs());
        slot_->install(std::move(ctx));

        media::PlayerItem item;
        item.composition = out->composition;
        if (out->videoComposition) {
            auto vc = std::make_shared<media::VideoComposition>(*out->videoComposition);
            if (slot_ == &PreviewContextSlot::shared()) {
                vc->customCompositor = KorrinVideoCompositor::previewFactory();
            } else {
                PreviewContextSlot* s = slot_;
                vc->customCompositor = [s] { return std::make_shared<SlotCompositor>(s); };
            }
            item.videoComposition = vc;
        }
        item.audioMix = out->audioMix;
        // The new item starts at the playhead: its first picture is the one
        // shown, with no frame at zero rendered first.
        player_->replaceCurrentItem(item, MediaTime(editor_.playheadFrame(), timescaleFor(editor_.timeline().fps)));

        ++rebuildCounter_;
        emit rebuildCounterChanged();
        log(QStringLiteral("Korrin: rebuild ok \u2014 dur=") +
            CompositionBuilder::formatDecimal(out->composition->duration().seconds()) + QStringLiteral("s tracks=") +
            QString::number(out->clipsByTrack.size()) + QStringLiteral(" hasVC=") +
            (out->videoComposition ? QStringLiteral("true") : QStringLiteral("false")));
        // A new item starts paused; playback that was running goes on with it.
        if (editor_.isPlaying()) player_->play();

        // Only a build that installed something counts as the structure shown.
        if (finished.structure) {
            lastStructure_ = *finished.structure;
            lastFingerprintText_.clear();
        }
        if (finished.refreshAfter) refreshCompositorContext();
        outcome = RebuildOutcome::installed;
    }

    lastOutcome_ = outcome;
    rebuiltOnce_ = true;
    auto waiters = std::move(rebuildWaiters_);
    rebuildWaiters_.clear();
    for (auto& w : waiters) w();
}

void PlaybackEngine::refreshCompositorContext() {
    if (slot_->isEmpty()) return;
    const Timeline& tl = editor_.timeline();
    std::map<int32_t, CowList<Clip>> clips;
    for (const auto& [trackID, compositionID] : pairs_) {
        const qsizetype i = tl.indexOfTrack(trackID);
        if (i >= 0) clips[compositionID] = tl.tracks[size_t(i)].clips;  // shared, not copied
    }
    const auto editing = editor_.editingTextID();
    const auto dragging = editor_.draggingTextID();
    const auto maskClip = maskPreviewTarget(tl, editor_.selectedClipIDs());
    slot_->update([&](CompositorContext& ctx) {
        ctx.clipsByTrack = std::move(clips);
        ctx.editingTextID = editing;
        ctx.draggingTextID = dragging;
        ctx.maskPreviewClipID = maskClip;
    });
    if (!editor_.isPlaying()) {
        const MediaTime at(editor_.playheadFrame(), timescaleFor(tl.fps));
        const MediaTime nudge(refreshSeekFlip_ ? 2 : 1, 6000);
        refreshSeekFlip_ = !refreshSeekFlip_;
        player_->seek(at + nudge, MediaTime::zero(), MediaTime::zero());
    }
}

}  // namespace morvane
