#pragma once
// The real panels and engines the application plugs into its state object and
// root window: the playback engine behind AppState's playback, the
// preview panel in the root view's preview place, the media panel on the
// left, the inspector, and the timeline panel in its place at the bottom.

#include "ui/AppState.h"
#include "ui/RootView.h"

namespace morvane {

// AppState options with the real playback engine.
AppState::Options appStateOptions();
// The root view's panels that exist so far.
RootPanels appPanels();

}  // namespace morvane
