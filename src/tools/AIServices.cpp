#include "tools/AIServices.h"

#include "ai/AnalysisServices.h"

namespace morvane {

std::shared_ptr<AIServices> defaultAIServices() {
    // A host other than the application keeps no keys (the application
    // hands its own secret store to its services) and has no site address,
    // so the hosted route's requests fail.
    static const std::shared_ptr<AIServices> services = makeAnalysisServices(nullptr, nullptr);
    return services;
}

}  // namespace morvane
