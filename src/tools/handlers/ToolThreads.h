#pragma once
// Waiting inside a tool call without blocking the GUI thread.
//
// A tool call may arrive on the GUI thread (the agent, the inspector, tests)
// or on any other thread (the tool server's connections). Long analyses must
// not run on the GUI thread, and GUI-thread operations that answer through a
// callback (an import, a composition build) must be waited for without
// stopping the event loop that delivers the callback. Both helpers work from
// either kind of thread: on the GUI thread they keep its events flowing in a
// local event loop while they wait (so the work may itself hop back with
// onMain); elsewhere they simply block.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace morvane::toolbody {

// True on the thread of the application object (or when there is none).
bool onGuiThread();

// Runs `work` off the GUI thread and waits for it; exceptions reach the caller.
void runOffMain(const std::function<void()>& work);

template <class T>
T offMain(const std::function<T()>& work) {
    std::optional<T> out;
    runOffMain([&] { out.emplace(work()); });
    return std::move(*out);
}

// Calls `start` on the GUI thread with a completion that may be called once,
// on the GUI thread, later or at once; waits for it and answers its value.
// A completion that is never called gives `fallback` after `timeoutMs`.
void waitOnMainRaw(const std::function<void(std::function<void()> finish)>& start, int timeoutMs);

template <class T>
T waitOnMain(const std::function<void(std::function<void(T)> done)>& start, T fallback, int timeoutMs = 120000) {
    auto result = std::make_shared<std::optional<T>>();
    waitOnMainRaw(
        [&](std::function<void()> finish) {
            start([result, finish](T value) {
                if (result->has_value()) return;
                result->emplace(std::move(value));
                finish();
            });
        },
        timeoutMs);
    return result->has_value() ? std::move(**result) : std::move(fallback);
}

}  // namespace morvane::toolbody
