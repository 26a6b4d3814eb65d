// Morvane: the entry point. Registers the shipped fonts, applies the theme,
// builds the one application state and the main window, and runs the
// launch sequence. Runs headless too (QT_QPA_PLATFORM=offscreen), serving the
// tools to outside clients.

#include <QApplication>
#include <QDebug>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "model/fonts/BundledFonts.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int fonts = morvane::BundledFonts::registerIfNeeded();
    qInfo().noquote() << QStringLiteral("Korrin.app: registered %1 bundled font files").arg(fonts);
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QApplication::setDesktopFileName(QStringLiteral("morvane"));
    morvane::KorrinTheme::applyToApplication();

    morvane::KorrinAppDelegate delegate;
    morvane::AppState state(morvane::appStateOptions());
    morvane::MainWindow window(state, delegate, morvane::appPanels());
    window.show();
    delegate.applicationDidFinishLaunching(&window);
    return app.exec();
}
