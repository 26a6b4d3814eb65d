#include "platform/media/detail/Workers.h"

#include <QThread>
#include <QThreadPool>

#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace morvane::media::detail {

QThreadPool* mediaThreadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount() / 2));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

void runOnWorker(std::function<void()> fn) { mediaThreadPool()->start(std::move(fn)); }

// On Linux the nice value belongs to the thread: PRIO_PROCESS with 0 names
// the calling thread, and threads it starts inherit the value.
int threadNice() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : n;
}

void enterBackgroundPriority() {
    // OpenCV's parallel loops run on workers shared by the whole process,
    // started by the first thread that uses them and kept for good; started
    // from a niced thread they would serve the preview and grabs niced ever
    // after. They are started here first, while this thread still has its
    // caller's priority.
    static std::once_flag sharedWorkers;
    std::call_once(sharedWorkers, [] { cv::parallel_for_(cv::Range(0, cv::getNumThreads()), [](const cv::Range&) {}); });
    if (threadNice() < kBackgroundNice) setpriority(PRIO_PROCESS, 0, kBackgroundNice);
}

}  // namespace morvane::media::detail
