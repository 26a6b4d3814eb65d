// The on-screen translation job.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::translateOnscreenText(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("translate_onscreen_text");
}

}  // namespace morvane
