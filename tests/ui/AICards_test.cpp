/*
 * Checks the AI cards in two layers: the plain functions behind them (colours, arguments, target
 * clip, reply to outcome) and the cards as running widgets. A card's run() has a runner from the
 * given factory execute the tool on another thread, then turns the JSON reply into a result text
 * while AppState tracks the job. Most card tests use a scripted runner whose state they share, so
 * they can hold a call, release it or see it stopped. Results arrive through the event loop, so
 * tests spin it until a condition holds. The last test puts the real tool executor behind the
 * card.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

#include "app/support/AppFakes.h"
#include "editor/EditorViewModel.h"
#include "support/Fixtures.h"
#include "support/QtPrinters.h"
#include "tools/HeadlessToolHost.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "tools/support/FakeAIServices.h"
#include "ui/AppState.h"
#include "ui/components/AICards.h"

using namespace morvane;

namespace {

using test::events::spinUntil;

// Answers each call with the next scripted reply, after the test releases it
// (or at once); throws when the reply is "throw". Records what it was asked.
struct ScriptedJobs {
    std::mutex mutex;
    // The _any variant is needed for the wait overload that takes a stop token.
    std::condition_variable_any cv;
    // Looked up by call number. A call past the end gets "{}", which has no "ok" and so counts as
    // a failed run.
    std::vector<QString> replies;
    // Its size doubles as the call counter, so each call has to append exactly one entry.
    std::vector<nlohmann::json> arguments;
    QStringList tools;
    // Set before the first run(). When false, calls answer at once and `released` is ignored.
    bool hold = false;
    // A running total, not a flag: call n goes on once this exceeds n. With 1 released, call 0
    // passes and call 1 still waits, and a release made ahead of its call is not lost.
    int released = 0;
    // Counted on the job's thread and read by the tests without the mutex.
    std::atomic<int> stopsSeen{0};
    // Wakes all waiters, because each waits for its own number; waking a single one might pick a
    // call that isn't due yet.
    void release() {
        std::lock_guard l(mutex);
        ++released;
        cv.notify_all();
    }
};

// Holds no state of its own. The factory makes a new runner for each request, and all of them
// report to the same ScriptedJobs.
class ScriptedRunner : public ToolRunner {
public:
    explicit ScriptedRunner(std::shared_ptr<ScriptedJobs> jobs) : jobs_(std::move(jobs)) {}
    // Passes an empty stop token, so a held call made this way ends only through release().
    QString executeAsJSON(const QString& name, const nlohmann::json& args) override { return executeAsJSON(name, args, {}); }
    QString executeAsJSON(const QString& name, const nlohmann::json& args, std::stop_token stop) override {
        std::unique_lock l(jobs_->mutex);
        // Taken under the lock and before the append, so the first call is number 0 and two calls
        // at once can't share a number.
        const size_t index = jobs_->arguments.size();
        jobs_->arguments.push_back(args);
        jobs_->tools << name;
        if (jobs_->hold) {
            // Ended by a stop request without losing a notify sent while
            // the predicate was being checked.
            jobs_->cv.wait(l, stop, [&] { return jobs_->released > int(index); });
            // The wait ends on a release or a stop; only a call whose token was stopped is
            // counted. It still goes on to give its scripted reply, as a tool does that returns
            // partial work.
            if (stop.stop_requested()) ++jobs_->stopsSeen;
        }
        const QString reply = index < jobs_->replies.size() ? jobs_->replies[index] : QStringLiteral("{}");
        if (reply == "throw") throw std::runtime_error("boom");
        return reply;
    }

private:
    // Shared, so the script outlives the card for a job that is still running.
    std::shared_ptr<ScriptedJobs> jobs_;
};

class Cards : public ::testing::Test {
protected:
    // The on-screen choices persist in QSettings. They are removed before each test so that one
    // which changes them, such as the target language, can't alter the defaults another expects.
    void SetUp() override {
        for (const char* k : {"MorvaneOnScreenTargetLang", "MorvaneOnScreenSourceLang", "MorvaneOnScreenCover", "MorvaneOnScreenTextColor",
                              "MorvaneOnScreenBgColor", "MorvaneOnScreenBgOn", "MorvaneOnScreenBgOpacity"})
            QSettings().remove(k);
        app = std::make_unique<AppState>(harness.options());
    }
    ToolRunnerFactory factory() {
        // Captures the shared pointer by value, not `this`, so the factory has no tie to the
        // fixture's lifetime.
        return [jobs = jobs] { return std::make_unique<ScriptedRunner>(jobs); };
    }
    // Declared before `app`, which is built from its options, and therefore destroyed after it.
    test::Harness harness;
    std::unique_ptr<AppState> app;
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
};

}  // namespace

TEST(AICardRules, HexColours) {
    EXPECT_EQ(colorFromHex("#FF8000"), QColor(255, 128, 0));
    // Outer spaces and tabs are dropped, the # is optional and lower case is accepted.
    EXPECT_EQ(colorFromHex("  ff8000\t"), QColor(255, 128, 0));
    // Input that isn't exactly six hex digits gives white instead of an error: three digits, seven
    // digits, a colour name and letters beyond F are all turned down.
    for (const char* white : {"#FFF", "red", "#GG0000", "", "#FF80001"}) EXPECT_EQ(colorFromHex(white), QColor(Qt::white)) << white;
    EXPECT_EQ(hexFromColor(QColor(255, 128, 0)), "#FF8000");
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(0.5, 0.002, 1.0)), "#8001FF");  // 127.5 rounds up, 0.51 to 1
}

TEST(AICardRules, CaptionsOutcomes) {
    // The count is the length of caption_clip_ids, 0 when it is missing. A user's stop is not an
    // error but a partial run is, and an error text in the reply replaces the count. A reply that
    // isn't a JSON object reads like a failed one without a message.
    const struct {
        const char* reply;
        const char* text;
        bool error;
    } rows[] = {
        {R"({"ok":true,"caption_clip_ids":["A"]})", "Added 1 caption to the timeline.", false},
        {R"({"ok":true,"caption_clip_ids":["A","B"]})", "Added 2 captions to the timeline.", false},
        {R"({"ok":true})", "Added 0 captions to the timeline.", false},
        {R"({"ok":true,"caption_clip_ids":["A","B"],"cancelled":true})", "Stopped — Added 2 captions to the timeline.", false},
        {R"({"ok":true,"partial":true,"caption_clip_ids":["A"]})", "Stopped — Added 1 caption to the timeline.", true},
        {R"({"ok":true,"partial":true,"error":"Transcription stopped early — 4 captions were placed. Run again to continue.","detail":"x"})",
         "Transcription stopped early — 4 captions were placed. Run again to continue.", true},
        {R"({"ok":false,"error":"no OpenAI API key is set — add one in the agent settings"})",
         "no OpenAI API key is set — add one in the agent settings", true},
        {R"({"ok":false})", "Transcription didn't finish. Please try again.", true},
        {R"({})", "Transcription didn't finish. Please try again.", true},
        {R"([1,2])", "Transcription didn't finish. Please try again.", true},
        {"not json", "Transcription didn't finish. Please try again.", true},
    };
    for (const auto& r : rows) {
        const CardOutcome o = captionsOutcome(QString::fromUtf8(r.reply));
        EXPECT_EQ(o.text, QString::fromUtf8(r.text)) << r.reply;
        EXPECT_EQ(o.isError, r.error) << r.reply;
    }
}

TEST(AICardRules, TranslationOutcomes) {
    // "stopped" means a failure ended the run, "cancelled" that the user did, and a failure wins
    // when both are set. With "stopped", the error stands alone at 0 placed and follows the count
    // otherwise. A cancelled run is no error even with "ok": false, and untranslated lines are
    // mentioned only above 0.
    const struct {
        const char* reply;
        const char* text;
        bool error;
    } rows[] = {
        {R"({"ok":true,"placed":1,"untranslated":0})", "1 line translated into Tiếng Việt and placed.", false},
        {R"({"ok":true,"placed":12,"untranslated":3,"cancelled":true})",
         "Stopped — 12 lines translated into Tiếng Việt and placed. 3 couldn't be translated — run again to retry them.", false},
        {R"({"ok":true,"placed":0})", "0 lines translated into Tiếng Việt and placed.", false},
        {R"({"ok":false,"error":"Morvane AI refused the key","detail":"401"})", "Morvane AI refused the key", true},
        {R"({"stopped":true,"placed":0,"error":"quota"})", "quota", true},
        {R"({"stopped":true,"placed":5,"error":"quota"})", "5 lines placed, then stopped: quota", true},
        {R"({"stopped":true,"placed":1,"error":"quota"})", "1 line placed, then stopped: quota", true},
        {R"({"ok":false})", "Translation didn't finish. Please try again.", true},
        {"]", "Translation didn't finish. Please try again.", true},
        // Stopped before anything was placed: the tool finds "no text", the user stopped it.
        {R"({"ok":false,"cancelled":true,"placed":0,"untranslated":0,"error":"No on-screen text was found in this clip."})",
         "Stopped — 0 lines translated into Tiếng Việt and placed.", false},
        {R"({"ok":false,"cancelled":true,"placed":0,"untranslated":2,"error":"Morvane AI could not translate these lines right now."})",
         "Stopped — 0 lines translated into Tiếng Việt and placed. 2 couldn't be translated — run again to retry them.", false},
        // A failure that stopped the run is still said as such.
        {R"({"cancelled":true,"stopped":true,"placed":0,"error":"quota"})", "quota", true},
    };
    for (const auto& r : rows) {
        const CardOutcome o = translateOutcome(QString::fromUtf8(r.reply), QStringLiteral("Tiếng Việt"));
        EXPECT_EQ(o.text, QString::fromUtf8(r.text)) << r.reply;
        EXPECT_EQ(o.isError, r.error) << r.reply;
    }
    // The detail is kept apart from the text, so the card's message stays short.
    EXPECT_EQ(translateOutcome(R"({"ok":false,"error":"e","detail":"why"})", "x").detail, std::optional<QString>("why"));
    // A code without a known name is shown as it is.
    EXPECT_EQ(onScreenLanguageName("xx"), "xx");
    EXPECT_EQ(onScreenLanguageName("auto"), "Auto");
}

TEST(AICardRules, ArgumentObjects) {
    OnScreenChoices c;
    // Optional keys are left out, not sent as null: with the defaults there is no source language,
    // background or clip_id.
    EXPECT_EQ(translateArguments(c, std::nullopt),
              (nlohmann::json{{"target_language", "vi"}, {"cover", "blur"}, {"text_color", "#FFFFFF"}}));
    c.bgHex = "#112233";
    EXPECT_FALSE(translateArguments(c, std::nullopt).contains("background_color"));  // label off
    c.bgOn = true;
    c.source = "ja";
    const QUuid id = QUuid::createUuid();
    const auto args = translateArguments(c, id);
    EXPECT_EQ(args["background_color"], "#112233");
    // The opacity has to travel as a JSON number; a string such as "0.82" would fail here.
    EXPECT_TRUE(args["background_opacity"].is_number_float());
    EXPECT_DOUBLE_EQ(args["background_opacity"].get<double>(), 0.82);
    EXPECT_EQ(args["source_language"], "ja");
    // Clip ids go out in upper case and without braces, unlike QUuid's default text form.
    EXPECT_EQ(args["clip_id"], id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    // "auto" is expressed by leaving the language out, so the result is an empty object.
    EXPECT_EQ(captionsArguments("auto", std::nullopt), nlohmann::json::object());
    EXPECT_EQ(captionsArguments("ja", std::nullopt), (nlohmann::json{{"language", "ja"}}));
}

TEST(AICardRules, TextAndFreezeClipsAreNeverTheTarget) {
    Timeline tl;
    Track video;
    video.kind = TrackKind::video;
    // The text clip sits on a video track here, so the clip itself has to be checked and not just
    // its track.
    Clip text = Clip::make(std::nullopt, "Title", TrackKind::text, 0, 30);
    Clip frozen = Clip::make(QUuid::createUuid(), "Still", TrackKind::video, 30, 30);
    frozen.isFreeze = true;
    Clip footage = Clip::make(QUuid::createUuid(), "Shot", TrackKind::video, 60, 30);
    // The clips are copied into the track, so the freeze flag has to be set before this line.
    video.clips = {text, frozen, footage};
    tl.tracks = {video};
    EXPECT_EQ(aiCardClip(tl, {text.id, frozen.id}), std::nullopt);
    // An unsuitable clip in the selection is passed over and doesn't end the search.
    EXPECT_EQ(aiCardClip(tl, {text.id, footage.id}), std::optional<QUuid>(footage.id));
}

TEST_F(Cards, AutoCaptionsRunsShowsStatusAndTheOutcome) {
    // Holding the call keeps the job running long enough to check the status texts in between.
    jobs->hold = true;
    jobs->replies = {R"({"ok":true,"caption_clip_ids":["A","B","C"]})"};
    AutoCaptionsCard card(*app, factory());
    card.setLanguage("ja");
    card.run();
    EXPECT_TRUE(card.isRunning());
    // Fatal, since the next lines index the first recorded call, which arrives from another thread
    // some time after run() has returned.
    ASSERT_TRUE(spinUntil([&] { return jobs->tools.size() == 1; }));
    EXPECT_EQ(jobs->tools[0], "auto_captions");
    EXPECT_EQ(jobs->arguments[0], (nlohmann::json{{"language", "ja"}}));
    auto shows = [&](const QString& t) {
        for (auto* l : card.findChildren<QLabel*>())
            if (l->isVisibleTo(&card) && l->text() == t) return true;
        return false;
    };
    EXPECT_TRUE(shows("Transcribing…"));
    // Progress text in AppState replaces the card's standing "Transcribing…" at once, without a
    // turn of the event loop.
    app->setAutoCaptionsStatus(QStringLiteral("Transcribing 1/3 (0:00–2:00)…"));
    EXPECT_TRUE(shows("Transcribing 1/3 (0:00–2:00)…"));
    jobs->release();
    ASSERT_TRUE(spinUntil([&] { return !card.isRunning(); }));
    EXPECT_EQ(card.resultText(), std::optional<QString>("Added 3 captions to the timeline."));
    EXPECT_FALSE(card.resultIsError());
    EXPECT_FALSE(app->autoCaptionsStatus().has_value());  // cleared with the job
}

TEST_F(Cards, AThrownToolCallIsAWarningOutcome) {
    // The exception's own text, "boom", must not reach the user; the card shows a fixed sentence.
    // No hold is set, so the call fails right away.
    jobs->replies = {"throw"};
    OnScreenTranslateCard card(*app, factory());
    card.run();
    ASSERT_TRUE(spinUntil([&] { return !card.isRunning(); }));
    EXPECT_EQ(card.resultText(), std::optional<QString>("Translation stopped unexpectedly. Please try again."));
    EXPECT_TRUE(card.resultIsError());
    EXPECT_EQ(jobs->tools, QStringList{"translate_onscreen_text"});
    // Nothing is selected, so no clip_id is sent and the choices are the defaults.
    EXPECT_EQ(jobs->arguments[0], (nlohmann::json{{"target_language", "vi"}, {"cover", "blur"}, {"text_color", "#FFFFFF"}}));
}

TEST_F(Cards, StopReachesTheToolAndAStaleReplyLeavesTheNewerJobAlone) {
    jobs->hold = true;
    // Replies go by order of arrival: the first card's call gets the cancelled one, the second
    // card's call the other.
    jobs->replies = {R"({"ok":true,"caption_clip_ids":["A"],"cancelled":true})", R"({"ok":true,"caption_clip_ids":["A","B"]})"};
    AutoCaptionsCard first(*app, factory());
    AutoCaptionsCard second(*app, factory());
    first.run();
    // The second card may start only after the first call was recorded. Otherwise the two threads
    // could arrive in either order and swap replies.
    ASSERT_TRUE(spinUntil([&] { return jobs->tools.size() == 1; }));
    // The second card's job replaces the first's in the slot (the first is stopped).
    second.run();
    ASSERT_TRUE(spinUntil([&] { return jobs->tools.size() == 2; }));
    // Nothing has been released, so the first job can have ended only by being stopped when the
    // second took its place.
    ASSERT_TRUE(spinUntil([&] { return !first.isRunning(); }));
    EXPECT_EQ(jobs->stopsSeen, 1);
    // The replaced card still shows its own outcome; losing the slot doesn't discard its reply.
    EXPECT_EQ(first.resultText(), std::optional<QString>("Stopped — Added 1 caption to the timeline."));
    // Set after the stale reply has arrived. If that reply's cleanup touched the newer job, the
    // checks below would find the slot empty.
    app->setAutoCaptionsStatus(QStringLiteral("Transcribing 2/5…"));
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(app->aiJobRunning(AppState::AIJob::autoCaptions));   // the stale reply did not empty the slot
    EXPECT_EQ(app->autoCaptionsStatus(), std::optional<QString>("Transcribing 2/5…"));
    second.stop();  // Stop still works on the newer job
    ASSERT_TRUE(spinUntil([&] { return !second.isRunning(); }));
    // One stop for each card: the first by replacement, the second by its own stop().
    EXPECT_EQ(jobs->stopsSeen, 2);
    EXPECT_FALSE(app->aiJobRunning(AppState::AIJob::autoCaptions));
}

TEST_F(Cards, ACardThatGoesAwayLeavesItsJobAndTheSlotIsStillCleared) {
    jobs->hold = true;
    jobs->replies = {R"({"ok":true,"placed":2})"};
    // Held by pointer so the test can destroy the card while its job is still waiting.
    auto card = std::make_unique<OnScreenTranslateCard>(*app, factory());
    card->run();
    ASSERT_TRUE(spinUntil([&] { return jobs->tools.size() == 1; }));
    card.reset();
    // AppState, not the card, keeps the job, so the slot stays taken until the reply comes.
    EXPECT_TRUE(app->aiJobRunning(AppState::AIJob::onScreenTranslate));
    jobs->release();
    ASSERT_TRUE(spinUntil([&] { return !app->aiJobRunning(AppState::AIJob::onScreenTranslate); }));
    // Destroying the card must not request a stop; the job ended by release alone.
    EXPECT_EQ(jobs->stopsSeen, 0);
}

TEST_F(Cards, ChoicesAreSharedBetweenCards) {
    // Both cards exist before the choices change, so they have to update themselves and not just
    // read the settings when built.
    OnScreenTranslateCard a(*app, factory());
    OnScreenTranslateCard b(*app, factory());
    OnScreenTranslateSettings::shared().setTarget("ja");
    OnScreenTranslateSettings::shared().setBgOpacity(5);
    // The opacity is limited to 1.0 at the top, so 5 is stored as 1.0.
    EXPECT_DOUBLE_EQ(OnScreenTranslateSettings::shared().choices().bgOpacity, 1.0);
    for (OnScreenTranslateCard* c : {&a, &b}) {
        bool found = false;
        for (auto* t : c->findChildren<QToolButton*>()) found = found || t->text() == "日本語";
        EXPECT_TRUE(found);
    }
}

// Translate, then Stop while the video is still being read, both pressed with
// the mouse on a shown card, against the real tool: the card says the job was
// stopped, not that the clip has no text.
TEST_F(Cards, StopWhileTheVideoIsReadSaysItWasStopped) {
    HeadlessToolHost host;
    auto services = std::make_shared<test::FakeAIServices>();
    host.setAIServices(services);
    MediaAsset movie;
    movie.name = QStringLiteral("subs.mp4");
    movie.kind = MediaAsset::Kind::video;
    movie.durationFrames = 300;
    movie.naturalWidth = 1280;
    movie.naturalHeight = 720;
    movie.url = QUrl::fromLocalFile(QStringLiteral("/media/subs.mp4"));
    host.addAsset(movie);
    // The tool needs a video clip on the timeline; without one it could fail before any reading
    // starts.
    ASSERT_EQ(host.editor()->addClips({movie.id}, 1, 0, std::vector<int64_t>{300}, QStringList{movie.name}).size(), 1);
    // Reading goes on until the user stops it, then ends with what it has (nothing yet).
    std::atomic<bool> reading{false};
    services->recognize = [&](const AIServices::TextConfig&, const AIServices::TextProgress&,
                              const AIServices::TextSegmentsHandler&, std::stop_token stop) {
        reading = true;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is always false, so only the stop token can end this wait. The empty
        // result is what the tool would otherwise report as a clip without text.
        cv.wait(lock, stop, [] { return false; });
        return std::vector<AIServices::TextSegment>{};
    };

    QWidget window;
    // The window owns the card through its parent, so there is no delete. The factory refers to
    // the local host, which therefore has to outlive the job; the wait for isRunning() further
    // down sees to that.
    auto* card = new OnScreenTranslateCard(*app, [&host] { return std::make_unique<MCPToolExecutor>(&host); }, &window);
    window.resize(340, 240);
    window.show();
    // The clicks go through real mouse events, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Searches afresh on each call and skips hidden buttons, because Stop is visible only while a
    // job runs.
    auto button = [&](const QString& text) -> QPushButton* {
        for (auto* b : card->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == text) return b;
        return nullptr;
    };
    QPushButton* translate = button(QStringLiteral("Translate"));
    ASSERT_TRUE(translate);
    QTest::mouseClick(translate, Qt::LeftButton, {}, translate->rect().center());
    // Waits until the recogniser has been entered, so that Stop is pressed in the middle of the
    // read.
    ASSERT_TRUE(spinUntil([&] { return reading.load(); }));
    // Runs the event loop a little longer, so the card's running state is laid out before the Stop
    // button is looked up and its centre computed.
    QTest::qWait(50);
    QPushButton* stop = button(QStringLiteral("Stop"));
    ASSERT_TRUE(stop);
    QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !card->isRunning(); }));
    // The wording shows that "cancelled" took precedence over the tool's "no text" error, and the
    // next line that it isn't styled as a warning.
    EXPECT_EQ(card->resultText(), std::optional<QString>("Stopped — 0 lines translated into Tiếng Việt and placed."));
    EXPECT_FALSE(card->resultIsError());
}
