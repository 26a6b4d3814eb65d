// The export service end to end: small timelines exported and read back with
// libavformat (container, codec and tag, size, sound), the refusals that must
// leave the destination as it was, cancellation, and the export's own render
// context (the preview's slot is never touched).
#include "export/ExportService.h"

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/ExportSession.h"
#include "support/ExportFixtures.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

using namespace morvane;
namespace fx = morvane::test::exporting;
using F = ExportSettings::Format;
using C = ExportSettings::Codec;
using R = ExportSettings::Resolution;

namespace {

// What one export reported so far. The callbacks of startExport write into it, and the outcome
// stays empty until the export has ended.
struct Run {
    std::optional<ExportOutcome> outcome;
    std::vector<double> progress;
    std::shared_ptr<ExportJob> job;
};

std::unique_ptr<Run> startExport(ExportService& service, const Timeline& tl, MediaLibrary& lib, ExportSettings s,
                                 const QString& path, QObject* context) {
    // The callbacks keep a plain pointer to the Run. It lives on the heap so that its address
    // stays the same when the unique_ptr is returned, and the caller has to keep it until the
    // export has ended.
    auto run = std::make_unique<Run>();
    Run* r = run.get();
    r->job = service.start(tl, lib, s, path, context, [r](double p) { r->progress.push_back(p); },
                           [r](ExportOutcome o) { r->outcome = std::move(o); });
    return run;
}

// Waits up to two minutes for the outcome. ASSERT_TRUE returns from the function it stands in
// without a value, so this helper has to be void, as does writeFile.
void finish(Run& r) { ASSERT_TRUE(fx::waitUntil([&] { return r.outcome.has_value(); }, 120000)); }

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so comparing with known contents also fails
    // when the file has vanished.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts status and message into one string, so a failed comparison prints why the export failed and
// not just a number.
QString describe(const ExportOutcome& o) {
    switch (o.status) {
    case ExportOutcome::Status::completed: return QStringLiteral("completed");
    case ExportOutcome::Status::cancelled: return QStringLiteral("cancelled");
    case ExportOutcome::Status::failed: return QStringLiteral("failed: ") + o.error.message();
    }
    return {};
}

}  // namespace

TEST(ExportService, FormatCodecAndSizeAsChosen) {
    struct Case {
        const char* label;
        ExportSettings settings;
        QSize canvas;
        bool withSound;
        // The container's major brand is four characters long, so QuickTime's is "qt" padded with
        // two spaces.
        const char* brand;
        const char* codec;
        const char* tag;
        QSize expected;
    };
    // The presets only shrink: 1920 x 1080 at 720p becomes 1280 x 720, while 640 x 360 at 1080p
    // keeps its size. HEVC is expected with the tag hvc1 in both containers, and H.264 with avc1.
    const Case cases[] = {
        {"MP4 H.264 timeline size, with sound", {F::mp4, C::h264, R::timeline}, {320, 240}, true, "isom", "h264", "avc1", {320, 240}},
        {"MOV HEVC timeline size", {F::mov, C::hevc, R::timeline}, {320, 180}, false, "qt  ", "hevc", "hvc1", {320, 180}},
        {"MP4 HEVC 720p from 1080p: a 720p HEVC movie", {F::mp4, C::hevc, R::hd720}, {1920, 1080}, false, "isom", "hevc", "hvc1", {1280, 720}},
        {"MOV H.264 1080p never scales up", {F::mov, C::h264, R::fullHD}, {640, 360}, false, "qt  ", "h264", "avc1", {640, 360}},
    };
    MediaLibrary lib;
    const QString movie = fx::movieWithSound();
    ASSERT_FALSE(movie.isEmpty());
    const auto asset = fx::importInto(lib, movie);
    ASSERT_TRUE(asset);
    const QString dir = test::scratchDir(QStringLiteral("export-service-formats"));
    ExportService service;
    // The callbacks are tied to this object, so it has to live through all the exports of the
    // loop.
    QObject context;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Timeline tl = c.withSound ? fx::movieTimeline(asset->id, c.canvas.width(), c.canvas.height(), 15)
                                        : fx::textTimeline(c.canvas.width(), c.canvas.height(), 15);
        // The extension comes from the settings, and the counter gives each case its own file, so
        // no case can read the movie of another.
        const QString path = dir + QStringLiteral("/out%1.").arg(i++) + c.settings.fileExtension();
        auto run = startExport(service, tl, lib, c.settings, path, &context);
        finish(*run);
        ASSERT_EQ(describe(*run->outcome), "completed");
        ASSERT_FALSE(run->progress.empty());
        EXPECT_EQ(run->progress.back(), 1.0);
        // Together with the check above, this means 1.0 is reported exactly once and as the last
        // value.
        EXPECT_EQ(std::count(run->progress.begin(), run->progress.end(), 1.0), 1);
        const fx::Probe p = fx::probe(path);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.majorBrand, QLatin1String(c.brand));
        EXPECT_EQ(p.videoCodec, QLatin1String(c.codec));
        EXPECT_EQ(p.videoTag, QLatin1String(c.tag));
        EXPECT_EQ(QSize(p.width, p.height), c.expected);
        // A null QString equals an empty one, so the silent cases expect no audio codec at all.
        EXPECT_EQ(p.audioCodec, c.withSound ? QStringLiteral("aac") : QString());
        // 15 frames at 30 fps last 0.5 s. The tolerance leaves room for a sound track that does
        // not end exactly with the picture.
        EXPECT_NEAR(p.seconds, 0.5, 0.1);
    }
}

// A 4K export as a player reads it back: the size, the rate and every frame
// of the range, counted by decoding the movie to its end.
TEST(ExportService, A4KExportHasItsSizeRateAndEveryFrame) {
    struct Case {
        const char* label;
        R resolution;
        double fps;
        // The length of the timeline in frames, which must also be the number of pictures decoded
        // from the movie.
        int64_t frames;
        bool withMovie;  // the movie and its sound; else a title alone
    };
    // The first case lasts 30 / 30 = 1 s and the second 20 / 25 = 0.8 s. The second also shows
    // that the timeline's own rate is kept and not replaced by 30.
    const Case cases[] = {
        {"timeline size, 30 fps, a movie scaled up with its sound", R::timeline, 30, 30, true},
        {"4K preset, 25 fps, a title", R::uhd4k, 25, 20, false},
    };
    MediaLibrary lib;
    const QString movie = fx::movieWithSound();
    ASSERT_FALSE(movie.isEmpty());
    const auto asset = fx::importInto(lib, movie);
    ASSERT_TRUE(asset);
    const QString dir = test::scratchDir(QStringLiteral("export-service-4k"));
    ExportService service;
    QObject context;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Timeline tl = c.withMovie ? fx::movieTimeline(asset->id, 3840, 2160, c.frames)
                                  : fx::textTimeline(3840, 2160, c.frames);
        // Lengths are stored in frames, so changing the rate here changes the duration but not the
        // number of frames expected.
        tl.fps = c.fps;
        const QString path = dir + QStringLiteral("/uhd%1.mp4").arg(i++);
        auto run = startExport(service, tl, lib, {F::mp4, C::h264, c.resolution}, path, &context);
        finish(*run);
        ASSERT_EQ(describe(*run->outcome), "completed");
        const fx::Probe p = fx::probe(path);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(QSize(p.width, p.height), QSize(3840, 2160));
        EXPECT_DOUBLE_EQ(p.frameRate, c.fps);
        // Size and rate could be right in a movie that lost frames at its end. Decoding all of it
        // shows that none is missing or doubled.
        EXPECT_EQ(fx::decodedFrames(path), c.frames);
        EXPECT_EQ(p.audioCodec, c.withMovie ? QStringLiteral("aac") : QString());
    }
}

TEST(ExportService, RefusalsLeaveTheDestinationAsItWas) {
    const QString dir = test::scratchDir(QStringLiteral("export-service-refusals"));
    MediaLibrary lib;
    QObject context;
    const QByteArray old("an earlier export");

    // An encoder that cannot start (a setting it refuses) stands for a missing one.
    ExportService brokenEncoder([](std::shared_ptr<const media::Composition> c, const QString& preset) {
        // A real session is created and only its encoder setting is spoiled, so the failure comes
        // when the encoder starts and not when the session is made.
        auto s = media::ExportSession::create(std::move(c), preset);
        if (s) s->profile.encoderPreset = QStringLiteral("no-such-speed");
        return s;
    });
    // Returns no session at all, which stands for a preset that was refused.
    ExportService refusing([](std::shared_ptr<const media::Composition>, const QString&) {
        return std::shared_ptr<media::ExportSession>();
    });
    ExportService plain;

    struct Case {
        const char* label;
        ExportService* service;
        Timeline timeline;
        const char* message;  // start of the failure message
    };
    // Each row fails at a different stage: before any session exists, when it is created, and when
    // its encoder starts.
    const Case cases[] = {
        {"nothing on the timeline", &plain, fx::emptyTimeline(), "Timeline is empty \u2014 nothing to export."},
        {"preset refused", &refusing, fx::textTimeline(320, 240, 10), "Could not create an export session."},
        {"HEVC encoder fails: no switch to H.264", &brokenEncoder, fx::textTimeline(320, 240, 10), "Cannot start the libx265 encoder"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir + QStringLiteral("/keep%1.mp4").arg(i++);
        // Every case starts with an older file at its destination, so a refusal that truncates or
        // removes it shows up in the comparison at the end of the loop.
        writeFile(path, old);
        // All rows ask for HEVC. The last one must fail with a message naming libx265, where a
        // silent change to H.264 would end as completed.
        auto run = startExport(*c.service, c.timeline, lib, {F::mp4, C::hevc, R::timeline}, path, &context);
        finish(*run);
        EXPECT_EQ(run->outcome->status, ExportOutcome::Status::failed);
        // Only the start of the message is compared, so detail added after it does not matter.
        EXPECT_TRUE(run->outcome->error.message().startsWith(QString::fromUtf8(c.message))) << describe(*run->outcome).toStdString();
        EXPECT_EQ(readAll(path), old);
    }
    // Nothing temporary is left behind.
    EXPECT_TRUE(QDir(dir).entryList(QStringList{QStringLiteral(".*partial")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST(ExportService, AFolderOrSpecialFileAtTheDestinationFailsAndStays) {
    const QString dir = test::scratchDir(QStringLiteral("export-service-folder"));
    const QString folder = dir + QStringLiteral("/Trip.mp4");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file inside the folder shows afterwards that the folder was not removed or replaced by the
    // movie.
    writeFile(folder + QStringLiteral("/inside.txt"), "keep me");
    MediaLibrary lib;
    QObject context;
    ExportService service;
    auto run = startExport(service, fx::textTimeline(320, 240, 10), lib, {}, folder, &context);
    finish(*run);
    EXPECT_EQ(describe(*run->outcome), QString::fromUtf8("failed: Cannot export to \u201CTrip.mp4\u201D: it is a folder."));
    EXPECT_EQ(readAll(folder + QStringLiteral("/inside.txt")), "keep me");

    // /dev/null exists and is not a folder, so it reaches the check for special files. The
    // function is asked directly, without starting an export.
    EXPECT_TRUE(ExportService::destinationProblem(QStringLiteral("/dev/null")).contains("not a regular file"));
    // A path where nothing exists yet is no problem, which is reported as an empty message.
    EXPECT_TRUE(ExportService::destinationProblem(dir + QStringLiteral("/new.mp4")).isEmpty());
}

TEST(ExportService, ReplacesAnOldFileOnlyWithAFinishedMovie) {
    const QString dir = test::scratchDir(QStringLiteral("export-service-replace"));
    const QString path = dir + QStringLiteral("/movie.mp4");
    MediaLibrary lib;
    QObject context;
    ExportService service;
    writeFile(path, "old");

    // Cancelled at once: ends as cancelled, the old file is intact.
    auto cancelled = startExport(service, fx::textTimeline(640, 360, 300), lib, {}, path, &context);
    // Cancelled right after the start, with no wait for progress. The 300 frames keep the export
    // from finishing first.
    cancelled->job->cancel();
    finish(*cancelled);
    EXPECT_EQ(describe(*cancelled->outcome), "cancelled");
    EXPECT_EQ(readAll(path), "old");

    // Cancelled while frames are being written.
    auto midway = startExport(service, fx::textTimeline(640, 360, 600), lib, {}, path, &context);
    // The first progress value shows that work is under way, with most of the 600 frames still to
    // come. Waiting for an outcome too ends the wait early if the export stops for another reason,
    // and the comparison below then prints it.
    ASSERT_TRUE(fx::waitUntil([&] { return !midway->progress.empty() || midway->outcome; }));
    midway->job->cancel();
    finish(*midway);
    EXPECT_EQ(describe(*midway->outcome), "cancelled");
    EXPECT_EQ(readAll(path), "old");

    // The same destination again, this time left to finish. The file still held "old" until now,
    // so a movie that opens there shows that it was replaced.
    auto done = startExport(service, fx::textTimeline(320, 240, 10), lib, {}, path, &context);
    finish(*done);
    EXPECT_EQ(describe(*done->outcome), "completed");
    EXPECT_TRUE(fx::probe(path).opened);
    // A cancel after the end changes nothing.
    done->job->cancel();
    // The outcome already delivered must not turn into cancelled.
    EXPECT_EQ(describe(*done->outcome), "completed");
}

TEST(ExportService, RendersWithItsOwnContextNeverThePreviewSlot) {
    const QString dir = test::scratchDir(QStringLiteral("export-service-context"));
    PreviewContextSlot& slot = PreviewContextSlot::shared();
    CompositorContext preview;
    // A size that no export here uses, so a movie drawn with the preview's context would be
    // noticeable.
    preview.renderSize = QSizeF(16, 16);
    slot.install(preview);
    // Taken after the install, so the comparison at the end is with the 16 x 16 context put there
    // by this test.
    const CompositorContextPtr before = slot.snapshot();

    MediaLibrary lib;
    QObject context;
    ExportService service;
    auto run = startExport(service, fx::textTimeline(320, 240, 10), lib, {}, dir + QStringLiteral("/own.mp4"), &context);
    finish(*run);
    ASSERT_EQ(describe(*run->outcome), "completed");
    // The export drew at the timeline's size (not the slot's 16 x 16) and left the slot alone.
    const fx::Probe p = fx::probe(dir + QStringLiteral("/own.mp4"));
    EXPECT_EQ(QSize(p.width, p.height), QSize(320, 240));
    EXPECT_EQ(slot.snapshot(), before);
}

TEST(ExportService, NothingIsCalledOnceTheContextIsGone) {
    const QString dir = test::scratchDir(QStringLiteral("export-service-gone"));
    MediaLibrary lib;
    ExportService service;
    // Declared outside the inner block, because the callbacks refer to it and could run after that
    // block has ended.
    bool called = false;
    {
        // Destroyed at the closing brace, right after the start, while the export may still be
        // running.
        QObject context;
        service.start(fx::textTimeline(320, 240, 10), lib, {}, dir + QStringLiteral("/gone.mp4"), &context,
                      [&](double) { called = true; }, [&](ExportOutcome) { called = true; });
    }
    // The condition is never true, so this waits the full 1.5 seconds and gives late callbacks
    // time to show up. Its result does not matter.
    fx::waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(called);
}

TEST(ExportService, AClipWhoseSourceFileWasDeletedFailsNamingTheFile) {
    // Imported, placed, then deleted from the folder: the movie would come
    // out black and silent. The export refuses it and says which file.
    const QString dir = test::scratchDir(QStringLiteral("export-service-deleted-source"));
    const QString source = dir + QStringLiteral("/deleted.mp4");
    // Works on a copy, because the movie from the fixtures is used by other tests and this one
    // deletes its source.
    ASSERT_TRUE(QFile::copy(fx::movieWithSound(), source));
    MediaLibrary lib;
    QObject context;
    // The import has to come before the removal: the library must know the clip's media while the
    // file behind it is gone.
    const std::optional<MediaAsset> asset = fx::importInto(lib, source);
    ASSERT_TRUE(asset.has_value());
    ASSERT_TRUE(QFile::remove(source));
    ExportService service;
    const QString out = dir + QStringLiteral("/out.mp4");
    auto run = startExport(service, fx::movieTimeline(asset->id, 320, 240, 30), lib, {}, out, &context);
    finish(*run);
    // The message names the clip, the file and its full path, so the user can tell which source to
    // restore.
    EXPECT_EQ(describe(*run->outcome),
              QStringLiteral("failed: Clip \u201Cmovie\u201D has no media: deleted.mp4 was not found (%1).").arg(source));
    EXPECT_FALSE(QFile::exists(out));
    // The source was deleted and the export must leave nothing, so the folder has to be empty,
    // hidden temporary files included.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Hidden | QDir::Files).isEmpty());
}

TEST(ExportService, AClipWhoseSourceDoesNotDecodeFailsNamingTheFile) {
    // A project opened with a library item whose file reads as a movie but
    // none of whose pictures decodes: the export names it instead of
    // calling the timeline empty.
    const QString dir = test::scratchDir(QStringLiteral("export-service-undecodable-source"));
    const QString source = dir + QStringLiteral("/noise.mp4");
    {
        // The inner block closes the file at its end, so all bytes are written before the library
        // opens it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::undecodableMovieBytes());
    }
    // The item is put together by hand and handed to rehydrate, the way a saved project brings its
    // media back, so the test does not depend on an import accepting this file.
    MediaAsset item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("noise.mp4");
    item.kind = MediaAsset::Kind::video;
    item.url = QUrl::fromLocalFile(source);
    // Longer than the 30 frames placed on the timeline, so the clip's range is not what stops the
    // export.
    item.durationFrames = 90;
    MediaLibrary lib;
    QObject context;
    bool restored = false;
    lib.rehydrate({item}, &context, [&] { restored = true; });
    // Restoring ends with a callback, and the export must not start before it, or it could meet an
    // item that is not ready.
    ASSERT_TRUE(fx::waitUntil([&] { return restored; }, 60000));
    ExportService service;
    const QString out = dir + QStringLiteral("/out.mp4");
    auto run = startExport(service, fx::movieTimeline(item.id, 320, 240, 30), lib, {}, out, &context);
    finish(*run);
    // The file exists here, so the reason given differs from that for a deleted source: it cannot
    // be decoded.
    EXPECT_EQ(describe(*run->outcome),
              QStringLiteral("failed: Clip \u201Cmovie\u201D has no media: noise.mp4 cannot be decoded (%1).").arg(source));
    EXPECT_FALSE(QFile::exists(out));
}

TEST(ExportService, ALoneClipExportsAsTheCompositorDrawsIt) {
    // A clip alone on the canvas and unchanged goes to the encoder as it was
    // decoded. Whatever is drawn over it or done to it must still show, and
    // its sound stays: each export is read back against the compositor's
    // own picture of the same frames.
    const QString dir = test::scratchDir(QStringLiteral("export-service-lone-clip"));
    MediaLibrary lib;
    QObject context;
    const std::optional<MediaAsset> asset = fx::importInto(lib, fx::movieWithSound());
    ASSERT_TRUE(asset.has_value());
    // The return type is spelled out, because a lambda would otherwise return a copy and the edits
    // below would be lost.
    const auto clip = [](Timeline& tl) -> Clip& { return tl.tracks.mut(0).clips.mut(0); };
    struct Case {
        const char* name;
        std::function<void(Timeline&)> edit;
    };
    // The first row leaves the clip untouched and each other row breaks that in one way: speed,
    // opacity, scale, or a title lane inserted at index 0, above the movie. At double speed 30
    // source frames fill 15 timeline frames, hence the shorter duration.
    const Case cases[] = {
        {"as it is", [](Timeline&) {}},
        {"twice as fast", [&](Timeline& tl) {
             clip(tl).speed = 2;
             clip(tl).durationFrames = 15;
         }},
        {"at half opacity", [&](Timeline& tl) { clip(tl).opacity = 0.5; }},
        {"scaled to half", [&](Timeline& tl) { clip(tl).scale = 0.5; }},
        {"a title on the lane above", [](Timeline& tl) { tl.tracks.insert(0, fx::textTimeline(320, 240, 30).tracks[0]); }},
    };
    ExportService service;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for every case, so the edit of one row does not carry over to the next.
        Timeline tl = fx::movieTimeline(asset->id, 320, 240, 30);
        c.edit(tl);
        const QString path = dir + QStringLiteral("/out%1.mp4").arg(n++);
        auto run = startExport(service, tl, lib, {}, path, &context);
        finish(*run);
        ASSERT_EQ(describe(*run->outcome), QStringLiteral("completed"));
        const fx::Probe probe = fx::probe(path);
        // The sound must be there in every case, whichever way the pictures took to the encoder.
        EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
        EXPECT_NEAR(probe.seconds, 1.0, 0.1);

        // Builds the same edited timeline a second time, without the export service, to serve as
        // the reference picture.
        const std::optional<CompositionBuilder::Output> built = CompositionBuilder::buildNow(tl, lib);
        ASSERT_TRUE(built && built->videoComposition);
        // The built result is const, so its video composition is copied before the compositor is
        // set on it.
        auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
        // The reference always goes through the compositor, also for the untouched clip, where the
        // export may pass decoded frames straight on.
        vc->customCompositor = KorrinVideoCompositor::factoryFor(
            makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs, QSizeF(320, 240), 30, {}));
        media::ImageGenerator drawn(built->composition, vc);
        media::ImageGenerator exported(media::Asset::open(path));
        // Zero tolerance on both sides asks for the frame at exactly the given time. A
        // neighbouring frame would lower the PSNR although the export is right.
        for (media::ImageGenerator* g : {&drawn, &exported})
            g->requestedTimeToleranceBefore = g->requestedTimeToleranceAfter = media::MediaTime::zero();
        // The encoder keeps about 30 dB at the title's edges and 50 where
        // nothing is drawn; a picture without the title, the fade or the
        // scale is below 20.
        for (int64_t frame : {4, 9, 14}) {
            // At 30 fps frame n covers 2n/60 to (2n + 2)/60, so its middle is (2n + 1)/60. Frame 4
            // is read at 9/60 = 0.15 s, well away from its edges at 0.133 and 0.167, where
            // rounding could pick a neighbour.
            const media::MediaTime t(2 * frame + 1, 60);  // mid-frame
            const auto a = drawn.copyImage(t);
            const auto b = exported.copyImage(t);
            ASSERT_TRUE(a.ok() && b.ok()) << frame;
            // The size is checked before the pixels are wrapped below, because the matrices assume
            // 240 rows of 320 pixels.
            ASSERT_EQ(b.value().image.size(), QSize(320, 240));
            // The matrix uses the image's own pixels without copying them, so the image has to
            // outlive it. The row length is passed along because rows may be padded. The cast is
            // needed as cv::Mat takes a non-const pointer, and PSNR only reads.
            const cv::Mat ma(240, 320, CV_8UC4, const_cast<uchar*>(a.value().image.constBits()), size_t(a.value().image.bytesPerLine()));
            const cv::Mat mb(240, 320, CV_8UC4, const_cast<uchar*>(b.value().image.constBits()), size_t(b.value().image.bytesPerLine()));
            // 26 lies between the two levels named above: below the 30 dB that encoding alone
            // costs, and above the 20 that a missing title, fade or scale stays under.
            EXPECT_GE(cv::PSNR(ma, mb), 26.0) << "frame " << frame;
        }
    }
}
