#pragma once
// The media engine's worker threads (probes, async grabs, exports).
#include <functional>

class QThreadPool;

namespace morvane::media::detail {

QThreadPool* mediaThreadPool();
void runOnWorker(std::function<void()> fn);

}  // namespace morvane::media::detail
