// Region tracking tools.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::trackOccluder(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("track_occluder");
}

QString MCPToolExecutor::Tools::trackObject(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("track_object");
}

}  // namespace morvane
