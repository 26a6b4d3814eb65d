#pragma once
// CoalescedUpdate: one deferred run of a view's update, however many changes
// asked for it.
//
// A view whose reaction to a change is costly (rebuilding rows, laying out,
// re-reading the whole document) calls request() from its change handlers
// instead of updating itself.
//
// While the GUI thread runs an outside edit (a tool call hopped from the tool
// server or the agent, see tools/OutsideEdit.h) the first request posts one
// run to the event loop of the owner's thread, and every request made before
// that run is served by it: under a stream of tool calls the view is updated
// once per turn of the event loop, after every call already waiting in the
// queue, and at most once per display frame (16 ms after its last run), and
// the callers have their answers before the views are touched.
// Any other request (the user's own gesture in the window, a tool called on
// the GUI thread) runs the update at once, together with one still due.
//
// flush() runs a due update at once, for a caller that must read the view
// right after a change (a gesture handler about to hit-test, a test).
// A request made while the update runs (the update itself changes the model)
// is served by a new run.
//
// Each run is counted under the update's name: runCount(name) is the seam
// through which tests check that a burst of edits stays a bounded number of
// updates. Names are fixed texts ("preview.refresh"); counts are kept on the
// GUI thread only and never reset by the program itself.
//
// Lives on one thread (its parent's); request() and flush() are called there.

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>

namespace morvane {

class CoalescedUpdate final : public QObject {
public:
    // `name` must outlive the object (a string literal).
    CoalescedUpdate(const char* name, std::function<void()> run, QObject* parent);

    // Marks the update due; during an outside edit posts its run unless one
    // is posted already, otherwise runs it now.
    void request();
    // Runs the update now when it is due; true when it ran.
    bool flush();
    bool due() const { return due_; }
    const char* name() const { return name_; }

    // How many times updates of this name have run in this process.
    static uint64_t runCount(const char* name);

private:
    const char* name_;
    std::function<void()> run_;
    bool due_ = false;
    bool posted_ = false;
    static constexpr qint64 kFrameMs = 16;
    QElapsedTimer lastRun_;
};

}  // namespace morvane
