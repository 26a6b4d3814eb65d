#pragma once
// EditorViewModel: the one owner of the live timeline.
//
// It holds the document being edited, the transport position, the timeline
// tool, snapping and zoom, the selection and drag feedback the panels draw,
// the clip clipboard and the snapshot undo history. Every edit is a member of
// this object and changes `timeline` in place; no edit records history. One
// subscription on `timeline` records a whole-timeline snapshot once the
// timeline has been quiet for 350 ms. The history keeps at most 100 steps
// and at most 32 MiB of what its steps alone hold (HistoryFootprint: shared
// lanes, clips and texts count once); beyond either bound the oldest steps
// are dropped, but never the newest one.
//
// Lives on the GUI thread. Each published field has a getter, a setter and a
// change signal that fires once per change and not at all when a setter is
// given the value the field already holds; the signal fires after the new
// value is stored. `stateChanged()` follows every one of them, for observers
// that redraw on any change.
//
// Conventions of every operation: out-of-range arguments are clamped, not
// refused; "nothing found" or "refused" is reported only by a false, zero,
// empty or absent result; nothing is logged (except the canvas auto-match).
// A clip looked up by id is the first match walking the lanes from index 0
// and each lane's clips in list order. Frame numbers are 64-bit.

#include <QObject>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "editor/HistoryFootprint.h"
#include "editor/Scheduler.h"
#include "model/Clip.h"
#include "model/Timeline.h"
#include "model/Track.h"

namespace morvane {

class EditorViewModel final : public QObject {
    Q_OBJECT

public:
    // The timeline panel's active tool; stored only.
    enum class ToolMode { select, blade, ripple, slip };

    // Ripple-insert marker shown while a clip is dragged (set by the panel).
    struct InsertIndicator {
        int64_t trackIndex = 0;
        int64_t frame = 0;
        QUuid excluding;
        friend bool operator==(const InsertIndicator&, const InsertIndicator&) = default;
    };

    // One copied clip with the lane it came from.
    struct ClipboardEntry {
        QUuid trackID;
        Track::Kind kind = Track::Kind::video;
        Clip clip;
    };

    // A clip-local frame range [start, end) for keepSegments().
    struct LocalRange {
        int64_t start = 0;
        int64_t end = 0;
    };

    // Where a clip stands: lane index and index in that lane's clip list.
    struct ClipLocation {
        int track = -1;
        int clip = -1;
    };

    using NaturalSizeProvider = std::function<std::optional<QSizeF>(const QUuid& mediaID)>;
    using EffectDefaultsProvider = std::function<std::map<QString, double>(const QString& type)>;

    static constexpr double maxZoom = 40.0;     // largest pixelsPerFrame
    static constexpr int historyLimit = 100;    // undo snapshots kept
    static constexpr size_t historyByteLimit = size_t(32) << 20;  // bytes the undo steps alone may hold
    static constexpr int quietPeriodMs = 350;   // quiet time that ends one undo step

    // `scheduler` runs the undo debounce; null uses QTimer on this thread.
    explicit EditorViewModel(std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    // The application state's form: `demo` false starts from emptyTimeline()
    // like the constructor above. No demonstration document ships, so true
    // starts from the same empty timeline.
    explicit EditorViewModel(bool demo, std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~EditorViewModel() override;

    // Media id -> natural picture size, installed by the application state;
    // used only by the automatic canvas match. Absent: never matches.
    NaturalSizeProvider naturalSizeProvider;
    // Effect type -> its default parameters (the effect registry's
    // defaultParams), installed by the application state. Absent: empty params.
    EffectDefaultsProvider effectDefaultsProvider;

    // ---- Document and in-place access -------------------------------------------------

    const Timeline& timeline() const { return timeline_; }
    // Replaces the whole document (recorded by the history like any edit).
    void setTimeline(Timeline value);
    // In-place write: `fn` changes anything in the live timeline; the result
    // is published as one change (nothing when the value ends up equal).
    void mutateTimeline(const std::function<void(Timeline&)>& fn);
    // In-place write of one clip found by id; false (nothing written) when no clip has it.
    bool editClip(const QUuid& clipID, const std::function<void(Clip&)>& fn);
    // In-place write of the clip at (lane, index); false when either index is stale.
    bool editClipAt(int trackIndex, int clipIndex, const std::function<void(Clip&)>& fn);
    // In-place write of one lane; false when the index is stale.
    bool editTrack(int trackIndex, const std::function<void(Track&)>& fn);

    // Location of the first clip with `id` (lanes from the top); optionally skipping locked lanes.
    std::optional<ClipLocation> findClip(const QUuid& id, bool skipLocked = false) const;
    // The first clip with `id`, or null. The pointer is valid until the next change.
    const Clip* clip(const QUuid& id) const;

    // A new document: "Main", 30 fps, 1920 x 1080, lanes V2, V1 (video), A1, A2 (audio).
    static Timeline emptyTimeline();

    // ---- Published interaction state ---------------------------------------------

    int64_t playheadFrame() const { return playheadFrame_; }
    void setPlayheadFrame(int64_t frame);
    bool isPlaying() const { return isPlaying_; }
    void setIsPlaying(bool playing);
    ToolMode toolMode() const { return toolMode_; }
    void setToolMode(ToolMode mode);
    bool snapEnabled() const { return snapEnabled_; }
    void setSnapEnabled(bool enabled);
    bool showWaveforms() const { return showWaveforms_; }
    void setShowWaveforms(bool show);
    double pixelsPerFrame() const { return pixelsPerFrame_; }
    void setPixelsPerFrame(double ppf);  // a NaN is ignored
    const std::optional<InsertIndicator>& insertIndicator() const { return insertIndicator_; }
    void setInsertIndicator(std::optional<InsertIndicator> value);
    const std::optional<int64_t>& snapGuideFrame() const { return snapGuideFrame_; }
    void setSnapGuideFrame(std::optional<int64_t> frame);
    const std::optional<QRectF>& marqueeRect() const { return marqueeRect_; }
    void setMarqueeRect(std::optional<QRectF> rect);
    const std::optional<QSizeF>& groupDragDelta() const { return groupDragDelta_; }
    void setGroupDragDelta(std::optional<QSizeF> delta);
    double scrollOffset() const { return scrollOffset_; }
    void setScrollOffset(double offset);
    double scrollOffsetX() const { return scrollOffsetX_; }
    void setScrollOffsetX(double offset);
    const QSet<QUuid>& selectedClipIDs() const { return selectedClipIDs_; }
    void setSelectedClipIDs(QSet<QUuid> ids);
    const std::optional<QUuid>& editingTextID() const { return editingTextID_; }
    void setEditingTextID(std::optional<QUuid> id);
    const std::optional<QUuid>& draggingTextID() const { return draggingTextID_; }
    void setDraggingTextID(std::optional<QUuid> id);
    const std::optional<QUuid>& penDrawClipID() const { return penDrawClipID_; }
    void setPenDrawClipID(std::optional<QUuid> id);

    // ---- History ---------------------------------------------------------------------------

    // Undo snapshots, oldest first (at most 100, and within the byte bound).
    const std::vector<Timeline>& undoStack() const { return undoStack_; }
    // Bytes the undo and redo steps hold beyond the live and the committed
    // timeline (shared parts counted once).
    size_t historyBytes() const;
    // The byte bound of the undo steps (historyByteLimit unless set; tests).
    size_t historyBytesLimit() const { return historyByteLimit_; }
    void setHistoryBytesLimit(size_t bytes);
    // Redo snapshots, the next one to redo last.
    const std::vector<Timeline>& redoStack() const { return redoStack_; }
    // The timeline as last recorded by the history.
    const Timeline& lastCommitted() const { return lastCommitted_; }
    // True when there is a snapshot to undo or a change not yet recorded.
    bool canUndo() const;
    // Records a pending change, then steps back one snapshot.
    void undo();
    // Records a pending change (which empties the redo stack), then steps forward one snapshot.
    void redo();
    // A new empty document; clears playhead, playback, selection and history (keeps the clipboard).
    void reset();
    // Replaces the document with an opened one: playhead 0, nothing selected,
    // empty undo and redo history; the playing state, zoom, tool mode and
    // clipboard stay.
    void installDocument(Timeline timeline);

    // ---- Transport and zoom ---------------------------------------------------------------

    // Playhead one frame on, never past the timeline's end.
    void stepForward();
    // Playhead to the timeline's end.
    void jumpToEnd();
    // Smallest zoom: min(fit(viewport width), 0.02).
    double minZoom() const;
    // Width in points of the visible lane area (1200 at start): the last width
    // given to zoomToFit() or reported by the timeline panel. Read by minZoom().
    double timelineViewportWidth() const { return timelineViewportWidth_; }
    // The timeline panel reports its visible width (on appear and on every
    // change). A plain field: no signal, and the zoom is left as it is.
    void setTimelineViewportWidth(double width);
    // Zoom so the whole timeline fits `viewportWidth` points (capped at maxZoom).
    void zoomToFit(double viewportWidth);

    // ---- Selection, groups and clipboard ---------------------------------------------

    // Selects every clip on unlocked lanes (hidden ones included).
    void selectAll();
    // Removes the selected clips from unlocked lanes (no ripple) and empties the selection.
    void deleteSelected();
    // Puts the clips (any lane) into one new group and selects `ids`; needs at least 2 ids.
    void groupClips(const QSet<QUuid>& ids);
    // Dissolves every group that one of the clips belongs to.
    void ungroupClips(const QSet<QUuid>& ids);
    // Sets (or with nullopt removes) the colour label of the clips (any lane).
    void setLabelColor(const std::optional<QString>& color, const QSet<QUuid>& ids);
    // The clip's whole group, or just {id} when it has none or does not exist.
    QSet<QUuid> selectionExpandingGroup(const QUuid& id) const;
    // `ids` widened to the whole groups of its clips.
    QSet<QUuid> expandingGroups(const QSet<QUuid>& ids) const;
    // Copies the selected clips (any lane) to the clip clipboard.
    void copySelected();
    // Pastes the clipboard with its earliest clip at the playhead; selects and returns the new ids.
    QList<QUuid> pasteAtPlayhead();
    // The clip clipboard, in copy order.
    const std::vector<ClipboardEntry>& clipClipboard() const { return clipClipboard_; }

    // ---- Placement, snapping and lane finding ----------------------------------------

    // Snap distance in frames at the current zoom: max(3, round(10 / max(ppf, 0.1))).
    int64_t snapThreshold() const;
    // Start for a clip of `durationFrames` near `proposedStart` on a lane (snapped, collisions escaped); absent when none.
    std::optional<int64_t> resolvedStart(int trackIndex, const std::optional<QUuid>& excluding, int64_t proposedStart,
                                         int64_t durationFrames) const;
    // Moves a clip on its own (unlocked) lane to the resolved start; false when refused.
    bool placeClip(const QUuid& id, int64_t proposedStart);
    // A visible unlocked video lane free over the span (the preferred one first; -1: none), else a new top lane.
    int freeVideoTrackIndex(int preferred, int64_t startFrame, int64_t durationFrames);
    // The same with the preference optional (absent: no preferred lane), as the tools pass it.
    int freeVideoTrackIndex(std::optional<int> preferred, int64_t startFrame, int64_t durationFrames);
    // An unlocked audio lane free over the span (the preferred one first; -1:
    // none), else the first such lane from the top, else a new audio lane at the bottom.
    int freeAudioTrackIndex(int preferred, int64_t startFrame, int64_t durationFrames);
    // A free video lane above all video content in the span, else a new top lane.
    int overlayVideoTrackIndex(int64_t startFrame, int64_t durationFrames);
    // A visible unlocked text lane free over the span, else a new top text lane.
    int freeTextTrackIndex(int64_t startFrame, int64_t durationFrames);
    // Drops empty top video lanes (keeping two video lanes) and every empty text lane.
    void compactOverlayTracks();

    // ---- Moving, ripple and removal ------------------------------------------------------

    // Shifts the clips on unlocked lanes by `deltaFrames` (floored at 0); returns how many.
    int moveClips(const QList<QUuid>& ids, int64_t deltaFrames);
    // Removes the clips from unlocked lanes, optionally closing the gaps; returns how many.
    int removeClips(const QList<QUuid>& ids, bool ripple);
    // Lifts a clip onto a new top lane (text lane for text clips, else video) at `newStartFrame`.
    bool moveClipToNewTopTrack(const QUuid& id, int64_t newStartFrame);
    // Moves a clip to a lane of its kind at the resolved start near `newStartFrame`.
    bool moveClip(const QUuid& id, int toTrackIndex, int64_t newStartFrame);
    // Moves a block of clips by a frame and lane offset, refusing any collision.
    bool moveSelectedClips(const QSet<QUuid>& ids, int64_t deltaFrames, int trackDelta);
    // Inserts a new media clip on a video lane, pushing later clips right; returns its id.
    std::optional<QUuid> insertClipRipple(const QUuid& mediaID, const QString& name, int64_t durationFrames, int onTrack,
                                          int64_t atFrame);
    // Moves a video clip with ripple: closes its gap, then ripple-inserts it at `atFrame`.
    bool moveClipRipple(const QUuid& id, int toTrackIndex, int64_t atFrame);

    // ---- Cutting, trimming and speed ------------------------------------------------------

    // Cuts every clip strictly under the playhead on unlocked lanes in two.
    void splitAtPlayhead();
    // Inserts a still of the frame under the playhead (default fps x 3 frames) and selects it.
    void freezeAtPlayhead(std::optional<int64_t> durationFrames = std::nullopt);
    // Trims head and tail of a clip on an unlocked lane; false when not found there.
    bool trimClip(const QUuid& id, int64_t leftDelta, int64_t rightDelta, bool stillSource);
    // The clip as trimClip leaves it (start, length and first source frame).
    static Clip trimmed(Clip clip, int64_t leftDelta, int64_t rightDelta, bool stillSource);
    // Sets the speed (clamped to 0.1...8), keeping the source stretch; false when not found.
    bool setSpeed(const QUuid& clipID, double speed);
    // The length and speed a clip had when a speed gesture began.
    struct SpeedBase {
        double speed = 1;
        int64_t durationFrames = 1;
    };
    // The same, with the length derived from `base` rather than from the
    // clip's current (already rounded) length: every tick of one speed drag
    // passes the values captured at the press, so dragging away and back
    // returns the clip to its own length.
    bool setSpeed(const QUuid& clipID, double speed, SpeedBase base);
    // Writes any of opacity, volume, start (>= 0) and duration (>= 1); false when not found.
    bool setClipProperties(const QUuid& id, std::optional<double> opacity, std::optional<double> volume,
                           std::optional<int64_t> startFrame, std::optional<int64_t> durationFrames);
    // Keeps the given clip-local ranges back to back and closes the gap; returns the frames removed.
    std::optional<int64_t> keepSegments(const QUuid& clipID, const std::vector<LocalRange>& keptLocalRanges);

    // ---- Adding clips ---------------------------------------------------------------------

    // Adds media clips back to back on a lane (default 120 frames, name "Clip"); empty when refused.
    QList<QUuid> addClips(const QList<QUuid>& mediaIDs, int trackIndex, int64_t startFrame,
                          const std::optional<std::vector<int64_t>>& durations = std::nullopt,
                          const std::optional<QStringList>& names = std::nullopt);
    // Adds a text clip (default 3 s) on a free text lane and selects it.
    QUuid addTextClip(const QString& content, const QString& fontName, double fontSize, int64_t startFrame,
                      std::optional<int64_t> durationFrames = std::nullopt);
    // The text clip addTextClip() would add on a timeline of `fps`, not yet
    // placed: start at 0 at the earliest, at least one frame long (3 s when no
    // length is given), one text layer of `content`. Any thread.
    static Clip makeTextClip(double fps, const QString& content, const QString& fontName, double fontSize,
                             int64_t startFrame, std::optional<int64_t> durationFrames = std::nullopt);
    // Places text clips (from makeTextClip, edited as the caller likes) one
    // after another exactly as that many addTextClip() calls would, each on
    // the lowest free text lane or a new top lane, as one change; selects the
    // last one. Answers their ids in order. Each placement is a search in
    // the lanes' ordered spans, so ten thousand captions cost n log n.
    QList<QUuid> addTextClips(std::vector<Clip> clips);
    // Adds an upper-case title whose letters show the footage (default 5 s) and selects it.
    std::optional<QUuid> addCinematicTitle(const QString& content, const QString& fontName, double fontSize,
                                           int64_t startFrame, std::optional<int64_t> durationFrames = std::nullopt);
    // Adds a 3 s text clip that hides behind the footage's subject and selects it.
    std::optional<QUuid> addBehindTextClip(const QString& content, int64_t startFrame);
    // Adds a censor layer with one region of `style` and `shape` (default 3 s) and selects it.
    std::optional<QUuid> addBlurClip(const QString& style, const QString& shape, int64_t startFrame,
                                     std::optional<int64_t> durationFrames = std::nullopt);
    // Adds an occluder layer with one edge-aware region (default 3 s) and selects it.
    std::optional<QUuid> addOccluderClip(int64_t startFrame, std::optional<int64_t> durationFrames = std::nullopt);

    // ---- Effects, transforms and canvas format ----------------------------------------

    // Appends an enabled effect with default parameters to a clip (any lane); false when not found.
    bool applyEffect(const QUuid& clipID, const QString& type);
    // Moves an effect `delta` places within its stack (stopping at the ends); true when it moved.
    bool moveEffect(const QUuid& clipID, const QUuid& effectID, int64_t delta);
    // Removes an effect from a clip's stack; true when the stack became shorter.
    bool removeEffect(const QUuid& clipID, const QUuid& effectID);
    // Mirrors the selected clips on unlocked lanes (left-right when `horizontal`, else top-bottom).
    void flipSelected(bool horizontal);
    // Rotates the selected clips on unlocked lanes, keeping rotation within -180...180.
    void rotateSelected(double degrees);
    // Sets the canvas size and marks the format as chosen by the user; ignored below 1 x 1.
    void setAspectRatio(int64_t width, int64_t height);
    // Canvas size matched to a picture of natural size (W, H): short side 1080, long side at most 1920, even.
    static std::pair<int64_t, int64_t> canvasSize(QSizeF naturalSize);

signals:
    // After any published field (or either history stack) changed.
    void stateChanged();
    void timelineChanged();
    void playheadFrameChanged();
    void isPlayingChanged();
    void toolModeChanged();
    void snapEnabledChanged();
    void showWaveformsChanged();
    void pixelsPerFrameChanged();
    void insertIndicatorChanged();
    void snapGuideFrameChanged();
    void marqueeRectChanged();
    void groupDragDeltaChanged();
    void scrollOffsetChanged();
    void scrollOffsetXChanged();
    void selectedClipIDsChanged();
    // Sent on every write of the selection, equal or not, after selectedClipIDsChanged.
    void selectionWritten();
    void editingTextIDChanged();
    void draggingTextIDChanged();
    void penDrawClipIDChanged();
    void undoStackChanged();
    void redoStackChanged();
    // After reset() or installDocument(): the document before is gone, with
    // its history; whatever was derived from it may be let go.
    void documentReplaced();

private:
    template <typename T>
    void assign(T& field, T value, void (EditorViewModel::*signal)());

    // Publishes the in-place change just made to timeline_ (or nothing when equal).
    void publishTimeline();
    void onQuiet();
    void pushUndo(Timeline snapshot);
    // Drops the oldest undo steps while the steps hold more than the byte bound.
    void trimHistoryToBytes();
    // What each undo step alone holds (oldest first), after the live,
    // committed and redo timelines.
    std::vector<size_t> undoStepBytes(size_t* redoBytes = nullptr) const;
    void setUndoStack(std::vector<Timeline> s);
    void clearRedoStack();
    // Records a change made since the last recorded step as one undo step.
    void recordPendingChange();
    void pruneStaleUIState();
    void autoMatchCanvasIfFresh(const QUuid& mediaID);
    std::optional<QUuid> rippleInsert(Clip clip, int onTrack, int64_t atFrame);
    int pasteTrackIndex(const QUuid& trackID, Track::Kind kind, const Clip& clip);
    int insertTopLane(Track::Kind kind);

    Timeline timeline_;
    int64_t playheadFrame_ = 0;
    bool isPlaying_ = false;
    ToolMode toolMode_ = ToolMode::select;
    bool snapEnabled_ = true;
    bool showWaveforms_ = true;
    double pixelsPerFrame_ = 4.0;
    std::optional<InsertIndicator> insertIndicator_;
    std::optional<int64_t> snapGuideFrame_;
    std::optional<QRectF> marqueeRect_;
    std::optional<QSizeF> groupDragDelta_;
    double scrollOffset_ = 0;
    double scrollOffsetX_ = 0;
    QSet<QUuid> selectedClipIDs_;
    std::optional<QUuid> editingTextID_;
    std::optional<QUuid> draggingTextID_;
    std::optional<QUuid> penDrawClipID_;
    std::vector<Timeline> undoStack_;
    std::vector<Timeline> redoStack_;
    size_t historyByteLimit_ = historyByteLimit;
    // Where the history's lanes differ step to step, kept between its counts
    // and forgotten with each snapshot the history lets go.
    mutable LaneLineups lineups_;

    Timeline lastCommitted_;
    // The last value the history's change stream passed on (duplicates dropped).
    Timeline streamValue_;
    std::shared_ptr<Scheduler> scheduler_;
    std::optional<Scheduler::TaskId> quietTask_;
    std::vector<ClipboardEntry> clipClipboard_;
    double timelineViewportWidth_ = 1200.0;
};

}  // namespace morvane
