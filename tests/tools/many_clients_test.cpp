// Many outside clients at once through the real tool server, mixing every
// editing tool with undo and redo over one timeline: the document keeps its
// rules (no two clips over each other on a lane, ids unique, clips inside
// the frame clamp) after every call the GUI thread runs (each undo and redo
// step among them) and after each burst. trim_clip once broke the no-overlap
// rule in every burst.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "support/RawHttp.h"
#include "support/TimelineInvariants.h"
#include "support/ToolFixture.h"
#include "tools/KorrinMCPService.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// Checks the editor's rules before the GUI thread takes each queued call,
// that is after the previous one has run whole; every so many calls it lets
// the quiet period pass, so undo steps are recorded while the clients run.
class RuleWatch : public QObject {
public:
    RuleWatch(EditorViewModel& editor, ManualScheduler& clock) : editor_(editor), clock_(clock) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MetaCall) {
            check();
            if (++calls_ % 25 == 0) clock_.advance(EditorViewModel::quietPeriodMs + 50);
        }
        return false;
    }
    void check() {
        ++checks;
        const auto faults = test::timelineInvariantFaults(editor_);
        if (faults.empty()) return;
        breaks += int(faults.size());
        if (examples.size() < 5) examples.push_back(faults.front());
    }
    int checks = 0, breaks = 0;
    std::vector<std::string> examples;

private:
    EditorViewModel& editor_;
    ManualScheduler& clock_;
    int calls_ = 0;
};

class ManyClients : public test::ToolFixture {};

TEST_F(ManyClients, MixingEveryEditingToolWithUndoAndRedoKeepsTheTimelinesRules) {
    const MediaAsset movie = asset("Beach", MediaAsset::Kind::video, 300);
    const MediaAsset song = asset("Song", MediaAsset::Kind::audio, 240);
    const MediaAsset still = asset("Card", MediaAsset::Kind::image, 90);
    auto runner = std::shared_ptr<ToolRunner>(&exec, [](ToolRunner*) {});
    KorrinMCPService service(runner, 0);
    service.start();
    ASSERT_TRUE(service.isRunning()) << service.statusText().toStdString();
    const int port = service.port();
    RuleWatch watch(ed(), *clock);
    QCoreApplication::instance()->installEventFilter(&watch);

    std::mutex idsLock;
    std::vector<std::string> clipIDs;  // every clip some call reported, kept or not
    auto call = [&](long id, const std::string& tool, const Json& args) -> Json {
        const Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", args}}}};
        // The listener serves 64 connections at once and answers more with
        // 503: sixty-four clients then wait their turn, as a client would.
        auto reply = test::rawExchange(port, {test::mcpPost(port, m.dump())}, 0, false, 30000);
        for (int tries = 0; reply.status() == 503 && tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            reply = test::rawExchange(port, {test::mcpPost(port, m.dump())}, 0, false, 30000);
        }
        const Json r = Json::parse(reply.body(), nullptr, false);
        if (!r.is_object() || !r.contains("result")) return Json();
        const Json out = Json::parse(r["result"]["content"][0].value("text", std::string()), nullptr, false);
        if (out.is_object() && out.contains("clip_id")) {
            std::lock_guard g(idsLock);
            clipIDs.push_back(out.value("clip_id", ""));
        }
        return out;
    };
    std::atomic<int> unanswered{0};
    const auto client = [&](int c, int calls) {
        std::mt19937 rng(uint32_t(97 + c));
        auto below = [&](int n) { return int(rng() % uint32_t(n)); };
        auto anyClip = [&]() -> std::string {
            std::lock_guard g(idsLock);
            return clipIDs.empty() ? std::string("00000000-0000-0000-0000-000000000000") : clipIDs[rng() % clipIDs.size()];
        };
        const std::string media[] = {id(movie.id), id(song.id), id(still.id)};
        for (int i = 0; i < calls; ++i) {
            const long rpc = long(c) * 100000 + i;
            const int start = below(600), delta = below(121) - 60;
            Json out;
            switch (below(20)) {
            case 0: out = call(rpc, "add_text", {{"text", "c" + std::to_string(c)}, {"start_frame", start}, {"duration_frames", 30 + below(60)}}); break;
            case 1: out = call(rpc, "add_clips", {{"media_ids", Json::array({media[below(3)]})}, {"start_frame", start}, {"track_index", below(5)}}); break;
            case 2: out = call(rpc, "add_blur", {{"start_frame", start}, {"duration_frames", 30 + below(90)}}); break;
            case 3: out = call(rpc, "add_captions", {{"captions", Json::array({{{"text", "one"}}, {{"text", "two"}, {"start_frame", start}}})}}); break;
            case 4: out = call(rpc, "split_clips", {{"frame", start}}); break;
            case 5: out = call(rpc, "freeze_frame", {{"frame", start}, {"duration_frames", 15 + below(30)}}); break;
            case 6: out = call(rpc, "move_clips", {{"clip_ids", Json::array({anyClip(), anyClip()})}, {"delta_frames", delta}}); break;
            case 7: out = call(rpc, "remove_clips", {{"clip_ids", Json::array({anyClip()})}, {"ripple", below(2) == 0}}); break;
            case 8:
                out = call(rpc, "set_clip_properties",
                           {{"clip_id", anyClip()}, {"start_frame", start}, {"duration_frames", 10 + below(200)}, {"speed", 0.5 + below(4) * 0.5}});
                break;
            case 9: out = call(rpc, "trim_clip", {{"clip_id", anyClip()}, {"left_delta_frames", delta}, {"right_delta_frames", below(121) - 40}}); break;
            case 10: out = call(rpc, "trim_clip", {{"clip_id", anyClip()}, {"keep_from_frame", start}, {"keep_to_frame", start + below(200)}, {"close_gap", true}}); break;
            case 11: out = call(rpc, "move_clip_to_track", {{"clip_id", anyClip()}, {"track_index", below(6) - 1}, {"start_frame", start}}); break;
            case 12: out = call(rpc, "set_track_state", {{"track_index", below(5)}, {"locked", below(4) == 0}}); break;
            case 13: out = call(rpc, "apply_effect", {{"clip_id", anyClip()}, {"type", "Glow"}}); break;
            case 14: out = call(rpc, "set_text_properties", {{"clip_id", anyClip()}, {"text", "edited"}, {"font_size", 40 + below(40)}}); break;
            case 15: out = call(rpc, "set_playhead", {{"frame", start}}); break;
            case 16:
            case 17: out = call(rpc, "undo", Json::object()); break;
            case 18: out = call(rpc, "redo", Json::object()); break;
            default: out = call(rpc, "get_timeline", Json::object()); break;
            }
            if (out.is_null()) ++unanswered;
        }
    };

    // Bursts of 16, 32 and 64 clients; the rules are checked again after each.
    for (const int clients : {16, 32, 64}) {
        SCOPED_TRACE(clients);
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                client(clients * 1000 + c, 24);
                ++finished;
            });
        while (finished.load() < clients) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (auto& t : threads) t.join();
        QCoreApplication::processEvents();
        watch.check();
        EXPECT_EQ(unanswered.load(), 0);
    }
    QCoreApplication::instance()->removeEventFilter(&watch);
    service.stop();
    EXPECT_GT(watch.checks, 2000) << "a check after every call";
    EXPECT_EQ(watch.breaks, 0) << (watch.examples.empty() ? "" : watch.examples.front());
    for (const std::string& e : watch.examples) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace morvane
