// Nothing is kept for a document that is gone: after new_project (and after
// the menu's New, which takes the same path) the history, the drawn letters,
// the masks and the idle frame buffers of the closed document are released,
// counted bytes back to zero; the library keeps its items, as new_project
// promises. A quiet spell gives the idle buffers back as well.
#include <gtest/gtest.h>

#include <QTest>

#include "compositing/Image.h"
#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "compositing/compositor/MaskEngine.h"
#include "compositing/compositor/TextRenderer.h"
#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "support/AppFakes.h"
#include "tools/MCPToolExecutor.h"
#include "support/Fixtures.h"

using namespace morvane;
using morvane::test::Harness;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// A session's leftovers: history steps that replaced megabytes of text, a
// drawn title, a mask and an idle frame buffer.
void work(AppState& app, ManualScheduler& clock, MCPToolExecutor& tools) {
    const auto added = nlohmann::json::parse(tools.executeAsJSON("add_text", {{"text", "Title"}}).toStdString());
    const std::string id = added["clip_id"];
    for (int i = 0; i < 3; ++i) {
        tools.executeAsJSON("set_text_properties",
                            {{"clip_id", id}, {"text", std::string(MiB / 2, char('a' + i))}});
        clock.advance(EditorViewModel::quietPeriodMs + 50);
    }
    TextOverlay title = TextOverlay::withContent(QStringLiteral("Closing Credits"));
    title.fontSize = 120;
    ASSERT_TRUE(text::renderText(title, QSizeF(1920, 1080), 1, 5).has_value());
    masks::MaskImage mask;
    mask.bytes = cv::Mat(360, 640, CV_8UC1, cv::Scalar(90));
    mask.extent = RectF{0, 0, 640, 360};
    masks::preloadMask(mask, QStringLiteral("occlip") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                 QStringLiteral("-1"));
    { cv::Mat frame = Image::allocatePixels(1080, 1920); }
    ASSERT_GT(app.editorModel().historyBytes(), MiB);
    ASSERT_GT(memory::cachedBytes(), MiB);
}

}  // namespace

TEST(MemoryRelease, NewProjectLeavesNothingOfTheClosedDocument) {
    Harness h;
    auto clock = std::make_shared<ManualScheduler>();
    AppState app(h.options(clock));
    MCPToolExecutor tools(&app);
    const int itemsBefore = int(app.library().assets().size());
    work(app, *clock, tools);

    tools.executeAsJSON("new_project", {{"name", "Next"}});
    EXPECT_EQ(app.editorModel().historyBytes(), 0u);
    EXPECT_TRUE(app.editorModel().undoStack().empty());
    for (const memory::CacheUse& c : memory::cacheUse()) EXPECT_EQ(c.bytes, 0u) << c.name.toStdString();
    EXPECT_EQ(masks::SubjectMaskCache::shared().count(), 0u);
    EXPECT_EQ(int(app.library().assets().size()), itemsBefore);
}

TEST(MemoryRelease, OpeningAnotherDocumentReleasesToo) {
    Harness h;
    auto clock = std::make_shared<ManualScheduler>();
    AppState app(h.options(clock));
    MCPToolExecutor tools(&app);
    work(app, *clock, tools);
    app.editorModel().installDocument(EditorViewModel::emptyTimeline());
    EXPECT_EQ(app.editorModel().historyBytes(), 0u);
    EXPECT_EQ(memory::cachedBytes(), 0u);
}

TEST(MemoryRelease, AQuietSpellGivesIdleBuffersBack) {
    Harness h;
    AppState app(h.options());
    Image::releasePooledBuffers();
    app.editorModel().setPlayheadFrame(12);  // a change starts the quiet period
    { cv::Mat frame = Image::allocatePixels(1080, 1920); }
    ASSERT_GT(Image::pooledBytes(), 0u);
    ASSERT_TRUE(test::events::spinUntil([] { return Image::pooledBytes() == 0; }, AppState::kIdleReleaseMs * 5))
        << Image::pooledBytes() << " bytes still pooled";
}
