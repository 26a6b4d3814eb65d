#include "ui/CoalescedUpdate.h"

#include <QMetaObject>
#include <QTimer>

#include <map>
#include <string>
#include <utility>

#include "tools/OutsideEdit.h"

namespace morvane {

namespace {

std::map<std::string, uint64_t>& runCounts() {
    static std::map<std::string, uint64_t> counts;
    return counts;
}

}  // namespace

CoalescedUpdate::CoalescedUpdate(const char* name, std::function<void()> run, QObject* parent)
    : QObject(parent), name_(name), run_(std::move(run)) {}

void CoalescedUpdate::request() {
    due_ = true;
    if (!outsideEdit::running()) {
        flush();
        return;
    }
    if (posted_) return;
    posted_ = true;
    // Queued behind whatever already waits (other tool calls, input), so
    // one run serves them all; and at most one run a display frame, however
    // fast the calls come.
    const qint64 since = lastRun_.isValid() ? lastRun_.elapsed() : kFrameMs;
    if (since < kFrameMs) {
        QTimer::singleShot(int(kFrameMs - since), this, [this] {
            posted_ = false;
            flush();
        });
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            posted_ = false;
            flush();
        },
        Qt::QueuedConnection);
}

bool CoalescedUpdate::flush() {
    if (!due_) return false;
    due_ = false;
    lastRun_.start();
    ++runCounts()[name_];
    run_();
    return true;
}

uint64_t CoalescedUpdate::runCount(const char* name) {
    const auto it = runCounts().find(name);
    return it == runCounts().end() ? 0 : it->second;
}

}  // namespace morvane
