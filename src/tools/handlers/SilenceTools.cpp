// Silence removal.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::removeSilence(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("remove_silence");
}

}  // namespace morvane
