/*
 * Supplies the factories that turn the application state into its real engine and widgets.
 * appStateOptions sets how playback is made, and appPanels fills a table of functions, each called
 * later with the state and a parent. The two belong together: both preview factories need the
 * playback to be a PlaybackEngine and give null otherwise. The panels keep references to the state
 * or parts of it, so it has to outlive them.
 */
#include "app/AppPanels.h"

#include "agent/AgentPanelView.h"
#include "agent/AgentServices.h"
#include "app/AppLog.h"
#include "app/AppUpdates.h"
#include "platform/http/HttpClient.h"
#include "ui/ServiceSite.h"

#include "inspector/InspectorView.h"
#include "mediapanel/MediaPanelView.h"
#include "preview/FullscreenPreviewView.h"
#include "preview/PlaybackEngine.h"
#include "preview/PreviewView.h"
#include "timeline/TimelineView.h"
#include "ui/export/ExportDialog.h"
#include "ui/export/ExportHUD.h"
#include "updates/UpdateBanner.h"

namespace morvane {

namespace {
// Tests point the two vendors' routes at a fake server on this machine
// (MORVANE_OPENAI_BASE_URL, MORVANE_ANTHROPIC_BASE_URL). Only loopback
// addresses are taken, so that no setting sends a user's key elsewhere.
std::optional<QString> loopbackBaseURL(const char* variable) {
    // An unset variable and an empty one look the same here: both mean no override.
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) return std::nullopt;
    // A bare host and port is turned down too, since its scheme is then neither http nor https.
    const QUrl url(value);
    if ((url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        !http::isLoopbackHost(url.host())) {
        qCInfo(lcApp).noquote() << "Korrin:" << variable << "is not an address on this machine; ignored";
        return std::nullopt;
    }
    // The text goes back as it was given, not as QUrl would rewrite it.
    return value;
}
}  // namespace

AppState::Options appStateOptions() {
    AppState::Options options;
    options.playbackFactory = &PlaybackEngine::make;
    return options;
}

RootPanels appPanels() {
    RootPanels panels;
    panels.mediaPanel = [](AppState& app, QWidget* parent) -> QWidget* { return new MediaPanelView(app, parent); };
    panels.preview = [](AppState& app, QWidget* parent) -> QWidget* {
        auto* engine = dynamic_cast<PlaybackEngine*>(&app.playback());
        if (!engine) return nullptr;
        auto* view = new PreviewView(*app.editor(), app.library(), *engine, parent);
        // Set before the signals are connected, so taking over the stored zoom is not reported
        // back as a change.
        view->setZoom(app.previewZoom());
        QObject::connect(view, &PreviewView::zoomChanged, &app, [&app](PreviewZoom zoom) { app.setPreviewZoom(zoom); });
        // Together with the connection above this makes a loop, view to state to view. It comes to
        // rest only if a setter stays silent when the value is unchanged. With the view as
        // context, the link ends when the view is destroyed.
        QObject::connect(&app, &AppState::previewZoomChanged, view, [view, &app] { view->setZoom(app.previewZoom()); });
        QObject::connect(view, &PreviewView::fullscreenRequested, &app, [&app] { app.enterPreviewFullscreen(); });
        return view;
    };
    panels.agentPanel = [](AppState& app, QWidget* parent) -> QWidget* {
        const AgentServices agent = agentServices(app);
        AgentPanelView::Options options;
        options.siteURL = [] { return ServiceSite::siteURL().toString(); };
        // Both variables are read once, when the panel is built, and the results travel inside the
        // function. A missing override leaves that field of the configuration untouched.
        options.configure = [openAI = loopbackBaseURL("MORVANE_OPENAI_BASE_URL"),
                             anthropic = loopbackBaseURL("MORVANE_ANTHROPIC_BASE_URL")](AgentEngine::Config& config) {
            if (openAI) config.openAIBaseURL = *openAI;
            if (anthropic) config.anthropicBaseURL = *anthropic;
        };
        return new AgentPanelView(app, *agent.settings, *agent.session, options, parent);
    };
    // Building the banner may be what creates the update checker, as appUpdates makes it on first
    // call.
    panels.updateBanner = [](AppState& app, QWidget* parent) -> QWidget* { return new UpdateBanner(appUpdates(app), parent); };
    panels.inspector = [](AppState& app, QWidget* parent) -> QWidget* { return new InspectorView(app, parent); };
    panels.timeline = [](AppState& app, QWidget* parent) -> QWidget* {
        return new TimelineView(*app.editor(), app.library(), parent);
    };
    panels.exportSheet = [](AppState& app, QWidget* parent) -> QDialog* { return new ExportDialog(app, parent); };
    panels.exportToast = [](AppState& app, QWidget* parent) -> QWidget* { return new ExportHUD(app, parent); };
    panels.fullscreenPreview = [](AppState& app, QWidget* parent) -> QWidget* {
        auto* engine = dynamic_cast<PlaybackEngine*>(&app.playback());
        if (!engine) return nullptr;
        return new FullscreenPreviewView(*app.editor(), engine->player(), [&app] { app.exitPreviewFullscreen(); },
                                         parent);
    };
    return panels;
}

}  // namespace morvane
