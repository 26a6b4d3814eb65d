// Media library, import and export tools.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::getMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        Json media = Json::array();
        for (const MediaAsset& m : app->mediaAssets()) media.push_back(serialize(m));
        return json({{"media", media}});
    });
}

QString MCPToolExecutor::Tools::searchMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto query = textArg(a, "query");
    if (!query) throw ExecutorError("query");
    const auto kind = textArg(a, "kind");
    const QString q = *query;
    return onMain([=] {
        const std::vector<MediaAsset> all = app->mediaAssets();
        Json results = Json::array();
        for (const MediaAsset& m : searchAssets(all, q, kind)) results.push_back(serialize(m));
        Json out = {{"results", results}};
        if (results.empty()) {
            Json media = Json::array();
            for (const MediaAsset& m : all) media.push_back(serialize(m));
            out["hint"] = "no name/kind match \u2014 full library listed below";
            out["media"] = media;
        }
        return json(out);
    });
}

QString MCPToolExecutor::Tools::importMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("import_media");
}

QString MCPToolExecutor::Tools::getExportStatus(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        const auto progress = app->exportProgress();
        const auto status = app->exportStatusText();
        Json out = {{"running", progress.has_value()}};
        if (progress) out["progress"] = std::isfinite(*progress) ? std::round(*progress * 100.0) / 100.0 : 0.0;
        if (status) out["status"] = status->toStdString();
        return json(out);
    });
}

QString MCPToolExecutor::Tools::exportProject(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("export_project");
}

}  // namespace morvane
