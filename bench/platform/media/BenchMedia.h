/*
 * Prepares the input for timed media runs and turns it into something to play or render. A source
 * is looked up by name in the bench directory and made with ffmpeg through timedRun only when it
 * is not there yet; its path then goes to oneClip, which opens it and builds the composition and
 * video composition. Failures come back as values, not exceptions: a negative time, an empty path,
 * or a null video composition, so callers check each before going on.
 */
#pragma once
// Shared helpers of the media engine's timed programs: source generation with
// the ffmpeg tool (cached under $MORVANE_BENCH_DIR or /tmp), wall-clock runs of
// the tool, and the one-clip composition of a source.

#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace benchmedia {

// An empty variable counts as unset.
inline QString benchDir() {
    const char* env = std::getenv("MORVANE_BENCH_DIR");
    const QString d = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath() + QStringLiteral("/morvane-media-bench");
    QDir().mkpath(d);
    return d;
}

// Text that is not a number parses as 0, so "abc", "0" and "-5" all give 60, while "90" gives 90.
inline int seconds() {
    const char* env = std::getenv("MORVANE_BENCH_SECONDS");
    const int s = env ? std::atoi(env) : 60;
    return s > 0 ? s : 60;
}

// Runs the tool and returns its wall time in seconds (negative on failure).
inline double timedRun(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    // Started before the launch, so the time includes starting the process.
    t.start();
    p.start(program, args);
    // Ten seconds to start, but no limit on the run itself, since an encode may be long.
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitCode() != 0) return -1;
    return t.nsecsElapsed() / 1e9;
}

// A 1080p30 H.264 + AAC source of `secs` seconds with keyframes every `gop` frames.
inline QString source1080p(int secs, int gop) {
    // Length and keyframe spacing are part of the name, so each pair has its own cached file: 60
    // and 30 give src-1080p30-60s-gop30.mp4.
    const QString path = benchDir() + QStringLiteral("/src-1080p30-%1s-gop%2.mp4").arg(secs).arg(gop);
    // The size is 0 for a missing file too, so missing and empty files are both generated.
    if (QFileInfo(path).size() > 0) return path;
    std::printf("generating %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(secs), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(secs), QStringLiteral("-c:v"),
                           QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"),
                           QString::number(gop), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-shortest"), path};
    if (timedRun(QStringLiteral("ffmpeg"), args) < 0) return QString();
    return path;
}

// comp is set even when loading fails; vc is then null.
struct OneClip {
    std::shared_ptr<morvane::media::Composition> comp;
    std::shared_ptr<morvane::media::VideoComposition> vc;
};

inline OneClip oneClip(const QString& path, int layers = 1) {
    using namespace morvane::media;
    auto asset = Asset::open(path);
    auto info = asset->load();
    OneClip c;
    c.comp = std::make_shared<Composition>();
    if (!info) return c;
    const TimeRange r(MediaTime::zero(), info->duration);
    // Each layer is a separate video track with the whole source from time zero, so layers = 3
    // stacks three full-length copies over at most one audio track.
    for (int i = 0; i < layers; ++i)
        c.comp->addTrack(MediaType::Video)->insertTimeRange(r, asset, info->firstVideoTrack()->trackID, MediaTime::zero());
    if (info->firstAudioTrack())
        c.comp->addTrack(MediaType::Audio)->insertTimeRange(r, asset, info->firstAudioTrack()->trackID, MediaTime::zero());
    // Derived last, once the tracks are in place.
    c.vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*c.comp));
    return c;
}

}  // namespace benchmedia
