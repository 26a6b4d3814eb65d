/*
 * Keeps one settings object and one session per application state by looking for them among its
 * direct children and making whichever is missing, so repeated calls answer the same pair.
 */
#include "agent/AgentServices.h"

#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "platform/keychain/SecretStore.h"
#include "tools/MCPToolExecutor.h"
#include "ui/AppState.h"

namespace morvane {

AgentServices agentServices(AppState& app, std::shared_ptr<keychain::SecretStore> store) {
    AgentServices s;
    s.settings = app.findChild<AgentSettings*>(QString(), Qt::FindDirectChildrenOnly);
    s.session = app.findChild<AgentSession*>(QString(), Qt::FindDirectChildrenOnly);
    if (!s.settings) {
        if (!store) store = app.secretStore();
        s.settings = new AgentSettings(std::move(store), &app);
    }
    if (!s.session) {
        s.session = new AgentSession(
            std::make_shared<EngineTurnRunner>(), [&app] { return std::make_unique<MCPToolExecutor>(&app); }, &app);
        // Direct, so the turn is stopped and its worker waited for, up to the time limit, before
        // the emit of shuttingDown returns.
        QObject::connect(&app, &AppState::shuttingDown, s.session, [session = s.session] { session->shutDown(); },
                         Qt::DirectConnection);
    }
    return s;
}

}  // namespace morvane
