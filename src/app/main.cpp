// Morvane: the entry point. Applies the theme, builds the one application
// state and the main window, runs the launch sequence, and once the window
// shows registers the shipped fonts and opens FFmpeg's libraries. Runs
// headless too (QT_QPA_PLATFORM=offscreen), serving the tools to outside
// clients.

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QTimer>

#include <functional>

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
#include "platform/media/FFmpegLibraries.h"
#include "platform/vision/LearnedSegmenter.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

namespace {

// Runs `work` once, on the event loop's next turn after `window` first
// painted (or a second after it was shown, should it never paint): work the
// window does not need to show.
void afterFirstPaint(QWidget& window, std::function<void()> work) {
    struct FirstPaint : QObject {
        std::function<void()> work;
        bool scheduled = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) run(watched);
            return false;
        }
        void run(QObject* watched) {
            if (scheduled) return;
            scheduled = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { work(); });
        }
    };
    auto* watcher = new FirstPaint;
    watcher->setParent(&window);
    watcher->work = std::move(work);
    window.installEventFilter(watcher);
    QTimer::singleShot(1000, watcher, [watcher, &window] { watcher->run(&window); });
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: a long session must not grow by fragmentation.
    morvane::memory::installAllocatorPolicy();
    QApplication app(argc, argv);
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
    // The window uses the system's fonts: the shipped ones (for texts) are
    // registered once it shows, or by the first text resolved before then;
    // FFmpeg's libraries are opened then, on a thread of their own.
    afterFirstPaint(window, [] {
        morvane::media::ffmpeg::preloadSoon();
        const int fonts = morvane::BundledFonts::registerIfNeeded();
        qCInfo(morvane::lcApp).noquote() << QStringLiteral("Korrin.app: registered %1 bundled font files").arg(fonts);
    });
    delegate.applicationDidFinishLaunching(&window);
    const int status = app.exec();
    segmenterInstalled.wait();
    return status;
}
