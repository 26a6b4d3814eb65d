/*
 * Prepares a screenshot program's private folders, application, fonts and theme in its
 * constructor, then offers static steps that show a widget, wait for it and write its picture.
 * Each step reports its own failure on stderr and returns false, so the caller need only stop.
 */
#include "support/ScreenshotApp.h"

#include <QTest>
#include <QWidget>

#include <cstdio>

#include "model/fonts/BundledFonts.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane::test {

ScreenshotApp::ScreenshotApp(int& argc, char** argv, Options options) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s %s\n", options.program, options.argument);
        // Leaving before app_ is made keeps started() false.
        return;
    }
    output_ = QString::fromLocal8Bit(argv[1]);
    // The folders are redirected before QApplication exists, so nothing it starts can look in the
    // user's own.
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home_.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
    app_ = std::make_unique<QApplication>(argc, argv);
    BundledFonts::registerIfNeeded();
    if (!options.organizationName.isEmpty()) QApplication::setOrganizationName(options.organizationName);
    if (!options.applicationName.isEmpty()) QApplication::setApplicationName(options.applicationName);
    KorrinTheme::applyToApplication();
}

// Members go in reverse order: the application ends before its temporary folder is removed.
ScreenshotApp::~ScreenshotApp() = default;

bool ScreenshotApp::waitExposed(QWidget& window, int settleMs, const char* what) {
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "%s never exposed\n", what);
        return false;
    }
    if (settleMs > 0) QTest::qWait(settleMs);
    return true;
}

bool ScreenshotApp::showAndSettle(QWidget& window, int settleMs, const char* what) {
    window.show();
    return waitExposed(window, settleMs, what);
}

bool ScreenshotApp::save(const QImage& shot, const QString& path) {
    // A null image is refused before a write is tried.
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    return true;
}

bool ScreenshotApp::save(QWidget& widget, const QString& path) { return save(widget.grab().toImage(), path); }

}  // namespace morvane::test
