// Morvane: the entry point. Registers the shipped fonts, applies the theme,
// builds the one application state and the main window, and runs the
// launch sequence. Runs headless too (QT_QPA_PLATFORM=offscreen), serving the
// tools to outside clients.

#include <QApplication>
#include <QDebug>

#include "app/AppLog.h"
#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "compositing/MemoryBudget.h"
#include "export/PartialExports.h"
#include "ui/ServiceSite.h"
#include "model/fonts/BundledFonts.h"
#include "platform/crash/CrashReporter.h"
#include "platform/crash/CrashUpload.h"
#include "platform/vision/LearnedSegmenter.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

int main(int argc, char** argv) {
    // Before any thread exists: a long session must not grow by fragmentation.
    morvane::memory::installAllocatorPolicy();
    QApplication app(argc, argv);
    const int fonts = morvane::BundledFonts::registerIfNeeded();
    qCInfo(morvane::lcApp).noquote() << QStringLiteral("Korrin.app: registered %1 bundled font files").arg(fonts);
    // The learned person segmentation when its shipped models are sound,
    // checked on a thread of its own: the first mask waits for it, the
    // window does not.
    const auto segmenterInstalled = morvane::vision::installDefaultSegmenterSoon();
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QApplication::setDesktopFileName(QStringLiteral("morvane"));
    // As early as the settings can be read, so start-up crashes are kept too.
    morvane::CrashReporter::install();
    morvane::CrashReporter::setSiteURLProvider(&morvane::ServiceSite::siteURL);
    morvane::CrashReporter::setUploader(morvane::CrashReporter::httpUploader());
    morvane::KorrinTheme::applyToApplication();

    morvane::KorrinAppDelegate delegate;
    morvane::AppState state(morvane::appStateOptions());
    // Unfinished movies an export killed with the program left behind.
    morvane::partialExports::sweepStaleInBackground();
    morvane::CrashReporter::setConsentPrompt([&state](bool hadCrash) -> std::optional<morvane::CrashReporter::ConsentReply> {
        const auto answer = state.prompts().askToSendReports(hadCrash);
        if (!answer) return std::nullopt;
        return morvane::CrashReporter::ConsentReply{answer->send, answer->always};
    });
    state.reportNonFatal = [](const QString& message, const QString& context) {
        morvane::CrashReporter::reportNonFatal(QStringLiteral("ExportError"), context, message);
    };
    morvane::MainWindow window(state, delegate, morvane::appPanels());
    window.show();
    delegate.applicationDidFinishLaunching(&window);
    const int status = app.exec();
    segmenterInstalled.wait();
    return status;
}
