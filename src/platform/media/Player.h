#pragma once
// Player: plays a composition (with its video composition and audio mix)
// through an AudioOutput, composing video frames ahead of time.
//
// Use from the GUI thread:
//   auto player = new Player(std::make_unique<QtAudioOutput>(), parent);
//   player->replaceCurrentItem(PlayerItem{comp, videoComp, audioMix});
//   auto token = player->addPeriodicTimeObserver(MediaTime(1, 30), this,
//                                                [](MediaTime t) { ... });
//   connect(player, &Player::frameChanged, view, ...);   // the picture
//   connect(player, &Player::didPlayToEndTime, ...);
//   player->seek(MediaTime(45, 30));                      // exact
//   player->play();
//
// Timing: the audio output is the clock; while playing, currentTime() is the
// seek position plus the frames the output has played. Video frames are
// composed on worker threads into a bounded queue ahead of the clock; a frame
// whose display time has passed by more than one frame interval is dropped
// (never audio). When the composition has no audio, silence is played so the
// clock runs all the same; when the output cannot be opened (no sound server
// or device) the item plays without sound on a real-time null output, with a
// log line, rather than standing still.
//
// Seeks are exact: the frame at the requested time is composed and shown
// (frameChanged) also while paused; tolerances, when given, are accepted but
// the engine always shows the exact frame. Reaching the end pauses the player
// at the end and emits didPlayToEndTime once. A paused seek is composed anew
// every time (the compositor may draw differently now), but a layer whose
// source frame is the one it showed last is not decoded again: redrawing a
// paused picture after a cosmetic change costs only the compositor.
//
// rate(): 0 when paused; play() sets 1; setRate(r) with r in 0.25...4 plays
// faster or slower with pitch kept.

#include "platform/media/AudioMix.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoComposition.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

namespace morvane::media {

struct PlayerItem {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> videoComposition;  // may be null
    std::shared_ptr<const AudioMix> audioMix;                  // may be null
    MediaTime duration() const { return composition ? composition->duration() : MediaTime::zero(); }
};

struct PlaybackStats {
    int64_t framesShown = 0;
    int64_t framesDropped = 0;
    int64_t framesComposed = 0;
    int64_t audioUnderruns = 0;
    int64_t compositorErrors = 0;
    // Source pictures decoded for this item (playing and paused renders), and
    // layer frames answered from the held frame of their track instead.
    int64_t sourceFramesDecoded = 0;
    int64_t sourceFramesReused = 0;
};

class Player : public QObject {
    Q_OBJECT
public:
    // Takes ownership of `output` (a QtAudioOutput when null).
    explicit Player(std::unique_ptr<AudioOutput> output = nullptr, QObject* parent = nullptr);
    ~Player() override;

    // Replaces the item (or clears it with an empty item); pauses, and shows
    // the frame at `at` (clamped to the item), where the clock then stands —
    // a caller that wants another time than zero renders only that frame.
    // Without a video composition a plain one is made (see
    // videoCompositionForComposition), which reads the sources' probes. An
    // item without pictures (empty, or sound only) shows none: a null
    // frameChanged, and nothing of the old item is kept or shown after.
    void replaceCurrentItem(const PlayerItem& item, const MediaTime& at = MediaTime::zero());
    void clearCurrentItem() { replaceCurrentItem(PlayerItem{}); }
    bool hasCurrentItem() const;
    const PlayerItem& currentItem() const;

    void play();
    void pause();
    double rate() const;
    void setRate(double rate);

    MediaTime currentTime() const;
    void seek(const MediaTime& time);
    void seek(const MediaTime& time, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter);

    using TimeObserverToken = int;
    // `block` runs on `context`'s thread (the GUI thread) every `interval` of
    // playing time, and once after every seek. Returns a token for removal.
    TimeObserverToken addPeriodicTimeObserver(const MediaTime& interval, QObject* context,
                                              std::function<void(const MediaTime&)> block);
    void removeTimeObserver(TimeObserverToken token);

    // The picture currently shown (null before the first frame).
    QImage currentFrame() const;
    PlaybackStats stats() const;
    AudioOutput* audioOutput() const;

signals:
    // A new picture is shown (GUI thread).
    void frameChanged(const QImage& frame, const morvane::media::MediaTime& time);
    // Playback reached the end of the item (GUI thread).
    void didPlayToEndTime();
    void rateChanged(double rate);

public:
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace morvane::media
