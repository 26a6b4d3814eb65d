// The tool server under mutated input. Requests are made from well-formed
// ones by seeded random edits of the HTTP head, of the body's bytes and of the
// JSON values, and sent over loopback to the real service on a headless
// editor. Whatever arrives, the server answers with a well-formed reply or
// closes the connection within a bounded time, keeps serving, and leaves a
// timeline the editor itself could have made. The seeds are fixed, so a
// failure names the seed and the request and replays exactly.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeAIServices.h"
#include "support/RawHttp.h"
#include "support/TimelineInvariants.h"
#include "support/ToolFixture.h"
#include "tools/KorrinMCPService.h"
#include "tools/MCPHTTPListener.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// Argument names the tools read; the mutator adds them where they do not belong.
const char* const kArgumentNames[] = {
    "clip_id", "clip_ids", "frame", "frames", "delta_frames", "start_frame", "duration_frames", "track_index",
    "edge", "speed", "opacity", "volume", "scale", "rotation", "position_x", "position_y", "text", "font_size",
    "color", "fill", "shape", "style", "effect_type", "effect", "params", "region", "region_id", "mask_id",
    "width", "height", "name", "path", "query", "media_ids", "locked", "hidden", "muted", "ripple", "close_gap",
    "left_delta_frames", "right_delta_frames", "keep_from_frame", "keep_to_frame", "captions", "kind", "mode"};

// Tools whose work is an edit or a read of the timeline (the long analysis
// tools run against services that fail at once, see the fixture).
const char* const kToolNames[] = {
    "get_timeline", "set_playhead", "add_text", "add_shape", "move_clips", "trim_clip", "split_clips",
    "remove_clips", "set_clip_properties", "freeze_frame", "move_clip_to_track", "set_track_state",
    "set_timeline_format", "set_clip_color", "set_text_properties", "add_blur", "set_blur_region", "apply_effect",
    "remove_effect", "add_occluder", "add_captions", "add_clips", "undo", "redo", "get_media", "search_media",
    "get_projects", "list_fonts", "get_export_status", "add_cinematic_title", "track_object", "remove_silence"};

// All randomness comes from one engine, so a run is fixed by the seed and by the order of the
// calls. Adding, dropping or reordering a draw anywhere changes everything a given seed produces
// after that point.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, because the distribution needs an upper bound no
    // smaller than its lower one; callers check for empty containers first.
    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
    // The draw is 0 to 99, so 0 never succeeds, 100 always does, and chance(30) is true for 0 to
    // 29. It uses up one draw whatever the outcome.
    bool chance(int percent) { return below(100) < percent; }
    // With a braced list the array is a temporary that lives only until the end of the full
    // expression, so callers must convert or copy the result in the same statement.
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) { return items[below(int(N))]; }
    // The vector must not be empty, hence the ids.empty() checks in the callers.
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[size_t(below(int(items.size())))]; }

    // A value from the awkward corners of JSON and of the tools' ranges.
    Json value(const std::vector<std::string>& ids) {
        // Cases 18 and 19 share a result, so a known id comes up twice as often as any other
        // single kind of value.
        switch (below(22)) {
            case 0: return std::numeric_limits<int64_t>::min();
            case 1: return std::numeric_limits<int64_t>::max();
            case 2: return std::numeric_limits<uint64_t>::max();
            case 3: return below(3) - 1;
            // Powers of two from 2^30 to 2^63, which straddle the 32-bit limits. The last one sets
            // the sign bit and becomes the smallest int64_t.
            case 4: return int64_t(1) << (30 + below(34));
            // The exponent stops at 308 because 10^308 is still a finite double and 10^309 is not;
            // JSON has no way to write infinity.
            case 5: return (below(2) ? -1.0 : 1.0) * std::pow(10.0, below(309));
            case 6: return 0.5 - below(3);
            case 7: return -0.0;
            // One time in three the string has 70000 characters, more than a 16-bit length can
            // hold; otherwise it has 0 to 39.
            case 8: return std::string(size_t(below(3) == 0 ? 70000 : below(40)), char('a' + below(26)));
            case 9: return pick({"nan", "-inf", "1e999", "9223372036854775808", "0x10", "", " 7", "end", "start"});
            // The explicit length is needed because the text starts with a NUL, at which a plain
            // literal would end and give an empty string.
            case 10: return std::string("\0\x01\x7f", 3);
            case 11: return "\xc3\xbc\xe2\x82\xac\xf0\x9f\x8e\xac";  // ü € and a clapper board
            case 12: return bool(below(2));
            case 13: return nullptr;
            case 14: return Json::array();
            case 15: return Json::object();
            case 16: return Json::array({below(5), "x", nullptr});
            case 17: {
                // Nesting around the server's depth limit.
                Json v = below(10);
                // This counts only the wrappers added here. The objects that already enclose the
                // edited node come on top, so a value placed under params or arguments ends up a
                // few levels deeper than the number drawn.
                const int depth = pick({2, 100, 510, 511, 513, 600});
                for (int i = 0; i < depth; ++i) v = below(2) ? Json::array({v}) : Json{{"k", v}};
                return v;
            }
            case 18:
            case 19: return ids.empty() ? Json("00000000-0000-0000-0000-000000000000") : Json(pick(ids));
            // A list whose first entry may be valid and whose second never is, so a tool meets the
            // bad id after it has already seen a usable one.
            case 20: return Json::array({ids.empty() ? Json("x") : Json(pick(ids)), "not-an-id"});
            default: return pick({"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "{00000000-0000-0000-0000-000000000000}", "V1",
                                  "star", "#ff0000", "Gaussian Blur"});
        }
    }

    // One to three structural edits anywhere in the message.
    void mutateJson(Json& message, const std::vector<std::string>& ids) {
        const int edits = 1 + below(3);
        for (int e = 0; e < edits; ++e) {
            // Collected afresh for every edit, because an erase, an insertion or an assignment can
            // destroy or move the nodes that earlier pointers refer to.
            std::vector<Json*> nodes;
            // An explicit stack instead of recursion, since an earlier edit may have put in a
            // value hundreds of levels deep.
            std::vector<Json*> stack{&message};
            while (!stack.empty()) {
                Json* n = stack.back();
                stack.pop_back();
                nodes.push_back(n);
                // Limits the walk on large messages. Nodes not yet visited at that point cannot be
                // chosen for this edit.
                if (nodes.size() > 2000) break;
                if (n->is_structured())
                    for (auto& child : *n) stack.push_back(&child);
            }
            // The list always holds at least the message itself, so the index is valid. The root
            // can be chosen too, which may turn the whole body into a bare number or string.
            Json& target = *nodes[size_t(below(int(nodes.size())))];
            switch (below(6)) {
                case 0:
                case 1: target = value(ids); break;
                case 2:
                    // Object keys are kept sorted, so begin() is the smallest one. In a request
                    // with id, jsonrpc, method and params that is "id", and erasing it leaves a
                    // notification. Arrays lose a random element, while scalars and empty
                    // containers are replaced instead.
                    if (target.is_object() && !target.empty()) target.erase(target.begin());
                    else if (target.is_array() && !target.empty()) target.erase(target.begin() + below(int(target.size())));
                    else target = value(ids);
                    break;
                case 3:
                    // The name may already be present, in which case its value is overwritten. A
                    // name the chosen object has no use for is just as welcome.
                    if (target.is_object()) target[pick(kArgumentNames)] = value(ids);
                    else if (target.is_array()) target.push_back(value(ids));
                    else target = value(ids);
                    break;
                case 4:
                    // Aims at the envelope's keys, but at any depth, so "method" can turn up
                    // inside the arguments. Anything other than an object is doubled: 5 becomes
                    // [5, 5].
                    if (target.is_object()) target[pick({"jsonrpc", "id", "method", "params", "name", "arguments"})] = value(ids);
                    else target = Json::array({target, target});
                    break;
                default:
                    // Swaps the tool while leaving the arguments of the former one. The tests run
                    // in this order because indexing a non-object by key throws, and indexing a
                    // missing key would insert it. If they fail, this edit changes nothing.
                    if (message.is_object() && message.contains("params") && message["params"].is_object())
                        message["params"]["name"] = below(4) == 0 ? value(ids) : Json(pick(kToolNames));
                    break;
            }
        }
    }

    // Byte edits of a text: flips, cuts, insertions, repeats.
    void mutateBytes(std::string& s) {
        // Holds pieces that break JSON or UTF-8 when dropped in at random: a lone surrogate
        // escape, a byte that never occurs in UTF-8, a lead byte without its continuation. The NUL
        // is built by count because a literal would give an empty string.
        static const std::vector<std::string> specials = {"{", "}", "[", "]", "\"", "\\", ",", ":", "\\u", "\\ud800",
                                                          "\xff", "\xc3", std::string(1, '\0'), "\r\n", "\n", " ", "1e9999"};
        const int edits = 1 + below(4);
        for (int e = 0; e < edits; ++e) {
            // An erase or a cut at position 0 can empty the text, and below(0) has no valid range.
            // Refilling it counts as one of the edits.
            if (s.empty()) {
                s = pick(specials);
                continue;
            }
            const size_t at = size_t(below(int(s.size())));
            switch (below(5)) {
                // Flips exactly one bit, so the byte always changes.
                case 0: s[at] = char(s[at] ^ (1 << below(8))); break;
                case 1: s.erase(at, size_t(1 + below(16))); break;
                case 2: s.insert(at, pick(specials)); break;
                // substr makes a copy before the insertion, so the text can safely feed itself,
                // and it stops at the end. "abc" at 1 with length 2 becomes "abcbc".
                case 3: s.insert(at, s.substr(at, size_t(1 + below(64)))); break;
                // The position is below the size, so a cut always removes at least one byte.
                default: s.resize(at); break;
            }
        }
    }

    // The head of a POST carrying `body`, well-formed or edited.
    std::string head(int port, const std::string& body, bool mutate) {
        // Content-Length is taken from `body` as passed in, so byte edits of the body must be done
        // before this call if the two are to agree.
        std::string method = "POST", target = "/mcp", version = "HTTP/1.1";
        std::vector<std::string> lines = {"Host: 127.0.0.1:" + std::to_string(port), "Content-Type: application/json",
                                          "Accept: application/json, text/event-stream",
                                          "Content-Length: " + std::to_string(body.size())};
        // The header goes in front of a random existing line. At position 0 it pushes Host to
        // index 1, so the edits below that overwrite lines[0] or lines[1] do not always hit Host
        // or Content-Type.
        if (chance(20)) lines.insert(lines.begin() + below(int(lines.size())), "MCP-Protocol-Version: 2025-06-18");
        std::string eol = "\r\n";
        if (mutate) {
            const int edits = 1 + below(3);
            for (int e = 0; e < edits; ++e) {
                // The switch writes to lines[0] and lines[1] and draws indices below lines.size(),
                // so two entries must exist before it runs.
                if (lines.size() < 2) lines.push_back("X-Filler: 1");
                switch (below(16)) {
                    case 0: method = pick({"GET", "DELETE", "PUT", "", "post", "POST POST", "OPTIONS"}); break;
                    case 1: target = pick({"/", "/mcp/", "/mcp?x=1", "/MCP", "*", "http://127.0.0.1/mcp", ""}); break;
                    case 2: version = pick({"HTTP/1.0", "HTTP/2.0", "HTTP/1.1x", "", "HTTP/1", "http/1.1", "HTTP/9.9"}); break;
                    case 3: lines.erase(lines.begin() + below(int(lines.size()))); break;
                    case 4: lines.push_back(lines[size_t(below(int(lines.size())))]); break;
                    case 5:
                        // Added next to the existing Content-Length rather than replacing it, so
                        // the head can carry two that disagree. The last value is 2^64, one more
                        // than a 64-bit unsigned integer holds.
                        lines.push_back("Content-Length: " +
                                        std::string(pick({"+5", "-0", "-1", "", "0x10", "99999999999999999999", "1 2",
                                                          "18446744073709551616"})));
                        break;
                    // The offset runs from -10 to 10. The signed cast lets a short body declare a
                    // negative length, such as -8 for 2 bytes, and offset 0 repeats the true
                    // length.
                    case 6: lines.push_back("Content-Length: " + std::to_string(int64_t(body.size()) + below(21) - 10)); break;
                    case 7: lines[0] = pick({"Host: evil.example", "Host: 127.0.0.1:1", "Host:", "Host: [::1", "Host: localhost"}); break;
                    case 8: lines.push_back(pick({"Origin: null", "Origin: http://localhost:1", "Origin: https://evil.example"})); break;
                    case 9: lines[1] = pick({"Content-Type: text/plain", "Content-Type:", "Content-Type: application/json;;"}); break;
                    // eol is read only when the head is joined after the loop, so this changes
                    // every line ending, including those of lines added by later edits.
                    case 10: eol = "\n"; break;
                    case 11: lines.push_back(pick({"no colon here", " Folded: line", "X : y", "X-Y"})); break;
                    // The length 10 covers the NUL and the "b" behind it; without it the string
                    // would stop at the NUL.
                    case 12: lines.push_back(std::string("X-Nul: a\0b", 10)); break;
                    // The body itself stays unchunked and any Content-Length stays in place, so
                    // the head now makes conflicting claims about where the body ends.
                    case 13: lines.push_back("Transfer-Encoding: chunked"); break;
                    case 14: lines.push_back("X-Fill: " + std::string(size_t(below(2) ? 40000 : 2000), 'f')); break;
                    default: lines.push_back("MCP-Protocol-Version: " + std::string(pick({"1999-01-01", "", "2025-11-25"}))); break;
                }
            }
        }
        std::string h = method + " " + target + " " + version + eol;
        for (const auto& l : lines) h += l + eol;
        h += eol;
        // Byte edits can hit the blank line that closes the head, so the place where the body
        // starts may move or vanish. An unmutated head skips the draw altogether.
        if (mutate && chance(25)) mutateBytes(h);
        return h;
    }

    // A well-formed message: a handshake, a read or a tool call with
    // plausible arguments over the clips that exist.
    Json message(const std::vector<std::string>& ids, int64_t id) {
        // Both may be the same id, which gives remove_clips a duplicate, and in the socket tests
        // the list also holds media ids, so a "clip" may really be a media asset.
        const std::string clipA = ids.empty() ? "none" : pick(ids), clipB = ids.empty() ? "none" : pick(ids);
        auto call = [&](const char* tool, Json args) {
            return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
        };
        switch (below(20)) {
            case 0: return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"},
                            {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                        {"clientInfo", {{"name", "fuzz"}, {"version", "1"}}}}}};
            case 1: return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}};
            case 2: return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
            // A batch whose three entries share one id, with a ping, a read and an edit in a
            // single body.
            case 3: return Json::array({{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}},
                                        call("get_timeline", Json::object()), call("set_playhead", {{"frame", below(200)}})});
            case 4: return call("add_text", {{"text", "Title"}, {"start_frame", below(300)}, {"duration_frames", 1 + below(90)}});
            case 5: return call("add_shape", {{"shape", pick({"star", "heart", "circle", "square"})}});
            case 6: return call("move_clips", {{"clip_ids", {clipA}}, {"delta_frames", below(61) - 30}});
            case 7: return call("trim_clip", {{"clip_id", clipA}, {"edge", below(2) ? "start" : "end"}, {"delta_frames", below(41) - 20}});
            case 8: return call("split_clips", {{"frame", below(300)}});
            case 9: return call("remove_clips", {{"clip_ids", {clipA, clipB}}});
            // Speed runs from 0.25 to 4.0 in quarters and opacity from 0.0 to 1.0 in hundredths.
            case 10: return call("set_clip_properties", {{"clip_id", clipA}, {"speed", 0.25 * (1 + below(16))},
                                                         {"opacity", below(101) / 100.0}, {"start_frame", below(300)}});
            case 11: return call("freeze_frame", {{"frame", below(300)}});
            case 12: return call("move_clip_to_track", {{"clip_id", clipA}, {"track_index", below(5)}});
            case 13: return call("set_track_state", {{"track_index", below(4)}, {"locked", bool(below(2))}, {"hidden", bool(below(2))}});
            // Multiples of 16, from 16 by 16 up to 3840 by 2160.
            case 14: return call("set_timeline_format", {{"width", 16 * (1 + below(240))}, {"height", 16 * (1 + below(135))}});
            case 15: return call("add_blur", {{"clip_id", clipA}});
            case 16: return call(pick({"undo", "redo", "get_timeline", "get_media"}), Json::object());
            // Takes the front of the list rather than a random entry because knownIds() puts the
            // media assets first, so this is a media id whenever an asset exists.
            case 17: return call("add_clips", {{"media_ids", {ids.empty() ? "x" : ids.front()}}, {"track_index", below(4)},
                                               {"start_frame", below(300)}});
            case 18: return call("set_clip_color", {{"clip_id", clipA}, {"color", "#336699"}});
            default: return call("add_captions", {{"captions", {{{"text", "Hi"}, {"start_frame", below(100)}, {"duration_frames", 1 + below(30)}}}}});
        }
    }

private:
    std::mt19937_64 rng_;
};

// The request printed for a failure message: control bytes escaped, long runs cut.
std::string printable(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && out.size() < 1500; ++i) {
        // Unsigned, because a negative char would give a negative index into the digit table. Byte
        // 0xc3 prints as \xc3: 195 >> 4 is 12, which is "c", and 195 & 15 is 3.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20 || c >= 0x7f) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else out += char(c);
    }
    return bytes.size() > 1500 ? out + "…(" + std::to_string(bytes.size()) + " bytes)" : out;
}

// What any reply must look like: a status line the listener uses, a complete
// head, a body as long as its Content-Length, and JSON where it says JSON.
std::string replyFault(const test::RawReply& reply) {
    // Returns an empty string for a sound reply and otherwise the first fault found. The checks go
    // from status line to head to body, since each relies on the one before.
    static const std::set<int> statuses = {200, 202, 400, 403, 404, 405, 408, 411, 413, 415, 503, 505};
    if (!statuses.count(reply.status())) return "unexpected status line";
    const auto end = reply.bytes.find("\r\n\r\n");
    if (end == std::string::npos) return "reply head never ends";
    const std::string length = reply.header("Content-Length");
    if (length.empty() || std::stoull(length) != reply.body().size()) return "body length differs from Content-Length";
    if (reply.header("Content-Type") == "application/json") {
        // Parsing with exceptions switched off yields a discarded value for bad text, so it is
        // reported as a fault instead of throwing out of the test.
        const Json body = Json::parse(reply.body(), nullptr, false);
        if (body.is_discarded()) return "JSON reply does not parse";
        // The default "" makes a missing jsonrpc member count as a fault. Batch replies are
        // arrays, which have no such member, so their entries are not looked into.
        if (!body.is_array() && body.value("jsonrpc", "") != "2.0") return "JSON reply is not JSON-RPC 2.0";
    }
    return {};
}

class ToolsServerFuzz : public test::ToolFixture {
protected:
    void SetUp() override {
        host.setAIServices(std::make_shared<test::FakeAIServices>());
        // The service is asked for port 0 and the real port is read back once it is running, so
        // tests do not depend on a fixed port being free.
        service = std::make_unique<KorrinMCPService>(&host, 0);
        service->start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // service that did not start.
        ASSERT_TRUE(service->isRunning()) << service->statusText().toStdString();
        port = service->port();
        asset("clip.mp4", MediaAsset::Kind::video, 300);
        asset("song.wav", MediaAsset::Kind::audio, 900);
        resetDocument();
    }

    // Replaces the timeline and the playhead but leaves the media assets alone, which is why SetUp
    // adds those only once. The two tool calls give the requests clips to work on.
    void resetDocument() {
        ed().setTimeline(EditorViewModel::emptyTimeline());
        ed().setPlayheadFrame(0);
        call("add_text", {{"text", "Opening"}});
        call("add_shape", {{"shape", "star"}});
    }

    // The order matters: media assets first, then clips track by track, because add_clips requests
    // rely on the first entry being media. It reads the live editor, so it belongs on the test's
    // own thread.
    std::vector<std::string> knownIds() {
        std::vector<std::string> ids;
        for (const MediaAsset& a : host.mediaAssets()) ids.push_back(id(a.id));
        for (const Track& t : tl().tracks)
            for (const Clip& c : t.clips) ids.push_back(id(c.id));
        return ids;
    }

    // Sends the bytes in up to three pieces, half-closes (so a request cut
    // short ends at once instead of at the idle limit) and reads the reply.
    test::RawReply exchange(const std::string& bytes, Mutator& m) {
        // Zero to two leading pieces plus the rest make one to three segments. A piece may be
        // empty or take all that remains: 10 bytes cut as 4 and 6 leave an empty last segment. The
        // cuts come from the same Mutator, so they replay with the seed.
        std::vector<std::string> segments;
        size_t from = 0;
        for (int pieces = m.below(3); pieces > 0 && from < bytes.size(); --pieces) {
            const size_t len = size_t(m.below(int(bytes.size() - from) + 1));
            segments.push_back(bytes.substr(from, len));
            from += len;
        }
        segments.push_back(bytes.substr(from));
        // The exchange blocks until the server is done, while tool calls need the GUI thread, so
        // it must not run there.
        return test::offMain([&] { return test::rawExchange(port, segments, 0, true, kReplyLimitMs); });
    }

    static constexpr int kReplyLimitMs = 20000;
    // Holds a pointer to the inherited host. As a member of the derived class it is destroyed
    // before the base class's members.
    std::unique_ptr<KorrinMCPService> service;
    int port = 0;
};

// answered and closedSilently add up to the requests judged, and ok200 is a subset of answered.
struct FuzzTally {
    int answered = 0, closedSilently = 0, ok200 = 0;
};

TEST_F(ToolsServerFuzz, MutatedRequestsAreAnsweredOrClosedAndTheTimelineStaysSound) {
    // CI runs three seeds; MORVANE_FUZZ_ROUNDS=N runs N times as many, for a
    // longer hunt by hand.
    std::vector<uint64_t> seeds = {1, 0x5eed, 20261219};
    // The variable reads as 0 when unset or not a number, and max turns that into one round. With
    // 2, the extra seeds begin at 1 + 1000003 = 1000004.
    const int rounds = std::max(1, qEnvironmentVariableIntValue("MORVANE_FUZZ_ROUNDS"));
    for (int r = 1; r < rounds; ++r)
        for (int k = 0; k < 3; ++k) seeds.push_back(seeds[size_t(k)] + uint64_t(r) * 1000003u);
    // Of 150 requests, 30 are controls (i = 0, 5, ... 145), so the three default seeds give 90.
    // The floor of 100 replies with status 200 below therefore cannot be reached by controls
    // alone.
    const int perSeed = 150;
    FuzzTally tally;
    for (const uint64_t seed : seeds) {
        // Every seed starts from the same document, so a seed alone replays its run.
        resetDocument();
        Mutator m(seed);
        for (int i = 0; i < perSeed; ++i) {
            // Read again before each request, because the previous one may have added or removed
            // clips.
            const auto ids = knownIds();
            Json message = m.message(ids, i);
            // One request in five goes out untouched, as a control.
            const int kind = i % 5 == 0 ? 0 : 1 + m.below(3);
            // Kind 1 edits only the JSON and kind 2 only the bytes, both under a sound head so
            // that they get past the HTTP checks. Kind 3 combines JSON edits with possible byte
            // and head edits.
            if (kind == 1 || kind == 3) m.mutateJson(message, ids);
            // The replace handler substitutes invalid UTF-8, where the default would throw from
            // dump().
            std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
            if (kind == 2 || (kind == 3 && m.chance(30))) m.mutateBytes(body);
            const std::string request = m.head(port, body, kind == 3 && m.chance(70)) + body;

            // The index alone does not replay a request: the generator's state and the timeline
            // both depend on all the requests before it under that seed.
            const std::string where = "seed " + std::to_string(seed) + " request " + std::to_string(i) + ": " + printable(request);
            const test::RawReply reply = exchange(request, m);
            ASSERT_TRUE(reply.connected) << where;
            ASSERT_TRUE(reply.closedByServer) << "no close within " << kReplyLimitMs << " ms; " << where;
            if (reply.bytes.empty()) {
                ++tally.closedSilently;
            } else {
                ++tally.answered;
                const std::string fault = replyFault(reply);
                ASSERT_EQ(fault, "") << where << "\nreply: " << printable(reply.bytes);
                if (reply.status() == 200) ++tally.ok200;
            }
            // Only the HTTP status is judged. A control may pass a media id where a clip is
            // wanted, so the tool itself is free to refuse. 202 allows for the notification, which
            // has no id to answer.
            if (kind == 0) EXPECT_TRUE(reply.status() == 200 || reply.status() == 202) << where << "\n" << printable(reply.bytes);
            // Checked after every request rather than at the end, so the request named is the one
            // that brought the fault.
            const auto faults = test::timelineInvariantFaults(ed());
            ASSERT_TRUE(faults.empty()) << faults.front() << " after " << where;
        }
    }
    // The mutations reached the tools, not only the HTTP checks.
    EXPECT_GT(tally.ok200, 100);
    EXPECT_GT(tally.answered, tally.closedSilently);
    // Still serving.
    const auto alive = test::offMain([&] {
        return test::rawExchange(port, {test::mcpPost(port, R"({"jsonrpc":"2.0","id":"end","method":"ping"})")});
    });
    EXPECT_EQ(alive.status(), 200);
    RecordProperty("answered", tally.answered);
    RecordProperty("closed_without_reply", tally.closedSilently);
}

TEST_F(ToolsServerFuzz, ConcurrentMutatedClientsLeaveASoundTimeline) {
    // Four clients at once, each with its own seed; the GUI thread serves the
    // tool calls meanwhile and the timeline is checked once they are done.
    const int clients = 4, perClient = 40;
    // Taken once, before the threads start, because reading the editor from them would race with
    // the edits. The list goes stale as clips are removed, so later requests may name clips that
    // are gone.
    const auto ids = knownIds();
    // One slot per client, sized in advance, so each thread writes only its own string and no lock
    // is needed. The slots are read after the join.
    std::vector<std::string> faults(clients);
    auto run = [&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                // Seeds 1000 to 1003 fix what each client sends, but not how the four streams
                // interleave.
                Mutator m(uint64_t(1000 + c));
                for (int i = 0; i < perClient && faults[size_t(c)].empty(); ++i) {
                    Json message = m.message(ids, i);
                    if (m.chance(70)) m.mutateJson(message, ids);
                    std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
                    if (m.chance(20)) m.mutateBytes(body);
                    const std::string request = m.head(port, body, m.chance(20)) + body;
                    // Called directly, as this thread is not the GUI thread, and in one segment. A
                    // close without any bytes is accepted, as in the sequential test.
                    const auto reply = test::rawExchange(port, {request}, 0, true, kReplyLimitMs);
                    if (!reply.closedByServer) faults[size_t(c)] = "no close: " + printable(request);
                    else if (!reply.bytes.empty() && !replyFault(reply).empty())
                        faults[size_t(c)] = replyFault(reply) + ": " + printable(request);
                }
            });
        for (auto& t : threads) t.join();
        return 0;
    };
    test::offMain(run);
    for (int c = 0; c < clients; ++c) EXPECT_EQ(faults[size_t(c)], "") << "client " << c;
    const auto invariants = test::timelineInvariantFaults(ed());
    EXPECT_TRUE(invariants.empty()) << invariants.front();
}

TEST(ToolsListenerParseFuzz, MutatedBuffersParseWithoutThrowingAndCompleteOnesKeepTheirLength) {
    // The head parser alone, many more buffers than the socket test can send.
    MCPHTTPListener::Limits limits;
    // Small enough for the mutator to cross: one filler line of 40000 bytes exceeds it, and so do
    // two of 2000 together with the ordinary headers.
    limits.maxHeadBytes = 4096;
    limits.maxBodyBytes = 1 << 16;
    for (const uint64_t seed : {7u, 77u, 777u}) {
        Mutator m(seed);
        for (int i = 0; i < 3000; ++i) {
            std::string body = m.message({}, i).dump();
            if (m.chance(30)) m.mutateBytes(body);
            // No socket is opened here; the port only fills the Host line.
            std::string buffer = m.head(19790, body, m.chance(80)) + body;
            // Runs over head and body together after Content-Length was written, so the declared
            // length may no longer match the bytes that follow.
            if (m.chance(30)) m.mutateBytes(buffer);
            // Declared outside the macro, which wraps its statement in a block of its own, so that
            // the result can still be read afterwards.
            MCPHTTPListener::ParseResult r;
            ASSERT_NO_THROW(r = MCPHTTPListener::parseRequest(buffer, limits)) << printable(buffer);
            // Incomplete and rejected buffers only have to get through without an exception; the
            // length rules apply to complete requests.
            if (r.status != MCPHTTPListener::ParseStatus::Complete) continue;
            const auto length = r.request.header("Content-Length");
            const size_t declared = length ? std::stoull(*length) : 0;
            // A missing header counts as length 0 and a missing body as empty, so one comparison
            // covers requests with and without a body.
            EXPECT_EQ(r.request.body.value_or("").size(), declared) << printable(buffer);
            EXPECT_LE(declared, limits.maxBodyBytes) << printable(buffer);
            // A zero length must come back as no body at all, not as an empty one.
            EXPECT_EQ(r.request.body.has_value(), declared > 0) << printable(buffer);
        }
    }
}

}  // namespace
}  // namespace morvane
