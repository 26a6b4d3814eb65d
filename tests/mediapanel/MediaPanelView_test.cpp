// The media panel as the user meets it: real clicks and synthetic drops on
// the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTest>

#include "ui/components/KorrinIconButton.h"

#include <memory>

#include "app/support/AppFakes.h"
#include "compositing/MediaLibrary.h"
#include "compositing/effects/EffectRegistry.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/MediaAssetModel.h"
#include "mediapanel/MediaPanelView.h"
#include "mediapanel/PresetTiles.h"
#include "support/PanelFixtures.h"
#include "ui/AppState.h"
#include "ui/KorrinDragPayload.h"
#include "ui/TextPresetCatalog.h"
#include "ui/components/KorrinDropArea.h"
#include "ui/theme/KorrinTheme.h"
#include "support/WindowInput.h"

using namespace morvane;
namespace fx = morvane::test::panel;

namespace {

// Member order matters: app's options take prompts and view is built on app, so each must exist
// before the next. Destruction runs the other way, so the view goes before the state it refers to.
struct Panel {
    std::shared_ptr<test::ScriptedPrompts> prompts = std::make_shared<test::ScriptedPrompts>();
    AppState app{[this] {
        AppState::Options o;
        o.mcpEnabled = false;
        o.prompts = prompts;
        return o;
    }()};
    MediaPanelView view{app};

    Panel() {
        view.resize(300, 700);
        view.show();
        // The checks on visibility, cell positions and grabbed pixels need a window that is really
        // on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    EditorViewModel& editor() { return app.editorModel(); }
    int clipCount() {
        int n = 0;
        for (const Track& t : editor().timeline().tracks) n += int(t.clips.size());
        return n;
    }
    QWidget* area() { return view.dropArea(); }
    // Sends the enter and the drop straight to the drop area, with no hit testing by the window.
    // The enter comes first, as in a real drag. The events only point to mime, so the caller keeps
    // ownership.
    void drop(QMimeData& mime) {
        const QPoint at = area()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(area(), &enter);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(area(), &dropEvent);
    }
    // The centre of a library cell in the grid's viewport.
    QPoint cellCentre(MediaTab tab, int row) {
        // visualRect is in viewport coordinates, so a click at this point must go to
        // grid->viewport() and not to the grid itself.
        QListView* grid = view.assetGrid(tab);
        return grid->visualRect(grid->model()->index(row, 0)).center();
    }
};

QString hintOf(QWidget* empty) {
    auto* label = empty->findChild<QLabel*>(QStringLiteral("emptyHint"));
    // A missing label gives an empty string, so a comparison with the expected hint fails instead
    // of crashing.
    return label ? label->text() : QString();
}

// isVisible is also false when a parent is hidden, so a widget on a hidden page does not count as
// showing. A null widget counts as not showing.
bool showing(QWidget* w) { return w && w->isVisible(); }

}  // namespace

TEST(MediaPanel, EmptyHintsPerTabThenTheGrid) {
    Panel p;
    EXPECT_EQ(p.view.selectedTab(), MediaTab::media);
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::media)));
    EXPECT_EQ(hintOf(p.view.emptyState(MediaTab::media)), "Drop files here or click + to import");
    QTest::mouseClick(p.view.tabButton(MediaTab::audio), Qt::LeftButton);
    EXPECT_EQ(p.view.selectedTab(), MediaTab::audio);
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::audio)));
    EXPECT_EQ(hintOf(p.view.emptyState(MediaTab::audio)), QString::fromUtf8("Drop audio files here (.mp3, .wav, .m4a…)"));

    // Videos and pictures fill the media tab; the audio tab stays empty.
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::video(2)));
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("a.png")));
    // The audio tab is still the selected one here, so its page can be checked before the click
    // back to the media tab.
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::audio)));
    QTest::mouseClick(p.view.tabButton(MediaTab::media), Qt::LeftButton);
    EXPECT_TRUE(showing(p.view.assetGrid(MediaTab::media)));
    EXPECT_EQ(p.view.assetModel(MediaTab::media)->rowCount(), 2);
    EXPECT_EQ(p.view.assetModel(MediaTab::audio)->rowCount(), 0);
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::tone(1)));
    EXPECT_EQ(p.view.assetModel(MediaTab::audio)->rowCount(), 1);
    // A sound is listed under both tabs: the video, the picture and the tone make three rows in
    // the media model, and the tone alone makes one in the audio model.
    EXPECT_EQ(p.view.assetModel(MediaTab::media)->rowCount(), 3);
}

TEST(MediaPanel, DropTintOnEnterGoneOnLeaveAndDrop) {
    Panel p;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(fx::picture("tint.png"))});
    const QPoint at = p.area()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(p.area(), &enter);
    EXPECT_TRUE(p.view.isDropTargeted());
    // Grabbed while the drag is still over the area; the second grab follows the leave. The pixel
    // compared lies 5 pixels in from the left and bottom edges.
    const QImage tinted = p.area()->grab().toImage();
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(p.area(), &leave);
    EXPECT_FALSE(p.view.isDropTargeted());
    const QImage plain = p.area()->grab().toImage();
    EXPECT_NE(tinted.pixelColor(5, plain.height() - 5), plain.pixelColor(5, plain.height() - 5));

    // This time no leave is sent, so the drop has to clear the targeted state by itself.
    QCoreApplication::sendEvent(p.area(), &enter);
    EXPECT_TRUE(p.view.isDropTargeted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(p.area(), &drop);
    EXPECT_FALSE(p.view.isDropTargeted());
}

// Every tab's page lets the content area show through: the same background
// as the media tab's, and the drop tint while a file is dragged over it
// (delivered through the window to what lies under the pointer).
TEST(MediaPanel, EveryTabShowsThePanelBackgroundAndTheDropTint) {
    Panel p;
    QWidget* window = &p.view;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(fx::picture("tint.png"))});
    // One window point near the bottom left of the drop area serves all tabs, so the colours read
    // on different pages can be compared directly.
    const QPoint spot = test::inWindow(p.area(), QPoint(6, p.area()->height() - 6));
    // Grabs the whole window rather than the area, so whatever page lies on top at the spot
    // decides the colour.
    auto colour = [&] { return window->grab().toImage().pixel(spot); };
    auto hover = [&](bool on) {
        if (on) {
            QDragEnterEvent enter(spot, Qt::CopyAction, &mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(window->windowHandle(), &enter);
        } else {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(window->windowHandle(), &leave);
        }
        // Lets pending updates run before the next colour is read.
        QCoreApplication::processEvents();
    };
    // The two reference colours come from the media tab, before the loop. They must differ, or the
    // tint check on the other tabs would pass without any tint.
    const QRgb plain = colour();
    EXPECT_EQ(plain, KorrinTheme::Colors::panelBackground().rgb());
    hover(true);
    ASSERT_TRUE(p.view.isDropTargeted());
    const QRgb tinted = colour();
    hover(false);
    ASSERT_NE(tinted, plain);
    for (MediaTab tab : {MediaTab::text, MediaTab::effects, MediaTab::shapes, MediaTab::blur}) {
        const std::string name = mediaTabInfo(tab).rawValue.toStdString();
        test::clickAt(window, test::inWindow(p.view.tabButton(tab), p.view.tabButton(tab)->rect().center()));
        ASSERT_EQ(p.view.selectedTab(), tab);
        EXPECT_EQ(colour(), plain) << "the " << name << " page paints a background of its own";
        hover(true);
        EXPECT_TRUE(p.view.isDropTargeted()) << name;
        EXPECT_EQ(colour(), tinted) << "no drop tint on the " << name << " tab";
        // Ends the drag, so the next tab's plain colour is read without a tint left over from this
        // one.
        hover(false);
    }
}

// A search that keeps nothing says so; the import hint is for an empty library.
TEST(MediaPanel, ASearchWithNoMatchSaysNothingMatches) {
    Panel p;
    QWidget* window = &p.view;
    // The keys below are sent to the window and not to the field, so the window must be active and
    // the field focused by a click first.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto hint = [&](MediaTab tab) { return hintOf(p.view.emptyState(tab)); };
    test::clickAt(window, test::inWindow(p.view.searchField(), p.view.searchField()->rect().center()));
    test::typeKeys(window, QStringLiteral("zebra"));
    ASSERT_EQ(p.view.searchQuery(), "zebra");
    EXPECT_EQ(hint(MediaTab::media), "Drop files here or click + to import") << "the library is empty";

    // Now the library holds an item that the query rejects, so the page stays empty but for
    // another reason, and the hint has to change.
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("beach.png")));
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::media)));
    EXPECT_EQ(hint(MediaTab::media), QString::fromUtf8("No media matches “zebra”"));
    test::pressKey(window, Qt::Key_Backspace);
    // The hint quotes the query as it stands, so it must follow each edit of the field and not
    // just the first search.
    EXPECT_EQ(hint(MediaTab::media), QString::fromUtf8("No media matches “zebr”"));
    // The audio tab has nothing of its kind: its own hint.
    test::clickAt(window, test::inWindow(p.view.tabButton(MediaTab::audio), p.view.tabButton(MediaTab::audio)->rect().center()));
    EXPECT_EQ(hint(MediaTab::audio), QString::fromUtf8("Drop audio files here (.mp3, .wav, .m4a…)"));
    // Cleared, the cell is back.
    test::clickAt(window, test::inWindow(p.view.searchField(), p.view.searchField()->rect().center()));
    // Select all and one Backspace remove the remaining "zebr" in a single edit.
    test::pressKey(window, Qt::Key_A, Qt::ControlModifier);
    test::pressKey(window, Qt::Key_Backspace);
    test::clickAt(window, test::inWindow(p.view.tabButton(MediaTab::media), p.view.tabButton(MediaTab::media)->rect().center()));
    EXPECT_TRUE(showing(p.view.assetGrid(MediaTab::media)));
}

TEST(MediaPanel, DroppedFilesGoIntoTheLibraryInOrderOnly) {
    Panel p;
    // Starts away from the media tab, so the last check can show that a drop does not switch tabs.
    p.view.setSelectedTab(MediaTab::shapes);
    const QStringList files = {fx::video(3), fx::broken(), fx::tone(2), fx::picture("drop.png")};
    // An empty path would mean a fixture file is not there, so the test stops before dropping
    // anything.
    for (const QString& f : files) ASSERT_FALSE(f.isEmpty());
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files) urls << QUrl::fromLocalFile(f);
    mime.setUrls(urls);
    // Set up before the drop, so that the line logged during it is counted.
    fx::LogLines log;
    p.drop(mime);
    // The log counts the four urls as dropped, including the unreadable one that never becomes an
    // asset.
    EXPECT_EQ(log.count("Korrin: MediaPanel drop urls=4"), 1);
    // The unreadable file is skipped; the others arrive in the order given.
    ASSERT_TRUE(fx::waitUntil([&] { return p.app.library().assets().size() == 3; }));
    fx::waitUntil([] { return false; }, 300);  // nothing more comes
    const auto& assets = p.app.library().assets();
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[0].name, "video-3s-30fps.mp4");
    EXPECT_EQ(assets[1].name, "tone-2s.wav");
    EXPECT_EQ(assets[2].name, "drop.png");
    // Dropping on the panel fills the library and leaves the timeline without clips.
    EXPECT_EQ(p.clipCount(), 0);
    EXPECT_EQ(p.view.selectedTab(), MediaTab::shapes);
}

TEST(MediaPanel, PayloadsAndForeignTextDroppedBackChangeNothingAndAreNotLogged) {
    Panel p;
    const auto item = fx::importNow(p.app.library(), fx::picture("back.png"));
    ASSERT_TRUE(item);
    // Taken after the import, so any difference found at the end comes from the drops alone.
    const Timeline before = p.editor().timeline();
    QStringList texts = {KorrinDragPayload::asset(item->id), KorrinDragPayload::textPreset("Title"),
                         KorrinDragPayload::blur(BlurRegionStyle::black, "rect"), "secret-token: hunter2"};
    // Each text gets its own mime data and its own log capture, so the expected count is one every
    // time. Plain text carries no urls, hence urls=0 even for the panel's own payloads.
    for (const QString& text : texts) {
        QMimeData mime;
        mime.setText(text);
        fx::LogLines log;
        p.drop(mime);
        EXPECT_EQ(log.count("Korrin: MediaPanel drop urls=0"), 1) << text.toStdString();
        // Looks through every captured line: the drop may be logged by its count of urls, but not
        // by its content.
        for (const QString& line : log.lines) EXPECT_FALSE(line.contains(text)) << line.toStdString();
    }
    EXPECT_EQ(p.editor().timeline(), before);
    EXPECT_EQ(p.app.library().assets().size(), 1u);
    EXPECT_EQ(p.view.selectedTab(), MediaTab::media);
}

TEST(MediaPanel, ACellClickSelectsTheItemAndClearsTwoSelectedClips) {
    Panel p;
    const auto a = fx::importNow(p.app.library(), fx::picture("one.png"));
    const auto b = fx::importNow(p.app.library(), fx::picture("two.png"));
    ASSERT_TRUE(a && b);
    const QList<QUuid> clips = p.editor().addClips({a->id, b->id}, 1, 0);
    // Both clips are selected first, so the click has to clear a selection of several clips and
    // not just replace one.
    p.editor().setSelectedClipIDs({clips[0], clips[1]});
    QListView* grid = p.view.assetGrid(MediaTab::media);
    // Row 1 is the second import, so the click should select b. It goes to the viewport, where the
    // cell centre was measured.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p.cellCentre(MediaTab::media, 1));
    EXPECT_TRUE(p.editor().selectedClipIDs().isEmpty());
    EXPECT_EQ(p.app.selectedAssetID(), b->id);
    MediaAssetModel* model = p.view.assetModel(MediaTab::media);
    EXPECT_TRUE(model->isSelected(1));
    EXPECT_FALSE(model->isSelected(0));
    // Selecting a clip takes the selection from the library.
    p.editor().setSelectedClipIDs({clips[0]});
    EXPECT_FALSE(model->isSelected(1));
}

TEST(MediaPanel, CellMenuInsertsLikeAPreviewDropAndRemovesAfterAsking) {
    Panel p;
    const auto sound = fx::importNow(p.app.library(), fx::tone(2));
    ASSERT_TRUE(sound);
    // The menu is handed over to the caller, and the unique_ptr deletes it along with its actions.
    std::unique_ptr<QMenu> menu(p.view.cellMenu(sound->id));
    const QList<QAction*> actions = menu->actions();
    // The separator is an action too, so two commands make three entries and removal sits at index
    // 2.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Insert at Playhead");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Remove from Library");
    EXPECT_EQ(actions[2]->toolTip(), "Also removes any timeline clips using this media");

    // The playhead moves after the menu was built, and the clips must still start at 90. The
    // action therefore has to read the playhead when triggered, not when the menu is made.
    p.editor().setPlayheadFrame(90);
    actions[0]->trigger();
    actions[0]->trigger();
    // Two sounds at the same playhead: two audio lanes, each clip the item's length and name.
    int placed = 0;
    for (const Track& t : p.editor().timeline().tracks)
        for (const Clip& c : t.clips) {
            ++placed;
            EXPECT_EQ(t.kind, Track::Kind::audio);
            EXPECT_EQ(c.startFrame, 90);
            EXPECT_EQ(c.durationFrames, sound->durationFrames);
            EXPECT_EQ(c.name, "tone-2s.wav");
        }
    EXPECT_EQ(placed, 2);

    actions[2]->trigger();  // the prompt says no
    // Asked once, and with no answer scripted that counts as a refusal: the item and both clips
    // stay.
    EXPECT_EQ(p.prompts->confirmations.size(), 1);
    EXPECT_EQ(p.app.library().assets().size(), 1u);
    EXPECT_EQ(p.clipCount(), 2);
    // Queues a yes for the second attempt, made with the same action of the same menu.
    p.prompts->confirmAnswers.push_back(true);
    actions[2]->trigger();
    EXPECT_TRUE(p.app.library().assets().empty());
    // Both clips were made from this sound, so they leave the timeline together with it.
    EXPECT_EQ(p.clipCount(), 0);
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::media)));
}

TEST(MediaPanel, EveryTileAndCellCarriesItsPayloadAsPlainTextOnly) {
    Panel p;
    // Takes over the mime data a tile creates. A tile without a payload gives nullopt, which stays
    // distinct from an empty text.
    auto payloadOf = [](PresetTile* t) -> std::optional<QString> {
        std::unique_ptr<QMimeData> m(t->mimeData());
        if (!m) return std::nullopt;
        // The whole list of formats is compared, so an added url or image format would fail here
        // as well as a missing text.
        EXPECT_EQ(m->formats(), QStringList{"text/plain"});
        return m->text();
    };
    const auto text = p.view.tiles(MediaTab::text);
    ASSERT_EQ(text.size(), 7u);
    // Tiles must come in the catalogue's order, since the same index is used for both.
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(payloadOf(text[i]), "korrin-text:" + TextPresetCatalog::all()[i].name);
    // A literal for one tile, because the loop above takes its expected names from the catalogue
    // and would follow a renamed preset.
    EXPECT_EQ(payloadOf(text[2]), "korrin-text:Lower Third");

    const auto animations = p.view.tiles(MediaTab::effects);
    ASSERT_EQ(animations.size(), 19u);
    for (size_t i = 0; i < animations.size(); ++i)
        EXPECT_EQ(payloadOf(animations[i]), "korrin-effect:" + EffectRegistry::animationTypes()[int(i)]);

    const auto blurs = p.view.tiles(MediaTab::blur);
    // The shapes alternate within each style, so the index is 2 * style + shape: pixelate is style
    // 1 and ellipse shape 1, which makes index 3.
    const QStringList expected = {"korrin-blur:blur:rect",     "korrin-blur:blur:ellipse", "korrin-blur:pixelate:rect",
                                  "korrin-blur:pixelate:ellipse", "korrin-blur:black:rect",   "korrin-blur:black:ellipse"};
    ASSERT_EQ(blurs.size(), 6u);
    for (size_t i = 0; i < blurs.size(); ++i) EXPECT_EQ(payloadOf(blurs[i]), expected[int(i)]);

    // Shape tiles offer no drag payload at all; they are placed by a click.
    for (PresetTile* shape : p.view.tiles(MediaTab::shapes)) EXPECT_EQ(payloadOf(shape), std::nullopt);
    EXPECT_EQ(p.view.tiles(MediaTab::shapes).size(), 8u);

    const auto item = fx::importNow(p.app.library(), fx::picture("payload.png"));
    ASSERT_TRUE(item);
    MediaAssetModel* model = p.view.assetModel(MediaTab::media);
    std::unique_ptr<QMimeData> cell(model->mimeData({model->index(0)}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->formats(), QStringList{"text/plain"});
    // The payload holds the id in upper case and without the braces that QUuid prints by default.
    EXPECT_EQ(cell->text(), "korrin-asset:" + item->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(cell->hasUrls());
    // The item removed while its drag is under way: the payload names an id
    // the library no longer has, and the model no longer offers the cell.
    p.app.requestRemoveAsset(item->id);
    // No yes was scripted, yet the item goes: no timeline clip uses it, unlike the sound in the
    // cell menu test.
    EXPECT_EQ(model->rowCount(), 0);
    // With no rows left, index(0) is an invalid index, and the model must answer it with null.
    EXPECT_EQ(model->mimeData({model->index(0)}), nullptr);
    QMimeData stale;
    // The mime data made before the removal still holds the old id, as a drag in progress would.
    stale.setText(cell->text());
    p.drop(stale);
    EXPECT_EQ(p.clipCount(), 0);
}

TEST(MediaPanel, TileClicksActAtThePlayhead) {
    Panel p;
    p.editor().setPlayheadFrame(45);
    p.view.setSelectedTab(MediaTab::text);
    QTest::mouseClick(p.view.tiles(MediaTab::text)[0], Qt::LeftButton);
    // A newly placed clip becomes the only selected one, which is how the test finds it.
    ASSERT_EQ(p.editor().selectedClipIDs().size(), 1);
    const Clip* title = p.editor().clip(*p.editor().selectedClipIDs().begin());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->name, "Title");
    EXPECT_EQ(title->startFrame, 45);
    EXPECT_EQ(title->durationFrames, 90);

    p.view.setSelectedTab(MediaTab::blur);
    p.editor().setPlayheadFrame(0);
    // Tile 3 is the pixelating ellipse, going by the payload order checked in the tile test above.
    QTest::mouseClick(p.view.tiles(MediaTab::blur)[3], Qt::LeftButton);
    // Keeps the id and not a pointer, and looks the clip up again after each edit, since a change
    // to the timeline can move its clips in memory.
    const QUuid mosaicID = *p.editor().selectedClipIDs().begin();
    ASSERT_NE(p.editor().clip(mosaicID), nullptr);
    EXPECT_EQ(p.editor().clip(mosaicID)->name, "Mosaic");
    EXPECT_EQ(p.editor().clip(mosaicID)->startFrame, 0);

    // The animation goes onto the selected censor clip.
    p.view.setSelectedTab(MediaTab::effects);
    // No selection is made in between: the clip placed by the blur click is still selected and
    // receives the effect.
    QTest::mouseClick(p.view.tiles(MediaTab::effects)[11], Qt::LeftButton);  // "Slide Down"
    const Clip* mosaic = p.editor().clip(mosaicID);
    ASSERT_EQ(mosaic->effects.size(), 1u);
    EXPECT_EQ(mosaic->effects[0].type, "Slide Down");

    // A shape click, with the playhead moved before the picture is ready.
    p.view.setSelectedTab(MediaTab::shapes);
    auto* star = static_cast<ShapePresetTile*>(p.view.tiles(MediaTab::shapes)[5]);
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // clip. Waiting on the outer one ends on a failed placement too, and the next check then
    // reports it.
    std::optional<std::optional<QUuid>> placed;
    // Set before the click, so the callback cannot be missed.
    star->onPlaced = [&](std::optional<QUuid> id) { placed = id; };
    p.editor().setPlayheadFrame(10);
    QTest::mouseClick(star, Qt::LeftButton);
    p.editor().setPlayheadFrame(75);
    ASSERT_TRUE(fx::waitUntil([&] { return placed.has_value(); }));
    ASSERT_TRUE(placed->has_value());
    const Clip* sticker = p.editor().clip(**placed);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->name, "Star");
    // The click came at frame 10 and the playhead then moved to 75. A start of 75 shows that the
    // position is read when the clip is placed, not when the tile is clicked.
    EXPECT_EQ(sticker->startFrame, 75);
    EXPECT_EQ(sticker->scale, 0.4);

    // A press that ends outside the tile is no click.
    const int before = p.clipCount();
    PresetTile* caption = p.view.tiles(MediaTab::text)[3];
    p.view.setSelectedTab(MediaTab::text);
    QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(5, 5));
    // x = -40 lies left of the tile, so the press begins inside and the release falls outside.
    QTest::mouseRelease(caption, Qt::LeftButton, {}, QPoint(-40, 5));
    EXPECT_EQ(p.clipCount(), before);
}

TEST(MediaPanel, SearchNarrowsEveryGridByNameIgnoringCase) {
    Panel p;
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("Beach.png")));
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("city.png")));
    // The query is in capitals and still keeps three of the six blur tiles, while neither
    // picture's name contains it. One field thus filters tiles and library cells alike.
    QTest::keyClicks(p.view.searchField(), "OVAL");
    EXPECT_EQ(p.view.tileGrid(MediaTab::blur)->visibleCount(), 3);
    EXPECT_EQ(p.view.assetModel(MediaTab::media)->rowCount(), 0);
    EXPECT_TRUE(showing(p.view.emptyState(MediaTab::media)));
    // setText replaces the whole query, where more key clicks would have been added to "OVAL".
    p.view.searchField()->setText("slide");
    EXPECT_EQ(p.view.tileGrid(MediaTab::effects)->visibleCount(), 4);
    p.view.searchField()->setText("beach");
    ASSERT_EQ(p.view.assetModel(MediaTab::media)->rowCount(), 1);
    EXPECT_EQ(p.view.assetModel(MediaTab::media)->row(0)->name, "Beach.png");
    // Switching tabs keeps the text; clearing it brings everything back.
    p.view.setSelectedTab(MediaTab::shapes);
    EXPECT_EQ(p.view.searchQuery(), "beach");
    // One clear must bring back the tiles of tabs that are not open as well as both pictures in
    // the media model.
    p.view.searchField()->clear();
    EXPECT_EQ(p.view.tileGrid(MediaTab::shapes)->visibleCount(), 8);
    EXPECT_EQ(p.view.tileGrid(MediaTab::text)->visibleCount(), 7);
    EXPECT_EQ(p.view.assetModel(MediaTab::media)->rowCount(), 2);
}

TEST(MediaPanel, DurationLabelsReadTheFilesLengthAtAnyTimelineRate) {
    Panel p;
    Timeline sixty = EditorViewModel::emptyTimeline();
    // The rate is set before the imports, which are given the same 60, so lengths in frames and
    // the timeline agree at the start.
    sixty.fps = 60;
    p.editor().setTimeline(sixty);
    const auto movie = fx::importNow(p.app.library(), fx::video(4), 60);
    const auto still = fx::importNow(p.app.library(), fx::picture("still.png"), 60);
    ASSERT_TRUE(movie && still);
    MediaAssetModel* model = p.view.assetModel(MediaTab::media);
    EXPECT_EQ(model->data(model->index(0), MediaAssetModel::DurationLabelRole).toString(), "00:04");
    // The still's length is in frames at the rate passed to the import, so dividing by 60 gives
    // seconds: 300 frames would be 5 s.
    EXPECT_EQ(model->data(model->index(1), MediaAssetModel::DurationLabelRole).toString(),
              durationLabel(double(still->durationFrames) / 60));
    // The movie keeps its own length when the timeline's rate changes.
    Timeline thirty = p.editor().timeline();
    thirty.fps = 30;
    p.editor().setTimeline(thirty);
    // Four seconds are 240 frames at 60 fps. A label that divided those by the new rate of 30
    // would read 00:08, so the text must not depend on the timeline's current rate.
    EXPECT_EQ(model->data(model->index(0), MediaAssetModel::DurationLabelRole).toString(), "00:04");
}

TEST(MediaPanel, PlaybackTicksRepaintNothingAndOnlyAHoveredAnimationTileAnimates) {
    Panel p;
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("tick.png")));
    // Lets the paints caused by the import pass before counting starts.
    QTest::qWait(50);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // False passes the event on, so the viewport still paints as usual while it is being
            // counted.
            return false;
        }
    } counter;
    // An item view paints on its viewport, so a filter on the grid itself would not see these
    // paint events.
    QWidget* viewport = p.view.assetGrid(MediaTab::media)->viewport();
    viewport->installEventFilter(&counter);
    for (int i = 1; i <= 30; ++i) {
        p.editor().setPlayheadFrame(i);
        // Runs the event loop after every step, so an update requested by one tick is delivered
        // and counted before the next.
        QCoreApplication::processEvents();
    }
    p.editor().setIsPlaying(true);
    QTest::qWait(30);
    EXPECT_EQ(counter.paints, 0);
    // A selection change does repaint.
    p.app.setSelectedAssetID(p.app.library().assets()[0].id);
    QTest::qWait(30);
    // Also proves that the counter works: without this, the zero above could come from a filter
    // that sees nothing.
    EXPECT_GT(counter.paints, 0);

    p.view.setSelectedTab(MediaTab::effects);
    auto* tile = static_cast<AnimationPresetTile*>(p.view.tiles(MediaTab::effects)[0]);
    EXPECT_FALSE(tile->isAnimating());
    // A tile at rest shows a fixed point of its cycle, 0.3, and must be back at it once the
    // pointer has left.
    EXPECT_EQ(tile->cycle(), 0.3);
    // The enter event is sent by hand to one tile, so the real pointer's position plays no part.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tile, &enter);
    EXPECT_TRUE(tile->isAnimating());
    for (PresetTile* other : p.view.tiles(MediaTab::effects))
        if (other != tile) EXPECT_FALSE(static_cast<AnimationPresetTile*>(other)->isAnimating());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile, &leave);
    EXPECT_FALSE(tile->isAnimating());
    EXPECT_EQ(tile->cycle(), 0.3);
}

TEST(MediaPanel, ThePlusButtonAsksForFilesAndImportsThem) {
    Panel p;
    auto chooser = std::make_shared<test::ScriptedChooser>();
    chooser->mediaAnswer = {fx::picture("plus-a.png"), fx::picture("plus-b.png")};
    // The scripted chooser has to be in place before the click, which asks it for files.
    p.app.setFileChooser(chooser);
    QTest::mouseClick(static_cast<QWidget*>(p.view.importButton()), Qt::LeftButton);
    ASSERT_TRUE(fx::waitUntil([&] { return p.app.library().assets().size() == 2; }));
    // The library keeps the order in which the chooser listed the files.
    EXPECT_EQ(p.app.library().assets()[0].name, "plus-a.png");
    EXPECT_EQ(p.clipCount(), 0);
}

TEST(MediaPanel, ALaterThumbnailOrWaveformRedrawsItsCellOnly) {
    Panel p;
    ASSERT_TRUE(fx::importNow(p.app.library(), fx::picture("first.png")));
    // The picture's thumbnail must have arrived before the spies are attached. Coming later, it
    // could report a change on row 0 and fail the check below.
    ASSERT_TRUE(fx::waitUntil([&] { return p.app.library().thumbnails().size() == 1; }));
    MediaAssetModel* model = p.view.assetModel(MediaTab::media);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    const auto sound = fx::importNow(p.app.library(), fx::tone(3));
    ASSERT_TRUE(sound);
    ASSERT_TRUE(fx::waitUntil([&] { return !p.app.library().waveform(sound->id).empty(); }));
    // Delivers events still queued, so notices that follow the waveform reach the spies before
    // they are read.
    QCoreApplication::processEvents();
    // The sound has to arrive as an inserted row; a reset would make the view rebuild all its
    // cells.
    EXPECT_EQ(reset.count(), 0);
    // The sound's row (1) was told of its waveform; the picture's row (0) never.
    bool soundRow = false;
    for (const QList<QVariant>& args : changed) {
        // The first two arguments of dataChanged are the top left and bottom right index, so each
        // signal covers a range of rows.
        const QModelIndex from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
        EXPECT_GT(from.row(), 0);
        // True once some range includes row 1: 1 to 1 counts, 2 to 2 does not. One such signal is
        // enough, whatever the others cover.
        soundRow |= from.row() <= 1 && to.row() >= 1;
    }
    EXPECT_TRUE(soundRow);
    EXPECT_FALSE(model->peaks(1).empty());
}
