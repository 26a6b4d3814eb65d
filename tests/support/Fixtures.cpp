/*
 * Gives the tests their tree roots, unique scratch folders, a repeatable undecodable movie and a
 * bounded event-loop wait. The roots come from the environment first and compile-time defaults
 * otherwise, and scratch folders are made under the build root.
 */
#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>
#include <cstdlib>
#include <random>

namespace morvane::test {

// An empty variable counts as unset.
static QString envOr(const char* name, const QString& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? QString::fromLocal8Bit(v) : fallback;
}

QString sourceDir() { return envOr("MORVANE_SOURCE_DIR", QStringLiteral(MORVANE_SOURCE_DIR_DEFAULT)); }
QString buildDir() { return envOr("MORVANE_BUILD_DIR", QStringLiteral(MORVANE_BUILD_DIR_DEFAULT)); }

QByteArray undecodableMovieBytes() {
    QByteArray out;
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(31);
    for (uint64_t picture = 0; picture < 30; ++picture) {
        // Picture start code (22 bits), temporal reference (8), the fixed type
        // bits "10", three flags, source format 4CIF ("100"), intra, and four
        // more flags: 43 bits, padded to six bytes.
        uint64_t bits = 0x20;
        bits = (bits << 8) | picture;
        bits = (bits << 2) | 0x2;
        bits = (bits << 3) | 0x0;
        bits = (bits << 3) | 0x4;
        // The first shift adds the intra bit and four flags, all zero; the second pads 43 bits to
        // 48.
        bits = (bits << 5) << 5;
        for (int shift = 40; shift >= 0; shift -= 8) out.append(char((bits >> shift) & 0xff));
        for (int i = 0; i < 3000; ++i) out.append(char(rng() & 0xff));
    }
    return out;
}

QString scratchDir(const QString& name) {
    QDir root(buildDir() + "/test-scratch");
    const QString sub = name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    root.mkpath(sub);
    return root.filePath(sub);
}

// done() is asked before the clock, so a condition that already holds succeeds without running the
// loop.
bool events::spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace morvane::test
