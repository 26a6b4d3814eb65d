#pragma once
// The application's one update checker: made on first use as a child of the
// application state, with the build's feed key, the web-service address and
// the update window as its presenter; it answers Help → Check for Updates and
// starts its daily checks (the first 5 seconds after start) when the build
// carries a feed key.

namespace morvane {

class AppState;
class UpdateChecker;

UpdateChecker& appUpdates(AppState& app);

}  // namespace morvane
