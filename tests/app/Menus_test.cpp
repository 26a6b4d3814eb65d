// The window's menus, the Timeline menu and its enable rule, undo routing,
// and the key monitor's rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <functional>

#include "agent/AgentConversationView.h"
#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "platform/keychain/SecretStore.h"
#include "tools/ToolRunner.h"
#include "app/KeyDownMonitor.h"
#include "app/KorrinAppDelegate.h"
#include "app/KorrinMenuActions.h"
#include "app/MainWindow.h"
#include "editor/EditorViewModel.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"
#include "ui/TitleBarView.h"

using namespace morvane;
using morvane::test::Harness;
using Action = KeyDownMonitor::Action;

namespace {

// Two video lanes with clips; the second lane can be locked.
Timeline lanes(bool lockSecond = false) {
    Timeline t = EditorViewModel::emptyTimeline();  // V2, V1, A1, A2
    // The lanes are filled without gaps: the first holds a [0,100) and b [100,200), the second c
    // [0,50) and d [50,100). Removing a first clip therefore shows in the start of its follower: a
    // ripple brings b or d to 0, a plain delete leaves them at 100 or 50.
    t.tracks.mut(0).clips.push_back(Clip::make(QUuid::createUuid(), "a", Track::Kind::video, 0, 100));
    t.tracks.mut(0).clips.push_back(Clip::make(QUuid::createUuid(), "b", Track::Kind::video, 100, 100));
    t.tracks.mut(1).clips.push_back(Clip::make(QUuid::createUuid(), "c", Track::Kind::video, 0, 50));
    t.tracks.mut(1).clips.push_back(Clip::make(QUuid::createUuid(), "d", Track::Kind::video, 50, 50));
    t.tracks.mut(1).locked = lockSecond;
    return t;
}

// A whole running application for one test. The members are built in the order written, each from
// the ones above it, and destroyed in reverse, so the window goes before the delegate and the app
// it was given.
struct Shell {
    Harness h;
    AppState app{h.options()};
    KorrinAppDelegate delegate;
    MainWindow window{app, delegate};
    Shell() {
        // The test process outlives this window and builds others; with the default, closing the
        // last window would ask the shared QApplication to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        window.resize(1440, 900);
        window.show();
        // The launch call is made by hand, once the window is shown, as the test binary has no
        // launch of its own. It also sets off the second pass that is waited for below.
        delegate.applicationDidFinishLaunching(&window);
        window.activateWindow();
        // Only EXPECT works here: the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // The launch's second pass, a moment later, maximises the window and
        // clears the focus. Wait for it, so it cannot take the focus from a
        // field a test has just focused however slowly the test runs, then
        // give the window back its size.
        EXPECT_TRUE(test::events::spinUntil([&] { return window.isMaximized(); }));
        window.setWindowState(Qt::WindowNoState);
        window.resize(1440, 900);
        // With no focus widget left, key() starts out sending to the window itself, so the first
        // keys of a test count as timeline keys, not as typing.
        if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    }
    EditorViewModel& editor() { return app.editorModel(); }
    // Goes by the visible title and gives the first match, or null when the bar has no such menu.
    QMenu* menu(const QString& title) {
        for (QAction* a : window.menuBar()->actions())
            if (a->text() == title) return a->menu();
        return nullptr;
    }
    // Dereferences the Timeline menu without a check, so it must be installed by now, which holds
    // once the constructor has run. An unknown label gives null.
    QAction* timelineItem(const QString& label) {
        for (QAction* a : menu(QStringLiteral("Timeline"))->actions())
            if (a->text() == label) return a;
        return nullptr;
    }
    // The target is looked up anew for each key, as a real keyboard would have it: after a test
    // moves the focus, the next key goes to the new widget. QTest offers the key to shortcuts
    // before it delivers it, so menu commands fire from here too.
    void key(int k, Qt::KeyboardModifiers m = {}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key(k), m);
    }
};

}  // namespace

// The table is the list of promises: a command that is renamed, moved to another menu or given
// another key fails on its own row, which is named in the message.
TEST(Menus, LabelsAndShortcutsOfEveryCommand) {
    Shell s;
    struct Item {
        const char* menu;
        const char* label;
        // An empty sequence demands that the item has no shortcut, as for the two Help items.
        QKeySequence key;
    } items[] = {
        {"File", "New Project", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"File", "Open…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"File", "Import Media…", QKeySequence(Qt::CTRL | Qt::Key_I)},
        {"File", "Save…", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"Edit", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"Edit", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"Help", "About Morvane", QKeySequence()},
        {"Help", "Check for Updates…", QKeySequence()},
        {"Timeline", "Split at Playhead", QKeySequence(Qt::CTRL | Qt::Key_B)},
        {"Timeline", "Delete Selection", QKeySequence(Qt::Key_Backspace)},
        {"Timeline", "Ripple Delete", QKeySequence(Qt::SHIFT | Qt::Key_Backspace)},
        {"Timeline", "Play / Pause", QKeySequence(Qt::Key_Space)},
    };
    for (const auto& it : items) {
        // The labels hold the one-character ellipsis, so they must be decoded as UTF-8 to compare
        // equal.
        QMenu* m = s.menu(QString::fromUtf8(it.menu));
        ASSERT_NE(m, nullptr) << it.menu;
        QAction* found = nullptr;
        for (QAction* a : m->actions())
            if (a->text() == QString::fromUtf8(it.label)) found = a;
        ASSERT_NE(found, nullptr) << it.label;
        // shortcut() gives just the primary key of an action. Delete Selection has a second one,
        // which is counted at the end of the test.
        EXPECT_EQ(found->shortcut(), it.key) << it.label;
    }
    // The File menu's order: New, Open, Import, Save.
    QStringList file;
    for (QAction* a : s.menu("File")->actions())
        if (!a->isSeparator()) file << a->text();
    // Only the first four are compared, so further items may follow Save without breaking this.
    EXPECT_EQ(file.mid(0, 4), (QStringList{"New Project", "Open…", "Import Media…", "Save…"}));
    // The Timeline menu: 6 items with separators after the first and the third.
    const auto tl = s.menu("Timeline")->actions();
    // actions() counts separators too: four commands and two separators make 6. With the
    // separators at 1 and 4 the groups are one command, two commands, one command.
    ASSERT_EQ(tl.size(), 6);
    EXPECT_TRUE(tl[1]->isSeparator());
    EXPECT_TRUE(tl[4]->isSeparator());
    EXPECT_EQ(s.timelineItem("Delete Selection")->shortcuts().size(), 2);  // Backspace and Delete
}

// Installing must be repeatable, because the launch itself does it more than once. The bar is
// first given a second Timeline menu and a stranger behind it, so that both the clearing of
// duplicates and the place at the end are put to the test.
TEST(Menus, InstallingTheTimelineMenuAgainLeavesExactlyOneAtTheEnd) {
    Shell s;
    QMenuBar* bar = s.window.menuBar();
    bar->addMenu(QStringLiteral("Timeline"));
    bar->addMenu(QStringLiteral("Extra"));
    test::LogRecorder log;
    s.delegate.installTimelineMenu(bar);
    int timelines = 0;
    // Each comparison adds 1 or 0, so the sum is the number of menus with that title.
    for (QAction* a : bar->actions()) timelines += a->text() == QStringLiteral("Timeline");
    EXPECT_EQ(timelines, 1);
    EXPECT_EQ(bar->actions().last()->text(), QStringLiteral("Timeline"));
    // The log shows the bar before and after: six entries, less the two Timeline menus, plus the
    // new one, make the 5 of the second line. Extra is not the installer's own and stays.
    EXPECT_TRUE(log.any(QStringLiteral(
        "Korrin.menu.install: begin — existing items=[\"File\", \"Edit\", \"Help\", \"Timeline\", \"Timeline\", \"Extra\"]")));
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.menu.install: done — Timeline submenu has 6 items, mainMenu now has 5 items")));
    // The second pass (0.2 s after launch) also leaves one.
    QTest::qWait(300);
    // Reset before counting again, since the loop adds to the old value and would otherwise reach
    // 2 with a single menu.
    timelines = 0;
    for (QAction* a : bar->actions()) timelines += a->text() == QStringLiteral("Timeline");
    EXPECT_EQ(timelines, 1);
    // A missing menu bar is a case the installer accepts: it logs that and returns.
    s.delegate.installTimelineMenu(nullptr);
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.menu.install: mainMenu is nil — nothing to attach to")));
}

// One session is carried through all steps, and each step starts from what the one before it left:
// the ripple delete leaves one clip on each lane, and the split needs that clip.
TEST(Menus, TimelineKeysActUnlessATextHasTheFocus) {
    Shell s;
    s.editor().setTimeline(lanes());
    const auto& tracks = s.editor().timeline().tracks;
    // One clip from each lane, a and c, so that the ripple below has two gaps of different length
    // to close.
    s.editor().setSelectedClipIDs({tracks[0].clips[0].id, tracks[1].clips[0].id});

    // Play / Pause toggles both ways.
    s.key(Qt::Key_Space);
    EXPECT_TRUE(s.editor().isPlaying());
    s.key(Qt::Key_Space);
    EXPECT_FALSE(s.editor().isPlaying());

    // Ripple Delete on two lanes closes both gaps and empties the selection.
    test::LogRecorder log;
    // On the first lane a goes and b moves from 100 to 0; on the second c goes and d moves from 50
    // to 0. Each lane closes its own gap, 100 frames and 50 frames, not a common one.
    s.key(Qt::Key_Backspace, Qt::ShiftModifier);
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.menu: rippleDelete FIRED")));
    // Fatal, because the next lines index into the lane.
    ASSERT_EQ(s.editor().timeline().tracks[0].clips.size(), 1u);
    EXPECT_EQ(s.editor().timeline().tracks[0].clips[0].startFrame, 0);
    EXPECT_EQ(s.editor().timeline().tracks[1].clips[0].startFrame, 0);
    EXPECT_TRUE(s.editor().selectedClipIDs().isEmpty());

    // Split at the playhead with Ctrl+B.
    s.editor().setPlayheadFrame(20);
    // Frame 20 lies inside b, which now covers [0,100), so the split leaves two pieces. A playhead
    // on the edge of a clip would have nothing to cut.
    s.key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 2u);

    // While the project name is being edited, the four commands are off and
    // Space and Backspace edit the name.
    ProjectNameField* field = s.window.rootView()->titleBar()->nameField();
    // A recorder of its own, begun just before the focus moves, so that its lines can be judged
    // apart from those of the earlier commands.
    test::LogRecorder validations;
    field->setFocus();
    // Lets whatever the focus change has posted run before the state of the items is read.
    QCoreApplication::processEvents();
    for (const char* label : {"Split at Playhead", "Delete Selection", "Ripple Delete", "Play / Pause"})
        EXPECT_FALSE(s.timelineItem(label)->isEnabled()) << label;
    // Each item's validation is a debug line, written only when asked for.
    EXPECT_FALSE(validations.any(QStringLiteral("Korrin.menu.validate:")));
    // Puts the cursor at the end and drops any selection; otherwise the first typed key could
    // replace the whole name instead of adding to it.
    field->setCursorPosition(field->text().size());
    s.key(Qt::Key_Space);
    s.key(Qt::Key_X);
    // The space went into the name, so playback must not have started. Together with the x it
    // makes "Untitled Project x", and Backspace then takes the x alone.
    EXPECT_FALSE(s.editor().isPlaying());
    EXPECT_EQ(s.app.projectName(), QStringLiteral("Untitled Project x"));
    s.key(Qt::Key_Backspace);
    EXPECT_EQ(s.app.projectName(), QStringLiteral("Untitled Project "));
    // Debug lines of this category are turned on only around the loss of focus, which validates
    // the items again. The same recorder that had no validation line while they were off must now
    // have one.
    QLoggingCategory::setFilterRules(QStringLiteral("morvane.app.debug=true"));
    field->clearFocus();
    QCoreApplication::processEvents();
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(s.timelineItem("Play / Pause")->isEnabled());
    EXPECT_TRUE(validations.any(QStringLiteral("Korrin.menu.validate: item='Play / Pause'")));
}

// The command reports how many clips were selected before it removes them. Without an application
// behind it there is nothing to count, which the log shows as -1 so that it differs from an empty
// selection.
TEST(Menus, DeleteSelectionReportsTheCountOrMinusOneWithoutAState) {
    KorrinMenuActions none;
    test::LogRecorder log;
    none.deleteSelection();
    // Has no result to look at: it passes by returning at all without an application.
    none.playPause();
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.menu: deleteSelection FIRED — selected=-1")));

    Shell s;
    s.editor().setTimeline(lanes());
    const auto& t = s.editor().timeline().tracks;
    // Both clips of the first lane and the first of the second, which gives the 3 in the log line.
    s.editor().setSelectedClipIDs({t[0].clips[0].id, t[0].clips[1].id, t[1].clips[0].id});
    // Called on the action object itself, so neither the shortcuts nor the key monitor have a part
    // in the result.
    s.delegate.menuActions().deleteSelection();
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.menu: deleteSelection FIRED — selected=3")));
    // d keeps its start at 50 although c in front of it is gone; a ripple delete would have
    // brought it to 0.
    EXPECT_EQ(s.editor().timeline().tracks[1].clips[0].startFrame, 50);  // no ripple
    EXPECT_TRUE(s.editor().selectedClipIDs().isEmpty());
}

// Two histories are in play, the field's own and the editor's. A key press goes to the field as
// long as the field has a step to give and falls through to the editor only after that, whichever
// change was made last.
TEST(Menus, UndoGoesToTheTypedTextFirstThenToTheTimeline) {
    Shell s;
    const Timeline before = s.editor().timeline();
    // Installing the lanes is one undoable step of the editor, so a single undo gives the empty
    // timeline kept in before.
    s.editor().setTimeline(lanes());
    ProjectNameField* field = s.window.rootView()->titleBar()->nameField();
    field->setFocus();
    field->setCursorPosition(field->text().size());
    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_EQ(s.app.projectName(), QStringLiteral("Untitled Project!"));

    s.key(Qt::Key_Z, Qt::ControlModifier);  // the typing
    EXPECT_EQ(field->text(), QStringLiteral("Untitled Project"));
    EXPECT_EQ(s.app.projectName(), QStringLiteral("Untitled Project"));  // the name follows its field
    // Still two clips: the first Ctrl+Z was spent on the exclamation mark and must not have
    // reached the timeline as well.
    EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 2u);
    s.key(Qt::Key_Z, Qt::ControlModifier);  // nothing left to undo in the field
    EXPECT_EQ(s.editor().timeline(), before);
    // Redo likewise: the field's undone typing first, then the timeline.
    s.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // The timeline was the last to be undone, yet the field is redone first. Redo keeps the order
    // of places to look, not the reverse order of the undos.
    EXPECT_EQ(field->text(), QStringLiteral("Untitled Project!"));
    EXPECT_EQ(s.app.projectName(), QStringLiteral("Untitled Project!"));
    EXPECT_EQ(s.editor().timeline(), before);
    s.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 2u);

    // No focused text: straight to the editor.
    field->clearFocus();
    // Called directly, without a key. The field may still have typing to undo, but without the
    // focus it is passed over.
    UndoRouting::undo(&s.app);
    EXPECT_EQ(s.editor().timeline(), before);
}

// Every kind of text input undoes its own typing first, then the timeline.
TEST(Menus, UndoReachesTheTypingOfEveryKindOfTextInput) {
    // A case builds an input that already shows 12 and knows how to read it back. The casts in
    // text are sound only because each is paired with the make of the same widget type.
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget* parent)> make;
        std::function<QString(QWidget*)> text;
    } cases[] = {
        {"line edit", [](QWidget* p) { return new QLineEdit(QStringLiteral("12"), p); },
         [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }},
        {"spin box",
         [](QWidget* p) {
             auto* b = new QSpinBox(p);
             // The range must be widened first: a spin box goes up to 99 by default and would
             // refuse the third digit of 123.
             b->setRange(0, 10000);
             b->setValue(12);
             return b;
         },
         [](QWidget* w) { return static_cast<QSpinBox*>(w)->text(); }},
        {"editable combo box",
         [](QWidget* p) {
             auto* b = new QComboBox(p);
             // Only an editable combo box has a text of its own; setEditText would have no effect
             // before this.
             b->setEditable(true);
             b->setEditText(QStringLiteral("12"));
             return b;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        {"text editor", [](QWidget* p) { return new QPlainTextEdit(QStringLiteral("12"), p); },
         [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }},
    };
    for (const auto& c : cases) {
        // A fresh window for each kind, so the editor has exactly one step to undo and nothing
        // typed before can be mistaken for it.
        Shell s;
        const Timeline before = s.editor().timeline();
        s.editor().setTimeline(lanes());
        // The root view becomes the parent and so the owner: the input is deleted along with the
        // window of this case.
        QWidget* input = c.make(s.window.rootView());
        input->setGeometry(400, 200, 160, 30);
        // A child added to a parent that is already visible stays hidden until shown, and a hidden
        // widget cannot take the focus.
        input->show();
        input->setFocus();
        QCoreApplication::processEvents();
        // The cursor may be at the start, or the text selected, after focusing. End makes the 3 an
        // addition: 123, not 312 or 3.
        s.key(Qt::Key_End);
        s.key(Qt::Key_3);
        ASSERT_EQ(c.text(input), QStringLiteral("123")) << c.what;

        s.key(Qt::Key_Z, Qt::ControlModifier);  // the typing
        EXPECT_EQ(c.text(input), QStringLiteral("12")) << c.what;
        EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 2u) << c.what;
        s.key(Qt::Key_Z, Qt::ControlModifier);  // the field has nothing left: the timeline
        EXPECT_EQ(s.editor().timeline(), before) << c.what;
        // The second Ctrl+Z must change the timeline only; an input that also gave up its initial
        // 12 would have undone what was never typed.
        EXPECT_EQ(c.text(input), QStringLiteral("12")) << c.what;
    }
}

// decide() only names the action and carries nothing out, so the whole rule can be checked without
// a window. Of note in the table: the pen's Escape wins even while typing and with Shift, undo is
// taken while typing but copy and select-all are left to the field, an asset goes before clips,
// and the keypad flag is ignored.
TEST(KeyMonitor, DecisionTable) {
    Harness h;
    AppState app(h.options());
    EditorViewModel& e = app.editorModel();
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, none = Qt::NoModifier;
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        // typing is handed to decide() as it is; the other four describe the state that the loop
        // builds in the editor and the app.
        bool typing, pen, selection, clipboard, asset;
        Action expected;
    } cases[] = {
        {"escape with the pen", Qt::Key_Escape, Qt::ShiftModifier, true, true, false, false, false, Action::endPenDrawing},
        {"escape without the pen", Qt::Key_Escape, none, false, false, true, false, false, Action::none},
        {"copy", Qt::Key_C, ctrl, false, false, true, false, false, Action::copy},
        {"copy, nothing selected", Qt::Key_C, ctrl, false, false, false, false, false, Action::none},
        {"copy while typing", Qt::Key_C, ctrl, true, false, true, false, false, Action::none},
        {"ctrl+shift+c", Qt::Key_C, ctrl | Qt::ShiftModifier, false, false, true, false, false, Action::none},
        {"ctrl+alt+c", Qt::Key_C, ctrl | Qt::AltModifier, false, false, true, false, false, Action::none},
        {"cut", Qt::Key_X, ctrl, false, false, true, false, false, Action::cut},
        {"paste", Qt::Key_V, ctrl, false, false, false, true, false, Action::paste},
        {"paste, empty clipboard", Qt::Key_V, ctrl, false, false, false, false, false, Action::none},
        {"select all (locked lanes count)", Qt::Key_A, ctrl, false, false, false, false, false, Action::selectAll},
        {"select all while typing", Qt::Key_A, ctrl, true, false, false, false, false, Action::none},
        {"backspace with an asset and clips", Qt::Key_Backspace, none, false, false, true, false, true, Action::removeAsset},
        {"delete with clips", Qt::Key_Delete, Qt::KeypadModifier, false, false, true, false, false, Action::deleteClips},
        {"shift+backspace goes to the menu", Qt::Key_Backspace, Qt::ShiftModifier, false, false, true, false, false, Action::none},
        {"backspace while typing", Qt::Key_Backspace, none, true, false, true, false, true, Action::none},
        {"backspace, nothing selected", Qt::Key_Backspace, none, false, false, false, false, false, Action::none},
        {"undo", Qt::Key_Z, ctrl, true, false, false, false, false, Action::undo},
        {"redo", Qt::Key_Z, ctrl | Qt::ShiftModifier, false, false, false, false, false, Action::redo},
        {"plain letter", Qt::Key_C, none, false, false, true, true, true, Action::none},
    };
    for (const auto& c : cases) {
        // Each row gets its own application, so a clipboard, a pen or an asset of one row cannot
        // decide the next.
        Harness hc;
        AppState st(hc.options());
        EditorViewModel& ed = st.editorModel();
        ed.setTimeline(lanes(true));
        const QUuid first = ed.timeline().tracks[0].clips[0].id;
        // The clipboard can only be filled by copying a selected clip, so this comes first and the
        // selection the row asks for is set afterwards, possibly to none.
        if (c.clipboard) {
            ed.setSelectedClipIDs({first});
            ed.copySelected();
        }
        ed.setSelectedClipIDs(c.selection ? QSet<QUuid>{first} : QSet<QUuid>{});
        // A made-up id will do, here and for the asset: the decision depends on one being set, not
        // on finding the clip or asset it names.
        if (c.pen) ed.setPenDrawClipID(QUuid::createUuid());
        if (c.asset) st.setSelectedAssetID(QUuid::createUuid());
        EXPECT_EQ(KeyDownMonitor::decide(c.key, c.mods, c.typing, &st), c.expected) << c.what;
    }
    // Without an application the answer is none, even for a key that could end pen drawing.
    EXPECT_EQ(KeyDownMonitor::decide(Qt::Key_Escape, {}, false, nullptr), Action::none);

    // Select-all with clips only on locked lanes is still handled.
    Timeline locked = EditorViewModel::emptyTimeline();
    locked.tracks.mut(0).clips.push_back(Clip::make(QUuid::createUuid(), "x", Track::Kind::video, 0, 10));
    locked.tracks.mut(0).locked = true;
    e.setTimeline(locked);
    // The key counts as handled as long as the timeline has a clip at all, locked or not. With no
    // clip, below, it is left alone.
    EXPECT_EQ(KeyDownMonitor::decide(Qt::Key_A, ctrl, false, &app), Action::selectAll);
    e.setTimeline(EditorViewModel::emptyTimeline());
    EXPECT_EQ(KeyDownMonitor::decide(Qt::Key_A, ctrl, false, &app), Action::none);
}

TEST(KeyMonitor, AFocusedAgentConversationCopiesAndSelectsItsOwnText) {
    // A turn that does nothing: the conversation needs a runner to exist, but this test only looks
    // at the welcome text.
    struct NoTurn : AgentTurnRunner {
        void run(const AgentEngine::Config&, const std::vector<nlohmann::json>&, ToolRunner&, const AgentEngine::EventHandler&,
                 std::stop_token) override {}
    };
    Harness h;
    AppState app(h.options());
    AgentSettings settings(std::make_shared<keychain::MemorySecretStore>());
    AgentSession session(std::make_shared<NoTurn>(), [] { return std::unique_ptr<ToolRunner>(); });
    RootPanels panels;
    // The panel keeps working with settings and session, which are declared before the window and
    // so outlive it. The root view's usual panel is replaced so that the test knows what the
    // conversation holds.
    panels.agentPanel = [&](AppState& a, QWidget* parent) -> QWidget* { return new AgentPanelView(a, settings, session, {}, parent); };
    KorrinAppDelegate delegate;
    MainWindow window(app, delegate, panels);
    QApplication::setQuitOnLastWindowClosed(false);
    window.resize(1440, 900);
    window.show();
    delegate.applicationDidFinishLaunching(&window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EditorViewModel& editor = app.editorModel();
    editor.setTimeline(lanes());
    const QUuid clip = editor.timeline().tracks[0].clips[0].id;
    // A selected clip is the temptation: if the monitor took Ctrl+C for the timeline, this clip
    // would be copied.
    editor.setSelectedClipIDs({clip});
    app.setAgentPanelVisible(true);
    // The panel must be laid out before textRect() can give a place to click on.
    QCoreApplication::processEvents();
    auto* list = window.findChild<AgentConversationView*>();
    ASSERT_TRUE(list);
    const QRect welcome = list->textRect(0);
    // A drag of 59 pixels within one line of the first message, which selects a part of it and
    // gives the list the focus. The events go to the viewport, where a scrolling view receives its
    // mouse input.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, welcome.topLeft() + QPoint(1, 5));
    QTest::mouseMove(list->viewport(), welcome.topLeft() + QPoint(60, 5));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, welcome.topLeft() + QPoint(60, 5));
    ASSERT_EQ(QApplication::focusWidget(), list);
    const QString part = list->selectedText();
    ASSERT_FALSE(part.isEmpty());
    // Emptied first, so that an older text cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), part);
    EXPECT_TRUE(editor.clipClipboard().empty());
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // Still the one clip out of four: Ctrl+A selected text in the conversation and did not reach
    // the timeline.
    EXPECT_EQ(editor.selectedClipIDs(), QSet<QUuid>{clip});
    EXPECT_EQ(list->selectedText(), QString::fromUtf8(AgentPanelView::kWelcomeText));
    // Elsewhere the keys are the timeline's again.
    list->clearFocus();
    // The same keys and the same selected clip as before; only the focus has changed, and now the
    // clip is copied.
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(editor.clipClipboard().size(), 1u);
}

TEST(KeyMonitor, HandledKeysGoNoFurtherAndOnlyTheyAreLogged) {
    Shell s;
    s.editor().setTimeline(lanes());
    // A copy, not a reference, so the ids of the first clips can still be read after the edits
    // below have changed the timeline.
    const auto t = s.editor().timeline().tracks;
    const QUuid assetID = QUuid::createUuid();

    // Delete with a library asset and clips selected removes the asset only.
    s.editor().setSelectedClipIDs({t[0].clips[0].id});
    s.app.setSelectedAssetID(assetID);
    test::LogRecorder log;
    s.key(Qt::Key_Backspace);
    EXPECT_EQ(s.app.selectedAssetID(), std::nullopt);
    // The selected clip is still there: one key press removes one kind of thing.
    EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 2u);
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.keyDown: delete key → removeAsset ") +
                        assetID.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_FALSE(log.any(QStringLiteral("deleteSelection FIRED")));  // the menu never saw it

    // Forward Delete behaves the same: now the clip goes.
    s.key(Qt::Key_Delete);
    EXPECT_EQ(s.editor().timeline().tracks[0].clips.size(), 1u);
    EXPECT_TRUE(log.any(QStringLiteral("Korrin.keyDown: delete key → deleteSelected (1 clips)")));

    // Copy then paste at the playhead.
    s.editor().setSelectedClipIDs({t[1].clips[0].id});
    s.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(s.editor().clipClipboard().size(), 1u);
    // Frame 500 lies behind the last clip, which ends at 200, so the pasted clip meets no other.
    s.editor().setPlayheadFrame(500);
    s.key(Qt::Key_V, Qt::ControlModifier);
    int clips = 0;
    for (const Track& tr : s.editor().timeline().tracks) clips += int(tr.clips.size());
    // One clip left on the first lane, two on the second, and the pasted one.
    EXPECT_EQ(clips, 4);

    // A key taken by a menu shortcut leaves the monitor deciding the next one
    // afresh: after Space (Play / Pause), Backspace still removes the asset first.
    {
        const QUuid clip = s.editor().timeline().tracks[1].clips[0].id;
        const QUuid asset = QUuid::createUuid();
        // Two rounds, because Space starts playback in the first and stops it in the second;
        // Backspace must decide the same in both states.
        for (int round = 0; round < 2; ++round) {
            s.editor().setSelectedClipIDs({clip});
            s.app.setSelectedAssetID(asset);
            s.key(Qt::Key_Space);
            s.key(Qt::Key_Backspace);
            EXPECT_EQ(s.app.selectedAssetID(), std::nullopt) << round;
            // The clip stays selected, which shows that Backspace went to the asset alone in this
            // round.
            EXPECT_EQ(s.editor().selectedClipIDs(), QSet<QUuid>{clip}) << round;
        }
        s.editor().setIsPlaying(false);
    }

    // A modal dialog keeps its keys: Backspace in a file list deletes no clip.
    {
        const int before = int(s.editor().timeline().tracks[1].clips.size());
        s.editor().setSelectedClipIDs({s.editor().timeline().tracks[1].clips[0].id});
        QDialog dialog(&s.window);
        auto* list = new QListWidget(&dialog);
        list->addItems({QStringLiteral("a folder"), QStringLiteral("a file")});
        // open() makes the dialog modal but returns at once; exec() would wait for it to close and
        // the keys below would never be sent.
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        list->setFocus();
        s.key(Qt::Key_Backspace);
        s.key(Qt::Key_Delete);
        s.key(Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(int(s.editor().timeline().tracks[1].clips.size()), before);
        // Ctrl+A was meant for the list. Had the timeline taken it, more than one clip would be
        // selected.
        EXPECT_EQ(s.editor().selectedClipIDs().size(), 1);
        dialog.close();
        // The steps below send keys to the main window again, so it must be active before they
        // start.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
    }

    // Escape ends pen drawing.
    s.editor().setPenDrawClipID(QUuid::createUuid());
    s.key(Qt::Key_Escape);
    EXPECT_EQ(s.editor().penDrawClipID(), std::nullopt);

    // Typing a secret into a field: every key reaches the field, none is logged.
    const int before = log.lines.size();
    ProjectNameField* field = s.window.rootView()->titleBar()->nameField();
    field->setFocus();
    // Typing over a full selection replaces the name, so the field ends up with exactly the typed
    // text.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("sk-secret"));
    s.key(Qt::Key_A, Qt::ControlModifier);  // select-all of the field, not the timeline
    EXPECT_EQ(field->selectedText(), QStringLiteral("sk-secret"));
    EXPECT_EQ(s.app.projectName(), QStringLiteral("sk-secret"));
    for (int i = before; i < log.lines.size(); ++i) {
        // Two checks on each line: the typed text must not appear in any form, and the monitor
        // must not have written of a key at all, as even single letters would add up to the text.
        EXPECT_FALSE(log.lines[i].contains(QStringLiteral("secret"))) << log.lines[i].toStdString();
        EXPECT_FALSE(log.lines[i].startsWith(QStringLiteral("Korrin.keyDown"))) << log.lines[i].toStdString();
    }
    // The timeline has four clips; Ctrl+A acting on it as well as on the field would have selected
    // more than one.
    EXPECT_TRUE(s.editor().selectedClipIDs().isEmpty() || s.editor().selectedClipIDs().size() == 1);
}
