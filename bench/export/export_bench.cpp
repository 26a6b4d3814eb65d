// Export and upload figures, each beside a reference measured in the same run:
//  1. A 60 s 1080p30 H.264 + AAC timeline with a text overlay exported
//     through the application (AppState::startExport with the export sheet
//     open) against media::ExportSession alone on the same composition,
//     compositor and preset. Goal: at most 1.05 x the reference.
//  2. Progress as the sheet sees it: reports, the largest gap once frames
//     flow (goal at most 0.5 s), and the GUI thread's longest stall during
//     the export (a 5 ms timer's largest late arrival; goal at most 16 ms).
//  3. A 500 MB upload through YouTubePublisher to a loopback sink against
//     `curl -T` to the same sink. Goal: at least 0.8 x curl's rate, memory
//     growth at most 16 MB.
// Run by hand: build/bench/export/bench_export_export_bench [seconds=60]
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "editor/EditorViewModel.h"
#include "export/youtube/YouTubePublisher.h"
#include "platform/keychain/SecretStore.h"
#include "platform/media/ExportSession.h"
#include "ui/AppState.h"
#include "ui/export/ExportDialog.h"

using namespace morvane;

namespace {

// Polls by running this thread's event loop, so timers, queued signals and completion callbacks
// are still delivered during the wait. pred is tested before the clock, so a condition that
// already holds returns true even with a timeout of 0; false means more than timeoutMs passed.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Keeps the first three fields: "0.52 0.58 0.59 1/467 12345" becomes "0.52 0.58 0.59".
QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

long rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // Files under /proc report a size of 0, so the text is taken with readAll and then split, not
    // read in a loop on atEnd. A line "VmRSS:   20480 kB" loses its six-character label and its
    // padding, and the first field gives 20480.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// Measures the GUI thread's longest late arrival of a 5 ms timer.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    // -1 means no tick has arrived yet, so the first tick only sets the mark and measures nothing.
    qint64 last = -1;
    qint64 worst = 0;
    StallMeter() {
        timer.setInterval(5);
        // The default coarse type is allowed some drift, which would be counted as lateness here.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            // Ticks at 100 ms and 123 ms give 123 - 100 - 5 = 18 ms late. A tick that comes early
            // gives a negative value, which max discards.
            if (last >= 0) worst = std::max(worst, now - last - 5);
            last = now;
        });
    }
    // Resets everything, so one meter can serve several runs; clearing last keeps the idle time
    // between two runs from counting as a stall. worst stays readable after stop() but only until
    // the next start().
    void start() {
        clock.start();
        last = -1;
        worst = 0;
        timer.start();
    }
    void stop() { timer.stop(); }
};

// Accepts the sign-in token request, the upload session and the PUT, and
// throws the uploaded bytes away.
class SinkServer {
public:
    SinkServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Zeroed, so sin_port is 0 and the kernel picks a free port at bind; getsockname below
        // reads back which one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket listens and port_ is set, because serve() uses base().
        // Clients that connect before the first accept wait in the listen queue.
        thread_ = std::thread([this] { loop(); });
    }
    ~SinkServer() {
        // Set before the shutdown, which wakes the blocked accept with an error; loop() then
        // returns and the join can finish.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    void loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // A thread for each connection lets the sink go on accepting while a long upload is
            // being drained.
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    // Handles one request per connection: reads the head, drains the body, replies and closes.
    void serve(int c) {
        std::string head;
        char buf[1 << 16];
        // A recv may return part of the head, or the head with some of the body behind it, so data
        // is gathered until the blank line shows up. A peer that closes before that gets no reply.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(c);
            head.append(buf, size_t(n));
        }
        const size_t end = head.find("\r\n\r\n") + 4;
        if (qEnvironmentVariableIsSet("MORVANE_BENCH_TRACE")) std::fprintf(stderr, "sink: %s\n", head.substr(0, end).c_str());
        long long length = 0;
        // Header names are case-insensitive, so they are looked up in a lower-case copy of the
        // head alone.
        std::string lower = head.substr(0, end);
        for (auto& ch : lower) ch = char(tolower(ch));
        // 17 is the length of the search text, so atoll starts right after the colon and skips the
        // space. The leading line break keeps a longer header name that merely ends in
        // content-length from matching. Without the header the length stays 0 and no body is
        // awaited.
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::atoll(lower.c_str() + at + 17);
        // A client that sends this header holds its body back until it gets the interim reply or
        // gives up waiting. Answering at once keeps that pause out of the measured time.
        if (lower.find("expect: 100-continue") != std::string::npos) {
            const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
            ::send(c, cont, strlen(cont), MSG_NOSIGNAL);
        }
        // Body bytes that came with the head count too: 300 bytes received with the head ending at
        // 200 means 100 are already here. Leaving them out would make the loop below wait for
        // bytes that never come.
        long long got = static_cast<long long>(head.size() - end);
        while (got < length) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += n;
        }
        std::string body, extra;
        // rfind with position 0 is a prefix test on the request line. What matches neither POST
        // prefix, such as a PUT to /upload/session, gets the reply with the video id.
        if (head.rfind("POST /token", 0) == 0) {
            body = R"({"access_token":"bench","expires_in":3600})";
        } else if (head.rfind("POST /upload/youtube", 0) == 0) {
            body = "{}";
            // Points back at this sink, at the same path curl uploads to, so both transfers end in
            // the same drain loop.
            extra = "Location: " + base().toStdString() + "/upload/session\r\n";
        } else {
            body = R"({"id":"bench1"})";
        }
        // Connection: close announces the close that follows, so the client opens a new connection
        // for its next request. MSG_NOSIGNAL on the send turns a vanished client into an error
        // return instead of SIGPIPE.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor's thread writes it while the accepting thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Three tracks with one clip each, all spanning frames 0 to frames. The video and audio clips
// refer to the same imported asset; the title has no media and carries only its text.
Timeline benchTimeline(const QUuid& media, int64_t frames) {
    Timeline tl;
    tl.width = 1920;
    tl.height = 1080;
    tl.fps = 30;
    Track text = Track::make(TrackKind::text, QStringLiteral("T1"));
    Clip title = Clip::make(std::nullopt, QStringLiteral("Title"), TrackKind::text, 0, frames);
    title.texts.push_back(TextOverlay::withContent(QStringLiteral("Launch Film")));
    text.clips.push_back(std::move(title));
    Track v = Track::make(TrackKind::video, QStringLiteral("V1"));
    v.clips.push_back(Clip::make(media, QStringLiteral("movie"), TrackKind::video, 0, frames));
    Track a = Track::make(TrackKind::audio, QStringLiteral("A1"));
    a.clips.push_back(Clip::make(media, QStringLiteral("movie"), TrackKind::audio, 0, frames));
    tl.tracks.push_back(std::move(text));
    tl.tracks.push_back(std::move(v));
    tl.tracks.push_back(std::move(a));
    return tl;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first. A value set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and its state, so it is destroyed, and its directory
    // deleted, after them. The XDG variables below point into it to keep the run away from the
    // user's own settings and caches.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1. The default of 60 seconds gives
    // 1800 frames at the 30 fps used throughout.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int64_t frames = int64_t(seconds) * 30;
    const QString dir = home.path() + "/work";
    QDir().mkpath(dir);
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));

    // The source: 1080p30 H.264 with AAC.
    const QString source = dir + "/source.mp4";
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds), "-f",
                                        "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                                        "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
                                        "aac", "-shortest", source});
    // Also catches an ffmpeg that could not be started, since waitForFinished returns false then.
    if (!ff.waitForFinished(600000) || ff.exitCode() != 0) {
        std::fprintf(stderr, "could not make the source movie\n");
        return 1;
    }

    AppState::Options o;
    o.mcpEnabled = false;
    o.revealFile = [](const QString&) {};
    AppState state(o);
    std::optional<MediaLibrary::ImportResult> imported;
    state.library().importFile(source, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { imported = r; });
    if (!waitUntil([&] { return imported.has_value(); }, 60000) || !imported->ok()) return 1;
    // The same timeline goes to the editor and to the reference's composition, so both exports
    // encode the same content.
    const Timeline timeline = benchTimeline(imported->asset->id, frames);
    state.editorModel().setTimeline(timeline);

    // ---- Reference: the media engine alone on the same composition, compositor and preset.
    std::optional<CompositionBuilder::Output> built;
    // A separate flag because a failed build delivers an empty result; waiting on built itself
    // would then sit out the full 60 seconds.
    bool builtDone = false;
    CompositionBuilder::build(timeline, state.library(), nullptr, [&](std::optional<CompositionBuilder::Output> out) {
        built = std::move(out);
        builtDone = true;
    });
    if (!waitUntil([&] { return builtDone; }, 60000) || !built) return 1;
    QHash<QUuid, QImage> stills;
    auto ctx = makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs, QSizeF(1920, 1080), 30, stills);
    // A copy, so setting the compositor leaves the builder's output as it was.
    auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
    vc->customCompositor = KorrinVideoCompositor::factoryFor(ctx);
    const ExportSettings settings;
    StallMeter stalls;
    QElapsedTimer clock;
    int referenceRun = 0;
    // One export by the media engine alone; its time and the GUI thread's longest stall meanwhile.
    auto runReference = [&]() -> std::pair<double, qint64> {
        auto session = media::ExportSession::create(built->composition, settings.presetName());
        session->videoComposition = vc;
        session->audioMix = built->audioMix;
        session->outputPath = dir + QStringLiteral("/reference%1.mp4").arg(referenceRun++);
        bool done = false;
        // Restarted after the session is set up, so only the export itself is timed. The wait
        // below also turns the event loop, without which the stall timer would never fire.
        clock.restart();
        stalls.start();
        session->exportAsynchronously([&] { done = true; });
        waitUntil([&] { return done; }, 3600000);
        stalls.stop();
        const double secs = clock.elapsed() / 1000.0;
        QFile::remove(session->outputPath);
        return {secs, stalls.worst};
    };
    // One reference run before the application's export and one after it, so a slow drift in
    // machine load weighs on both sides of the ratio.
    const auto before = runReference();

    // ---- The application: sheet open, AppState::startExport.
    state.exportMovie();
    ExportDialog sheet(state);
    sheet.show();
    std::vector<qint64> reports;
    double lastSeen = -1;
    QObject::connect(&state, &AppState::exportStateChanged, [&] {
        // Counts only changes in the value; a signal that repeats the last progress adds no
        // report. lastSeen starts at -1 so that a first report of 0 is counted.
        if (auto p = state.exportProgress(); p && *p != lastSeen) {
            lastSeen = *p;
            reports.push_back(clock.elapsed());
        }
    });
    clock.restart();
    stalls.start();
    state.startExport(dir + "/app.mp4", settings, true);
    waitUntil([&] { return !state.exportRunning(); }, 3600000);
    stalls.stop();
    const double appSeconds = clock.elapsed() / 1000.0;
    qint64 largestGap = 0;
    // Starts at 2 to leave out the gap between the first two reports, which falls before frames
    // flow. Reports at 0, 400, 600 and 900 ms give 300, not 400; fewer than three reports give 0.
    for (size_t i = 2; i < reports.size(); ++i) largestGap = std::max(largestGap, reports[i] - reports[i - 1]);
    // Success is read from the status text, so a change to that wording would mark good exports as
    // failed here.
    const bool ok = state.exportStatusText().value_or(QString()).startsWith(QLatin1String("Exported"));
    // Saved now because the next runReference() restarts the meter and clears worst.
    const qint64 appStall = stalls.worst;
    QFile::remove(dir + "/app.mp4");
    const auto after = runReference();
    const double refSeconds = (before.first + after.first) / 2;
    const qint64 refStall = std::max(before.second, after.second);

    std::printf("export %d s 1080p30 H.264+AAC with text: app %.2f s, ExportSession alone %.2f s and %.2f s before and after "
                "(reference, mean %.2f s), ratio %.3f (goal <= 1.05)%s\n",
                seconds, appSeconds, before.first, after.first, refSeconds, appSeconds / refSeconds, ok ? "" : "  [EXPORT FAILED]");
    std::printf("progress at the sheet: %zu reports, largest gap once frames flow %.3f s (goal <= 0.5); "
                "GUI thread's longest stall %lld ms with the sheet (goal <= 16), %lld ms during the engine-only "
                "exports (reference: what the loaded machine alone costs)\n",
                reports.size(), largestGap / 1000.0, static_cast<long long>(appStall), static_cast<long long>(refStall));
    std::printf("load average after the exports: %s\n", qPrintable(loadAverage()));

    // ---- Upload: the publisher against curl -T, to the same sink.
    // The movies are measured; their space goes back before the upload.
    QFile::remove(source);
    // A sparse file: 500 MiB to read and send, no disk space taken.
    const QString big = dir + "/upload.mp4";
    {
        // The inner block closes the file before either upload opens it. The length is 500 x
        // 1048576 = 524288000 bytes.
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        f.resize(qint64(500) << 20);
    }
    SinkServer sink;
    QProcess curl;
    clock.restart();
    curl.start(QStringLiteral("curl"), {"-sS", "-o", "/dev/null", "-T", big, sink.base() + "/upload/session"});
    // Blocks this thread without harm to the transfer, since the sink answers on its own threads.
    // The time includes starting the curl process.
    curl.waitForFinished(600000);
    const double curlSeconds = clock.elapsed() / 1000.0;

    YouTubePublisher::Options yo;
    yo.endpoints.token = sink.base() + "/token";
    yo.endpoints.upload = sink.base();
    yo.client = YouTubePublisher::Client{QStringLiteral("bench"), QString()};
    // Secrets stay in memory, so the user's real store is not touched. The refresh token is
    // written before the publisher is built.
    yo.secrets = std::make_shared<keychain::MemorySecretStore>();
    yo.secrets->write(QLatin1String(YouTubePublisher::kRefreshTokenItem), QStringLiteral("r"));
    YouTubePublisher publisher(yo);
    // Taken after the publisher exists, so the growth covers the upload alone. curl's memory never
    // enters it, as that ran in its own process.
    const long rssBefore = rssKiB();
    long rssPeak = rssBefore;
    QTimer sampler;
    // Runs on this thread from the event loop that waitUntil turns, every 20 ms; a peak shorter
    // than that can fall between samples.
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, rssKiB()); });
    sampler.start(20);
    // The outer optional says whether the callback has come, the inner one whether it brought a
    // link. A failed upload therefore ends the wait at once and is told apart from success when
    // printing.
    std::optional<std::optional<QUrl>> link;
    QString uploadError;
    clock.restart();
    publisher.upload(big, QStringLiteral("Bench"), QString(), YouTubePublisher::Privacy::privateVideo,
                     [&](std::optional<QUrl> l, QString e) {
                         link = l;
                         uploadError = e;
                     });
    waitUntil([&] { return link.has_value(); }, 600000);
    const double ytSeconds = clock.elapsed() / 1000.0;
    sampler.stop();
    // Decimal megabytes: 524.288, so an upload of 0.5 s prints as 1048.6 MB/s.
    const double mb = 500.0 * 1048576 / 1e6;
    // Both sides send the same bytes, so the rate ratio is curl's time over the publisher's: 1.0 s
    // against 1.25 s gives 0.80.
    std::printf("upload 500 MiB to a loopback sink: publisher %.1f MB/s (%.2f s), curl -T %.1f MB/s (%.2f s, reference), "
                "ratio %.2f (goal >= 0.8), memory growth %.1f MB (goal <= 16)%s\n",
                mb / ytSeconds, ytSeconds, mb / curlSeconds, curlSeconds, curlSeconds / ytSeconds,
                (rssPeak - rssBefore) / 1024.0, link && *link ? "" : qPrintable(QStringLiteral("  [UPLOAD FAILED: %1]").arg(uploadError)));
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    // Missed goals and failed transfers show only in the printed lines; the exit code is 1 only
    // when the preparation fails.
    return 0;
}
