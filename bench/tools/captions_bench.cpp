// add_captions with thousands of captions (a long transcript at once) over a
// timeline with a 10-minute video clip, called from another thread as a tool
// client's call is: the time the call holds the GUI thread for its edit (the
// longest event the GUI thread handled meanwhile) and the whole call, at
// 1,000, 8,000 and 16,000 captions. The reference beside it
// is the previous body done the same way in this run: each caption added as
// a text clip, then found by id and its layer edited (every step a walk over
// the lanes). Above 8,000 the reference is estimated from its 8,000 figure
// (x (N / 8,000)^2), marked "e"; it runs on the GUI thread, all of it a hold.
// Goal: no blocking a user would notice (the GUI hold under 100 ms at 16,000).
//
//   bench_tools_captions_bench [now]   ("now": without the reference)

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "editor/EditorViewModel.h"
#include "tools/CaptionLayout.h"
#include "tools/HeadlessToolHost.h"
#include "tools/MCPToolExecutor.h"

using namespace morvane;
using Json = nlohmann::json;

namespace {

class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        longestNs = std::max(longestNs, t.nsecsElapsed());
        return r;
    }
    qint64 longestNs = 0;
};

Timeline footage(const QUuid& media) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.tracks.clear();
    Track v = Track::make(TrackKind::video, QStringLiteral("V1"));
    v.clips.push_back(Clip::make(media, QStringLiteral("interview"), TrackKind::video, 0, 30 * 600));
    tl.tracks.push_back(std::move(v));
    return tl;
}

// A 1080p interview of 10 minutes in the host's list.
QUuid interview(HeadlessToolHost& host) {
    MediaAsset a;
    a.name = QStringLiteral("interview.mov");
    a.kind = MediaAsset::Kind::video;
    a.durationFrames = 30 * 600;
    a.naturalWidth = 1920;
    a.naturalHeight = 1080;
    host.addAsset(a);
    return a.id;
}

Json captions(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"text", "Caption number " + std::to_string(i) + " of the transcript, a line or two long"},
                        {"start_frame", i * 20},
                        {"duration_frames", 20}});
    return list;
}

// The previous body of add_captions, as it ran on the GUI thread (the same
// placement, each caption added and then edited by id).
void previousBody(HeadlessToolHost& host, const Json& list) {
    EditorViewModel* ed = host.editor();
    const Timeline& tl = ed->timeline();
    const QSizeF canvas(double(tl.width), double(tl.height));
    for (const Json& item : list) {
        const QString text = QString::fromStdString(item["text"].get<std::string>());
        const int64_t start = item["start_frame"].get<int64_t>();
        const int64_t length = item["duration_frames"].get<int64_t>();
        const QRectF R = MCPToolExecutor::footageRect(&host, start);
        const double size = CaptionLayout::captionFontSize(R, 48.0);
        const QUuid id = ed->addTextClip(text, QStringLiteral("Helvetica"), size, start, length);
        MCPToolExecutor::mutateFirstText(&host, id, [&](TextOverlay& t) {
            CaptionLayout::placeCaption(t, text, size, R, canvas);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    const bool withReference = !(argc > 1 && QByteArray(argv[1]) == "now");
    std::printf("add_captions: N captions in one call (ms on the GUI thread)\n");
    std::printf("%8s %12s %12s %16s %8s %10s\n", "N", "GUI hold", "whole call", "previous", "ratio", "clips");
    double reference8k = 0;
    bool met = true;
    for (int n : {1000, 8000, 16000}) {
        const Json list = captions(n);
        HeadlessToolHost host;
        const QUuid media = interview(host);
        host.editor()->setTimeline(footage(media));
        MCPToolExecutor exec(&host);
        QElapsedTimer t;
        t.start();
        app.longestNs = 0;
        std::atomic<bool> finished{false};
        QString reply;
        std::thread client([&] {
            reply = exec.executeAsJSON(QStringLiteral("add_captions"), {{"captions", list}});
            finished = true;
        });
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.join();
        const double whole = double(t.nsecsElapsed()) / 1e6;
        const double now = double(app.longestNs) / 1e6;
        const Json answer = Json::parse(reply.toStdString());
        size_t clips = 0;
        for (const Track& tr : host.editor()->timeline().tracks) clips += tr.clips.size();

        double before = 0;
        bool estimated = false;
        if (!withReference) {
        } else if (n <= 8000) {
            HeadlessToolHost ref;
            const QUuid m = interview(ref);
            ref.editor()->setTimeline(footage(m));
            QElapsedTimer r;
            r.start();
            previousBody(ref, list);
            before = double(r.nsecsElapsed()) / 1e6;
            if (n == 8000) reference8k = before;
        } else {
            before = reference8k * (double(n) / 8000) * (double(n) / 8000);
            estimated = true;
        }
        std::printf("%8d %12.1f %12.1f %14.1f%s %7.0fx %10zu%s\n", n, now, whole, before, estimated ? " e" : "  ",
                    before / now, clips - 1, answer.value("ok", false) ? "" : "  (not ok)");
        std::fflush(stdout);
        if (n == 16000 && now > 100) met = false;
    }
    std::printf("goal (16,000 captions held the GUI thread under 100 ms): %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
