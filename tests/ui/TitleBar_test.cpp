// The title bar's project-name field and agent toggle, and the state links
// of AppState that the panels rely on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/RootView.h"
#include "ui/TitleBarView.h"
#include "ui/components/KorrinIconButton.h"
#include "support/Fixtures.h"

using namespace morvane;

namespace {
// Keeps MCP switched off, which none of these tests need.
AppState::Options quiet() {
    AppState::Options o;
    o.mcpEnabled = false;
    return o;
}
}  // namespace

// Only spaces and tabs at the two ends go; a double space inside the name stays. If nothing is
// left, the default name takes its place. The rule is a static function, so it can be checked
// without a window.
TEST(ProjectNameField, ReturnTrimsSpacesAndTabsAndDefaultsTheName) {
    struct Case {
        const char* typed;
        const char* committed;
    } cases[] = {
        {"  My Film  ", "My Film"},
        {"My  Film", "My  Film"},
        {"", "Untitled Project"},
        {" \t \t", "Untitled Project"},
        {"\tTrip\t", "Trip"},
        {"Line\n", "Line\n"},  // line breaks are not trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectNameField::committedName(QString::fromUtf8(c.typed)).toStdString(), c.committed) << c.typed;
}

// Typing writes straight through to the state. Return then puts the trimmed name into both the
// state and the field and drops the focus.
TEST(ProjectNameField, EveryKeystrokeRenamesAndReturnGivesUpTheFocus) {
    AppState app(quiet());
    RootView root(app);
    root.resize(1440, 900);
    root.show();
    root.activateWindow();
    // A widget holds the keyboard focus only in an active window, so the focus checks below depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    ProjectNameField* field = root.titleBar()->nameField();
    EXPECT_EQ(field->text(), QStringLiteral("Untitled Project"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Untitled Project"));
    EXPECT_LE(field->width(), 260);

    QSignalSpy renamed(&app, &AppState::projectNameChanged);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  Trip "));
    EXPECT_EQ(app.projectName(), QStringLiteral("  Trip "));  // not buffered
    // One signal for each of the seven characters typed, spaces included. The first one replaces
    // the selected default name.
    EXPECT_EQ(renamed.count(), 7);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(app.projectName(), QStringLiteral("Trip"));
    EXPECT_EQ(field->text(), QStringLiteral("Trip"));
    EXPECT_FALSE(field->hasFocus());
    // The focus goes to no widget at all, rather than on to the next field.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    // Leaving without Return commits nothing: an emptied name stays empty.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    field->clearFocus();
    EXPECT_EQ(app.projectName(), QString());
    EXPECT_EQ(field->width(), field->fittingWidth());

    // A long name is shown in at most 260 pixels.
    app.setProjectName(QString(200, QLatin1Char('W')));
    // Just the width is bounded; the name itself is kept whole.
    EXPECT_EQ(field->text().size(), 200);
    EXPECT_EQ(field->width(), 260);
}

TEST(TitleBar, AgentToggleFollowsThePanelAndExportOpensTheSheet) {
    AppState app(quiet());
    RootView root(app);
    root.resize(1440, 900);
    root.show();
    KorrinIconButton* agent = root.titleBar()->agentButton();
    EXPECT_FALSE(agent->isActive());
    EXPECT_FALSE(root.agentPanel()->isVisible());
    // Taken before the agent opens, as the measure for both checks below.
    const int previewWidth = root.previewPanel()->width();

    QTest::mouseClick(agent, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.agentPanelVisible());
    EXPECT_TRUE(agent->isActive());
    EXPECT_TRUE(root.agentPanel()->isVisible());
    EXPECT_EQ(root.agentPanel()->width(), 380);
    // 380 for the agent and 1 for its divider. The media and inspector panels give nothing here:
    // 1437 - 300 - 340 - 380 leaves the preview 417, which is enough for what it asks.
    EXPECT_EQ(root.previewPanel()->width(), previewWidth - 381);  // the preview gives up the width

    QTest::mouseClick(agent, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(agent->isActive());
    EXPECT_EQ(root.previewPanel()->width(), previewWidth);
    EXPECT_EQ(root.mediaPanel()->width(), 300);
    EXPECT_EQ(root.inspectorPanel()->width(), 340);
    EXPECT_EQ(root.titleBar()->height(), 40);

    // With no export sheet in this window the request is withdrawn.
    app.setExportCompletedURL(QUrl::fromLocalFile("/tmp/old.mp4"));
    QTest::mouseClick(root.titleBar()->exportButton(), Qt::LeftButton);
    // Asking for an export also drops the result of the previous one, which was set above so that
    // the clearing can be seen.
    EXPECT_EQ(app.exportCompletedURL(), std::nullopt);
    EXPECT_FALSE(app.exportSheetVisible());
}

// The link runs one way: selecting a clip clears the chosen asset, and clearing the clips brings
// nothing back. The clip's ID need not belong to a clip in the timeline.
TEST(AppStateLinks, ClipSelectionClearsTheLibrarySelectionAndSizesComeFromTheLibrary) {
    AppState app(quiet());
    const QUuid asset = QUuid::createUuid();
    app.setSelectedAssetID(asset);
    QSignalSpy spy(&app, &AppState::selectedAssetIDChanged);
    app.editorModel().setSelectedClipIDs({QUuid::createUuid()});
    EXPECT_EQ(app.selectedAssetID(), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
    app.editorModel().setSelectedClipIDs({});
    EXPECT_EQ(app.selectedAssetID(), std::nullopt);  // not restored
    EXPECT_EQ(spy.count(), 1);

    // Every editor change is a change of the state.
    QSignalSpy changed(&app, &AppState::changed);
    app.editorModel().setPlayheadFrame(12);
    // At least one, since a single edit may be announced more than once.
    EXPECT_GE(changed.count(), 1);

    // The natural-size provider over an in-memory library list.
    MediaAsset video{QUuid::createUuid(), QStringLiteral("v"), MediaAsset::Kind::video, {}, 10, 1280, 720};
    // Carries a size on purpose: the kind alone must keep audio from having a natural size.
    MediaAsset audio{QUuid::createUuid(), QStringLiteral("a"), MediaAsset::Kind::audio, {}, 10, 1280, 720};
    // An image whose size is 0 x 0 counts as having none.
    MediaAsset unsized{QUuid::createUuid(), QStringLiteral("i"), MediaAsset::Kind::image, {}, 10, 0, 0};
    bool restored = false;
    app.library().rehydrate({video, audio, unsized}, &app, [&] { restored = true; });
    // The library reports completion through the callback, so the sizes are asked for after it has
    // run.
    ASSERT_TRUE(test::events::spinUntil([&] { return restored; }));
    EXPECT_EQ(app.naturalSize(video.id), QSizeF(1280, 720));
    EXPECT_EQ(app.naturalSize(audio.id), std::nullopt);
    EXPECT_EQ(app.naturalSize(unsized.id), std::nullopt);
    EXPECT_EQ(app.naturalSize(QUuid::createUuid()), std::nullopt);
}

// The export toast keeps to the bottom-right corner, 16 pixels in, as its
// content grows and shrinks and as the window is resized.
TEST(RootViewToast, StaysInTheBottomRightCornerWhateverItsSize) {
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    QLabel* text = nullptr;
    RootPanels panels;
    // Replaces the toast with a framed label whose text the test can change. The factory runs
    // while RootView is built, which is when `text` gets its value.
    panels.exportToast = [&text](AppState&, QWidget* parent) -> QWidget* {
        auto* box = new QFrame(parent);
        auto* row = new QHBoxLayout(box);
        text = new QLabel(QStringLiteral("42%"), box);
        row->addWidget(text);
        return box;
    };
    RootView root(app, panels);
    root.resize(1300, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // Short, long, short again, so that the toast has to shrink as well as grow.
    for (const char* shown : {"42%", "Exported to /home/someone/Movies/a rather long file name.mp4", "Cancelled"}) {
        text->setText(QString::fromUtf8(shown));
        QCoreApplication::processEvents();
        // A second pass handles events that were posted during the first, so the new size and
        // position are both settled before measuring.
        QCoreApplication::processEvents();
        const QRect g = root.exportToast()->geometry();
        EXPECT_GE(g.width(), text->sizeHint().width()) << shown;
        // QRect::right() is x + width - 1, hence the + 1 here and for the bottom edge.
        EXPECT_EQ(g.right() + 1, root.width() - 16) << shown;
        EXPECT_EQ(g.bottom() + 1, root.height() - 16) << shown;
    }
    root.resize(1500, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(root.exportToast()->geometry().right() + 1, 1500 - 16);
    EXPECT_EQ(root.exportToast()->geometry().bottom() + 1, 900 - 16);
}
