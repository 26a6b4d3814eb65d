#pragma once
// What every canvas overlay is given: the editor it reads and writes, the
// library (media sizes), the playback engine whose live-edit mode a gesture
// holds, and the clock of its delayed work.

#include "editor/Scheduler.h"
#include "preview/PlaybackEngine.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace morvane {

class EditorViewModel;
class MediaLibrary;

struct OverlayEnv {
    EditorViewModel* editor = nullptr;
    MediaLibrary* library = nullptr;
    // May be null: gestures then simply write (the engine's 50 ms rule applies).
    PlaybackEngine* playback = nullptr;
    // Delayed work (the text drag image's clearing); null: QtScheduler.
    std::shared_ptr<Scheduler> scheduler;
    // Milliseconds of a monotonic clock (the pen's double click); empty: steady clock.
    std::function<int64_t()> nowMs;

    PlaybackEngine::LiveEditHold holdLiveEdit() const {
        return playback ? playback->holdLiveEdit() : PlaybackEngine::LiveEditHold();
    }
    Scheduler& delays() {
        if (!scheduler) scheduler = std::make_shared<QtScheduler>();
        return *scheduler;
    }
    int64_t now() const;
};

// A gesture writes nothing it cannot write finitely.
inline bool allFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace morvane
