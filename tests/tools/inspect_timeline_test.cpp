// inspect_timeline over real media: the frames are the compositor's own
// picture of the exact frame asked for, in request order, clamped and sized
// as the tool promises, and the preview's context slot is left alone; a
// clip whose file is gone is named.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QImage>

#include <cmath>

#include "compositing/CompositionBuilder.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "support/Fixtures.h"
#include "support/LibraryFixtures.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// 4 s at 30 fps, 320 x 180, every frame one flat colour: red 4n mod 256,
// green 128, blue 255 - red. A frame off by one differs by 4 levels.
QString countingColours() {
    // Quantiser 0 and unsubsampled chroma keep the flat colours almost exact. Keyframes up to 60
    // frames apart mean that most frames can only be decoded from an earlier one, so a sloppy seek
    // shows as a wrong colour. The colours repeat after 64 frames, since 64 * 4 is 256.
    return test::library::ffmpegFixture(
        QStringLiteral("counting-colours.mp4"),
        {"-f", "lavfi", "-i", "nullsrc=s=320x180:r=30:d=4,geq=r='mod(N*4,256)':g=128:b='255-mod(N*4,256)'", "-c:v",
         "libx264", "-qp", "0", "-g", "60", "-pix_fmt", "yuv444p", "-an"});
}

// Decoding failure is reported without stopping the test; the caller then gets a null image, which
// fails its size or similarity check. A missing "jpeg_base64" key makes at() throw.
QImage decodeJpeg(const Json& entry) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(entry.at("jpeg_base64").get<std::string>()));
    QImage im;
    EXPECT_TRUE(im.loadFromData(bytes, "JPG"));
    return im.convertToFormat(QImage::Format_ARGB32);
}

// Puts a reference picture through JPEG at quality 70, so that comparing it with a tool answer
// does not mostly measure coding loss.
QImage jpegRoundTrip(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 70));
    QImage back;
    back.loadFromData(bytes, "JPG");
    return back;
}

// Peak signal-to-noise ratio in decibels over red, green and blue; higher means more alike. If
// every pixel is one frame off, red and blue differ by 4 and green by 0, so the mean square error
// is 32 / 3 and the result about 37.9 dB. The thresholds in the tests lie above that.
double psnr(const QImage& a, const QImage& b) {
    // Pictures of different sizes score 0 and so fail any threshold, and the loops below never
    // read past the smaller one.
    if (a.size() != b.size()) return 0;
    // Both are brought to 32 bits per pixel, which the casts to QRgb below rely on.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            const double dr = qRed(p[c]) - qRed(q[c]), dg = qGreen(p[c]) - qGreen(q[c]), db = qBlue(p[c]) - qBlue(q[c]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    // Identical pictures would divide by zero, so they get a fixed high score instead.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class InspectTimelineTest : public test::ToolFixture {
protected:
    // These tests compare decoded pictures, so the host needs the real media library.
    InspectTimelineTest() : ToolFixture(HeadlessToolHost::LibraryMode::real) {}

    // Builds the two-lane scene the tests share. On the 320 x 180 canvas the half-size clip is 160
    // x 90 and centred at x = 160 + 80 = 240, y = 90 - 45 = 45, so it fills exactly the
    // upper-right quarter.
    void SetUp() override {
        const QString file = countingColours();
        ASSERT_FALSE(file.isEmpty());
        movie = importReal(file);
        // Lane 1 (V1) at full size; lane 0 (V2) the same footage from its
        // second 1, half size, moved to the upper right.
        base = place(movie, 1, 0, 120);
        // With the trim of 30 set below, these 90 frames use source frames 30 to 119, the last of
        // the footage. From timeline frame 90 on, only lane 1 is visible.
        top = place(movie, 0, 0, 90);
        ed().editClip(top, [](Clip& c) {
            c.trimStartFrame = 30;
            c.scale = 0.5;
            c.positionX = 80;
            c.positionY = 45;
        });
        // The canvas matches the footage, so lane 1 fills it without scaling and pixel positions
        // can be compared directly.
        ed().setAspectRatio(320, 180);
    }

    // The compositor's own render of a frame over the preview's road: the
    // context in the preview's slot, the exact frame, full size.
    QImage previewRender(int64_t frame, int width) {
        auto built = CompositionBuilder::buildNow(tl(), *host.mediaLibrary());
        EXPECT_TRUE(built.has_value());
        // The context is copied out of the returned pointer, because the slot is given a value.
        CompositorContext ctx = *makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs,
                                                      QSizeF(tl().width, tl().height), tl().fps, {});
        // This replaces whatever the shared slot held, so a test that watches the slot must not
        // call this helper between its snapshots.
        PreviewContextSlot::shared().install(ctx);
        // A copy, so that setting the compositor does not alter the composition that was built.
        auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
        vc->customCompositor = KorrinVideoCompositor::previewFactory();
        media::ImageGenerator gen(built->composition, vc);
        // Zero tolerance on both sides forbids a nearby frame, such as the closest keyframe, in
        // place of the one asked for.
        gen.requestedTimeToleranceBefore = gen.requestedTimeToleranceAfter = media::MediaTime::zero();
        gen.maximumSize = QSize(width, 0);
        // With a timescale of 30, frame n stands at n / 30 seconds, which matches the footage's
        // rate.
        auto r = gen.copyImage(media::MediaTime(frame, 30));
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value().image : QImage();
    }

    MediaAsset movie;
    QUuid base, top;
};

TEST_F(InspectTimelineTest, FramesAreTheCompositorsPictureOfTheExactFrameInRequestOrder) {
    // The list is unsorted and holds 7 twice, so sorting or dropping duplicates would show. Frame
    // 89 is the last one of the upper clip, and the width is far above the canvas.
    const Json r = call("inspect_timeline", {{"frames", {89, 7, 0, 7, 45}}, {"width", 4000}});
    // The printed answer is cut short because it may carry whole pictures as base64 text.
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    ASSERT_EQ(r["frames"].size(), 5u);
    const int64_t order[] = {89, 7, 0, 7, 45};
    for (std::size_t i = 0; i < 5; ++i) {
        const Json& e = r["frames"][i];
        ASSERT_EQ(e["frame"], order[i]);
        const QImage got = decodeJpeg(e);
        ASSERT_EQ(got.size(), QSize(320, 180)) << "never wider than the canvas";
        // The lower-left quarter shows only lane 1: frame n's own colour.
        const QRgb px = got.pixel(40, 150);
        // For frame 89, 89 * 4 = 356, which wraps to red 100 and blue 155. The tolerance of 2.5
        // absorbs coding error yet stays below the 4 levels between neighbouring frames.
        EXPECT_NEAR(qRed(px), (order[i] * 4) % 256, 2.5) << "frame " << order[i];
        EXPECT_NEAR(qBlue(px), 255 - (order[i] * 4) % 256, 2.5) << "frame " << order[i];
        // The upper-right quarter shows lane 0, 30 source frames later.
        const QRgb upper = got.pixel(240, 45);
        // For frame 89 the source frame is 119, so red is 476 mod 256 = 220. A lost trim would
        // give 100 here.
        EXPECT_NEAR(qRed(upper), ((order[i] + 30) * 4) % 256, 2.5) << "frame " << order[i];
        // Against the preview road's picture under the same JPEG coding (its
        // chroma loss at colour edges alone is about 40 dB).
        EXPECT_GE(psnr(got, jpegRoundTrip(previewRender(order[i], 320))), 45.0) << "frame " << order[i];
    }
    // Positions 1 and 3 are both frame 7, so a repeated request has to give the very same bytes.
    EXPECT_EQ(r["frames"][1]["jpeg_base64"], r["frames"][3]["jpeg_base64"]);
}

TEST_F(InspectTimelineTest, FramesWidthsAndClampsAsAsked) {
    // Readable integers in order, the first six kept, then clamped to 0...119.
    const Json r = call("inspect_timeline",
                        {{"frames", {-5, "30", 45.9, "x", 1000, 90, 100, 110, 118}}, {"width", 50}});
    ASSERT_EQ(r["ok"], true);
    std::vector<int64_t> frames;
    for (const Json& e : r["frames"]) frames.push_back(e["frame"]);
    // "x" is skipped without using up a place, 45.9 is cut to 45, and the six kept are -5, 30, 45,
    // 1000, 90 and 100. Only then are -5 and 1000 clamped to 0 and 119; 110 and 118 come too late.
    EXPECT_EQ(frames, (std::vector<int64_t>{0, 30, 45, 119, 90, 100}));
    // The requested 50 is raised to the smallest width, 120.
    EXPECT_EQ(decodeJpeg(r["frames"][0]).width(), 120);

    ed().setPlayheadFrame(12);
    // An empty list, a value that is not a list and a list without a readable number all fall back
    // to one frame at the playhead.
    for (const Json& none : {Json::array(), Json("12"), Json::array({"a", nullptr})}) {
        const Json p = call("inspect_timeline", {{"frames", none}});
        ASSERT_EQ(p["frames"].size(), 1u) << none.dump();
        EXPECT_EQ(p["frames"][0]["frame"], 12) << none.dump();
        EXPECT_EQ(decodeJpeg(p["frames"][0]).width(), 320) << "480 is more than the canvas";
    }
}

TEST_F(InspectTimelineTest, EmptyTimelineAndThePreviewSlotUntouched) {
    // The slot holds the preview's context before and after the call.
    CompositorContext marker;
    // An unusual rate makes this context different from one built for the 30 fps scene.
    marker.fps = 12.5;
    PreviewContextSlot::shared().install(marker);
    const CompositorContextPtr before = PreviewContextSlot::shared().snapshot();
    ASSERT_EQ(call("inspect_timeline", {{"frames", {3}}})["ok"], true);
    EXPECT_EQ(PreviewContextSlot::shared().snapshot(), before);

    ed().reset();
    // The whole answer is compared, so an empty timeline may not add any other key.
    EXPECT_EQ(call("inspect_timeline"), (Json{{"error", "timeline is empty"}, {"ok", false}}));
    EXPECT_EQ(PreviewContextSlot::shared().snapshot(), before);
}

TEST_F(InspectTimelineTest, NothingToBuildIsAnAnswer) {
    // A clip whose media left the library: nothing to build.
    ed().reset();
    MediaAsset gone = movie;
    // A fresh id makes the asset unknown to the library while its other fields stay plausible.
    gone.id = QUuid::createUuid();
    ed().addClips({gone.id}, 1, 0, std::vector<int64_t>{30}, QStringList{"gone"});
    // Makes sure the answer below is not simply the one for an empty timeline.
    ASSERT_GT(tl().durationFrames(), 0);
    // The answer says which clip it is.
    const Json r = call("inspect_timeline");
    EXPECT_EQ(r["error"], "could not build composition");
    EXPECT_EQ(r["ok"], false);
    ASSERT_EQ(r["missing_media"].size(), 1u) << r.dump();
    EXPECT_EQ(r["missing_media"][0]["clip"], "gone");
    EXPECT_EQ(r["missing_media"][0]["problem"], "is not in the media library");
}

TEST_F(InspectTimelineTest, AnExportRunningMeanwhileWritesTheSameFrames) {
    auto built = CompositionBuilder::buildNow(tl(), *host.mediaLibrary());
    ASSERT_TRUE(built.has_value());
    auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
    // The export gets a context of its own through the factory instead of reading the preview's
    // shared slot, so the two renders do not depend on each other's state.
    vc->customCompositor = KorrinVideoCompositor::factoryFor(makeRenderJobContext(
        built->clipsByTrack, built->videoTrackIDs, QSizeF(tl().width, tl().height), tl().fps, {}));
    auto session = media::ExportSession::create(built->composition, QStringLiteral("AVAssetExportPresetHighestQuality"));
    ASSERT_TRUE(session);
    session->videoComposition = vc;
    session->outputPath = test::scratchDir(QStringLiteral("tools-inspect-export")) + QStringLiteral("/out.mp4");
    bool finished = false;
    session->exportAsynchronously([&] { finished = true; });

    // Asked right after the export was started and before anything waits for it, so the two can
    // overlap.
    const Json r = call("inspect_timeline", {{"frames", {10, 60, 100}}, {"width", 320}});
    ASSERT_TRUE(test::library::waitUntil([&] { return finished; }, 60000));
    ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);

    media::ImageGenerator exported(media::Asset::open(session->outputPath));
    exported.requestedTimeToleranceBefore = exported.requestedTimeToleranceAfter = media::MediaTime::zero();
    for (const Json& e : r["frames"]) {
        const int64_t f = e["frame"];
        auto frame = exported.copyImage(media::MediaTime(f, 30));
        ASSERT_TRUE(frame.ok()) << f;
        // Lower than the 45 used for the preview, since here both pictures went through different
        // lossy coding. It still lies just above the roughly 37.9 dB of a frame that is off by
        // one.
        EXPECT_GE(psnr(decodeJpeg(e), frame.value().image), 38.0) << "frame " << f;
    }
}

TEST_F(InspectTimelineTest, AToolExportKeepsAFileThatAppearedAtItsName) {
    auto built = CompositionBuilder::buildNow(tl(), *host.mediaLibrary());
    ASSERT_TRUE(built.has_value());
    const QString path = test::scratchDir(QStringLiteral("tools-export-keep")) + QStringLiteral("/taken.mp4");
    // First without permission to replace, then with it; the file is written anew in each pass.
    for (const bool replace : {false, true}) {
        QFile taken(path);
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("someone else's file");
        // Closed before the export starts, so that the text is really on disk.
        taken.close();
        auto session = media::ExportSession::create(built->composition, QStringLiteral("AVAssetExportPresetHighestQuality"));
        session->videoComposition = built->videoComposition;
        session->outputPath = path;
        session->replacesExisting = replace;
        session->exportSynchronously();
        if (!replace) {
            EXPECT_EQ(session->status(), media::ExportSession::Status::Failed);
            // The text written above is 19 bytes long; any other size means the file was touched.
            EXPECT_EQ(QFile(path).size(), 19) << "kept";
        } else {
            EXPECT_EQ(session->status(), media::ExportSession::Status::Completed);
            EXPECT_GT(QFile(path).size(), 1000);
        }
    }
}

TEST_F(InspectTimelineTest, SaysWhichClipHasNoMediaWhenItsFileIsGone) {
    // A copy of the footage imported, placed after the others on V1 and then
    // deleted, as a user tidying their folder would.
    const QString copy = test::scratchDir(QStringLiteral("inspect-missing")) + QStringLiteral("/deleted.mp4");
    ASSERT_TRUE(QFile::copy(countingColours(), copy));
    const MediaAsset gone = importReal(copy);
    // The clip covers [120, 180), behind the lane's first clip, so frame 130 shows nothing else.
    const QUuid clip = place(gone, 1, 120, 60);
    ed().editClip(clip, [](Clip& c) { c.name = QStringLiteral("Beach"); });
    // The control: while the file exists, the key is absent altogether rather than an empty list.
    const Json before = call("inspect_timeline", {{"frames", {130}}});
    EXPECT_FALSE(before.contains("missing_media")) << before.dump().substr(0, 200);

    // Deleted only after the import, so the library still lists the asset and just its file is
    // missing.
    ASSERT_TRUE(QFile::remove(copy));
    const Json r = call("inspect_timeline", {{"frames", {130}}});
    ASSERT_EQ(r["ok"], true);
    ASSERT_EQ(r["frames"].size(), 1u);
    // Comparing the whole list also proves that the two readable clips are not reported.
    EXPECT_EQ(r["missing_media"],
              (Json::array({{{"clip", "Beach"},
                             {"clip_id", MCPToolExecutor::idText(clip)},
                             {"file", copy.toStdString()},
                             {"problem", "was not found"}}})));
    EXPECT_EQ(r["note"], "clips listed under missing_media have no readable source and are drawn without it");
}

// An opened project whose only clip cannot be drawn, because its file is gone
// or does not decode: the answer still says which clip it is and why.
TEST_F(InspectTimelineTest, NamesTheLoneClipOfAnOpenedProjectWhoseSourceCannotBeRead) {
    const QString folder = test::scratchDir(QStringLiteral("inspect-opened"));
    const QString noise = folder + QStringLiteral("/noise.mp4");
    {
        // The inner scope closes the file, and so flushes it, before anything tries to open it.
        QFile f(noise);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::undecodableMovieBytes());
    }
    struct Case {
        const char* name;
        QString file;
        const char* problem;
    };
    const Case cases[] = {
        {"a file deleted since the project was saved", folder + QStringLiteral("/gone.mp4"), "was not found"},
        {"a file whose pictures do not decode", noise, "cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the clips placed by SetUp, so that the timeline holds nothing that could be drawn.
        ed().reset();
        // The asset is filled in by hand, as a saved project would describe it, because its size
        // and length cannot be read from either file.
        MediaAsset item;
        item.id = QUuid::createUuid();
        item.name = QFileInfo(c.file).fileName();
        item.kind = MediaAsset::Kind::video;
        item.url = QUrl::fromLocalFile(c.file);
        item.durationFrames = 90;
        item.naturalWidth = 704;
        item.naturalHeight = 576;
        bool restored = false;
        // Completion is reported through the callback, so events have to be processed until the
        // flag is set; the deadline turns a callback that never comes into a failure rather than a
        // hang.
        host.mediaLibrary()->rehydrate({item}, nullptr, [&] { restored = true; });
        const QDeadlineTimer deadline(60000);
        while (!restored && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(restored);
        const QUuid clip = place(item, 1, 0, 90);
        ed().editClip(clip, [](Clip& cl) { cl.name = QStringLiteral("Interview"); });
        const Json r = call("inspect_timeline", {{"frames", {10}}});
        // Fatal, because reading a missing key from a const Json with [] is undefined.
        ASSERT_TRUE(r.contains("missing_media")) << r.dump().substr(0, 300);
        EXPECT_EQ(r["missing_media"], (Json::array({{{"clip", "Interview"},
                                                     {"clip_id", MCPToolExecutor::idText(clip)},
                                                     {"file", c.file.toStdString()},
                                                     {"problem", c.problem}}})));
    }
}

}  // namespace
}  // namespace morvane
