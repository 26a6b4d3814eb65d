// The timeline height rules, as a table, and the root view applying them.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>

#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/RootView.h"
#include "ui/TimelineHeight.h"

using namespace morvane;

namespace {
// The lanes are added video first, then audio, and are named from 1: V1, V2, A1, A2.
Timeline timelineWith(int video, int audio) {
    Timeline t;
    for (int i = 0; i < video; ++i) t.tracks.push_back(Track::make(Track::Kind::video, QStringLiteral("V%1").arg(i + 1)));
    for (int i = 0; i < audio; ++i) t.tracks.push_back(Track::make(Track::Kind::audio, QStringLiteral("A%1").arg(i + 1)));
    return t;
}
}  // namespace

// An empty timeline takes 76 and the first video lane adds 40. Each further lane also costs one
// pixel of gap: 41 for video or text, 33 for audio. Eight video lanes make 116 + 7 * 41 = 403, and
// two of each kind make 116 + 41 + 33 + 33 = 223.
TEST(TimelineHeight, AutomaticHeightFollowsTheLanes) {
    struct Case {
        int video, audio, text;
        double expected;
    } cases[] = {
        {0, 0, 0, 76}, {1, 0, 0, 116}, {1, 1, 0, 149}, {8, 0, 0, 403}, {2, 2, 0, 223}, {1, 0, 1, 157},
    };
    for (const auto& c : cases) {
        Timeline t = timelineWith(c.video, c.audio);
        for (int i = 0; i < c.text; ++i) t.tracks.push_back(Track::make(Track::Kind::text, QStringLiteral("T1")));
        EXPECT_EQ(TimelineHeight::automatic(t), c.expected) << c.video << "v " << c.audio << "a " << c.text << "t";
    }
}

// The session height comes first, then a stored one, then the automatic one. Automatic heights are
// capped at 60% of the content, chosen ones at content - 340, and nothing goes below 224. At 450 a
// stored 400 therefore gives 224, as 450 - 340 is only 110, while an automatic 403 gives 270.
TEST(TimelineHeight, ResolvesFromSessionStoredOrAutomatic) {
    struct Case {
        const char* what;
        double content;
        std::optional<double> session;
        // 0 means that no height was chosen.
        double stored;
        double automatic;
        double height;
        // The height to keep for the session. It is set when nothing was decided yet and the
        // content is taller than 500; otherwise it stays empty.
        std::optional<double> latch;
    } cases[] = {
        {"first launch, 1 video + 1 audio", 900, {}, 0, 149, 224, 224},
        {"eight video lanes at 700", 700, {}, 0, 403, 403, 403},
        {"the latched 403 clamped at 700", 700, 403, 0, 403, 360, {}},
        {"stored 600 at 800", 800, {}, 600, 149, 460, 460},
        {"stored 400 at 450: no latch", 450, {}, 400, 149, 224, {}},
        {"automatic at 450 caps at 60%", 450, {}, 0, 403, 270, {}},
        {"stored 400 first laid out at 600", 600, {}, 400, 149, 260, 260},
        {"latched 260 stays when the window grows", 1200, 260, 400, 149, 260, {}},
        {"exactly 500 does not latch", 500, {}, 0, 149, 224, {}},
        {"session below the minimum", 900, 100, 0, 149, 224, {}},
        {"shrunk window: h - 340", 640, 450, 0, 149, 300, {}},
        {"tiny window: never below 224", 300, 450, 0, 149, 224, {}},
    };
    for (const auto& c : cases) {
        const auto r = TimelineHeight::resolve(c.content, c.session, c.stored, c.automatic);
        EXPECT_EQ(r.height, c.height) << c.what;
        EXPECT_EQ(r.latch, c.latch) << c.what;
    }
}

TEST(TimelineHeight, DragAndDoubleClick) {
    TimelineHeightState s(0);
    s.latch(300);
    s.latch(500);  // a second latch never overrides the decided value
    EXPECT_EQ(s.session(), 300);

    // Offsets count downwards, so -50 makes the panel taller: 300 + 50.
    s.dragChanged(-50, 900, 149);  // up 50
    EXPECT_EQ(s.session(), 350);
    s.dragChanged(200, 900, 149);  // the base stays the height at the drag's start
    EXPECT_EQ(s.session(), 224);
    EXPECT_TRUE(s.isDragging());
    // Ending the drag returns the height it also keeps as the stored one.
    EXPECT_EQ(s.dragEnded(), 224);
    EXPECT_EQ(s.stored(), 224);
    EXPECT_FALSE(s.isDragging());

    // A new drag starts from the present 224. 1224 is cut to 900 - 340 = 560.
    s.dragChanged(-1000, 900, 149);  // capped at h - 340
    EXPECT_EQ(s.session(), 560);
    s.dragEnded();

    EXPECT_EQ(s.reset(403), 0);  // back to automatic, unclamped until resolved
    EXPECT_EQ(s.session(), 403);
    EXPECT_EQ(s.stored(), 0);
    // The clamp comes with the content height: the session's 403 becomes 700 - 340 = 360.
    EXPECT_EQ(s.resolve(700, 403).height, 360);

    TimelineHeightState undecided(0);
    undecided.dragChanged(-10, 900, 149);  // the base is the automatic height
    EXPECT_EQ(undecided.session(), 224);
    // The base is the raw automatic 149, not the 224 it is shown at: 149 + 100 = 249. The drag
    // before it reached just 159 and was raised to the minimum.
    undecided.dragChanged(-100, 900, 149);
    EXPECT_EQ(undecided.session(), 249);
}

TEST(RootViewTimeline, LatchesAfterTheFirstTallLayoutAndPersistsDrags) {
    // QSettings outlives the test, and a height left there would win over the automatic one.
    QSettings().remove(QString::fromUtf8(RootView::kTimelineHeightKey));
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    // The lanes must be in place before the first layout, because that layout decides the height.
    app.editorModel().setTimeline(timelineWith(8, 0));
    RootView view(app);
    view.resize(1440, 700);
    view.show();
    QCoreApplication::processEvents();
    // The session keeps 403, within 60% of 700, while the panel is laid out under the tighter
    // limit for decided heights.
    EXPECT_EQ(view.timelineHeight().session(), 403);
    EXPECT_EQ(view.timelinePanel()->height(), 360);  // clamped to 700 - 340

    // Adding lanes later changes nothing once decided.
    app.editorModel().setTimeline(timelineWith(2, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.timelinePanel()->height(), 360);

    // The limit is now 560, so the latched 403 fits. The two video and two audio lanes of the
    // present timeline play no part.
    view.resize(1440, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.timelinePanel()->height(), 403);

    // Drag the handle up 40 pixels, then release: stored for the next launch.
    TimelineResizeHandle* h = view.resizeHandle();
    const QPoint c = h->rect().center();
    QTest::mousePress(h, Qt::LeftButton, {}, c);
    QTest::mouseMove(h, c + QPoint(0, -20));
    QTest::mouseMove(h, c + QPoint(0, -40));
    QTest::mouseRelease(h, Qt::LeftButton, {}, c + QPoint(0, -40));
    QCoreApplication::processEvents();
    // 403 + 40, still below the limit of 560.
    EXPECT_EQ(view.timelinePanel()->height(), 443);
    EXPECT_EQ(QSettings().value(QString::fromUtf8(RootView::kTimelineHeightKey)).toDouble(), 443);

    // Double-click: automatic again, stored as 0.
    QTest::mouseDClick(h, Qt::LeftButton, {}, c);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.timelinePanel()->height(), 224);  // 2 video + 2 audio = 223, raised to 224
    EXPECT_EQ(QSettings().value(QString::fromUtf8(RootView::kTimelineHeightKey)).toDouble(), 0);

    // A new window reads the stored choice.
    QSettings().setValue(QString::fromUtf8(RootView::kTimelineHeightKey), 600.0);
    RootView second(app);
    second.resize(1440, 800);
    second.show();
    QCoreApplication::processEvents();
    // 600 is cut to 800 - 340 for display.
    EXPECT_EQ(second.timelinePanel()->height(), 460);
}
