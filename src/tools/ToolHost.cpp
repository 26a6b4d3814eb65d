#include "tools/ToolHost.h"

#include <QCoreApplication>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontCatalog.h"
#include "tools/AIServices.h"

namespace morvane {

nlohmann::json ToolHost::fontCatalogPayload() {
    // The shipped fonts are known to the font database only once registered,
    // which needs a GUI application.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->inherits("QGuiApplication"))
        BundledFonts::registerIfNeeded();
    return FontCatalog::mcpPayload();
}

std::shared_ptr<AIServices> ToolHost::aiServices() { return defaultAIServices(); }

}  // namespace morvane
