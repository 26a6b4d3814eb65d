#pragma once
// Whether the GUI thread is running an edit that came from another thread:
// a tool call of the tool server's connections or of the agent's worker,
// hopped onto the GUI thread by MCPToolExecutor::onMain.
//
// Such edits arrive in streams (many clients, a long agent turn), and the
// caller waits for the model's answer, not for the views. Views that
// coalesce their updates (CoalescedUpdate) defer them while an outside edit
// runs and catch up once per turn of the event loop; edits the user makes
// in the window, and tool calls made on the GUI thread itself, update the
// views at once as before.
//
// GUI thread only; scopes nest.

namespace morvane::outsideEdit {

// True while an OutsideEdit::Scope is open on this thread.
bool running();

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace morvane::outsideEdit
