// Tracking one 200-pixel region through 10 s of 1080p30, in object mode and
// face mode with the default tracker (KCF), beside decoding alone. Goal:
// >= 60 frames/s in each mode. CSRT, the slower and steadier tracker, is
// printed for comparison.
#include "BenchCommon.h"

#include "ai/ObjectTracker.h"
#include "platform/media/Asset.h"
#include "platform/media/Readers.h"
#include "platform/vision/Tracking.h"
#include "support/MotionClips.h"

using namespace morvane;

// Renders a textured patch moving at a known speed, then times plain decoding and the tracker over
// the same clip, so the gap between the rates shows what tracking itself costs. Each mode copies
// one shared configuration and changes only the face preference and the tracker it creates. The
// exit code is 0 when every counted mode reaches the goal, 1 when one falls short and 2 when there
// is no clip.
int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app;
    bench::startApp(argc, argv, app);
    test::ai::MovingPatch m;
    m.width = 1920;
    m.height = 1080;
    m.seconds = 10;
    m.patch = 200;
    m.from = {300, 400};
    m.velocity = {4, 1};
    const QString clip = test::ai::renderMovingPatch("bench-patch-1080p", m);
    if (clip.isEmpty())
        return 2;
    const int frames = int(m.seconds * m.fps);

    QElapsedTimer t;
    t.start();
    {
        media::VideoFrameReaderOptions o;
        o.applyRotation = true;
        media::VideoFrameReader r(media::Asset::open(clip), {}, o);
        while (r.next()) {
        }
    }
    const double decode = bench::seconds(t);

    ObjectTracker::Config c;
    c.url = clip;
    c.videoWidth = c.renderWidth = m.width;
    c.videoHeight = c.renderHeight = m.height;
    c.fps = 30;
    // Converts from pixels with a top-left origin to an origin at the frame's centre with y
    // pointing up: (300, 400) in 1920 x 1080 becomes x = 300 - 960 = -660 and y = 540 - 400 = 140.
    c.startX = m.from.x() - m.width / 2.0;
    c.startY = m.height / 2.0 - m.from.y();
    c.regionWidth = c.regionHeight = m.patch;
    c.sourceEndSec = m.seconds;

    struct Mode {
        const char* name;
        bool faces;
        vision::TrackerKind kind;
        bool counts;
    } modes[] = {{"object mode, KCF ", false, vision::TrackerKind::KCF, true},
                 {"face mode, KCF   ", true, vision::TrackerKind::KCF, true},
                 {"object mode, CSRT", false, vision::TrackerKind::CSRT, false}};
    bool met = true;
    std::printf("decoding alone:     %6.1f frames/s (%.2f s)\n", frames / decode, decode);
    for (const Mode& mode : modes) {
        ObjectTracker::Config mc = c;
        mc.preferFaces = mode.faces;
        ObjectTracker::Options opt;
        // Captures the kind by value, so the factory does not depend on the loop variable.
        opt.makeTracker = [k = mode.kind] { return vision::makeRegionTracker(k); };
        t.restart();
        const auto keys = ObjectTracker::track(mc, opt);
        const double s = bench::seconds(t);
        const double fps = frames / s;
        // CSRT has counts set to false, so its speed is printed but cannot fail the run.
        if (mode.counts)
            met &= fps >= 60;
        const auto last = keys.rbegin();
        std::printf("%s: %6.1f frames/s (%.2f s, %zu keys, last key %lld)\n", mode.name, fps, s, keys.size(),
                    (long long)last->first);
    }
    std::printf("goal >= 60 frames/s in each mode (KCF): %s   load average %s\n", met ? "met" : "MISSED",
                qPrintable(bench::loadAverage()));
    return met ? 0 : 1;
}
