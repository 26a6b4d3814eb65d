#pragma once
// The set-up every screenshot program repeats before its first widget, and
// the steps it repeats to take a picture. A screenshot program runs under a
// real X server (xvfb-run) and takes the folder or file to write as its only
// argument:
//
//   int main(int argc, char** argv) {
//       test::ScreenshotApp shots(argc, argv, {"agent_screenshot", "<folder>"});
//       if (!shots.started()) return 2;
//       ... build the widgets ...
//       if (!shots.showAndSettle(window, 300)) return 1;
//       if (!shots.save(window, shots.outputPath("agent-panel.png"))) return 1;
//   }
//
// Once started() holds, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME
// point into a private temporary folder that lives as long as this object
// (nothing is read from or written to the user's own), the QApplication
// exists, the bundled fonts are registered and the Korrin theme is applied:
// the pictures look the same on every machine.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QWidget;

namespace morvane::test {

class ScreenshotApp {
public:
    struct Options {
        // For the usage line: "usage: <program> <argument>".
        const char* program = "screenshot";
        const char* argument = "<folder>";
        // Set on the QApplication when not empty (they name the settings files).
        QString organizationName;
        QString applicationName;
    };

    // Checks for the output argument first: without it prints the usage line
    // to stderr and starts nothing (no display is needed for that).
    ScreenshotApp(int& argc, char** argv, Options options);
    ~ScreenshotApp();
    ScreenshotApp(const ScreenshotApp&) = delete;
    ScreenshotApp& operator=(const ScreenshotApp&) = delete;

    // False when the output argument was missing; main then returns 2.
    bool started() const { return app_ != nullptr; }
    // The only argument as given: the folder or file to write.
    QString output() const { return output_; }
    // name inside the output folder.
    QString outputPath(const QString& name) const { return QDir(output_).filePath(name); }

    // Waits up to 10 s for a real X server to expose the (already shown)
    // top-level widget, then lets the event loop run settleMs so layouts,
    // timers and deferred paints finish. Prints "<what> never exposed" and
    // returns false when it does not come up.
    static bool waitExposed(QWidget& window, int settleMs, const char* what = "window");
    // Shows the widget, then waitExposed().
    static bool showAndSettle(QWidget& window, int settleMs, const char* what = "window");
    // Writes the picture to path and prints "wrote <path> (<w>x<h>)"; prints
    // "could not write <path>" and returns false when it cannot.
    static bool save(const QImage& shot, const QString& path);
    // The widget as grabbed now, written as above.
    static bool save(QWidget& widget, const QString& path);

private:
    QString output_;
    QTemporaryDir home_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace morvane::test
