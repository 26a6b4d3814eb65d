#include "tools/ToolHost.h"

#include "model/fonts/FontCatalog.h"

namespace morvane {

nlohmann::json ToolHost::fontCatalogPayload() { return FontCatalog::mcpPayload(); }

}  // namespace morvane
