/*
 * Runs one-shot delayed tasks, either on Qt timers or on a clock moved by hand. Both kinds keep
 * waiting tasks in a map by id, and an entry leaves the map before its task is called, so a task
 * that cancels its own id changes nothing. Negative delays count as zero.
 */
#include "editor/Scheduler.h"

#include <QObject>
#include <QTimer>
#include <algorithm>

namespace morvane {

QtScheduler::QtScheduler() : context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;  // the context owns and deletes the timers

Scheduler::TaskId QtScheduler::schedule(int delayMs, std::function<void()> task) {
    const TaskId id = next_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, fn = std::move(task)]() {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        QTimer* t = it->second;
        timers_.erase(it);
        // Not a plain delete: this runs inside the timer's own signal, whose connection holds fn.
        t->deleteLater();
        fn();
    });
    timers_.emplace(id, timer);
    timer->start(std::max(0, delayMs));
    return id;
}

void QtScheduler::cancel(TaskId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

Scheduler::TaskId ManualScheduler::schedule(int delayMs, std::function<void()> task) {
    const TaskId id = next_++;
    tasks_.emplace(id, Task{now_ + std::max(0, delayMs), std::move(task)});
    return id;
}

void ManualScheduler::cancel(TaskId id) { tasks_.erase(id); }

void ManualScheduler::advance(int64_t ms) {
    const int64_t target = now_ + std::max<int64_t>(0, ms);
    for (;;) {
        // Earliest due task at or before the target; ids break ties.
        auto best = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->second.due <= target && (best == tasks_.end() || it->second.due < best->second.due)) best = it;
        if (best == tasks_.end()) break;
        // The clock first moves to the due time, so follow-up delays count from there: during
        // advance(100) from 0, a task at 30 that schedules 50 lands at 80 and runs too.
        now_ = best->second.due;
        auto fn = std::move(best->second.fn);
        tasks_.erase(best);
        fn();
    }
    now_ = target;
}

}  // namespace morvane
