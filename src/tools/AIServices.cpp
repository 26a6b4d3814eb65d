#include "tools/AIServices.h"

#include "ai/AnalysisServices.h"
#include "platform/keychain/SecretStore.h"

namespace morvane {

std::shared_ptr<AIServices> defaultAIServices() {
    // The desktop keyring for the user's keys; the hosted service at the
    // host's own site address (the application passes its setting; without
    // one the hosted route has no address and its requests fail).
    static const std::shared_ptr<AIServices> services =
        makeAnalysisServices(std::make_shared<keychain::KeyringSecretStore>(), nullptr);
    return services;
}

}  // namespace morvane
