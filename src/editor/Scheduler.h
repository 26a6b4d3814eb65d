#pragma once
// Delayed work on the GUI thread, behind an interface so that the editor's
// undo debounce can run on a manual clock in tests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QObject;
class QTimer;

namespace morvane {

class Scheduler {
public:
    using TaskId = uint64_t;
    virtual ~Scheduler() = default;
    // Runs `task` once, `delayMs` milliseconds from now, on the GUI thread.
    virtual TaskId schedule(int delayMs, std::function<void()> task) = 0;
    // Drops a scheduled task; unknown or finished ids are ignored.
    virtual void cancel(TaskId id) = 0;
};

// The default: one single-shot QTimer per task, on the thread that creates
// the scheduler (the GUI thread for the editor).
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    TaskId schedule(int delayMs, std::function<void()> task) override;
    void cancel(TaskId id) override;

private:
    std::unique_ptr<QObject> context_;
    std::map<TaskId, QTimer*> timers_;
    TaskId next_ = 1;
};

// A clock that only moves when told to. Tasks run, in due order (ties in
// scheduling order), from inside advance(); a task may schedule or cancel
// others.
class ManualScheduler final : public Scheduler {
public:
    TaskId schedule(int delayMs, std::function<void()> task) override;
    void cancel(TaskId id) override;

    // Moves the clock forward by `ms`, running every task that falls due.
    void advance(int64_t ms);
    // Current time in milliseconds since creation.
    int64_t now() const { return now_; }
    // Number of tasks waiting.
    std::size_t pendingCount() const { return tasks_.size(); }

private:
    struct Task {
        int64_t due;
        std::function<void()> fn;
    };
    std::map<TaskId, Task> tasks_;
    int64_t now_ = 0;
    TaskId next_ = 1;
};

}  // namespace morvane
