// A headless Morvane tool server for protocol clients: the editor, a small
// media library and the MCP service on a loopback port, no window.
//
// With "--real" the host owns a real media library instead (nothing listed
// at start): files are imported through import_media and frames render.
//
// Prints "LISTENING <port>" once it serves (MORVANE_MCP_PORT=0 picks a free
// port) and runs until it is terminated, its standard input closes, or two
// minutes pass.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

#include "model/MediaAsset.h"
#include "tools/HeadlessToolHost.h"
#include "tools/KorrinMCPService.h"

using namespace morvane;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool real = argc > 1 && QByteArray(argv[1]) == "--real";
    HeadlessToolHost host(nullptr, real ? HeadlessToolHost::LibraryMode::real : HeadlessToolHost::LibraryMode::assetList);
    MediaAsset beach;
    beach.name = "Beach Day";
    beach.kind = MediaAsset::Kind::video;
    beach.durationFrames = 300;
    beach.naturalWidth = 1920;
    beach.naturalHeight = 1080;
    if (!real) host.addAsset(beach);
    MediaAsset song;
    song.name = "Theme Song";
    song.kind = MediaAsset::Kind::audio;
    song.durationFrames = 600;
    if (!real) host.addAsset(song);

    KorrinMCPService service(&host, KorrinMCPService::defaultPort());
    service.start();
    if (!service.isRunning()) {
        std::fprintf(stderr, "could not start: %s\n", qPrintable(service.statusText()));
        return 1;
    }
    std::printf("LISTENING %d\n", service.port());
    std::fflush(stdout);

    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
    });
    QTimer::singleShot(120'000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    service.stop();
    return rc;
}
