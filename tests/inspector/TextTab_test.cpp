// The text tab inside the real panel: cards, the add menu, rows keyed by
// overlay id, the overlay editor, occluder regions, the pen and the subject
// analysis, under mouse and key events.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSignalBlocker>
#include <QToolButton>

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "inspector/ChoiceControls.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/TextInspector.h"
#include "inspector/TextInspectorSubject.h"
#include "inspector/TextOverlayAccess.h"
#include "inspector/TextOverlayEditor.h"
#include "inspector/TextOverlayRow.h"
#include "model/fonts/FontCatalog.h"
#include "support/FakeToolRunner.h"
#include "tools/MCPToolExecutor.h"
#include "support/PanelHost.h"
#include "support/WindowInput.h"
#include "ui/components/KorrinToggle.h"
#include "ui/components/TextContentField.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Matches the exact visible text and returns the first hit. A miss is recorded as a failure but
// does not end the test, and the result is then null; callers that trigger at once rely on the
// item being there.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

// Rebuilds the menu first, so the actions fit the overlay as it is now and none is held over from
// an earlier build. Events still queued after the trigger are run before the caller checks the
// result.
void choose(ChoiceMenuButton* menu, const QString& text) {
    menu->rebuild();
    if (QAction* a = action(menu->choices(), text)) a->trigger();
    QApplication::processEvents();
}

// The marked items in menu order. The list is empty when the stored value matches no item, which
// the test of an unknown font relies on.
QStringList checkedItems(ChoiceMenuButton* menu) {
    menu->rebuild();
    QStringList out;
    for (QAction* a : menu->choices()->actions())
        if (a->isChecked()) out << a->text();
    return out;
}

// Qt keeps a section heading as a separator with text, so the separators' texts are the headings.
QStringList sections(ChoiceMenuButton* menu) {
    menu->rebuild();
    QStringList out;
    for (QAction* a : menu->choices()->actions())
        if (a->isSeparator()) out << a->text();
    return out;
}

// Replaces the whole list in one edit. The overlays are newly made even for equal contents, so
// rows that belonged to the former ones have nothing left to find.
void setTexts(InspectorRig& rig, const QString& clip, QStringList contents) {
    rig.editor().editClip(rig.id(clip), [&](Clip& c) {
        c.texts.clear();
        for (const QString& s : contents) c.texts.push_back(TextOverlay::withContent(s));
    });
}

// The stored order, taken from the clip; titles() gives the shown order. Tests compare both,
// because either could change without the other.
QStringList contents(const Clip& c) {
    QStringList out;
    for (const auto& t : c.texts) out << t.content;
    return out;
}

// Skips hidden rows, since a row whose overlay went can stay in rows() for a while. isHidden()
// asks about the row itself, not about its parents, so the result does not depend on the window
// being shown.
QStringList titles(TextInspector* tab) {
    QStringList out;
    for (TextOverlayRow* r : tab->rows())
        if (!r->isHidden()) out << r->title();
    return out;
}

// Brings up the panel over a loaded timeline and opens the text tab. `host` is declared after
// `rig` so that it is destroyed first, while the editor it shows still exists. `tab` is a plain
// pointer and goes stale once the panel opens another tab.
struct TextRig {
    InspectorRig rig;
    std::unique_ptr<PanelHost> host;
    TextInspector* tab = nullptr;
    explicit TextRig(const std::vector<Lane>& lanes, InspectorView::Options options = {}) {
        rig.load(lanes);
        host = std::make_unique<PanelHost>(rig, std::move(options));
        tab = host->open<TextInspector>(InspectorTab::text);
    }
};

}  // namespace

// isVisibleTo(tab) asks whether a widget would show if the tab did, so these checks do not depend
// on the state of the window. The selection is changed with the tab open, which shows that it
// follows without being built again.
TEST(TextTab, NoSelectionShowsOnlyThePlaceholder) {
    TextRig r({{TrackKind::video, {"v"}}});
    ASSERT_TRUE(r.tab);
    EXPECT_TRUE(r.tab->showsPlaceholder());
    EXPECT_FALSE(r.tab->addButton()->isVisibleTo(r.tab));
    EXPECT_FALSE(r.tab->aiCardsPlace()->isVisibleTo(r.tab));
    r.rig.select({"v"});
    EXPECT_FALSE(r.tab->showsPlaceholder());
    EXPECT_TRUE(r.tab->addButton()->isVisibleTo(r.tab));
    EXPECT_TRUE(r.tab->emptyNote()->isVisibleTo(r.tab));
}

// Cards are fetched from the tab again after each change of selection, because the card may be a
// different one or missing.
TEST(TextTab, CardFollowsTheClip) {
    TextRig r({{TrackKind::video, {"video"}}, {TrackKind::audio, {"audio"}}, {TrackKind::text, {"text"}}});
    r.rig.select({"audio"});
    ASSERT_TRUE(r.tab->card());
    EXPECT_EQ(r.tab->card()->title(), QStringLiteral("Text Behind Subject"));
    r.rig.select({"text"});
    EXPECT_EQ(r.tab->card(), nullptr) << "a plain text clip gets no card";

    // Behind-subject text at the playhead: the new clip is selected and shows its card.
    r.rig.editor().setPlayheadFrame(12);
    action(r.tab->addMenu(), QStringLiteral("Behind-subject text → timeline"))->trigger();
    // The selection is a set without order, so taking its first element names the new clip only
    // because that clip alone is selected.
    const Clip* added = r.rig.editor().clip(*r.rig.editor().selectedClipIDs().begin());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->startFrame, 12);
    ASSERT_TRUE(r.tab->card());
    EXPECT_EQ(r.tab->card()->title(), QStringLiteral("Behind Subject — text clip"));
    EXPECT_TRUE(r.tab->card()->showsControls());
}

// subjectOnTop has three states: absent, true and false. Absent and false look the same in the
// switch, so the stored value is checked beside the widget after each click.
TEST(TextTab, SubjectSwitchStoresTrueThenFalseAndShowsTheControls) {
    TextRig r({{TrackKind::video, {"v"}}});
    r.rig.select({"v"});
    SubjectCardView* card = r.tab->card();
    ASSERT_TRUE(card && card->subjectSwitch());
    EXPECT_FALSE(r.rig.clip("v").subjectOnTop.has_value());
    EXPECT_FALSE(card->subjectSwitch()->isChecked());
    EXPECT_FALSE(card->showsControls());
    QTest::mouseClick(card->subjectSwitch(), Qt::LeftButton);
    EXPECT_EQ(r.rig.clip("v").subjectOnTop, std::optional<bool>(true));
    EXPECT_TRUE(card->showsControls());
    EXPECT_TRUE(card->controls()->aiSwitch()->isChecked()) << "absent subjectUseAI reads on";
    QTest::mouseClick(card->subjectSwitch(), Qt::LeftButton);
    EXPECT_EQ(r.rig.clip("v").subjectOnTop, std::optional<bool>(false)) << "off stores false, not absent";
    EXPECT_FALSE(card->showsControls());

    // The occluder clip button moves the selection to a new occluder layer.
    QTest::mouseClick(card->subjectSwitch(), Qt::LeftButton);
    // The second click above left the subject off, so the line before turns it on again; the
    // occluder button is used with the controls showing.
    QTest::mouseClick(card->newOccluderButton(), Qt::LeftButton);
    // Fetched again because the selection has moved to the new layer; `card` was taken for the
    // former clip.
    ASSERT_TRUE(r.tab->card());
    EXPECT_EQ(r.tab->card()->title(), QStringLiteral("Behind Subject — clip"));
}

// Two clips are selected to see which one the controls act on: the first, "t". Adding a region
// also narrows the selection to that clip and turns AI detection off.
TEST(TextTab, RegionsMenuAndRows) {
    TextRig r({{TrackKind::text, {"t", "other"}}});
    r.rig.editor().editClip(r.rig.id("t"), [](Clip& c) { c.behindSubject = true; });
    r.rig.select({"t", "other"});
    SubjectOccluderControls* controls = r.tab->card()->controls();
    ASSERT_FALSE(r.rig.clip("t").occluders.has_value());

    action(controls->regionsMenu(), QStringLiteral("Rectangle"))->trigger();
    // A reference into the timeline, used only until the next edit; further down the clip is
    // looked up anew.
    const Clip& t = r.rig.clip("t");
    ASSERT_TRUE(t.occluders.has_value());
    ASSERT_EQ(t.occluders->size(), 1u);
    EXPECT_EQ(t.occluders->front().width, 500);
    EXPECT_EQ(t.occluders->front().segmentMode, QStringLiteral("ai"));
    EXPECT_EQ(t.subjectUseAI, std::optional<bool>(false));
    EXPECT_EQ(r.rig.editor().selectedClipIDs(), QSet<QUuid>{r.rig.id("t")}) << "only this clip stays selected";
    EXPECT_FALSE(controls->aiSwitch()->isChecked());

    action(controls->regionsMenu(), QStringLiteral("Ellipse"))->trigger();
    // The rows follow the order of the stored regions, so index 1 is the ellipse just added and
    // index 0 still the rectangle.
    ASSERT_EQ(controls->regionRows().size(), 2u);
    EXPECT_EQ(controls->regionRows()[1].icon->symbol(), QStringLiteral("circle"));
    EXPECT_EQ(controls->regionRows()[0].size->text(), QStringLiteral("500×400"));

    QTest::mouseClick(controls->regionRows()[0].enabled, Qt::LeftButton);
    EXPECT_FALSE(r.rig.clip("t").occluders->at(0).enabled);
    // The second row goes first, so the rectangle keeps index 0. Events are processed after each
    // removal so that the rows are up to date before regionRows() is indexed again.
    QTest::mouseClick(controls->regionRows()[1].remove, Qt::LeftButton);
    QApplication::processEvents();
    QTest::mouseClick(controls->regionRows()[0].remove, Qt::LeftButton);
    QApplication::processEvents();
    // Present but empty is not the same as absent, which is how the clip began.
    ASSERT_TRUE(r.rig.clip("t").occluders.has_value()) << "the last region removed leaves an empty list";
    EXPECT_TRUE(r.rig.clip("t").occluders->empty());
    EXPECT_TRUE(controls->regionRows().empty());

    // Adding a region had stored false, so a single click has to give true.
    QTest::mouseClick(controls->aiSwitch(), Qt::LeftButton);
    EXPECT_EQ(r.rig.clip("t").subjectUseAI, std::optional<bool>(true));
}

// The pen belongs to one clip id in the editor, and the row compares that id with the clip its
// card shows, so it hides when the pen goes to "b" although "b" was selected at the start.
TEST(TextTab, PenRowShowsOnlyForItsClip) {
    TextRig r({{TrackKind::text, {"a", "b"}}});
    for (const char* n : {"a", "b"}) r.rig.editor().editClip(r.rig.id(n), [](Clip& c) { c.behindSubject = true; });
    r.rig.select({"a", "b"});
    SubjectOccluderControls* controls = r.tab->card()->controls();
    EXPECT_FALSE(controls->penRow()->isVisibleTo(r.tab));
    action(controls->regionsMenu(), QStringLiteral("Pen — draw freehand"))->trigger();
    EXPECT_EQ(r.rig.editor().penDrawClipID(), std::optional<QUuid>(r.rig.id("a")));
    EXPECT_EQ(r.rig.editor().selectedClipIDs(), QSet<QUuid>{r.rig.id("a")});
    EXPECT_TRUE(controls->penRow()->isVisibleTo(r.tab));
    r.rig.editor().setPenDrawClipID(r.rig.id("b"));
    EXPECT_FALSE(controls->penRow()->isVisibleTo(r.tab)) << "the pen draws for another clip";
    r.rig.editor().setPenDrawClipID(r.rig.id("a"));
    // The pen was handed back to "a" first, since Cancel sits in the row that shows only for this
    // clip. Cancelling clears the id in the editor, and the row follows.
    QTest::mouseClick(controls->penCancelButton(), Qt::LeftButton);
    EXPECT_FALSE(r.rig.editor().penDrawClipID().has_value());
    EXPECT_FALSE(controls->penRow()->isVisibleTo(r.tab));
}

// Follows one set of rows through add, close, move and remove. Open or closed belongs to the
// overlay's id, so the state has to travel with the overlay and not stay at the index.
TEST(TextTab, NumberingMovesAndRowsKeepTheirState) {
    TextRig r({{TrackKind::video, {"v"}}});
    setTexts(r.rig, "v", {"A", "B"});
    r.rig.select({"v"});
    EXPECT_EQ(titles(r.tab), (QStringList{"A", "B"}));
    action(r.tab->addMenu(), QStringLiteral("Overlay on this clip"))->trigger();
    EXPECT_EQ(contents(r.rig.clip("v")), (QStringList{"A", "B", "Text 3"}));
    ASSERT_EQ(r.tab->rows().size(), 3u);
    EXPECT_TRUE(r.tab->rows()[2]->isExpanded()) << "a new row starts open";
    // Taken once all three rows exist; an equal count after the move proves that rows were
    // reordered and not built again.
    const int made = r.tab->rowsMade();

    // A copy of the list as it stands now. After the move, rows[1] is still the row of "B", while
    // the tab's own list has it at index 0.
    auto rows = r.tab->rows();
    // The first row cannot go up and the last cannot go down; the middle one can do both.
    EXPECT_FALSE(rows[0]->upButton()->isEnabled());
    EXPECT_TRUE(rows[1]->upButton()->isEnabled() && rows[1]->downButton()->isEnabled());
    EXPECT_FALSE(rows[2]->downButton()->isEnabled());

    // Close "B", move "A" down: rows move with their overlays, none is made again.
    QTest::mouseClick(rows[1]->expandButton(), Qt::LeftButton);
    EXPECT_FALSE(rows[1]->isExpanded());
    // Closing a row drops its editor instead of hiding it, so a pointer to the editor must not be
    // kept across a close.
    EXPECT_EQ(rows[1]->editor(), nullptr);
    QTest::mouseClick(rows[0]->downButton(), Qt::LeftButton);
    EXPECT_EQ(contents(r.rig.clip("v")), (QStringList{"B", "A", "Text 3"}));
    EXPECT_EQ(titles(r.tab), (QStringList{"B", "A", "Text 3"}));
    EXPECT_FALSE(r.tab->rows()[0]->isExpanded()) << "B kept its closed state";
    EXPECT_TRUE(r.tab->rows()[1]->isExpanded());
    EXPECT_EQ(r.tab->rowsMade(), made);

    // Remove the middle one: the others keep their state; the next number is again 3.
    QTest::mouseClick(r.tab->rows()[1]->removeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(contents(r.rig.clip("v")), (QStringList{"B", "Text 3"}));
    EXPECT_EQ(titles(r.tab), (QStringList{"B", "Text 3"}));
    EXPECT_FALSE(r.tab->rows()[0]->isExpanded());
    EXPECT_TRUE(r.tab->rows()[1]->isExpanded());
    // Two overlays are left, so the count gives 3 again and the clip now holds two with the
    // content "Text 3", told apart by id.
    EXPECT_TRUE(r.tab->addOverlay());
    EXPECT_EQ(r.rig.clip("v").texts.back().content, QStringLiteral("Text 3"));
}

TEST(TextTab, RowHeaderTitleAndSwitch) {
    TextRig r({{TrackKind::video, {"v"}}});
    setTexts(r.rig, "v", {"", " "});
    r.rig.select({"v"});
    EXPECT_EQ(titles(r.tab), (QStringList{"Untitled", " "}));
    TextOverlayRow* row = r.tab->rows()[0];
    QTest::mouseClick(row->enableSwitch(), Qt::LeftButton);
    EXPECT_FALSE(r.rig.clip("v").texts[0].enabled);
    // Switching an overlay off dims its title, and the row stays in place so that it can be
    // switched on again.
    EXPECT_EQ(row->titleColor(), KorrinTheme::Colors::textTertiary());
    EXPECT_FALSE(row->isHidden()) << "a switched-off overlay stays in the list";
}

// Typed values are held within limits before they are stored: size 1 to 2000, opacity up to 1,
// horizontal position down to -1920.
TEST(TextTab, TypedSizesClampToTheTypedLimits) {
    TextRig r({{TrackKind::video, {"v"}}});
    setTexts(r.rig, "v", {"A"});
    r.rig.select({"v"});
    TextOverlayEditor* editor = r.tab->rows()[0]->editor();
    ASSERT_TRUE(editor);
    // The stored and the shown value are listed apart because they can differ: "12,5" takes the
    // comma as a decimal sign and stores 12.5, while the field shows whole numbers and reads 12.
    struct Case {
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {{"500", 500, "500"}, {"0", 1, "1"}, {"2500", 2000, "2000"}, {"12,5", 12.5, "12"}};
    for (const auto& c : cases) {
        PanelHost::type(editor->sizeRow(), QString::fromLatin1(c.typed));
        EXPECT_EQ(r.rig.clip("v").texts[0].fontSize, c.stored) << c.typed;
        EXPECT_EQ(editor->sizeRow()->draft(), QString::fromLatin1(c.shown)) << c.typed;
    }
    PanelHost::type(editor->opacityRow(), "1.5");
    EXPECT_EQ(r.rig.clip("v").texts[0].opacity, 1);
    PanelHost::type(editor->positionXRow(), "-3000");
    EXPECT_EQ(r.rig.clip("v").texts[0].positionX, -1920);
}

TEST(TextTab, MenusCaptionsMarksAndConditionalRows) {
    TextRig r({{TrackKind::video, {"v"}}});
    // Values outside the known names are stored before the editor is made. Each menu has to show a
    // sensible caption for them without rewriting what is stored.
    r.rig.editor().editClip(r.rig.id("v"), [](Clip& c) {
        TextOverlay t = TextOverlay::withContent("A");
        t.fontWeight = "ultra";
        t.animation = "zoom";
        t.fill = "gradient";
        t.fontName = "No Such Family 77";
        c.texts = {t};
    });
    r.rig.select({"v"});
    TextOverlayEditor* e = r.tab->rows()[0]->editor();
    EXPECT_EQ(e->weightMenu()->caption(), QStringLiteral("Regular"));
    // The mark agrees with the caption, so "Regular" is ticked although "ultra" is stored.
    EXPECT_EQ(checkedItems(e->weightMenu()), QStringList{"Regular"});
    EXPECT_EQ(e->animationMenu()->caption(), QStringLiteral("None"));
    EXPECT_FALSE(e->animationTimeRow()->isVisibleTo(e)) << "an unknown animation hides Anim Time";
    EXPECT_EQ(e->fillMenu()->caption(), QStringLiteral("Solid colour"));
    EXPECT_FALSE(e->backdropRow()->isVisibleTo(e));
    EXPECT_EQ(e->fontMenu()->caption(), QStringLiteral("No Such Family 77"));
    // The font menu differs from the others: the unknown family is shown as the caption, but no
    // item is ticked for it.
    EXPECT_TRUE(checkedItems(e->fontMenu()).isEmpty());
    EXPECT_EQ(sections(e->fontMenu()), (QStringList{"Free fonts (bundled)", "System"}));

    // The caption reads "Regular" already, yet the choice still has to write: it clears the stored
    // "ultra". A menu that ignored the item it already shows would leave that in place.
    choose(e->weightMenu(), "Regular");
    EXPECT_FALSE(r.rig.clip("v").texts[0].fontWeight.has_value()) << "Regular removes the weight";
    choose(e->weightMenu(), "Bold");
    EXPECT_EQ(r.rig.clip("v").texts[0].fontWeight, QStringLiteral("bold"));
    EXPECT_EQ(e->weightMenu()->caption(), QStringLiteral("Bold"));
    // Two weight edits have passed since, so writing one field does not tidy up the others.
    EXPECT_EQ(r.rig.clip("v").texts[0].animation, QStringLiteral("zoom")) << "stays until chosen";
    choose(e->animationMenu(), "Typewriter");
    EXPECT_EQ(r.rig.clip("v").texts[0].animation, QStringLiteral("typewriter"));
    EXPECT_TRUE(e->animationTimeRow()->isVisibleTo(e));
    choose(e->effectMenu(), "None");
    EXPECT_FALSE(r.rig.clip("v").texts[0].effect.has_value());
    choose(e->effectMenu(), "Float");
    EXPECT_EQ(r.rig.clip("v").texts[0].effect, QStringLiteral("float"));

    choose(e->fillMenu(), "Video inside text");
    EXPECT_EQ(r.rig.clip("v").texts[0].fill, QStringLiteral("video"));
    EXPECT_TRUE(e->backdropRow()->isVisibleTo(e));
    // 1.00 is what an absent value reads as; showing the row must not store it.
    EXPECT_EQ(e->backdropRow()->draft(), QStringLiteral("1.00"));
    EXPECT_FALSE(r.rig.clip("v").texts[0].fillBackdropOpacity.has_value()) << "absent until the user moves it";
    choose(e->fillMenu(), "Solid colour");
    EXPECT_FALSE(r.rig.clip("v").texts[0].fill.has_value());
    EXPECT_FALSE(e->backdropRow()->isVisibleTo(e));

    const auto bundled = FontCatalog::families(FontCatalog::Source::bundled);
    // front() below needs at least one family, so an empty catalogue ends the test here.
    ASSERT_FALSE(bundled.empty());
    choose(e->fontMenu(), bundled.front().name);
    EXPECT_EQ(r.rig.clip("v").texts[0].fontName, bundled.front().family) << "the family, not the display name";
    // The overlay stores the family while the menu lists display names, so the tick depends on
    // matching one back to the other.
    EXPECT_EQ(checkedItems(e->fontMenu()), QStringList(bundled.front().name));
}

// The colour well and the opacity row exist from the start and are only shown while the box is on,
// so their pointers can be asked for at any time.
TEST(TextTab, BackgroundBoxAndColourWells) {
    TextRig r({{TrackKind::video, {"v"}}});
    setTexts(r.rig, "v", {"A"});
    r.rig.select({"v"});
    TextOverlayEditor* e = r.tab->rows()[0]->editor();
    EXPECT_FALSE(e->backgroundWell()->isVisibleTo(e));
    EXPECT_FALSE(e->backgroundOpacityRow()->isVisibleTo(e));
    QTest::mouseClick(e->backgroundSwitch(), Qt::LeftButton);
    EXPECT_EQ(r.rig.clip("v").texts[0].bgOpacity, 1.0);
    EXPECT_TRUE(e->backgroundWell()->isVisibleTo(e));
    EXPECT_EQ(e->backgroundWell()->color(), QColor(Qt::black));
    EXPECT_EQ(e->backgroundOpacityRow()->draft(), QStringLiteral("1.00"));
    PanelHost::type(e->backgroundOpacityRow(), "0.01");
    // The value typed is above zero but not above the 0.01 limit, so the switch goes off by itself
    // and takes the row with it.
    EXPECT_FALSE(e->backgroundSwitch()->isChecked()) << "0.01 reads off";
    EXPECT_FALSE(e->backgroundOpacityRow()->isVisibleTo(e));

    // The text colour through the chooser: only red, green and blue are stored.
    QTest::mouseClick(e->colorWell(), Qt::LeftButton);
    // The click returns with the dialog open, so the test can drive it directly. It is asked for
    // only after the click and checked for null.
    QColorDialog* dialog = e->colorWell()->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    dialog->setCurrentColor(QColor::fromRgbF(0, 0.5f, 1, 1));
    dialog->accept();
    QApplication::processEvents();
    // The tolerance leaves room for a colour rounded to 8 bits by the dialog: 128/255 is about
    // 0.502.
    EXPECT_NEAR(r.rig.clip("v").texts[0].colorG, 0.5, 1e-2);
    EXPECT_EQ(r.rig.clip("v").texts[0].colorR, 0);
    EXPECT_EQ(r.rig.clip("v").texts[0].opacity, 1);
    // The expected green is the stored one, not 0.5, so the well is compared with the overlay and
    // rounding plays no part.
    EXPECT_EQ(e->colorWell()->color(), QColor::fromRgbF(0, r.rig.clip("v").texts[0].colorG, 1));
}

// Typed down to 0.01 the background opacity turns the box off and its row
// hides under the user's hands: the keyboard goes to the box's switch, so
// the next keystrokes do not land in the Opacity field.
TEST(TextTab, TypingTheBackgroundOpacityOffLeavesTheKeyboardOnTheSwitch) {
    TextRig r({{TrackKind::video, {"v"}}});
    setTexts(r.rig, "v", {"A"});
    // The opacity is set before the clip is selected so that its row is visible from the start;
    // the field cannot be clicked otherwise.
    r.rig.editor().editClip(r.rig.id("v"), [](Clip& c) { c.texts[0].bgOpacity = 0.5; });
    r.rig.select({"v"});
    TextOverlayEditor* e = r.tab->rows()[0]->editor();
    SliderRow* bg = e->backgroundOpacityRow();
    ASSERT_TRUE(bg->isVisibleTo(e));
    // Clicks go to window coordinates, so the row has to be scrolled into view and the scrolling
    // processed before the position is worked out.
    r.host->view->scrollArea()->ensureWidgetVisible(bg, 0, 60);
    QApplication::processEvents();
    QWidget* window = r.host->view.get();
    clickAt(window, inWindow(bg, bg->fieldRect().center()));
    // Selects the present draft so that the typed text replaces it and is not added to it.
    pressKey(window, Qt::Key_A, Qt::ControlModifier);
    typeKeys(window, QStringLiteral("0.01"));
    pressKey(window, Qt::Key_Return);
    // What was typed is stored as it is. The box is off because 0.01 does not pass the limit, not
    // because the value was turned into 0.
    EXPECT_EQ(r.rig.clip("v").texts[0].bgOpacity, 0.01);
    EXPECT_FALSE(bg->isVisibleTo(e));
    QWidget* focused = QApplication::focusWidget();
    // focusWidget() may be null, so it is tested before use. Looking among the row's descendants
    // catches any inner part of the Opacity row that took the focus.
    EXPECT_FALSE(focused && e->opacityRow()->isAncestorOf(focused)) << "the keyboard moved into Opacity";
    EXPECT_EQ(focused, e->backgroundSwitch());
    typeKeys(window, QStringLiteral("3"));
    pressKey(window, Qt::Key_Return);
    EXPECT_EQ(r.rig.clip("v").texts[0].opacity, 1);
}

// While a content field has focus, the tab puts off rebuilding its list and leaves the field's
// text alone; keystrokes still go to the right overlay, found by id. Once the focus leaves, the
// tab catches up with the timeline.
TEST(TextTab, AFocusedContentFieldKeepsItsTextWhileTheTimelineChanges) {
    TextRig r({{TrackKind::video, {"earlier", "v"}}});
    setTexts(r.rig, "v", {"Hello", "Other"});
    r.rig.select({"v"});
    TextOverlayRow* row = r.tab->rows()[0];
    TextContentField* field = row->editor()->contentField();
    field->setFocus();
    QApplication::processEvents();
    // The cursor is placed at the end so that the typed text is added after "Hello".
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, " world");
    EXPECT_EQ(r.rig.clip("v").texts[0].content, QStringLiteral("Hello world")) << "every keystroke is written";

    // Elsewhere: an earlier clip goes (indices shift), the content is changed
    // by a tool and the second overlay is removed, all while the field has focus.
    const int made = r.tab->rowsMade();
    // With "earlier" gone, "v" slides from index 1 to index 0, so an index remembered by the row
    // no longer fits.
    r.rig.editor().removeClips({r.rig.id("earlier")}, false);
    r.rig.editor().editClip(r.rig.id("v"), [](Clip& c) {
        c.texts[0].content = "From a tool";
        c.texts.pop_back();
    });
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Hello world"));
    EXPECT_EQ(r.tab->rows()[0], row) << "no row is made again under the focused field";
    EXPECT_EQ(r.tab->rowsMade(), made);
    QTest::keyClicks(field, "!");
    // A keystroke writes the field's whole text, so the tool's "From a tool" is replaced by what
    // the user sees and not merged with it.
    EXPECT_EQ(r.rig.clip("v").texts[0].content, QStringLiteral("Hello world!")) << "the moved clip is found by id";

    // A row whose overlay went writes nothing.
    TextOverlayRow* stale = r.tab->rows().size() > 1 ? r.tab->rows()[1] : nullptr;
    // The row of the removed overlay is still in the list, only hidden, because the clean-up waits
    // for the focus to leave.
    ASSERT_TRUE(stale) << "kept while the field is focused";
    EXPECT_TRUE(stale->isHidden());
    const Timeline before = r.rig.editor().timeline();
    // Moving the slider from code sends the same change signal as a drag, so this tries the path a
    // user's edit would take. The next line tries the access object directly.
    stale->editor()->positionXRow()->slider()->setValue(9000);
    stale->access().setEnabled(false);
    EXPECT_EQ(r.rig.editor().timeline(), before);

    // Focus leaves: the list catches up, the field shows the stored text.
    r.tab->addButton()->setFocus();
    QApplication::processEvents();
    // A short wait with the event loop running, so that work put off until after the focus change
    // can finish.
    QTest::qWait(10);
    EXPECT_EQ(titles(r.tab), QStringList{"Hello world!"});
    EXPECT_EQ(r.tab->rows().size(), 1u);
}

// The state of a run has to outlive the view that started it, so that a view opened later shows
// the same progress and does not offer a second start. The fake runner holds its reply until
// release(), which lets the test look at the running state for as long as it needs.
TEST(TextTab, AnalysisRunsThroughTheRunnerAndIsSeenFromASecondView) {
    auto runner = std::make_shared<FakeToolRunner>();
    runner->progressToPost = {0.42};
    InspectorView::Options options;
    // The panel gets the same runner the test holds, so calls can be read and replies released
    // from here.
    options.runnerFactory = sharing(runner);
    TextRig r({{TrackKind::video, {"v"}}}, std::move(options));
    r.rig.editor().editClip(r.rig.id("v"), [](Clip& c) { c.subjectOnTop = true; });
    r.rig.select({"v"});
    SubjectOccluderControls* controls = r.tab->card()->controls();
    QTest::mouseClick(controls->analyzeButton(), Qt::LeftButton);
    EXPECT_FALSE(controls->analyzeButton()->isVisibleTo(r.tab));
    EXPECT_TRUE(controls->progressRow()->isVisibleTo(r.tab));
    // Must come before calls() is indexed; without a call there is no element 0.
    ASSERT_TRUE(runner->waitForCall());
    EXPECT_EQ(runner->calls()[0].arguments["clip_id"], MCPToolExecutor::idText(r.rig.id("v")));
    // Progress arrives later through the event loop, so the label is polled for up to 5 seconds
    // and not read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controls->progressLabel()->text() == QStringLiteral("Analyzing… 42%"); }, 5000));
    // The bar counts in thousandths: 0.42 becomes 420.
    EXPECT_EQ(controls->progressBar()->value(), 420);

    // Another tab and back: a fresh view shows the same run.
    QPointer<TextInspector> first = r.tab;
    r.host->open<QWidget>(InspectorTab::audio);
    EXPECT_TRUE(first.isNull());
    auto* second = r.host->open<TextInspector>(InspectorTab::text);
    SubjectOccluderControls* again = second->card()->controls();
    EXPECT_TRUE(again->progressRow()->isVisibleTo(second));
    EXPECT_EQ(again->progressLabel()->text(), QStringLiteral("Analyzing… 42%"));
    EXPECT_FALSE(again->analyzeButton()->isVisibleTo(second)) << "no second run of the clip";

    // The reply answers a run begun in the first view, yet its text has to appear in the second.
    runner->release(R"({"error":"analyze_subject is not available in this build yet","ok":false})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->statusLabel()->isVisibleTo(second); }, 5000));
    EXPECT_EQ(again->statusLabel()->text(), QStringLiteral("analyze_subject is not available in this build yet"));
    // Compared as 8-bit RGBA, since comparing QColor objects would also take their colour model
    // and finer channel values into account.
    EXPECT_EQ(again->statusLabel()->palette().color(QPalette::WindowText).rgba(), KorrinTheme::Colors::warning().rgba());
    EXPECT_TRUE(again->analyzeButton()->isVisibleTo(second));

    QTest::mouseClick(again->analyzeButton(), Qt::LeftButton);
    // Waits until the second run has reached the runner, so that the reply is released to this
    // call.
    ASSERT_TRUE(runner->waitForCall());
    runner->release(R"({"ok":true,"masks":90})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->statusLabel()->isVisibleTo(second); }, 5000));
    EXPECT_EQ(again->statusLabel()->text(), QStringLiteral("Analyzed — 90 refined masks ready"));
    EXPECT_EQ(again->statusLabel()->palette().color(QPalette::WindowText).rgba(), KorrinTheme::Colors::success().rgba());
}

// With the editor's signals blocked, the tab is not told that "v" moved from index 1 to index 0.
// Its card still points at the old place, and every attempt to write through it has to be refused,
// since no clip with the right id is there.
TEST(TextTab, AStaleDesignationWritesNothing) {
    TextRig r({{TrackKind::video, {"gone", "v"}}});
    setTexts(r.rig, "v", {"A"});
    r.rig.select({"v"});
    r.rig.editor().editClip(r.rig.id("v"), [](Clip& c) { c.subjectOnTop = true; });
    SubjectCardView* card = r.tab->card();
    {
        // The blocker lasts only to the end of the inner braces, so signals flow again before the
        // clicks below.
        const QSignalBlocker quiet(&r.rig.editor());
        r.rig.editor().removeClips({r.rig.id("gone")}, false);
    }
    // Copied after the removal, so only writes made through the tab could make a difference.
    const Timeline before = r.rig.editor().timeline();
    QTest::mouseClick(card->subjectSwitch(), Qt::LeftButton);
    QTest::mouseClick(card->controls()->aiSwitch(), Qt::LeftButton);
    EXPECT_FALSE(card->controls()->addOccluder(QStringLiteral("rect")));
    EXPECT_FALSE(r.tab->addOverlay());
    EXPECT_EQ(r.rig.editor().timeline(), before);
}

// Editors are built in two parts: the first kImmediateEditors rows get theirs at once, the others
// wait in a queue counted by pendingEditors(). A waiting row already counts as expanded, so an
// open row may still have no editor.
TEST(TextTab, ManyOverlaysShowTheirFirstEditorsAtOnceAndTheRestSoonAfter) {
    TextRig r({{TrackKind::video, {"v"}}});
    QStringList many;
    for (int i = 0; i < 10; ++i) many << QStringLiteral("T%1").arg(i);
    setTexts(r.rig, "v", many);
    r.rig.select({"v"});
    auto rows = r.tab->rows();
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < TextInspector::kImmediateEditors; ++i) EXPECT_TRUE(rows[size_t(i)]->editor()) << i;
    EXPECT_EQ(r.tab->pendingEditors(), 10 - TextInspector::kImmediateEditors);
    for (TextOverlayRow* row : rows) EXPECT_TRUE(row->isExpanded()) << "every row starts open";

    // Closing a waiting row leaves it without an editor; the others get theirs.
    QTest::mouseClick(rows[8]->expandButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.tab->pendingEditors() == 0; }, 5000));
    // Closing removed row 8 from the queue: it is the one row without an editor once nothing is
    // pending.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->editor() != nullptr, i != 8) << i;
    // An editor that came late writes like the others, and to its own overlay, the tenth.
    PanelHost::type(rows[9]->editor()->sizeRow(), "90");
    EXPECT_EQ(r.rig.clip("v").texts[9].fontSize, 90);
}

// The tab is made directly, without the panel, so that the test can supply its own holdLiveEdit
// and count the holds.
TEST(TextTab, EditorSliderDragsHoldThePreviewsLiveEditMode) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"v"}}});
    setTexts(rig, "v", {"A"});
    rig.select({"v"});
    // Declared before the tab so that it outlives it; a hold given up during the tab's destruction
    // would still reach this counter.
    int alive = 0;
    InspectorContext context{*rig.app, rig.editor(), rig.app->library(), nullptr};
    context.holdLiveEdit = [&]() -> std::shared_ptr<void> {
        ++alive;
        // A shared_ptr runs its deleter even for a null pointer, once the last copy is gone. So
        // `alive` rises with each hold taken and falls when that hold is given up.
        return std::shared_ptr<void>(nullptr, [&](void*) { --alive; });
    };
    auto tab = std::make_unique<TextInspector>(context, nullptr);
    tab->resize(340, 1400);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    QSlider* s = tab->rows()[0]->editor()->positionXRow()->slider();  // at 0: the handle sits in the middle
    // Pressing the middle grips the handle, because position 0 lies halfway along the slider.
    // isSliderDown() below confirms that the handle was caught, not the groove.
    QTest::mousePress(s, Qt::LeftButton, {}, s->rect().center());
    ASSERT_TRUE(s->isSliderDown());
    EXPECT_EQ(alive, 1);
    // 30 pixels to the right must give a positive position, so the drag writes while the button is
    // still down.
    QTest::mouseMove(s, s->rect().center() + QPoint(30, 0));
    EXPECT_GT(rig.clip("v").texts[0].positionX, 0);
    QTest::mouseRelease(s, Qt::LeftButton, {}, s->rect().center() + QPoint(30, 0));
    // The hold ends with the release of the button, not when the tab goes.
    EXPECT_EQ(alive, 0);
}

// settle() between the gestures closes one undo step before the next begins. Without it,
// neighbouring edits could fall into the same step and one undo would take back too much.
TEST(TextTab, OneUndoRestoresEachGesture) {
    TextRig r({{TrackKind::text, {"t"}}});
    r.rig.editor().editClip(r.rig.id("t"), [](Clip& c) { c.behindSubject = true; });
    r.rig.settle();
    r.rig.select({"t"});
    // A copy, since a reference would change along with the edits it is meant to be compared with.
    const Clip before = r.rig.clip("t");

    // Rectangle: the region, AI detection off and the selection, one step.
    action(r.tab->card()->controls()->regionsMenu(), QStringLiteral("Rectangle"))->trigger();
    r.rig.settle();
    r.rig.editor().undo();
    // Both fields were changed by the one menu choice, so a single undo has to bring both back.
    EXPECT_EQ(r.rig.clip("t").occluders, before.occluders);
    EXPECT_EQ(r.rig.clip("t").subjectUseAI, before.subjectUseAI);

    // A new overlay, then typing into it, each undone in its own step.
    r.tab->addOverlay();
    r.rig.settle();
    TextContentField* field = r.tab->rows().back()->editor()->contentField();
    field->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(field, "abc");
    r.rig.settle();
    r.rig.editor().undo();
    // The first undo takes back only the typing: the new overlay is still there, without "abc".
    EXPECT_EQ(r.rig.clip("t").texts.size(), before.texts.size() + 1);
    EXPECT_FALSE(r.rig.clip("t").texts.back().content.endsWith("abc"));
    r.rig.editor().undo();
    // The second undo removes the overlay itself, and the whole clip is compared, so a leftover in
    // any compared field would show.
    EXPECT_EQ(r.rig.clip("t"), before);
}

// The counterpart of the test with the fake runner: with default options the reply comes from the
// real tool, and its refusal has to reach the status line in the warning colour.
TEST(TextTab, AnalysisThroughTheRealExecutorReportsAClipWithNothingToAnalyse) {
    TextRig r({{TrackKind::text, {"t"}}});  // the panel's own runner: the tool executor over the application
    r.rig.editor().editClip(r.rig.id("t"), [](Clip& c) { c.behindSubject = true; });
    r.rig.select({"t"});
    SubjectOccluderControls* controls = r.tab->card()->controls();
    QTest::mouseClick(controls->analyzeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controls->statusLabel()->isVisibleTo(r.tab); }, 10000));
    // Only the start of the message is fixed here, so the tool may add details after it; the full
    // text is printed on failure.
    EXPECT_TRUE(controls->statusLabel()->text().startsWith(QStringLiteral("no text-behind-subject clip"))) << controls->statusLabel()->text().toStdString();
    EXPECT_EQ(controls->statusLabel()->palette().color(QPalette::WindowText).rgba(), KorrinTheme::Colors::warning().rgba());
}
