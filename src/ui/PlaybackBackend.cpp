/*
 * Defers each completion through the event loop, so `done` never runs inside rebuild().
 */
#include "ui/PlaybackBackend.h"

#include <QTimer>

namespace morvane {

void PlaybackStandIn::rebuild(std::function<void()> done) {
    ++rebuilds_;
    QTimer::singleShot(0, &context_, [done = std::move(done)] {
        if (done) done();
    });
}

}  // namespace morvane
