// The compositor inside the media engine: a one-clip composition of a real
// movie, rendered through the engine's frame grabber with the compositor as
// its custom compositor, gives exactly the frames the movie decodes to.

#include "compositing/compositor/KorrinVideoCompositor.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

#include "support/LibraryFixtures.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::media;

// Two frame grabbers read the same movie, one through a composition and one directly, and their
// pictures are compared pixel by pixel at five frames. The composition's track ID ties the setup
// together: it keys the clip in the render context and names the layer in the instruction. The
// track range, clip and instruction must all span the same 60 frames.
TEST(CompositorEngine, OneClipCompositionFramesEqualTheDecodedSourceFrames) {
    const QString path = test::library::videoWithSound();  // 320 x 180, 30 fps, 2 s testsrc
    ASSERT_FALSE(path.isEmpty());
    AssetPtr asset = Asset::open(path);
    auto tracks = asset->loadTracks(MediaType::Video);
    ASSERT_TRUE(tracks.ok());
    ASSERT_FALSE(tracks.value().empty());
    const AssetTrack src = tracks.value().front();

    auto comp = std::make_shared<Composition>();
    CompositionTrack* v = comp->addTrack(MediaType::Video);
    ASSERT_TRUE(v->insertTimeRange(TimeRange(MediaTime::zero(), MediaTime(60, 30)), asset, src.trackID,
                                   MediaTime::zero())
                    .ok());

    Clip clip = Clip::make(QUuid::createUuid(), QStringLiteral("clip"), TrackKind::video, 0, 60);
    // The lanes are keyed by the composition track's ID, not by src.trackID, which only picks the
    // track inside the asset.
    auto ctx = makeRenderJobContext({{v->trackID(), {clip}}}, {v->trackID()}, QSizeF(320, 180), 30, {});

    auto vc = std::make_shared<VideoComposition>();
    vc->frameDuration = MediaTime(1, 30);
    vc->renderSize = QSizeF(320, 180);
    VideoCompositionInstruction ins;
    ins.timeRange = TimeRange(MediaTime::zero(), MediaTime(60, 30));
    ins.layerInstructions = {VideoCompositionLayerInstruction{v->trackID()}};
    vc->instructions = {ins};
    vc->customCompositor = KorrinVideoCompositor::factoryFor(ctx);

    ImageGenerator composed(comp, vc);
    // With any tolerance a grabber could return a neighbouring frame, and the two might pick
    // different ones.
    composed.requestedTimeToleranceBefore = composed.requestedTimeToleranceAfter = MediaTime::zero();
    ImageGenerator plain(asset);
    plain.requestedTimeToleranceBefore = plain.requestedTimeToleranceAfter = MediaTime::zero();

    // Frame 59 is the last of the 60: it starts at 59/30 s, one frame before the 2 s end.
    for (int frame : {0, 1, 15, 29, 59}) {
        auto a = composed.copyImage(MediaTime(frame, 30));
        auto b = plain.copyImage(MediaTime(frame, 30));
        ASSERT_TRUE(a.ok()) << frame;
        ASSERT_TRUE(b.ok()) << frame;
        const QImage& x = a.value().image;
        const QImage y = b.value().image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The loop reads y at x's coordinates, so a size mismatch has to stop the test here.
        ASSERT_EQ(x.size(), y.size()) << frame;
        int differing = 0;
        for (int r = 0; r < x.height(); ++r)
            for (int c = 0; c < x.width(); ++c) differing += (x.pixel(c, r) != y.pixel(c, r));
        EXPECT_EQ(differing, 0) << "frame " << frame;
    }
}
