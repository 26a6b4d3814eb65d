// Playback of a two-layer 1080p30 composition into a real-time null audio
// sink. Goal: no audio underrun, at most 1 % of the frames dropped.
#include "BenchMedia.h"

#include "platform/media/Player.h"

#include <QCoreApplication>
#include <QTimer>

using namespace morvane::media;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int secs = benchmedia::seconds();
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    benchmedia::OneClip clip = benchmedia::oneClip(src, 2);
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(PlayerItem{clip.comp, clip.vc, nullptr});
    int64_t shown = 0;
    QObject::connect(&player, &Player::frameChanged, [&](const QImage&, const MediaTime&) { ++shown; });
    // The end-of-item signal is what makes exec() return, so it is connected before playback can
    // begin.
    QObject::connect(&player, &Player::didPlayToEndTime, &app, &QCoreApplication::quit);
    QElapsedTimer wall;
    // The wall clock starts together with play(), inside the event loop, so the half second given
    // to the loop beforehand does not count in the printed wall time.
    QTimer::singleShot(500, [&] {
        wall.start();
        player.play();
    });
    app.exec();
    const PlaybackStats st = player.stats();
    // The source runs at 30 frames a second, so 60 s makes 1800 frames, and the 1 % goal then
    // allows 18 dropped ones.
    const int64_t total = int64_t(secs) * 30;
    std::printf("playback %ds two-layer 1080p30, real-time null sink (wall %.1f s)\n", secs, wall.elapsed() / 1000.0);
    std::printf("  frames shown  : %lld of %lld\n  frames dropped: %lld (%.2f %%, goal <= 1 %%)\n  audio underruns: %lld (goal 0)\n",
                (long long)st.framesShown, (long long)total, (long long)st.framesDropped,
                100.0 * double(st.framesDropped) / double(total), (long long)st.audioUnderruns);
    return 0;
}
