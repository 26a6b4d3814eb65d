// The auto-captions job.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::autoCaptions(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("auto_captions");
}

}  // namespace morvane
