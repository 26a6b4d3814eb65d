// The window's Delete key on a selected library item: asks first when clips
// use it, removes an unused one at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"

using namespace morvane;

namespace {

std::optional<MediaAsset> importPicture(MediaLibrary& library, const QString& name) {
    const QString path = test::scratchDir("asset-removal-key") + "/" + name;
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    img.save(path);
    std::optional<MediaLibrary::ImportResult> result;
    library.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { result = r; });
    for (int i = 0; i < 1000 && !result; ++i) QTest::qWait(10);
    if (!result || !result->ok()) return std::nullopt;
    return result->asset;
}

}  // namespace

TEST(AssetRemovalKey, DeleteAsksBeforeRemovingAnItemThatClipsUse) {
    test::Harness h;
    AppState app(h.options());
    KorrinAppDelegate delegate;
    MainWindow window(app, delegate);
    QApplication::setQuitOnLastWindowClosed(false);
    window.resize(1440, 900);
    window.show();
    delegate.applicationDidFinishLaunching(&window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    auto key = [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Delete); };

    const auto used = importPicture(app.library(), "used.png");
    const auto unused = importPicture(app.library(), "unused.png");
    ASSERT_TRUE(used && unused);
    app.editorModel().addClips({used->id, used->id}, 1, 0);

    app.setSelectedAssetID(used->id);
    key();  // answered no
    ASSERT_EQ(h.prompts->confirmations.size(), 1);
    EXPECT_EQ(h.prompts->confirmations[0], QString::fromUtf8("Remove “used.png” and its 2 clips? This can't be undone. | Remove"));
    EXPECT_EQ(app.library().assets().size(), 2u);
    EXPECT_EQ(app.editorModel().timeline().tracks[1].clips.size(), 2u);

    h.prompts->confirmAnswers.push_back(true);
    app.setSelectedAssetID(used->id);
    key();
    EXPECT_EQ(app.library().assets().size(), 1u);
    EXPECT_TRUE(app.editorModel().timeline().tracks[1].clips.empty());
    EXPECT_EQ(app.selectedAssetID(), std::nullopt);

    app.setSelectedAssetID(unused->id);
    key();  // nothing uses it: no question
    EXPECT_EQ(h.prompts->confirmations.size(), 2);
    EXPECT_TRUE(app.library().assets().empty());
}
