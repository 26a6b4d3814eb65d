/*
 * Lets a tool call wait for slow work, or for an answer that comes by callback, from the GUI
 * thread or any other. Both waits share a latch: the finishing side opens it, which wakes a
 * blocked thread through the condition variable and ends a local event loop through a call posted
 * to the application's thread. On the GUI thread the waiter runs that local loop; elsewhere it
 * runs the work directly or sleeps on the latch.
 */
#include "tools/handlers/ToolThreads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace morvane::toolbody {

namespace {

// A one-shot signal that a waiting thread (or a local event loop) sees.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    QPointer<QEventLoop> loop;

    void open() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        // The loop lives on the GUI thread; quitting it is safe from any thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [l = loop] {
            if (l) l->quit();
        });
    }
    bool isOpen() {
        std::lock_guard lock(mutex);
        return done;
    }
};

}  // namespace

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runOffMain(const std::function<void()>& work) {
    if (!onGuiThread() || !QCoreApplication::instance()) {
        work();
        return;
    }
    auto latch = std::make_shared<Latch>();
    std::exception_ptr error;
    // The flag is tested before each exec(). If the worker opens the latch between that test and
    // exec(), its quit is already queued for this thread and ends the loop once it runs.
    QEventLoop loop;
    latch->loop = &loop;
    std::thread worker([&, latch] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        latch->open();
    });
    while (!latch->isOpen()) loop.exec();
    worker.join();
    if (error) std::rethrow_exception(error);
}

void waitOnMainRaw(const std::function<void(std::function<void()> finish)>& start, int timeoutMs) {
    auto latch = std::make_shared<Latch>();
    auto finish = [latch] { latch->open(); };
    QCoreApplication* app = QCoreApplication::instance();
    if (onGuiThread()) {
        start(finish);
        if (latch->isOpen() || !app) return;
        QEventLoop loop;
        latch->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        bool timedOut = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        timer.start(timeoutMs);
        while (!latch->isOpen() && !timedOut) loop.exec();
        return;
    }
    QMetaObject::invokeMethod(app, [start, finish] { start(finish); });
    std::unique_lock lock(latch->mutex);
    // The predicate reads done directly because the wait holds the mutex whenever it runs;
    // isOpen() would lock the same mutex a second time.
    latch->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return latch->done; });
}

}  // namespace morvane::toolbody
