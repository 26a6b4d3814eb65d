#include "platform/media/detail/Workers.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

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

}  // namespace morvane::media::detail
