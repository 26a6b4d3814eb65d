#pragma once
// A headless tool surface for the executor tests: editor, media library and
// executor, with the undo debounce on a manual clock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "model/Timeline.h"
#include "tools/HeadlessToolHost.h"
#include "tools/MCPToolExecutor.h"

namespace morvane::test {

class ToolFixture : public ::testing::Test {
protected:
    using Json = nlohmann::json;

    explicit ToolFixture(HeadlessToolHost::LibraryMode mode = HeadlessToolHost::LibraryMode::assetList)
        : host(clock, mode) {}

    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    HeadlessToolHost host;
    MCPToolExecutor exec{&host};

    EditorViewModel& ed() { return *host.editor(); }
    const Timeline& tl() { return host.editor()->timeline(); }

    // Runs a tool and parses its answer.
    Json call(const char* tool, const Json& args = Json::object()) {
        const QString text = exec.executeAsJSON(QString::fromUtf8(tool), args);
        return Json::parse(text.toStdString());
    }
    // The missing-argument name a call throws, or "<no throw>".
    std::string missing(const char* tool, const Json& args) {
        try {
            exec.executeAsJSON(QString::fromUtf8(tool), args);
        } catch (const MCPToolExecutor::ExecutorError& e) {
            EXPECT_EQ(std::string(e.what()), "missing argument: " + e.missing().toStdString());
            return e.missing().toStdString();
        }
        return "<no throw>";
    }

    MediaAsset asset(const char* name, MediaAsset::Kind kind, int64_t frames, int64_t w = 1920, int64_t h = 1080) {
        MediaAsset a;
        a.name = QString::fromUtf8(name);
        a.kind = kind;
        a.durationFrames = frames;
        a.naturalWidth = w;
        a.naturalHeight = h;
        host.addAsset(a);
        return a;
    }

    // Places a media clip directly (not through a tool) and returns its id.
    QUuid place(const MediaAsset& a, int lane, int64_t start, int64_t frames) {
        const auto ids = ed().addClips({a.id}, lane, start, std::vector<int64_t>{frames}, QStringList{a.name});
        EXPECT_EQ(ids.size(), 1);
        return ids.isEmpty() ? QUuid() : ids.front();
    }

    // Imports a file into the real library (LibraryMode::real) and waits.
    MediaAsset importReal(const QString& path) {
        std::optional<MediaAsset> out;
        bool done = false;
        host.mediaLibrary()->importFile(path, tl().fps, nullptr, [&](const MediaLibrary::ImportResult& r) {
            out = r.asset;
            done = true;
        });
        const QDeadlineTimer deadline(60000);
        while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(out.has_value()) << path.toStdString();
        return out.value_or(MediaAsset{});
    }

    const Clip* clip(const QUuid& id) { return ed().clip(id); }
    const Clip* clip(const Json& idText) { return ed().clip(QUuid::fromString(QString::fromStdString(idText.get<std::string>()))); }

    static std::string id(const QUuid& u) { return MCPToolExecutor::idText(u); }
};

}  // namespace morvane::test
