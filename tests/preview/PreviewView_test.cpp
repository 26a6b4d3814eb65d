// The preview panel: what its header, badges and transport read, what its
// controls write, the canvas size at each zoom, and clicks on the canvas.
#include <gtest/gtest.h>

#include "preview/PlayerLayerView.h"
#include "preview/PreviewView.h"
#include "ui/components/KorrinIconButton.h"
#include "support/Fixtures.h"
#include "support/PreviewFixtures.h"

#include <QAction>
#include <QFile>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace morvane;
using morvane::test::EngineRig;

namespace {

struct Panel {
    // The view is given references to the rig's editor, library and engine, so rig must stay
    // declared before view: members are built in that order and destroyed in reverse.
    explicit Panel(const Timeline& tl) : rig(tl), view(*rig.editor, *rig.library, *rig.engine) {
        view.resize(1000, 700);
        view.show();
        // Lets the pending show and layout events run, so tests that read sizes see the final
        // geometry.
        QCoreApplication::processEvents();
    }
    // Gives the checked entries in menu order. Comparing the whole list also catches a second
    // entry left checked, and an empty list means that no preset matches.
    QStringList checkedItems(QMenu* menu) const {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isChecked()) out << a->text();
        return out;
    }
    // The whole text must match. It returns null when there is no such entry, so a test has to
    // check the result or be sure of the text before it triggers it.
    QAction* item(QMenu* menu, const QString& text) const {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    EngineRig rig;
    PreviewView view;
};

}  // namespace

TEST(PreviewPanel, HeaderAndBadgesReadTheTimeline) {
    struct Case {
        int64_t width, height;
        double fps;
        QString label;
        QStringList checked;
        QStringList badges;
    };
    // The frame rate badge cuts off the fraction, so 29.97 reads 29. The last case has the shape
    // of 16:9, yet 1280 x 720 is not the size of that preset: the label shows the bare numbers and
    // no entry is checked.
    const std::vector<Case> cases = {
        {1920, 1080, 30, "16:9", {"16:9 \u2014 YouTube"}, {"1920\u00D71080", "30 fps"}},
        {1080, 1920, 29.97, "9:16", {"9:16 \u2014 TikTok / Reels / Shorts"}, {"1080\u00D71920", "29 fps"}},
        {1080, 1350, 60, "4:5", {"4:5 \u2014 Instagram Post"}, {"1080\u00D71350", "60 fps"}},
        {1280, 720, 24, "1280:720", {}, {"1280\u00D7720", "24 fps"}},
    };
    Panel p(test::timelineOf({{"V1", {{0, 10}}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // One panel serves all cases, so each change must reach a header that is already on
        // screen, and the check mark of the case before must go.
        p.rig.editor->mutateTimeline([&](Timeline& t) {
            t.width = c.width;
            t.height = c.height;
            t.fps = c.fps;
        });
        EXPECT_EQ(p.view.formatLabel(), c.label);
        EXPECT_EQ(p.checkedItems(p.view.formatMenu()), c.checked);
        EXPECT_EQ(p.view.badgeTexts(), c.badges);
    }
    EXPECT_EQ(p.view.formatMenu()->actions().size(), 6);
    EXPECT_EQ(p.view.formatMenu()->actions()[5]->text(), "21:9 \u2014 Cinema");

    // An asset in the library adds the third badge.
    ASSERT_TRUE(test::importNow(*p.rig.library, test::writePng(test::scratchDir("preview-panel"), "a.png", Qt::red)));
    // The third badge has index 2; value() gives an empty string if it is not there, so a missing
    // badge fails the comparison instead of reading past the list.
    EXPECT_EQ(p.view.badgeTexts().value(2), "1 assets");
}

TEST(PreviewPanel, FormatItemSetsTheCanvasAndMarksTheChoice) {
    Panel p(test::timelineOf({{"V1", {{0, 10}}}}));
    QAction* tiktok = p.item(p.view.formatMenu(), "9:16 \u2014 TikTok / Reels / Shorts");
    ASSERT_TRUE(tiktok);
    tiktok->trigger();
    EXPECT_EQ(p.rig.editor->timeline().width, 1080);
    EXPECT_EQ(p.rig.editor->timeline().height, 1920);
    // Picking a preset by hand also marks the format as the user's choice, apart from setting the
    // size.
    EXPECT_EQ(p.rig.editor->timeline().formatChosenByUser, true);
    EXPECT_EQ(p.view.formatLabel(), "9:16");
}

TEST(PreviewPanel, TransportButtonsDriveTheEditor) {
    Panel p(test::timelineOf({{"V1", {{0, 100}}}}, 29.97));
    EditorViewModel& e = *p.rig.editor;
    // The buttons go by position: 0 to the start, 1 one frame back, 2 play or pause, 3 one frame
    // forward, 4 to the end.
    auto click = [&](int i) { p.view.transportButton(i)->click(); };

    click(1);  // one frame back at 0 stays at 0
    EXPECT_EQ(e.playheadFrame(), 0);
    click(4);
    // The end is the frame after the last one: the clip covers 0 to 99 and the playhead goes to
    // 100.
    EXPECT_EQ(e.playheadFrame(), 100);
    // 100 frames are 3 * 30 + 10, so 3 seconds and 10 frames.
    EXPECT_EQ(p.view.timecodeText(), "00:00:03:10") << "29.97 fps counts 30 frames a second";
    EXPECT_EQ(p.view.durationText(), "00:00:03:10");
    click(3);
    EXPECT_EQ(e.playheadFrame(), 100) << "never past the end";
    click(1);
    EXPECT_EQ(e.playheadFrame(), 99);
    click(0);
    EXPECT_EQ(e.playheadFrame(), 0);

    KorrinIconButton* play = p.view.transportButton(2);
    EXPECT_EQ(play->systemName(), "play.fill");
    click(2);
    EXPECT_TRUE(e.isPlaying());
    // The icon follows the editor's playing state in both directions, so the same button shows
    // what the next click will do.
    EXPECT_EQ(play->systemName(), "pause.fill");
    EXPECT_TRUE(play->isActive());
    click(2);
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(play->systemName(), "play.fill");

    // With no clips the length is 0, so start and end are the same frame and a step forward has
    // nowhere to go.
    e.setTimeline(test::timelineOf({{"V1", {}}}));
    click(3);
    EXPECT_EQ(e.playheadFrame(), 0) << "a step on a timeline without clips";

    // The button only has to send the request; the test expects exactly one signal per click.
    QSignalSpy full(&p.view, &PreviewView::fullscreenRequested);
    p.view.fullscreenButton()->click();
    EXPECT_EQ(full.count(), 1);
    EXPECT_EQ(p.view.fullscreenButton()->toolTip(), "Fullscreen");
}

TEST(PreviewPanel, ZoomSizesTheCanvas) {
    Panel p(test::timelineOf({{"V1", {{0, 10}}}}));
    QWidget* canvas = p.view.viewerCanvas();
    // Measured while the zoom is still Fit, and used again at the end to check that Fit restores
    // the same size.
    const QSize area = canvas->parentWidget()->size();
    EXPECT_EQ(canvas->size(), area - QSize(24, 24)) << "fit: the area less 12 on every side";
    EXPECT_EQ(p.view.zoomMenu()->actions().size(), 5);

    QSignalSpy changed(&p.view, &PreviewView::zoomChanged);
    struct Case {
        QString item;
        QSize size;
    };
    // The sizes are percentages of the 1920 x 1080 timeline, not of the window: 25 % gives 480 x
    // 270. Starting with 200 % makes the canvas larger than the 1000 x 700 panel before it shrinks
    // again.
    for (const Case& c : {Case{"200%", {3840, 2160}}, Case{"25%", {480, 270}}, Case{"100%", {1920, 1080}}}) {
        SCOPED_TRACE(c.item.toStdString());
        p.item(p.view.zoomMenu(), c.item)->trigger();
        // The layout must run before the canvas size is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(p.view.zoomLabel(), c.item);
        EXPECT_EQ(p.checkedItems(p.view.zoomMenu()), QStringList{c.item});
        EXPECT_EQ(p.view.viewerCanvas()->size(), c.size);
    }
    // 25 % of 1920 x 1080 fits the area: centred, no scrolling.
    p.view.setZoom(PreviewZoom::percentage(25));
    QCoreApplication::processEvents();
    // The parent is asked for again after the zoom change, so the centre is compared with the
    // widget that holds the canvas now.
    const QWidget* holder = p.view.viewerCanvas()->parentWidget();
    EXPECT_EQ(p.view.viewerCanvas()->geometry().center(), QRect(QPoint(), holder->size()).center());

    p.item(p.view.zoomMenu(), "Fit")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.view.zoomLabel(), "Fit");
    EXPECT_EQ(p.view.viewerCanvas()->size(), area - QSize(24, 24));
    // Three menu picks, the direct setZoom(25) and the return to Fit. The direct call counts
    // because the zoom stood at 100 % before it.
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(p.rig.editor->timeline().width, 1920) << "zoom never touches the document";
}

TEST(PreviewPanel, ClickOnAnEmptyCanvasClearsSelectionOrOnlyEndsAnEdit) {
    struct Case {
        const char* label;
        bool editing;
        bool selectionCleared;
    };
    for (const Case& c : std::vector<Case>{{"no text edit: the catcher clears the selection", false, true},
                                           {"during a text edit the click only ends it", true, false}}) {
        SCOPED_TRACE(c.label);
        // The selected clip lies after the playhead: nothing is drawn over the canvas.
        const Timeline tl = test::timelineOf({{"V1", {{20, 10}}}});
        Panel p(tl);
        p.rig.editor->setSelectedClipIDs({tl.tracks[0].clips[0].id});
        // The id belongs to no clip; it is enough to put the editor into the state of a running
        // text edit.
        if (c.editing) p.rig.editor->setEditingTextID(QUuid::createUuid());
        // The player and the frame outline are no widgets over the canvas.
        ViewerCanvas* canvas = p.view.viewerCanvas();
        const QPoint at = canvas->rect().center();
        // No child widget may lie at this point, or a real click there would go to that child and
        // not to the canvas, which the direct mouseClick below would hide.
        EXPECT_EQ(canvas->childAt(at), nullptr);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at);
        // While a text is edited the selection must survive the click; a second click would be
        // needed to clear it.
        EXPECT_EQ(p.rig.editor->selectedClipIDs().isEmpty(), c.selectionCleared);
        EXPECT_EQ(p.rig.editor->editingTextID(), std::nullopt);
    }
}

TEST(PreviewPanel, PlayerViewIsBlackWithoutAPicture) {
    Panel p(test::timelineOf({{"V1", {{0, 10}}}}));
    PlayerLayerView* pv = p.view.playerView();
    EXPECT_EQ(pv->player(), p.rig.engine->player());
    EXPECT_TRUE(pv->picture().isNull());
    // The view is drawn into an image, so the test checks the painted pixel and not only that the
    // picture is missing.
    const QImage shot = pv->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
    // A 16:9 picture in a square view is letterboxed.
    EXPECT_EQ(PlayerLayerView::fittedRect(QSizeF(1920, 1080), QSizeF(400, 400)), QRectF(0, 87.5, 400, 225));
    // The portrait picture is limited by its height: 1080 * 400 / 1920 is 225 wide, and (400 -
    // 225) / 2 leaves 87.5 on each side.
    EXPECT_EQ(PlayerLayerView::fittedRect(QSizeF(1080, 1920), QSizeF(400, 400)), QRectF(87.5, 0, 225, 400));
}

TEST(PreviewPanel, DragHighlightsAndDropPlacesTheAsset) {
    Panel p(EditorViewModel::emptyTimeline());
    auto asset = test::importNow(*p.rig.library, test::writePng(test::scratchDir("preview-panel-drop"), "d.png", Qt::blue));
    ASSERT_TRUE(asset);
    p.rig.editor->setPlayheadFrame(30);
    // The canvas's parent takes the drops, so the events are sent there and not to the canvas.
    QWidget* area = p.view.viewerCanvas()->parentWidget();
    QMimeData mime;
    // A library asset travels as plain text: the prefix and then its id without braces.
    mime.setText("korrin-asset:" + asset->id.toString(QUuid::WithoutBraces));
    const QPoint at = area->rect().center();
    // The enter event comes first, as in a real drag: it is accepted and turns the highlight on,
    // and the drop turns it off. The mime data is only pointed to, so it must outlive both events.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(p.view.isDropTargeted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &drop);
    EXPECT_FALSE(p.view.isDropTargeted());
    // The image lands on the track with index 1 of the empty timeline, starting at the playhead,
    // frame 30.
    const Track& lane = p.rig.editor->timeline().tracks[1];
    ASSERT_EQ(lane.clips.size(), 1u);
    EXPECT_EQ(lane.clips[0].mediaID, asset->id);
    EXPECT_EQ(lane.clips[0].startFrame, 30);
}

// A drag that carries files and a library payload at once places both.
TEST(PreviewPanel, DropWithFilesAndPayloadPlacesBoth) {
    Panel p(EditorViewModel::emptyTimeline());
    const QString dir = test::scratchDir("preview-panel-both");
    auto asset = test::importNow(*p.rig.library, test::writePng(dir, "lib.png", Qt::blue));
    ASSERT_TRUE(asset);
    QWidget* area = p.view.viewerCanvas()->parentWidget();
    QMimeData mime;
    // Only lib.png was imported. file.png is known by its path alone, so it must enter the library
    // before it can become a clip.
    mime.setUrls({QUrl::fromLocalFile(test::writePng(dir, "file.png", Qt::green))});
    mime.setText("korrin-asset:" + asset->id.toString(QUuid::WithoutBraces));
    const QPoint at = area->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &drop);
    // Counts over all tracks, because the test does not fix which lane each of the two clips gets.
    auto clipCount = [&] {
        size_t n = 0;
        for (const Track& t : p.rig.editor->timeline().tracks) n += t.clips.size();
        return n;
    };
    // The dropped file may still be importing when the drop event returns, so the test waits for
    // the second clip.
    EXPECT_TRUE(test::waitUntil([&] { return clipCount() == 2; }, 20000)) << clipCount() << " clips placed";
    bool payloadPlaced = false;
    for (const Track& t : p.rig.editor->timeline().tracks)
        for (const Clip& c : t.clips) payloadPlaced |= c.mediaID == asset->id;
    // Two clips with one of them from the payload: this rules out that the file was placed twice
    // and the payload ignored.
    EXPECT_TRUE(payloadPlaced);
}

TEST(PreviewPanel, SaysWhichClipHasNoMediaOnceItsFileIsGone) {
    // A recording imported and placed, then deleted from its folder while the
    // program runs: the preview would just fall silent (or black).
    Panel p(test::timelineOf({{"V1", {}}}));
    const QString dir = test::scratchDir("preview-missing-media");
    const QString file = test::writeWav(dir, "voice.wav", 1.0);
    const auto asset = test::importNow(*p.rig.library, file);
    ASSERT_TRUE(asset.has_value());
    // The clip is put into the document directly, on a new audio track, so the warning is tested
    // without the drop path.
    p.rig.editor->mutateTimeline([&](Timeline& t) {
        Track a = Track::make(TrackKind::audio, QStringLiteral("A1"));
        a.clips.push_back(Clip::make(asset->id, QStringLiteral("Voice"), TrackKind::audio, 0, 30));
        t.tracks.push_back(std::move(a));
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(p.view.missingMediaText(), "");

    ASSERT_TRUE(QFile::remove(file));
    // Nothing tells the view that the file is gone; it has to notice by itself. Three check
    // periods leave room for a late one.
    EXPECT_TRUE(test::waitUntil([&] { return !p.view.missingMediaText().isEmpty(); }, 3 * PreviewView::kSourceCheckMs));
    EXPECT_EQ(p.view.missingMediaText(), QString::fromUtf8("No media: clip \u201CVoice\u201D (voice.wav was not found)"));
    // The missing file does not take the asset out of the library, so the assets badge is still
    // the third.
    EXPECT_EQ(p.view.badgeTexts().size(), 3) << "the badges stay as they were";

    // Back in its place: the warning goes.
    ASSERT_FALSE(test::writeWav(dir, "voice.wav", 1.0).isEmpty());
    // The file returns under the same path, and the warning must clear without a new import or any
    // edit of the timeline.
    EXPECT_TRUE(test::waitUntil([&] { return p.view.missingMediaText().isEmpty(); }, 3 * PreviewView::kSourceCheckMs));
}
