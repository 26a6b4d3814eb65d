// Media library: import of generated fixtures (video, audio, image, rotated,
// truncated, non-media, unknown extensions), black-tail trimming, thumbnails
// and waveforms arriving later, removal during an import, shape items,
// project open and the placeholder movie.
#include "compositing/MediaLibrary.h"

#include "compositing/library/MediaFiles.h"
#include "support/Fixtures.h"
#include "support/LibraryFixtures.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace morvane;
namespace fx = morvane::test::library;
using morvane::test::LogCapture;

namespace {

// Filled in by the import callback and read by the test. It lives behind a shared_ptr held by
// both, so a callback that comes after a wait has timed out still writes to living memory.
struct Imported {
    bool finished = false;
    MediaLibrary::ImportResult result;
};

// Returns as soon as importFile does, with `finished` still open to change, so a test can look at
// or remove the item while its import runs. The lambda holds its own copy of the pointer; `result`
// is stored before `finished` is set, so whoever sees the flag finds the answer in place.
std::shared_ptr<Imported> startImport(MediaLibrary& lib, const QString& path, double fps) {
    auto out = std::make_shared<Imported>();
    lib.importFile(path, fps, nullptr, [out](const MediaLibrary::ImportResult& r) {
        out->result = r;
        out->finished = true;
    });
    return out;
}

// Waits up to 20 seconds for the answer. The check is an EXPECT because ASSERT needs a function
// returning void: after a timeout the failure is recorded and the result comes back as it was
// constructed, so callers test ok() before they use the asset.
MediaLibrary::ImportResult importNow(MediaLibrary& lib, const QString& path, double fps) {
    auto imp = startImport(lib, path, fps);
    EXPECT_TRUE(fx::waitUntil([&] { return imp->finished; }, 20000)) << path.toStdString();
    return imp->result;
}

}  // namespace

TEST(MediaLibraryImport, FixturesBecomeItemsOrAreRefused) {
    struct Case {
        const char* name;
        QString path;
        double fps;
        bool ok;
        MediaAsset::Kind kind;
        int64_t frames;
        int64_t width, height;
    };
    using K = MediaAsset::Kind;
    // Frames are counted at the row's fps: a still lasts five seconds, so 5 x 30 = 150 and 5 x 24
    // = 120, and the tone gives 3.99 x 25 = 99.75, cut to 99. The black tails take 300 to 298 and,
    // with the cut capped at five, to 295. Sound has no picture size and is expected to keep 1920
    // x 1080. In refused rows the kind, frames and sizes are not compared.
    const std::vector<Case> cases = {
        {"movie without black tail", fx::videoWithBlackTail(0), 30, true, K::video, 300, 320, 180},
        {"two black frames at the end are cut", fx::videoWithBlackTail(2), 30, true, K::video, 298, 320, 180},
        {"at most five black frames are cut", fx::videoWithBlackTail(6), 30, true, K::video, 295, 320, 180},
        {"capital MOV extension is a video", fx::videoWithSound(), 30, true, K::video, 60, 320, 180},
        {"rotation swaps the natural size", fx::rotatedVideo(), 30, true, K::video, 30, 180, 320},
        {"audio: 3.99 s at 25 fps truncates to 99", fx::toneWav(3.99), 25, true, K::audio, 99, 1920, 1080},
        {"image: five seconds at its decoded size", fx::pngImage(), 30, true, K::image, 150, 64, 48},
        {"TIFF still", fx::stillImage("tiff"), 30, true, K::image, 150, 64, 48},
        {"WebP still", fx::stillImage("webp"), 24, true, K::image, 120, 64, 48},
        {"unknown extension, video content", fx::webmVideo(), 25, true, K::video, 50, 320, 240},
        {"unknown extension, sound content", fx::oggAudio(), 30, true, K::audio, 60, 1920, 1080},
        {"truncated movie is refused", fx::truncatedVideo(), 30, false, K::video, 0, 0, 0},
        {"text file is refused", fx::textFile(), 30, false, K::image, 0, 0, 0},
        {"missing file is refused", fx::fixtureDir() + "/gone.mp4", 30, false, K::video, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT leaves the whole test, so a fixture without a path ends the run here and the
        // rows after it are not tried.
        ASSERT_FALSE(c.path.isEmpty());
        MediaLibrary lib;
        LogCapture log;
        const MediaLibrary::ImportResult r = importNow(lib, c.path, c.fps);
        ASSERT_EQ(r.ok(), c.ok) << r.error.toStdString();
        // An import lists its item before the file has been measured, so a refusal has to take
        // that entry out again as well as report an error.
        if (!c.ok) {
            EXPECT_FALSE(r.error.isEmpty());
            EXPECT_TRUE(lib.assets().empty());
            EXPECT_TRUE(lib.avAssets().empty());
            continue;
        }
        const MediaAsset& a = *r.asset;
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.durationFrames, c.frames);
        EXPECT_EQ(a.naturalWidth, c.width);
        EXPECT_EQ(a.naturalHeight, c.height);
        EXPECT_EQ(a.name, QFileInfo(c.path).fileName());
        ASSERT_EQ(lib.assets().size(), 1u);
        EXPECT_EQ(lib.assets()[0], a);
        // The two caches exclude each other: video and sound keep an opened media asset, a still
        // keeps its decoded picture.
        EXPECT_EQ(lib.avAssets().count(a.id), c.kind == K::image ? 0u : 1u);
        EXPECT_EQ(lib.ciImages().count(a.id), c.kind == K::image ? 1u : 0u);
        if (c.kind == K::image) {
            ASSERT_EQ(lib.ciImages().count(a.id), 1u);
            EXPECT_EQ(lib.ciImages().at(a.id).size(), QSize(64, 48));
            // Asked for without waiting: a still's thumbnail is there by the time the import
            // answers, whereas a video's may follow later.
            EXPECT_TRUE(lib.thumbnail(a.id).has_value());
        }
    }
}

TEST(MediaLibraryImport, TrailingBlackTrimIsLogged) {
    struct Case {
        int blackFrames;
        QString line;  // empty: nothing is logged
    };
    // The logged length is the part cut, not the black found: 2 / 30 s for two frames, but 5 / 30
    // s for six, as at most five go.
    const std::vector<Case> cases = {
        {2, "Korrin: black-tail-2.mp4 — trimmed 0.06666666666666667s of trailing black padding"},
        {6, "Korrin: black-tail-6.mp4 — trimmed 0.16666666666666666s of trailing black padding"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blackFrames);
        MediaLibrary lib;
        LogCapture log;
        ASSERT_TRUE(importNow(lib, fx::videoWithBlackTail(c.blackFrames), 30).ok());
        // The prefix is spelled out for the fixture without black frames, the one row whose line
        // is empty. A further row of that sort would need its own file name here.
        if (c.line.isEmpty()) EXPECT_FALSE(log.anyStartsWith("Korrin: black-tail-0.mp4 — trimmed"));
        else EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(MediaLibraryImport, ListedAtOnceThenMeasuredThumbnailAndWaveformLater) {
    MediaLibrary lib;
    LogCapture log;
    int changes = 0;
    // Connected without a context object, the lambda runs directly inside the emit, so the count
    // is already up to date when startImport returns.
    QObject::connect(&lib, &MediaLibrary::assetsChanged, [&] { ++changes; });
    auto imp = startImport(lib, fx::videoWithSound(), 30);
    // Before any event ran: listed with the provisional values.
    ASSERT_EQ(lib.assets().size(), 1u);
    // Provisional figures, told apart from the measured ones by their values: this clip measures
    // 60 frames at 320 x 180.
    EXPECT_EQ(lib.assets()[0].durationFrames, 90);
    EXPECT_EQ(lib.assets()[0].naturalWidth, 1920);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(fx::waitUntil([&] { return imp->finished; }));
    const QUuid id = imp->result.asset->id;
    // The import's answer does not wait for these two, so they need a wait of their own.
    ASSERT_TRUE(fx::waitUntil([&] { return lib.thumbnail(id).has_value() && !lib.waveform(id).empty(); }));
    EXPECT_EQ(lib.thumbnail(id)->size(), QSize(320, 180));
    EXPECT_LE(lib.waveform(id).size(), 600u);
    EXPECT_GE(lib.waveform(id).size(), 40u);
    // Only the start of the line is matched; what follows "in " is left open.
    EXPECT_TRUE(fx::waitUntil([&] { return log.anyStartsWith("Korrin: import metadata for clip.MOV in "); }));

    // Rotated footage gives a portrait thumbnail; audio gives none.
    auto rotated = importNow(lib, fx::rotatedVideo(), 30);
    auto tone = importNow(lib, fx::toneWav(1.0), 30);
    ASSERT_TRUE(rotated.ok() && tone.ok());
    ASSERT_TRUE(fx::waitUntil([&] { return lib.thumbnail(rotated.asset->id).has_value(); }));
    const QSize portrait = lib.thumbnail(rotated.asset->id)->size();
    // The footage is 180 x 320, so a height of 180 means it was scaled down. The width would be
    // 180 x 180 / 320 = 101.25, not a whole number, hence only the comparison with the height.
    EXPECT_EQ(portrait.height(), 180);
    EXPECT_LT(portrait.width(), portrait.height());
    // Waiting for the waveform first gives the sound's background work time to run before the
    // thumbnail is found missing.
    ASSERT_TRUE(fx::waitUntil([&] { return !lib.waveform(tone.asset->id).empty(); }));
    EXPECT_FALSE(lib.thumbnail(tone.asset->id).has_value());
    EXPECT_EQ(lib.assets().size(), 3u);
}

TEST(MediaLibraryImport, RemovalDuringImportAndDuplicates) {
    MediaLibrary lib;
    // One video and one still, because they fill different caches: media asset and waveform for
    // the one, decoded picture for the other. The number is the measured duration the import must
    // still report.
    const std::vector<std::pair<QString, int64_t>> removedWhileLoading = {{fx::videoWithSound(), 60},
                                                                          {fx::pngImage(), 150}};
    for (const auto& [path, frames] : removedWhileLoading) {
        SCOPED_TRACE(path.toStdString());
        auto imp = startImport(lib, path, 30);
        ASSERT_EQ(lib.assets().size(), 1u);
        // Removed before the test waits for anything, so the results of the import arrive for an
        // id no longer in the list.
        lib.removeAsset(lib.assets()[0].id);
        EXPECT_TRUE(lib.assets().empty());
        ASSERT_TRUE(fx::waitUntil([&] { return imp->finished; }));
        EXPECT_TRUE(imp->result.ok());  // the import still answers its item
        EXPECT_EQ(imp->result.asset->durationFrames, frames);
        // The condition is never true, so this is simply a pause of half a second. Without it the
        // checks below could pass before a late result had a chance to put something back.
        fx::waitUntil([] { return false; }, 500);  // let thumbnail and waveform work finish
        EXPECT_TRUE(lib.assets().empty());
        EXPECT_TRUE(lib.avAssets().empty());
        EXPECT_TRUE(lib.thumbnails().empty());
        EXPECT_TRUE(lib.waveforms().empty());
        EXPECT_TRUE(lib.ciImages().empty());
    }

    // The same file twice gives two items. The caches go by id, not by path, so removing the first
    // must leave the second one's picture alone.
    auto a = importNow(lib, fx::pngImage(), 30);
    auto b = importNow(lib, fx::pngImage(), 30);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.asset->id, b.asset->id);
    lib.removeAsset(QUuid::createUuid());  // unknown id: nothing changes
    EXPECT_EQ(lib.assets().size(), 2u);
    lib.removeAsset(a.asset->id);
    EXPECT_EQ(lib.assets().size(), 1u);
    EXPECT_EQ(lib.ciImages().count(a.asset->id), 0u);
    EXPECT_EQ(lib.thumbnails().count(a.asset->id), 0u);
    EXPECT_EQ(lib.ciImages().count(b.asset->id), 1u);
}

TEST(MediaLibraryShapes, ShapeStickerIsAnImageItem) {
    MediaLibrary lib;
    // The optional doubles as the finished flag: it stays empty until the callback stores an
    // answer.
    std::optional<MediaLibrary::ImportResult> result;
    lib.createShapeAsset(ShapePreset::heart, nullptr, [&](const MediaLibrary::ImportResult& r) { result = r; });
    ASSERT_TRUE(fx::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error.toStdString();
    const MediaAsset& a = *result->asset;
    // The item carries the shape's name, unlike an imported file, which is named after the file;
    // the file's own name is checked further down.
    EXPECT_EQ(a.name, "Heart");
    EXPECT_EQ(a.kind, MediaAsset::Kind::image);
    EXPECT_EQ(a.durationFrames, 150);
    EXPECT_EQ(a.naturalWidth, 512);
    EXPECT_EQ(a.naturalHeight, 512);
    ASSERT_TRUE(a.url.has_value());
    EXPECT_TRUE(a.url->fileName().startsWith("korrin-shape-heart-"));
    EXPECT_EQ(lib.assets().at(0).name, "Heart");
    EXPECT_EQ(lib.ciImages().count(a.id), 1u);

    // The caller going away drops its answer, not the naming of the item.
    bool answered = false;
    {
        // The caller dies at the end of this block, before the test waits, while the shape's
        // import is still under way.
        QObject caller;
        lib.createShapeAsset(ShapePreset::star, &caller, [&](const MediaLibrary::ImportResult&) { answered = true; });
    }
    ASSERT_EQ(lib.assets().size(), 2u);
    // The name is set late, so it is waited for. Once it has arrived the work has got past the
    // point of naming, which gives the check on `answered` its meaning.
    EXPECT_TRUE(fx::waitUntil([&] { return lib.assets().at(1).name == "Star"; }));
    EXPECT_FALSE(answered);
}

TEST(MediaLibraryRehydrate, RestoresEntriesAndDropsStaleOnes) {
    const QString dir = morvane::test::scratchDir("rehydrate");
    const QString picture = QDir(dir).filePath("still.png");
    // A copy, because the test deletes it; the shared fixture is used again below. QFile::copy
    // does not overwrite, so the scratch directory must not already hold this name.
    ASSERT_TRUE(QFile::copy(fx::pngImage(), picture));
    MediaLibrary lib;
    auto imp = importNow(lib, picture, 30);
    ASSERT_TRUE(imp.ok());
    const MediaAsset saved = *imp.asset;
    ASSERT_EQ(lib.ciImages().count(saved.id), 1u);

    // The picture vanishes; opening the project again must not keep showing it.
    QFile::remove(picture);
    // An entry without a url has nothing to open. It stays in the list with its saved values but
    // gets no cached media.
    MediaAsset noFile;
    noFile.name = "offline";
    noFile.kind = MediaAsset::Kind::video;
    noFile.durationFrames = 42;
    MediaAsset movie;
    movie.name = "clip.MOV";
    movie.kind = MediaAsset::Kind::video;
    movie.url = QUrl::fromLocalFile(fx::videoWithSound());
    movie.durationFrames = 60;
    movie.naturalWidth = 320;
    movie.naturalHeight = 180;

    bool done = false;
    // The same library still holds the picture cached under saved.id, which is what makes the
    // stale case real. The list is replaced, not extended: three items, not four.
    lib.rehydrate({saved, noFile, movie}, nullptr, [&] { done = true; });
    ASSERT_EQ(lib.assets().size(), 3u);  // installed at once
    ASSERT_TRUE(fx::waitUntil([&] { return done; }));
    EXPECT_EQ(lib.assets()[0], saved);  // saved values stand
    EXPECT_EQ(lib.ciImages().count(saved.id), 0u);
    EXPECT_EQ(lib.thumbnails().count(saved.id), 0u);
    EXPECT_EQ(lib.avAssets().count(noFile.id), 0u);
    EXPECT_EQ(lib.thumbnails().count(noFile.id), 0u);
    EXPECT_EQ(lib.avAssets().count(movie.id), 1u);
    EXPECT_TRUE(lib.thumbnail(movie.id).has_value());  // awaited before done
    EXPECT_TRUE(fx::waitUntil([&] { return !lib.waveform(movie.id).empty(); }));

    // Items removed while the open is still restoring get nothing cached back.
    MediaAsset movie2 = movie, picture2 = saved;
    // The copies carry the ids of the items opened before. New ids keep the checks at the end from
    // meeting cache entries of the first open.
    movie2.id = QUuid::createUuid();
    picture2.id = QUuid::createUuid();
    // Its own file is gone by now, and a missing file would leave the caches empty whether or not
    // the removal was respected.
    picture2.url = QUrl::fromLocalFile(fx::pngImage());
    done = false;
    lib.rehydrate({movie2, picture2}, nullptr, [&] { done = true; });
    lib.removeAsset(movie2.id);
    lib.removeAsset(picture2.id);
    // The open must still report its end although both of its items have been removed.
    ASSERT_TRUE(fx::waitUntil([&] { return done; }));
    fx::waitUntil([] { return false; }, 500);  // let waveform work finish
    EXPECT_TRUE(lib.assets().empty());
    for (const QUuid& id : {movie2.id, picture2.id}) {
        EXPECT_EQ(lib.avAssets().count(id), 0u);
        EXPECT_EQ(lib.thumbnails().count(id), 0u);
        EXPECT_EQ(lib.ciImages().count(id), 0u);
        EXPECT_EQ(lib.waveforms().count(id), 0u);
    }
}

TEST(MediaLibraryPlaceholder, OneWriterCheckedBeforeReuse) {
    const QString path = MediaLibrary::placeholderPath();
    ASSERT_FALSE(path.isEmpty());
    // Something that is not a movie sits where the placeholder goes.
    QFile::remove(path);
    {
        QFile junk(path);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // A file merely being there must not count as a placeholder; this one has to be recognised
        // as unusable and replaced.
        junk.write("not a movie");
    }
    MediaLibrary first, second;
    std::vector<media::AssetPtr> got(3);
    int answers = 0;
    int caller = 0;
    // Two requests to one library and one to another, all for the same path, and all made before
    // the first is waited for.
    for (MediaLibrary* lib : {&first, &first, &second}) {
        // `caller` is captured by value, so each callback keeps its own slot: 0 and 1 for the
        // first library, 2 for the second. By reference, a callback running after the loop would
        // read 3, past the end of `got`.
        lib->ensurePlaceholderVideo(nullptr, [&, caller](media::AssetPtr a) {
            got[size_t(caller)] = a;
            ++answers;
        });
        ++caller;
    }
    ASSERT_TRUE(fx::waitUntil([&] { return answers == 3; }, 30000));
    for (const auto& a : got) ASSERT_TRUE(a);
    EXPECT_EQ(got[0], got[1]);  // callers of one library share the write
    EXPECT_EQ(first.placeholderVideo(), got[0]);
    // Opened afresh from the path, so the checks below are about the file as written, not about an
    // asset a library holds.
    auto info = media::Asset::open(path)->load();
    ASSERT_TRUE(info.ok());
    const media::AssetTrack* v = info->firstVideoTrack();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->naturalSize, QSize(640, 360));
    EXPECT_TRUE(info->tracksWithMediaType(media::MediaType::Audio).empty());
    EXPECT_NEAR(v->timeRange.duration.seconds(), 1.0, 0.05);
    EXPECT_TRUE(library::isUsablePlaceholder(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".lock"));
    // A later call answers the kept asset at once.
    media::AssetPtr again;
    // No wait follows: the callback must have run before the call returns, or `again` would still
    // be null in the comparison.
    first.ensurePlaceholderVideo(nullptr, [&](media::AssetPtr a) { again = a; });
    EXPECT_EQ(again, got[0]);
}
