#pragma once
// The media engine's worker threads (probes, async grabs, exports).
//
// Exports run at background priority: their threads (and every thread they
// start — encoder, decoder and compose threads inherit it) are niced, so a
// grab, a paused seek or the playback the user waits for meanwhile gets the
// cores first. Alone, an export still uses the whole machine: priority only
// decides who waits when both want a core.
#include <functional>

class QThreadPool;

namespace morvane::media::detail {

QThreadPool* mediaThreadPool();
void runOnWorker(std::function<void()> fn);

// Nice value of background work (the usual batch level).
constexpr int kBackgroundNice = 10;
// Lowers the calling thread to background priority (never raises it; an
// unprivileged thread cannot come back up, so call it only on threads made
// for the work). The process-wide workers of OpenCV's parallel loops are
// started before, at the caller's priority, so that they never inherit the
// background one.
void enterBackgroundPriority();
// The calling thread's nice value.
int threadNice();

}  // namespace morvane::media::detail
