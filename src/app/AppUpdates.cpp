/*
 * Keeps the update checker as a direct child of the state, which both owns it and serves as the
 * place to find it again. Only the call that creates it wires the presenter and the menu handler.
 */
#include "app/AppUpdates.h"

#include "ui/ServiceSite.h"
#include "ui/AppState.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdatePopupView.h"

namespace morvane {

UpdateChecker& appUpdates(AppState& app) {
    if (auto* existing = app.findChild<UpdateChecker*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    UpdateChecker::Options options;
    options.currentVersion = QString::fromLatin1(AppState::kVersion);
    options.siteURL = &ServiceSite::siteURL;
    options.publicKeyBase64 = UpdateChecker::buildPublicKey();
    auto* checker = new UpdateChecker(std::move(options), &app);
    checker->presenter = [](UpdateChecker& updates, bool shown) {
        if (shown) UpdateWindow::show(updates);
        else UpdateWindow::close();
    };
    // Set with or without a key; only the periodic checks below depend on one.
    app.updateCheckHandler = [checker] { checker->checkFromMenu(); };
    if (checker->hasPublicKey()) checker->startPeriodicChecks(5);
    return *checker;
}

}  // namespace morvane
