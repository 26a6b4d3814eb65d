// Drops on the timeline canvas, as real QDropEvents: every payload, malformed
// and foreign texts, library items with and without a ripple insert, files
// made by ffmpeg (one that fails to import among them) and where sound goes.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <QRegularExpression>

#include "support/LibraryFixtures.h"
#include "support/PanelRig.h"
#include "timeline/TimelineDrop.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Non-null only while a test runs, so capture() never appends to the log of a fixture that has
// been destroyed.
QStringList* gLog = nullptr;
QtMessageHandler gPrevious = nullptr;

// Keeps only messages whose category text is exactly "morvane.timeline" and passes each message on
// to the handler that was installed before, so normal test output still appears. The category
// pointer can be null, hence the check ahead of the comparison.
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (gLog && ctx.category && QByteArray(ctx.category) == "morvane.timeline") gLog->append(msg);
    if (gPrevious) gPrevious(type, ctx, msg);
}

// Values copied out of a clip, so a result stays usable after later drops change the timeline or
// open() replaces the panel.
struct Placed {
    QString lane;
    int64_t start, duration;
    QString name;
};

// Each test calls open() first, since ed(), import() and the drop helpers all dereference panel.
// The message handler is process-wide, so SetUp and TearDown must stay paired.
class TimelineDrops : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = &log;
        gPrevious = qInstallMessageHandler(capture);
    }
    void TearDown() override {
        qInstallMessageHandler(gPrevious);
        gLog = nullptr;
    }

    // May be called again within one test for a fresh editor. References and clip pointers taken
    // through the earlier panel must not be used afterwards, while log keeps what it has
    // collected.
    void open(const Timeline& tl) { panel = std::make_unique<PanelRig>(tl); }
    EditorViewModel& ed() { return panel->editor(); }

    // Turns the callback-based import into a blocking call by waiting until the callback has run.
    // The result can be empty, so callers check it before dereferencing.
    std::optional<MediaAsset> import(const QString& path) {
        std::optional<MediaAsset> got;
        bool done = false;
        panel->library->importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
            got = r.asset;
            done = true;
        });
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_TRUE(library::waitUntil([&] { return done; }, 30000));
        return got;
    }

    // Drops text and files at frame `frame` of lane `lane` and waits until it is handled.
    std::vector<Placed> drop(int lane, double frame, const std::optional<QString>& text, const QList<QUrl>& urls = {}) {
        // Lanes count from 0 in track order: with V2, V1, A1, lane 2 is A1.
        QPointF at = panel->at(lane, frame);
        return dropAt(at, text, urls);
    }
    // Returns the clips the drop created, found by comparing clip ids with a copy of the timeline
    // taken beforehand. A clip that was merely pushed along keeps its id and is not reported. A
    // nullopt text leaves the mime data without any text at all.
    std::vector<Placed> dropAt(QPointF at, const std::optional<QString>& text, const QList<QUrl>& urls = {}) {
        const Timeline before = ed().timeline();
        QMimeData mime;
        if (text) mime.setText(*text);
        if (!urls.isEmpty()) mime.setUrls(urls);
        bool handled = false;
        // Connected before any event is sent, because the signal may fire while sendEvent is still
        // running.
        auto c = QObject::connect(&panel->canvas(), &TimelineCanvas::dropHandled, [&] { handled = true; });
        // Enter, move, drop is the order a real drag delivers. The first two events take whole
        // pixels, whereas the drop itself carries the unrounded position.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel->viewport(), &enter);
        QDragMoveEvent over(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel->viewport(), &over);
        QDropEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel->viewport(), &e);
        EXPECT_TRUE(library::waitUntil([&] { return handled; }, 60000));
        // The lambda refers to the local flag, so it must not outlive this call; the same canvas
        // serves later drops.
        QObject::disconnect(c);
        std::vector<Placed> out;
        // Results come out in track order, not in the order the files were dropped.
        for (const Track& t : ed().timeline().tracks)
            for (const Clip& clip : t.clips)
                if (!before.findClip(clip.id)) out.push_back({t.name, clip.startFrame, clip.durationFrames, clip.name});
        return out;
    }

    // Accumulates over all drops of a test, so a check on it covers every earlier drop as well.
    QStringList log;
    std::unique_ptr<PanelRig> panel;
};

}  // namespace

TEST_F(TimelineDrops, TextPresetsPickTheirFontOnTheEditorsTextLane) {
    // The last case is a name without a preset: it still makes a clip, with the name as its
    // content and Helvetica 72 as the fallback.
    struct Case {
        const char* payload;
        QString font;
        double size;
        QString content;
    } cases[] = {
        {"korrin-text:Title", "Helvetica", 96, "Title"},
        {"korrin-text:Lower Third", "Helvetica Neue", 44, "Lower Third"},
        {"korrin-text:No Such Preset", "Helvetica", 72, "No Such Preset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // A new timeline for each case, so an earlier text clip cannot influence where the next
        // one lands.
        open(makeTimeline({{"V1", {}}, {"A1", {}}}));
        const auto placed = drop(1, 45, QString::fromUtf8(c.payload));
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].start, 45);
        EXPECT_TRUE(placed[0].lane.startsWith('T')) << "whatever lane received it";
        // Relies on the drop leaving the new clip selected.
        const Clip& clip = *ed().clip(*ed().selectedClipIDs().begin());
        ASSERT_EQ(clip.texts.size(), 1u);
        EXPECT_EQ(clip.texts[0].content, c.content);
        EXPECT_EQ(clip.texts[0].fontName, c.font);
        EXPECT_EQ(clip.texts[0].fontSize, c.size);
        EXPECT_EQ(ed().playheadFrame(), 45);
    }
}

TEST_F(TimelineDrops, CensorPresetsAndMalformedOnes) {
    open(makeTimeline({{"V1", {}}, {"A1", {}}}));
    const auto placed = drop(0, 30, QStringLiteral("korrin-blur:pixelate:ellipse"));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].start, 30);
    EXPECT_EQ(placed[0].duration, 90);
    const Clip& clip = *ed().clip(*ed().selectedClipIDs().begin());
    ASSERT_TRUE(clip.isBlurLayer());
    EXPECT_EQ(clip.masks[0].style, "pixelate");
    EXPECT_EQ(clip.masks[0].shape, "ellipse");
    EXPECT_EQ(ed().playheadFrame(), 30);
    // One field, none, three, and a leading space before the prefix. Frame 200 is clear of the
    // first clip, which ends at 30 + 90 = 120, so an empty result comes from the payload and not
    // from a collision.
    for (const char* bad : {"korrin-blur:blur", "korrin-blur:", "korrin-blur:blur:rect:extra", " korrin-blur:blur:rect"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(drop(0, 200, QString::fromUtf8(bad)).empty());
    }
}

TEST_F(TimelineDrops, EffectsGoToTheClipUnderTheDropAndOnlyKnownTypesAct) {
    // The pairs are start and end frames: the sound covers 50 up to 80, so frame 60 hits it, while
    // at frame 20 only the V1 clip is present.
    open(makeTimeline({{"V2", {}}, {"V1", {{0, 100}}}, {"A1", {{50, 80}}}}));
    const QUuid video = ed().timeline().tracks[1].clips[0].id;
    const QUuid sound = ed().timeline().tracks[2].clips[0].id;
    drop(2, 60, QStringLiteral("korrin-effect:Glitch"));
    ASSERT_EQ(ed().clip(sound)->effects.size(), 1u);
    EXPECT_EQ(ed().clip(sound)->effects[0].type, "Glitch");
    EXPECT_EQ(ed().selectedClipIDs(), (QSet<QUuid>{sound}));
    drop(0, 20, QStringLiteral("korrin-effect:Spin Jitter"));
    ASSERT_EQ(ed().clip(video)->effects.size(), 1u) << "empty space: the topmost video clip at the frame";
    EXPECT_EQ(ed().selectedClipIDs(), (QSet<QUuid>{video}));
    const int64_t playhead = ed().playheadFrame();
    drop(0, 500, QStringLiteral("korrin-effect:Glow"));
    EXPECT_EQ(ed().playheadFrame(), playhead) << "an effect drop never moves the playhead";
    EXPECT_TRUE(log.join('\n').contains("— no clip under drop"));
    // Aimed straight at the V1 clip, so the unchanged effect count is due to the unknown type and
    // not to a missed target.
    drop(1, 20, QStringLiteral("korrin-effect:$(rm -rf ~)"));
    EXPECT_EQ(ed().clip(video)->effects.size(), 1u) << "an unknown type adds nothing";
    EXPECT_FALSE(log.join('\n').contains("rm -rf")) << "foreign text reaches the log only as prefix and length";
}

TEST_F(TimelineDrops, LibraryItemsRippleNearACutElsePlaceByKind) {
    open(makeTimeline({{"V2", {}}, {"V1", {{0, 100}, {100, 200}}}, {"A1", {{0, 300}}}, {"A2", {}}}));
    const auto movie = import(library::videoWithBlackTail(0));
    const auto tone = import(library::toneWav(2.0));
    ASSERT_TRUE(movie && tone);
    // Upper case on purpose: the id must resolve however its hex digits are written. The sound
    // below uses the lower-case form.
    const QString moviePayload = "korrin-asset:" + movie->id.toString(QUuid::WithoutBraces).toUpper();

    // 2 frames from the cut at 100, colliding with [100, 200): ripple insert on V1.
    auto placed = drop(1, 102, moviePayload);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].lane, "V1");
    EXPECT_EQ(placed[0].start, 100);
    EXPECT_EQ(placed[0].duration, 300);
    EXPECT_EQ(ed().playheadFrame(), 102);
    EXPECT_EQ(ed().timeline().tracks[1].endFrame(), 500) << "later clips pushed right";

    // Near a cut with room: plain placement on that lane.
    placed = drop(1, 502, moviePayload);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].lane, "V1");
    EXPECT_EQ(placed[0].start, 502);

    // Sound dropped on a video lane: A1 is busy there, so the free A2 takes it (not a clip that never plays).
    placed = drop(1, 50, "korrin-asset:" + tone->id.toString(QUuid::WithoutBraces));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].lane, "A2");
    EXPECT_EQ(placed[0].start, 50);

    // A picture on an audio lane goes to a free video lane.
    placed = drop(3, 1000, moviePayload);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(placed[0].lane.startsWith('V'));
}

TEST_F(TimelineDrops, UnknownAndMalformedAssetPayloadsPlaceNothingButTheFilesStillGoOn) {
    open(makeTimeline({{"V1", {}}, {"A1", {}}}));
    const QString tone = library::toneWav(2.0);
    ASSERT_FALSE(tone.isEmpty());
    const QUrl file = QUrl::fromLocalFile(tone);
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"noSuchAsset", "korrin-asset:" + QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"notAUuid", "korrin-asset:not-a-uuid"},
        {"foreignText", "hello from another program"},
    };
    // The timeline is not reopened between cases, so sounds pile up at frame 10 and later ones may
    // need another lane; hence only the 'A' is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = drop(0, 10, c.text, {file});
        ASSERT_EQ(placed.size(), 1u) << "only the file";
        EXPECT_TRUE(placed[0].lane.startsWith('A'));
        EXPECT_EQ(placed[0].start, 10);
    }
    EXPECT_FALSE(log.join('\n').contains("another program"));
}

TEST_F(TimelineDrops, FilesImportInTurnAtOneFrameSkippingOnesThatFail) {
    open(makeTimeline({{"V2", {}}, {"V1", {}}, {"A1", {}}}));
    const QString movie = library::videoWithBlackTail(0);
    const QString broken = library::truncatedVideo();
    const QString tone = library::toneWav(2.0);
    ASSERT_FALSE(movie.isEmpty() || broken.isEmpty() || tone.isEmpty());
    // The broken file sits between good ones, which shows that a failure does not stop the rest.
    // Five files minus one gives four clips, and the second sound needs an audio lane beyond A1.
    const auto placed = drop(1, 40, std::nullopt,
                             {QUrl::fromLocalFile(movie), QUrl::fromLocalFile(broken), QUrl::fromLocalFile(movie),
                              QUrl::fromLocalFile(tone), QUrl::fromLocalFile(tone)});
    ASSERT_EQ(placed.size(), 4u) << "the file that cannot be imported is skipped";
    QStringList lanes;
    for (const Placed& c : placed) {
        EXPECT_EQ(c.start, 40) << qPrintable(c.name);
        lanes << c.lane;
    }
    lanes.sort();
    // Turning the names into a set drops repeats, so equal sizes mean no lane was used twice.
    EXPECT_EQ(lanes.size(), QSet<QString>(lanes.begin(), lanes.end()).size()) << "each on its own lane: " << qPrintable(lanes.join(','));
    EXPECT_EQ(lanes.filter(QRegularExpression("^A")).size(), 2) << "two sounds, two free audio lanes";
    EXPECT_EQ(ed().playheadFrame(), 40);
}

TEST_F(TimelineDrops, LeftOfFrameZeroPlacesAtZeroAndNoLanesLoseNothing) {
    open(makeTimeline({{"V1", {}}, {"A1", {}}}));
    // Only the height comes from lane 0; the x of 60 lies left of frame 0, and the start is
    // clamped to 0.
    const auto placed = dropAt({60, panel->at(0, 0).y()}, QStringLiteral("korrin-blur:black:rect"));  // over the headers
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].start, 0);

    open(makeTimeline({}));
    const QString tone = library::toneWav(2.0);
    const auto none = dropAt({400, 100}, QStringLiteral("korrin-text:Title"), {QUrl::fromLocalFile(tone)});
    EXPECT_EQ(none.size(), 1u) << "the text clip makes its own lane; a text payload ends the drop";
    // An empty library shows that the file was not even imported, which is stronger than it having
    // no clip.
    EXPECT_EQ(panel->library->assets().size(), 0u);

    open(makeTimeline({}));
    const auto sound = dropAt({400, 100}, std::nullopt, {QUrl::fromLocalFile(tone)});
    ASSERT_EQ(sound.size(), 1u) << "a sound dropped on a timeline without lanes gets a new audio lane";
    EXPECT_EQ(sound[0].lane, "A1");
}
