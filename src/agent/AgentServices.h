#pragma once
// The agent's shared objects for one application: its settings (model, keys,
// token) and its session (the one running turn). Made on first use as
// children of the application state; the session stops its turn when the
// state shuts down.

#include <memory>

namespace morvane {

class AgentSession;
class AgentSettings;
class AppState;

namespace keychain {
class SecretStore;
}

struct AgentServices {
    AgentSettings* settings = nullptr;
    AgentSession* session = nullptr;
};

// `store` is used the first time only (null: the application's secret store).
AgentServices agentServices(AppState& app, std::shared_ptr<keychain::SecretStore> store = {});

}  // namespace morvane
