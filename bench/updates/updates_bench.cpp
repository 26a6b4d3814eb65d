// Update and crash-report figures, each beside a reference measured in the
// same run:
//   - SHA-256 of a 1 GB file: ours against `openssl dgst -sha256`;
//   - a 500 MB download from a loopback server (python3 -m http.server):
//     through the update checker against `curl -o`, with the growth of the
//     resident memory and the longest GUI-thread stall while it downloads
//     and hashes;
//   - the launch work on 25 pending reports (trim to 20, crash check, ask)
//     on the GUI thread.
// Usage: bench_updates_updates_bench [size-in-MB for the hash, default 1024]
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/crash/CrashReporter.h"
#include "updates/FeedSignature.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateTransport.h"

using namespace morvane;

namespace {

// Wall-clock time of a single call, in seconds: nsecsElapsed() counts nanoseconds, so
// 1,500,000,000 of them give 1.5.
double seconds(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
}

// Current resident set in KiB, read from the "VmRSS:" line that Linux keeps for the process.
// substr(6) drops the six characters of the label, and stol skips the blanks before the number and
// stops at the unit after it. The result is 0 when the file or the line is absent.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void writeFile(const QString& path, qint64 bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // One MiB is built once and written over and over, so a file far larger than memory costs only
    // this buffer.
    QByteArray chunk(1 << 20, '\0');
    // A fixed pattern rather than zeros or random data: every run then hashes and sends the same
    // bytes.
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 131) ^ (i >> 7));
    // The last write is cut to what is left, while done still advances by a whole chunk, which
    // ends the loop: 2.5 MiB is written as 1, 1 and 0.5.
    for (qint64 done = 0; done < bytes; done += chunk.size()) f.write(chunk.constData(), std::min<qint64>(chunk.size(), bytes - done));
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // -1 sets no time limit, so a slow program is waited for and its full running time lands in
    // the caller's measurement.
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("MorvaneBench");
    const qint64 hashMB = argc > 1 ? QString(argv[1]).toLongLong() : 1024;
    QTemporaryDir dir;
    std::printf("load average at start: %s", QFile("/proc/loadavg").open(QIODevice::ReadOnly) ? "" : "?");
    {
        QFile l("/proc/loadavg");
        l.open(QIODevice::ReadOnly);
        std::printf("%s", l.readLine().constData());
    }

    // ---- SHA-256 --------------------------------------------------------------
    const QString big = dir.filePath("big.bin");
    // The shift by 20 turns MiB into bytes: 1024 << 20 is 1,073,741,824.
    writeFile(big, hashMB << 20);
    run("openssl", {"dgst", "-sha256", big});  // warm the page cache
    // Starting values larger than a real run takes, so the first pass replaces them. The best of
    // three is kept because other load on the machine can only add time.
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < 3; ++i) {
        // The two programs take turns within a pass, so a change in machine load is likely to
        // touch both and not just one.
        theirs = std::min(theirs, seconds([&] { run("openssl", {"dgst", "-sha256", big}); }));
        ours = std::min(ours, seconds([&] { updates::sha256HexOfFile(big); }));
    }
    // Both handle the same bytes, so the ratio of speeds is the inverse ratio of times: 1.9 s for
    // openssl and 2.0 s for ours give 0.95, which meets the goal.
    std::printf("sha256 of %lld MB: ours %.3f s (%.0f MB/s), openssl dgst %.3f s (%.0f MB/s), speed ratio %.2f (goal >= 0.9)\n",
                hashMB, ours, hashMB / ours, theirs, hashMB / theirs, theirs / ours);
    QFile::remove(big);

    // ---- Download -------------------------------------------------------------
    const qint64 downloadMB = 500;
    const QString served = dir.filePath("www");
    QDir().mkpath(served);
    writeFile(served + "/pkg.deb", downloadMB << 20);
    // Taken from the served file itself with the same function as below, so the later comparison
    // tells whether the bytes arrived whole; it does not test the hash.
    const QString digest = updates::sha256HexOfFile(served + "/pkg.deb");
    QProcess server;
    server.setWorkingDirectory(served);
    // Port 0 lets the system pick a free port, so the number has to be read back from what the
    // server prints.
    server.start("python3", {"-m", "http.server", "0", "--bind", "127.0.0.1"});
    server.waitForStarted();
    int port = 0;
    // Up to 100 waits of at most 100 ms, about ten seconds in all. Both output streams are
    // searched, and the digits after "port " up to the next space are the number; port stays 0 if
    // none turns up.
    for (int i = 0; i < 100 && !port; ++i) {
        server.waitForReadyRead(100);
        const QString out = QString::fromUtf8(server.readAllStandardOutput() + server.readAllStandardError());
        const int at = out.indexOf("port ");
        if (at >= 0) port = out.mid(at + 5).section(' ', 0, 0).toInt();
    }
    if (!port) {
        std::printf("download: python3 http.server did not start; skipped\n");
    } else {
        const QString url = QStringLiteral("http://127.0.0.1:%1/pkg.deb").arg(port);
        double curl = 1e9;
        // Best of two, the same number of passes as our own download gets below.
        for (int i = 0; i < 2; ++i) curl = std::min(curl, seconds([&] { run("curl", {"-s", "-o", dir.filePath("c.deb"), url}); }));
        auto download = updates::defaultDownload("1.2.0");
        const long rssBefore = rssKiB();
        long rssPeak = rssBefore;
        double longestStall = 0;
        QElapsedTimer tick;
        tick.start();
        // The probe lives on the GUI thread, so it can only fire while that thread is handling
        // events. The time between two firings is the stall in ms and includes the 5 ms interval:
        // a thread held for 30 ms shows as a gap of at least 30. Memory is sampled at the same
        // moments.
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, tick.nsecsElapsed() / 1e6);
            tick.restart();
            rssPeak = std::max(rssPeak, rssKiB());
        });
        double oursDl = 0, oursHash = 0;
        probe.start();
        for (int i = 0; i < 2; ++i) {
            QString file;
            bool done = false;
            QElapsedTimer t;
            t.start();
            std::thread([&] {
                file = download(QUrl(url), downloadMB << 20, [](double) {}, {});
                done = true;
            }).detach();
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double dl = t.nsecsElapsed() / 1e9;
            // The download keeps its better pass, whereas the hash time below is overwritten and
            // so is that of the last pass.
            oursDl = i == 0 ? dl : std::min(oursDl, dl);
            bool hashed = false;
            QString got;
            t.restart();
            std::thread([&] {
                got = updates::sha256HexOfFile(file);
                hashed = true;
            }).detach();
            while (!hashed) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            oursHash = t.nsecsElapsed() / 1e9;
            if (got != digest) std::printf("download: digest mismatch!\n");
            QFile::remove(file);
            // Starts the gap afresh, so the time spent deleting the file is not counted as a
            // stall.
            tick.restart();
            if (i == 0) longestStall = 0;  // the first pass warms up; the figure is the second's
        }
        probe.stop();
        std::printf("download of %lld MB from loopback: ours %.3f s (%.0f MB/s), curl -o %.3f s (%.0f MB/s), speed ratio %.2f (goal >= 0.8)\n",
                    downloadMB, oursDl, downloadMB / oursDl, curl, downloadMB / curl, curl / oursDl);
        // The growth is the highest sample of both passes over the value read before them, from
        // KiB to MiB: 10,240 KiB print as 10.0.
        std::printf("  then hashing it: %.3f s; resident memory growth %.1f MB (goal <= 16); longest GUI-thread gap %.1f ms (goal <= 16)\n",
                    oursHash, (rssPeak - rssBefore) / 1024.0, longestStall);
        // The server runs until it is stopped. Waiting for its end lets the QProcess and the
        // folder it serves from go away in order.
        server.kill();
        server.waitForFinished();
    }

    // ---- Launch work on pending reports ------------------------------------------
    CrashReporter::InstallOptions options;
    // Reports go into the temporary folder, which is deleted together with dir.
    options.folder = dir.filePath("reports");
    options.armHandlers = false;
    CrashReporter::install(options);
    // Clears an answer stored by an earlier run. QSettings() follows the organization name set at
    // the start of main, so the key removed is the bench's own.
    QSettings().remove(CrashReporter::kConsentKey);
    // i % 5 is zero for 0, 5, 10, 15 and 20, which makes 5 crash reports and 20 error reports,
    // each with a body of 20,000 characters.
    for (int i = 0; i < 25; ++i)
        CrashReporter::writeReport(i % 5 ? "error" : "crash", "SIGSEGV", "Fatal signal SIGSEGV", QString(20000, 'x'));
    // The prompt answers at once with no reply, so the measured time holds no wait for a user.
    CrashReporter::setConsentPrompt([](bool) -> std::optional<CrashReporter::ConsentReply> { return std::nullopt; });
    const double launch = seconds([] { CrashReporter::submitPendingReports(); });
    std::printf("launch work on 25 pending reports (trim to 20, crash check, ask): %.2f ms on the GUI thread (goal <= 20)\n",
                launch * 1000);
    return 0;
}
