#include "platform/media/detail/Workers.h"

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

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
    if (threadNice() < kBackgroundNice) setpriority(PRIO_PROCESS, 0, kBackgroundNice);
}

}  // namespace morvane::media::detail
