// The default WakeTimer: a timerfd on CLOCK_BOOTTIME, which keeps counting
// while the computer is suspended, watched by a socket notifier on the GUI
// thread's event loop.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <memory>

#include "updates/UpdateChecker.h"

namespace morvane {

namespace {

class BootClockTimer final : public WakeTimer {
public:
    BootClockTimer() {
        // Non-blocking, so that the read loop in onExpired ends once the timer is drained instead
        // of hanging.
        fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onExpired(); });
        }
    }
    ~BootClockTimer() override {
        // The notifier goes first, so it never watches a closed descriptor.
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    void start(double seconds, std::function<void()> fire) override {
        fire_ = std::move(fire);
        // A zero time would disarm a timerfd, so zero, negative and non-finite delays become one
        // millisecond.
        const double s = std::max(0.001, std::isfinite(seconds) ? seconds : 0.001);
        if (fd_ < 0) {
            // No timerfd: a plain monotonic timer (does not count suspend).
            fallback_ = std::make_unique<QTimer>();
            fallback_->setSingleShot(true);
            QObject::connect(fallback_.get(), &QTimer::timeout, [this] { onExpired(); });
            fallback_->start(int(std::min(s * 1000.0, 2147483647.0)));
            return;
        }
        itimerspec due{};
        // 2.5 seconds become 2 and 500000000 nanoseconds. The interval stays zero, so the timer
        // fires once.
        due.it_value.tv_sec = time_t(s);
        due.it_value.tv_nsec = long((s - std::floor(s)) * 1e9);
        timerfd_settime(fd_, 0, &due, nullptr);
    }

    void stop() override {
        // With the callback gone, an expiry already under way finds nothing to run.
        fire_ = {};
        if (fallback_) fallback_->stop();
        if (fd_ >= 0) {
            itimerspec off{};
            timerfd_settime(fd_, 0, &off, nullptr);
        }
    }

private:
    void onExpired() {
        if (fd_ >= 0) {
            uint64_t expirations = 0;
            // Reading clears the expiry; unread, it would keep the notifier firing.
            while (::read(fd_, &expirations, sizeof expirations) > 0) {
            }
        }
        // Taken out before the call because the callback may call start() again, and the new
        // callback must not be cleared or replace the one still running.
        auto fire = std::move(fire_);
        fire_ = {};
        if (fire) fire();
    }

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> fallback_;
    std::function<void()> fire_;
};

}  // namespace

std::unique_ptr<WakeTimer> makeBootClockTimer() { return std::make_unique<BootClockTimer>(); }

}  // namespace morvane
