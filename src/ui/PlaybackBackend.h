#pragma once
// What the application state needs of the preview's playback engine. The
// engine proper (player, compositor context, rebuild on structural change)
// implements it; until it is installed, PlaybackStandIn keeps the calls.

#include <QObject>

#include <functional>

namespace morvane {

class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;
    // Rebuilds the composition from the editor's timeline and the library;
    // `done` runs on the GUI thread when the preview is complete.
    virtual void rebuild(std::function<void()> done) = 0;
    // Puts the preview's compositor context back into the shared slot.
    virtual void refreshCompositorContext() {}
};

// Counts the requests and reports every rebuild done on the next turn of
// the event loop.
class PlaybackStandIn final : public PlaybackBackend {
public:
    void rebuild(std::function<void()> done) override;
    void refreshCompositorContext() override { ++refreshes_; }
    int rebuilds() const { return rebuilds_; }
    int refreshes() const { return refreshes_; }

private:
    QObject context_;
    int rebuilds_ = 0;
    int refreshes_ = 0;
};

}  // namespace morvane
