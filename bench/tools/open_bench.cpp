// File > Open of a long project in the running application (real state,
// engines and panels in an offscreen window): N text clips on 10 lanes or on
// one. Printed per N: the longest time the GUI thread was held by any one
// event (or by the open call itself), the time until the open call returns
// with the document installed, and the time until the preview has built and
// installed its composition (the window usable and showing the project).
// The reference beside them is the codec reading the same file alone, in
// the same run: the least an open can cost.
// Goals: until shown <= 300 ms at 10,000 clips, <= 3 s at 60,000 on one lane;
// the longest hold far below the time until shown.
//
//   bench_tools_open_bench [largest N, default 60000]

#include "LiveToolServer.h"

#include "app/ProjectFileService.h"
#include "editor/EditorViewModel.h"
#include "model/ProjectFileCodec.h"

#include <QDir>
#include <QElapsedTimer>

using namespace morvane;
using namespace morvane::bench;

namespace {

class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        longestNs = std::max(longestNs, t.nsecsElapsed());
        return r;
    }
    qint64 longestNs = 0;

private:
    int depth_ = 0;
};

Timeline textTimeline(int n, int lanes) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.tracks.clear();
    tl.width = 1280;
    tl.height = 720;
    tl.formatChosenByUser = true;
    for (int l = 0; l < lanes; ++l) {
        Track t = Track::make(TrackKind::text, QStringLiteral("T%1").arg(l + 1));
        for (int i = 0; i < n / lanes; ++i) {
            const QString text = QStringLiteral("Caption %1 of a long transcript, as auto captions write it").arg(i);
            Clip c = Clip::make(std::nullopt, text, TrackKind::text, int64_t(i) * 40, 30);
            c.texts.push_back(TextOverlay::withContent(text));
            t.clips.push_back(std::move(c));
        }
        tl.tracks.push_back(std::move(t));
    }
    return tl;
}

double ms(qint64 ns) { return double(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    memory::installAllocatorPolicy();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp qapp(argc, argv);
    const int largest = argc > 1 ? std::max(100, std::atoi(argv[1])) : 60000;
    LiveApp app;
    const QString path = QDir::tempPath() + QStringLiteral("/morvane-open-bench-%1.morvane").arg(QCoreApplication::applicationPid());
    std::printf("File > Open of N text clips in the running application (load %.2f)\n", loadAverage());
    // The application registers the shipped fonts at start, as LiveApp did.
    const int fonts = BundledFonts::registeredCount();
    std::printf("shipped fonts: %d files registered%s\n", fonts, fonts > 0 ? "" : " (NOT FOUND: texts draw in system fonts)");
    std::printf("%8s %6s %14s %14s %14s %16s\n", "N", "lanes", "longest hold", "open returns", "until shown",
                "codec read alone");
    bool met = true;
    for (int n : {100, 1000, 10000, 60000}) {
        if (n > largest) break;
        for (int lanes : {10, 1}) {
            ProjectFile file;
            file.name = QStringLiteral("Long");
            file.timelines = {textTimeline(n, lanes)};
            file.activeTimelineID = file.timelines.front().id;
            if (!ProjectFileCodec::writeFile(file, path)) {
                std::printf("could not write %s\n", qPrintable(path));
                return 1;
            }
            QElapsedTimer r;
            r.start();
            const bool read = ProjectFileCodec::readFile(path).has_value();
            const double readAlone = ms(r.nsecsElapsed());

            app.serveFor(300);
            qapp.longestNs = 0;
            bool shown = false;
            QElapsedTimer t;
            t.start();
            const bool opened = ProjectFileService::openFile(app.state(), path, [&] { shown = true; });
            const double returned = ms(t.nsecsElapsed());
            qapp.longestNs = std::max(qapp.longestNs, t.nsecsElapsed());
            app.serveUntil([&] { return shown || t.elapsed() > 300000; });
            const double untilShown = ms(t.nsecsElapsed());
            app.serveFor(600);  // the views' and the history's follow-up work
            const double longest = ms(qapp.longestNs);
            std::printf("%8d %6d %14.1f %14.1f %13.1f%s %16.1f%s\n", n, lanes, longest, returned, untilShown,
                        shown ? " " : "!", readAlone, opened && read ? "" : "  (open failed)");
            if (n == 10000 && untilShown > 300) met = false;
            if (n == 60000 && lanes == 1 && untilShown > 3000) met = false;
        }
    }
    QFile::remove(path);
    std::printf("goals (10,000 clips shown <= 300 ms, 60,000 on one lane <= 3 s): %s (load %.2f)\n",
                met ? "met" : "MISSED", loadAverage());
    std::fflush(stdout);
    std::_Exit(met ? 0 : 1);
}
