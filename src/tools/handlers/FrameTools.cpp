// Frame rendering for inspect_timeline.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::inspectTimeline(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("inspect_timeline");
}

}  // namespace morvane
