// EditorViewModel: state, in-place access, undo history, transport and zoom.

#include "editor/EditorViewModel.h"
#include "editor/HistoryFootprint.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "editor/FrameMath.h"
#include "editor/FreshID.h"
#include "editor/LaneMath.h"

namespace morvane {

EditorViewModel::EditorViewModel(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      timeline_(emptyTimeline()),
      lastCommitted_(timeline_),
      streamValue_(timeline_),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()) {}

EditorViewModel::EditorViewModel(bool /*demo*/, std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : EditorViewModel(std::move(scheduler), parent) {}

EditorViewModel::~EditorViewModel() {
    if (quietTask_) scheduler_->cancel(*quietTask_);
}

Timeline EditorViewModel::emptyTimeline() {
    Timeline t;  // fresh id, "Main", 30 fps, 1920 x 1080, format not chosen
    t.id = freshID();
    t.name = QStringLiteral("Main");
    t.fps = 30;
    t.width = 1920;
    t.height = 1080;
    t.formatChosenByUser.reset();
    t.tracks.push_back(Track::make(Track::Kind::video, QStringLiteral("V2")));
    t.tracks.push_back(Track::make(Track::Kind::video, QStringLiteral("V1")));
    t.tracks.push_back(Track::make(Track::Kind::audio, QStringLiteral("A1")));
    t.tracks.push_back(Track::make(Track::Kind::audio, QStringLiteral("A2")));
    return t;
}

// ---- Published fields ----------------------------------------------------------------------

template <typename T>
void EditorViewModel::assign(T& field, T value, void (EditorViewModel::*signal)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*signal)();
    emit stateChanged();
}

void EditorViewModel::setPlayheadFrame(int64_t frame) {
    // The playhead never leaves [0, 2^40], the frame range a project can hold.
    constexpr int64_t kLast = int64_t(1) << 40;
    assign(playheadFrame_, std::clamp<int64_t>(frame, 0, kLast), &EditorViewModel::playheadFrameChanged);
}
void EditorViewModel::setIsPlaying(bool playing) { assign(isPlaying_, playing, &EditorViewModel::isPlayingChanged); }
void EditorViewModel::setToolMode(ToolMode mode) { assign(toolMode_, mode, &EditorViewModel::toolModeChanged); }
void EditorViewModel::setSnapEnabled(bool enabled) { assign(snapEnabled_, enabled, &EditorViewModel::snapEnabledChanged); }
void EditorViewModel::setShowWaveforms(bool show) { assign(showWaveforms_, show, &EditorViewModel::showWaveformsChanged); }
void EditorViewModel::setPixelsPerFrame(double ppf) {
    if (std::isnan(ppf)) return;
    assign(pixelsPerFrame_, ppf, &EditorViewModel::pixelsPerFrameChanged);
}
void EditorViewModel::setInsertIndicator(std::optional<InsertIndicator> value) {
    assign(insertIndicator_, std::move(value), &EditorViewModel::insertIndicatorChanged);
}
void EditorViewModel::setSnapGuideFrame(std::optional<int64_t> frame) {
    assign(snapGuideFrame_, frame, &EditorViewModel::snapGuideFrameChanged);
}
void EditorViewModel::setMarqueeRect(std::optional<QRectF> rect) {
    assign(marqueeRect_, rect, &EditorViewModel::marqueeRectChanged);
}
void EditorViewModel::setGroupDragDelta(std::optional<QSizeF> delta) {
    assign(groupDragDelta_, delta, &EditorViewModel::groupDragDeltaChanged);
}
void EditorViewModel::setScrollOffset(double offset) { assign(scrollOffset_, offset, &EditorViewModel::scrollOffsetChanged); }
void EditorViewModel::setScrollOffsetX(double offset) { assign(scrollOffsetX_, offset, &EditorViewModel::scrollOffsetXChanged); }
void EditorViewModel::setSelectedClipIDs(QSet<QUuid> ids) {
    assign(selectedClipIDs_, std::move(ids), &EditorViewModel::selectedClipIDsChanged);
    // Every write is news to those who react to the user selecting clips
    // (selecting the clip already selected still takes the selection away
    // from the media library), even when the set did not change.
    emit selectionWritten();
}
void EditorViewModel::setEditingTextID(std::optional<QUuid> id) {
    assign(editingTextID_, id, &EditorViewModel::editingTextIDChanged);
}
void EditorViewModel::setDraggingTextID(std::optional<QUuid> id) {
    assign(draggingTextID_, id, &EditorViewModel::draggingTextIDChanged);
}
void EditorViewModel::setPenDrawClipID(std::optional<QUuid> id) {
    assign(penDrawClipID_, id, &EditorViewModel::penDrawClipIDChanged);
}

// ---- Document and in-place access ------------------------------------------------------

void EditorViewModel::setTimeline(Timeline value) {
    timeline_ = std::move(value);
    publishTimeline();
}

void EditorViewModel::mutateTimeline(const std::function<void(Timeline&)>& fn) {
    fn(timeline_);
    publishTimeline();
}

bool EditorViewModel::editClip(const QUuid& clipID, const std::function<void(Clip&)>& fn) {
    const auto loc = findClip(clipID);
    if (!loc) return false;
    return editClipAt(loc->track, loc->clip, fn);
}

bool EditorViewModel::editClipAt(int trackIndex, int clipIndex, const std::function<void(Clip&)>& fn) {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= timeline_.tracks.size()) return false;
    if (clipIndex < 0 || static_cast<size_t>(clipIndex) >= timeline_.tracks[trackIndex].clips.size()) return false;
    fn(timeline_.tracks.mut(trackIndex).clips.mut(clipIndex));
    publishTimeline();
    return true;
}

bool EditorViewModel::editTrack(int trackIndex, const std::function<void(Track&)>& fn) {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= timeline_.tracks.size()) return false;
    fn(timeline_.tracks.mut(trackIndex));
    publishTimeline();
    return true;
}

std::optional<EditorViewModel::ClipLocation> EditorViewModel::findClip(const QUuid& id, bool skipLocked) const {
    const auto& tracks = timeline_.tracks;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        const Track& t = tracks[ti];
        if (skipLocked && t.locked) continue;
        for (size_t ci = 0; ci < t.clips.size(); ++ci)
            if (t.clips[ci].id == id) return ClipLocation{static_cast<int>(ti), static_cast<int>(ci)};
    }
    return std::nullopt;
}

const Clip* EditorViewModel::clip(const QUuid& id) const {
    const auto loc = findClip(id);
    return loc ? &timeline_.tracks[loc->track].clips[loc->clip] : nullptr;
}

// The history's change stream: a value equal to the one before it is dropped
// (and published to nobody); any other restarts the quiet period. Comparing
// against the previous value is cheap because unchanged lanes and clips are
// still shared with it.
void EditorViewModel::publishTimeline() {
    if (timeline_ == streamValue_) {
        // Equal in value; adopt the storage anyway so later comparisons stay shallow.
        streamValue_ = timeline_;
        return;
    }
    streamValue_ = timeline_;
    if (quietTask_) scheduler_->cancel(*quietTask_);
    QPointer<EditorViewModel> self(this);
    quietTask_ = scheduler_->schedule(quietPeriodMs, [self]() {
        if (self) self->onQuiet();
    });
    emit timelineChanged();
    emit stateChanged();
}

// ---- History ---------------------------------------------------------------------------

void EditorViewModel::onQuiet() {
    quietTask_.reset();
    const Timeline& delivered = streamValue_;
    if (delivered == timeline_ && !(delivered == lastCommitted_)) {
        pushUndo(lastCommitted_);
        clearRedoStack();
        lastCommitted_ = delivered;
    }
}

void EditorViewModel::pushUndo(Timeline snapshot) {
    undoStack_.push_back(std::move(snapshot));
    if (undoStack_.size() > static_cast<size_t>(historyLimit)) {
        lineups_.forget(undoStack_.front());
        undoStack_.erase(undoStack_.begin());
    }
    trimHistoryToBytes();
    emit undoStackChanged();
    emit stateChanged();
}

std::vector<size_t> EditorViewModel::undoStepBytes(size_t* redoBytes) const {
    // Newest first, so that what two steps share is charged to the newer
    // one: dropping the oldest step frees exactly what it was charged. Redo
    // steps come last (they go with the next edit anyway).
    // While a step is being recorded the committed (or live) timeline is
    // still the very snapshot just pushed; it is not counted as the
    // document then, or the newest step would seem to cost nothing.
    auto isNewestStep = [this](const Timeline& t) {
        return !undoStack_.empty() && t.tracks.sharesStorageWith(undoStack_.back().tracks) && t == undoStack_.back();
    };
    FootprintCounter counter(&lineups_);
    if (!isNewestStep(timeline_)) counter.add(timeline_);
    if (!isNewestStep(lastCommitted_)) counter.add(lastCommitted_);
    std::vector<size_t> steps(undoStack_.size());
    for (size_t i = undoStack_.size(); i-- > 0;) steps[i] = counter.add(undoStack_[i]);
    size_t redo = 0;
    for (auto it = redoStack_.rbegin(); it != redoStack_.rend(); ++it) redo += counter.add(*it);
    if (redoBytes) *redoBytes = redo;
    lineups_.keepUsed();
    return steps;
}

size_t EditorViewModel::historyBytes() const {
    size_t redo = 0;
    const std::vector<size_t> steps = undoStepBytes(&redo);
    size_t sum = redo;
    for (size_t b : steps) sum += b;
    return sum;
}

void EditorViewModel::trimHistoryToBytes() {
    if (undoStack_.size() < 2) return;
    const std::vector<size_t> steps = undoStepBytes();
    size_t total = 0;
    for (size_t b : steps) total += b;
    size_t drop = 0;
    while (total > historyByteLimit_ && undoStack_.size() - drop > 1) total -= steps[drop++];
    for (size_t i = 0; i < drop; ++i) lineups_.forget(undoStack_[i]);
    if (drop) undoStack_.erase(undoStack_.begin(), undoStack_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void EditorViewModel::setHistoryBytesLimit(size_t bytes) {
    historyByteLimit_ = bytes;
    const size_t before = undoStack_.size();
    trimHistoryToBytes();
    if (undoStack_.size() != before) {
        emit undoStackChanged();
        emit stateChanged();
    }
}

void EditorViewModel::clearRedoStack() {
    if (redoStack_.empty()) return;
    for (const Timeline& t : redoStack_) lineups_.forget(t);
    redoStack_.clear();
    emit redoStackChanged();
    emit stateChanged();
}

void EditorViewModel::recordPendingChange() {
    if (timeline_ == lastCommitted_) return;
    pushUndo(lastCommitted_);
    clearRedoStack();
    lastCommitted_ = timeline_;
}

bool EditorViewModel::canUndo() const { return !undoStack_.empty() || !(timeline_ == lastCommitted_); }

void EditorViewModel::undo() {
    recordPendingChange();
    if (undoStack_.empty()) return;
    Timeline snapshot = std::move(undoStack_.back());
    undoStack_.pop_back();
    emit undoStackChanged();
    redoStack_.push_back(timeline_);
    emit redoStackChanged();
    emit stateChanged();
    lastCommitted_ = snapshot;
    setTimeline(std::move(snapshot));
    pruneStaleUIState();
}

void EditorViewModel::redo() {
    // A change made since the last undo is recorded first, exactly as undo()
    // does; recording a new step discards the redo stack, so redo then has
    // nothing to replay over the unrecorded edit.
    recordPendingChange();
    if (redoStack_.empty()) return;
    Timeline snapshot = std::move(redoStack_.back());
    redoStack_.pop_back();
    emit redoStackChanged();
    pushUndo(timeline_);  // also tells stateChanged
    lastCommitted_ = snapshot;
    setTimeline(std::move(snapshot));
    pruneStaleUIState();
}

void EditorViewModel::pruneStaleUIState() {
    QSet<QUuid> present;
    bool textPresent = false;
    for (const Track& t : timeline_.tracks)
        for (const Clip& c : t.clips) {
            if (selectedClipIDs_.contains(c.id)) present.insert(c.id);
            if (editingTextID_ && !textPresent)
                for (const TextOverlay& text : c.texts)
                    if (text.id == *editingTextID_) {
                        textPresent = true;
                        break;
                    }
        }
    setSelectedClipIDs(std::move(present));
    if (editingTextID_ && !textPresent) setEditingTextID(std::nullopt);
}

void EditorViewModel::reset() {
    // The new document is the committed state before anyone hears of it, so
    // observers that re-read canUndo on the change never see the discarded
    // edit as pending.
    Timeline fresh = emptyTimeline();
    lastCommitted_ = fresh;
    setTimeline(std::move(fresh));
    setPlayheadFrame(0);
    setIsPlaying(false);
    setSelectedClipIDs({});
    lineups_.clear();
    if (!undoStack_.empty()) {
        undoStack_.clear();
        emit undoStackChanged();
        emit stateChanged();
    }
    clearRedoStack();
    emit documentReplaced();
}

void EditorViewModel::installDocument(Timeline timeline) {
    // An opened document starts a history of its own: it is the committed
    // state before anyone hears of it, and nothing before it can be undone.
    lastCommitted_ = timeline;
    setTimeline(std::move(timeline));
    setPlayheadFrame(0);
    setSelectedClipIDs({});
    lineups_.clear();
    if (!undoStack_.empty()) {
        undoStack_.clear();
        emit undoStackChanged();
        emit stateChanged();
    }
    clearRedoStack();
    emit documentReplaced();
}

// ---- Transport and zoom ----------------------------------------------------------------

void EditorViewModel::stepForward() {
    setPlayheadFrame(std::min(frames::add(playheadFrame_, 1), timeline_.durationFrames()));
}

void EditorViewModel::jumpToEnd() { setPlayheadFrame(timeline_.durationFrames()); }

namespace {
double fitZoom(double width, int64_t durationFrames) {
    if (std::isnan(width)) width = 0;
    return std::max(width - 24.0, 60.0) / static_cast<double>(std::max<int64_t>(1, durationFrames));
}
}  // namespace

double EditorViewModel::minZoom() const {
    return std::min(fitZoom(timelineViewportWidth_, timeline_.durationFrames()), 0.02);
}

void EditorViewModel::setTimelineViewportWidth(double width) { timelineViewportWidth_ = std::isnan(width) ? 0.0 : width; }

void EditorViewModel::zoomToFit(double viewportWidth) {
    timelineViewportWidth_ = std::isnan(viewportWidth) ? 0.0 : viewportWidth;
    const double fit = fitZoom(timelineViewportWidth_, timeline_.durationFrames());
    setPixelsPerFrame(std::min(std::max(fit, minZoom()), maxZoom));
}

}  // namespace morvane
