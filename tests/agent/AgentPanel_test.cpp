#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

#include "agent/AgentConversationView.h"
#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "app/support/AppFakes.h"
#include "editor/EditorViewModel.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/SecretStore.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
using Role = AgentMessage::Role;

namespace {

using test::events::spinUntil;

// Records the tools asked for; answers {"ok":true}.
class RecordingTools : public ToolRunner {
public:
    explicit RecordingTools(std::shared_ptr<QStringList> calls) : calls_(std::move(calls)) {}
    QString executeAsJSON(const QString& name, const nlohmann::json&) override {
        *calls_ << name;
        return QStringLiteral("{\"ok\":true}");
    }

private:
    std::shared_ptr<QStringList> calls_;
};

// A turn that runs the scripted tools, optionally waits to be released (or
// stopped), then replies or throws.
class ScriptedTurn : public AgentTurnRunner {
public:
    QStringList tools;
    QString reply = "Done.";
    std::optional<std::string> failure;
    bool waitForRelease = false;
    std::vector<nlohmann::json> lastHistory;
    std::optional<AgentEngine::Config> lastConfig;
    std::atomic<bool> sawStop{false};
    std::atomic<int> runs{0};

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    void run(const AgentEngine::Config& config, const std::vector<nlohmann::json>& history, ToolRunner& runner,
             const AgentEngine::EventHandler& onEvent, std::stop_token stop) override {
        ++runs;
        lastHistory = history;
        lastConfig = config;
        for (const QString& t : tools) {
            runner.executeAsJSON(t, nlohmann::json::object());
            onEvent({AgentEngine::Event::toolRan, t, "{\"ok\":true}"});
        }
        if (waitForRelease) {
            // The wait that a stop request ends: a notify sent while the
            // predicate was being checked is not lost, as a bare notify
            // from a stop callback would be.
            std::unique_lock lock(mutex_);
            cv_.wait(lock, stop, [&] { return released_; });
            if (stop.stop_requested()) {
                sawStop = true;
                // What a stopped engine does next: a tool is refused, the request aborts.
                runner.executeAsJSON("after_stop", nlohmann::json::object());
                throw http::HttpError(http::HttpError::Cancelled, "cancelled");
            }
        }
        if (failure) throw std::runtime_error(*failure);
        onEvent({AgentEngine::Event::reply, QString(), reply});
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool released_ = false;
};

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().remove(AgentSettings::kModelKey);
        store = std::make_shared<keychain::MemorySecretStore>();
        store->write(keychain::kOpenAIKeyItem, "sk-test-openai");
    }
    void TearDown() override { QSettings().remove(AgentSettings::kModelKey); }

    void make() {
        app = std::make_unique<AppState>(harness.options());
        settings = std::make_unique<AgentSettings>(store);
        ASSERT_TRUE(spinUntil([&] { return settings->loaded(); }));
        session = std::make_unique<AgentSession>(turn, [calls = calls] { return std::make_unique<RecordingTools>(calls); });
        panel = std::make_unique<AgentPanelView>(*app, *settings, *session, AgentPanelView::Options{});
        panel->resize(380, 700);
        panel->show();
    }
    QStringList rowTexts() const {
        QStringList out;
        for (const auto& m : panel->messages()) out << m.text;
        return out;
    }
    QToolButton* sendButton() const {
        for (auto* b : panel->findChildren<QToolButton*>())
            if (b->toolTip() == "Send" || b->toolTip() == "Stop") return b;
        return nullptr;
    }
    QPlainTextEdit* composer() const { return panel->findChild<QPlainTextEdit*>(); }
    void typeAndReturn(const QString& text) {
        composer()->setFocus();
        composer()->setPlainText(text);
        QTest::keyClick(composer(), Qt::Key_Return);
    }
    bool finished() const { return !panel->isThinking() && !session->busy(); }
    AgentConversationView* list() const { return panel->findChild<AgentConversationView*>(); }
    // The viewport point just before character `pos` of row `row`'s first line.
    QPoint pointBefore(int row, int pos) const {
        const QRect text = list()->textRect(row);
        const QString& t = panel->messages()[size_t(row)].text;
        const qreal x = QFontMetricsF(KorrinTheme::Typography::body()).horizontalAdvance(t.left(pos));
        return QPoint(text.left() + int(std::lround(x)), text.top() + 6);
    }

    test::Harness harness;
    std::shared_ptr<keychain::MemorySecretStore> store;
    std::shared_ptr<ScriptedTurn> turn = std::make_shared<ScriptedTurn>();
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    std::unique_ptr<AppState> app;
    std::unique_ptr<AgentSettings> settings;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<AgentPanelView> panel;
};

}  // namespace

TEST_F(Panel, BlankTextIsNotSentAndTextIsTrimmed) {
    make();
    typeAndReturn("  \n \t ");
    EXPECT_EQ(panel->draft(), "  \n \t ");
    EXPECT_EQ(turn->runs, 0);
    typeAndReturn("  \n trim me \n");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(panel->draft(), "");
    ASSERT_GE(panel->messages().size(), 2u);
    EXPECT_EQ(panel->messages()[1].text, "trim me");
    EXPECT_EQ(panel->messages()[1].role, Role::user);
}

TEST_F(Panel, ATurnAddsItsToolRowsThenTheReplyAndTheHistoryLeavesToolsOut) {
    turn->tools = {"split_clips", "add_text"};
    make();
    typeAndReturn("Cut it");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(rowTexts(), (QStringList{AgentPanelView::kWelcomeText, "Cut it", "ran split_clips", "ran add_text", "Done."}));
    EXPECT_EQ(panel->messages()[2].role, Role::tool);
    EXPECT_EQ(panel->messages()[2].toolName, std::optional<QString>("split_clips"));
    EXPECT_EQ(*calls, (QStringList{"split_clips", "add_text"}));
    ASSERT_EQ(turn->lastHistory.size(), 2u);
    EXPECT_EQ(turn->lastHistory[0], (nlohmann::json{{"role", "assistant"}, {"content", AgentPanelView::kWelcomeText}}));
    EXPECT_EQ(turn->lastHistory[1], (nlohmann::json{{"role", "user"}, {"content", "Cut it"}}));
    EXPECT_EQ(turn->lastConfig->apiKey, "sk-test-openai");
    EXPECT_EQ(turn->lastConfig->provider, AgentEngine::Provider::openai);

    // A failed turn's text goes back to the model as the assistant's.
    turn->tools.clear();
    turn->failure = "The service is busy. Try again in a moment.";
    typeAndReturn("Again");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(rowTexts().back(), "The service is busy. Try again in a moment.");
    turn->failure.reset();
    typeAndReturn("Third");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    QStringList roles;
    for (const auto& h : turn->lastHistory) roles << QString::fromStdString(h["role"].get<std::string>() + ":" + h["content"].get<std::string>());
    EXPECT_EQ(roles, (QStringList{QString("assistant:") + AgentPanelView::kWelcomeText, "user:Cut it", "assistant:Done.", "user:Again",
                                  "assistant:The service is busy. Try again in a moment.", "user:Third"}));
}

TEST_F(Panel, StopEndsTheTurnAtOnceAndNoFurtherToolRuns) {
    turn->tools = {"set_playhead"};
    turn->waitForRelease = true;
    make();
    typeAndReturn("Long job");
    ASSERT_TRUE(spinUntil([&] { return rowTexts().size() == 3; }));  // the tool row
    EXPECT_TRUE(panel->isThinking());
    ASSERT_TRUE(sendButton());
    EXPECT_EQ(sendButton()->toolTip(), "Stop");
    EXPECT_FALSE(composer()->isEnabled());
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isThinking());
    EXPECT_EQ(rowTexts().back(), "Stopped.");
    ASSERT_TRUE(spinUntil([&] { return !session->busy(); }));
    EXPECT_TRUE(turn->sawStop);
    EXPECT_EQ(*calls, QStringList{"set_playhead"});  // "after_stop" never reached the tools
    EXPECT_EQ(rowTexts().size(), 4u);                 // the late error is dropped
    EXPECT_TRUE(composer()->isEnabled());
}

TEST_F(Panel, DiscardingThePanelStopsItsTurnAndANewPanelStartsFresh) {
    turn->waitForRelease = true;
    make();
    typeAndReturn("Hidden job");
    ASSERT_TRUE(spinUntil([&] { return session->running(); }));
    panel.reset();  // the panel was hidden
    EXPECT_FALSE(session->running());
    ASSERT_TRUE(spinUntil([&] { return !session->busy(); }));
    EXPECT_TRUE(turn->sawStop);
    panel = std::make_unique<AgentPanelView>(*app, *settings, *session, AgentPanelView::Options{});
    EXPECT_EQ(rowTexts(), QStringList{AgentPanelView::kWelcomeText});
    EXPECT_FALSE(panel->isThinking());
    EXPECT_TRUE(composer()->isEnabled());
}

TEST_F(Panel, WithoutAKeyNothingCanBeSent) {
    store->remove(keychain::kOpenAIKeyItem);
    make();
    EXPECT_FALSE(settings->canSend());
    EXPECT_TRUE(panel->settingsBlockShown());
    EXPECT_EQ(panel->composerPlaceholder(), "Add an API key first (key icon above)");
    EXPECT_FALSE(composer()->isEnabled());
    EXPECT_FALSE(sendButton()->isEnabled());
    panel->sendChip(0);
    EXPECT_EQ(turn->runs, 0);
    // Typing a key (blanks count) opens the way.
    auto* field = panel->findChild<QLineEdit*>("AgentKeyField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), "OpenAI API key (sk-…)");
    QTest::keyClicks(field, "   ");
    EXPECT_TRUE(settings->canSend());
    EXPECT_EQ(panel->composerPlaceholder(), "Ask agent to edit…");
    panel->sendChip(1);  // a chip sends its whole message
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(panel->messages()[1].text, "Auto-generate captions from my video's speech (use auto_captions).");
    EXPECT_EQ(turn->lastConfig->apiKey, "   ");
}

// The block that opened for a missing key stays while the key is typed and
// closes once the focus leaves it for elsewhere in the window.
TEST_F(Panel, TheKeyBlockClosesWhenTheFocusLeavesIt) {
    store->remove(keychain::kOpenAIKeyItem);
    make();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    auto* field = panel->findChild<QLineEdit*>("AgentKeyField");
    ASSERT_TRUE(field);
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "sk-abc");
    EXPECT_TRUE(panel->settingsBlockShown());
    EXPECT_TRUE(field->hasFocus());
    // Into the token field: still the block.
    QLineEdit* token = nullptr;
    for (auto* f : panel->findChildren<QLineEdit*>())
        if (f->placeholderText() == "Morvane AI token") token = f;
    ASSERT_TRUE(token);
    QTest::mouseClick(token, Qt::LeftButton);
    EXPECT_TRUE(panel->settingsBlockShown());
    // Out to the composer: the block closes, the key stays.
    QTest::mouseClick(composer(), Qt::LeftButton);
    EXPECT_FALSE(panel->settingsBlockShown());
    EXPECT_TRUE(composer()->hasFocus());
    EXPECT_EQ(settings->apiKey(), "sk-abc");
}

TEST_F(Panel, RowTextIsSelectedWithTheMouseAndCopiedWithTheKeys) {
    turn->reply = "Trimmed three silent stretches";
    make();
    typeAndReturn("Cut the pauses");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    ASSERT_TRUE(list());
    QWidget* viewport = list()->viewport();
    QGuiApplication::clipboard()->clear();

    // A drag over "three".
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointBefore(2, 8));
    QTest::mouseMove(viewport, pointBefore(2, 13));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointBefore(2, 13));
    EXPECT_EQ(list()->selectedText(), "three");
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "three");

    // Shift+click extends it.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pointBefore(2, 20));
    EXPECT_EQ(list()->selectedText(), "three silent");

    // A double-click takes the word under the pointer.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointBefore(1, 5));
    EXPECT_EQ(list()->selectedText(), "the");
    // A third click there takes the whole row.
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointBefore(1, 5));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointBefore(1, 5));
    EXPECT_EQ(list()->selectedText(), "Cut the pauses");
    // A later click is a click again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointBefore(1, 5));
    EXPECT_EQ(list()->selectedText(), "");
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointBefore(1, 5));
    EXPECT_EQ(list()->selectedText(), "the");

    // A selection outlives rows added after it.
    typeAndReturn("More");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(list()->selectedText(), "the");

    // Ctrl+A takes every row, in order, a line break between rows.
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), rowTexts().join('\n'));
}

TEST_F(Panel, MarkupFromTheModelIsShownAndCopiedAsTyped) {
    turn->reply = "<b>bold</b> &amp; <a href=\"x\">link</a>\nsecond line";
    make();
    typeAndReturn("Go");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    // Laid out as plain text: the tags take room, the line break starts a line.
    const QFontMetricsF fm(KorrinTheme::Typography::body());
    EXPECT_GE(list()->textRect(2).width(), int(fm.horizontalAdvance("<b>bold</b> &amp; <a href=\"x\">link</a>")));
    EXPECT_GE(list()->textRect(2).height(), int(2 * fm.lineSpacing()) - 1);
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(list()->selectedText().endsWith(turn->reply));
}

TEST_F(Panel, RowsWrapAtEveryWidthAndNeverOverlap) {
    turn->reply = QString("Long reply ").repeated(30) + "https://example.invalid/" + QString("x").repeated(200);
    make();
    typeAndReturn("Talk");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    const int lineHeight = int(QFontMetricsF(KorrinTheme::Typography::body()).lineSpacing());
    for (int width : {380, 240, 700}) {
        SCOPED_TRACE(width);
        panel->resize(width, 700);
        QCoreApplication::processEvents();
        const int right = list()->viewport()->width();
        for (int row = 0; row < int(panel->messages().size()); ++row) {
            EXPECT_LE(list()->textRect(row).right(), right) << row;
            EXPECT_LT(list()->rowRect(row).bottom(), list()->rowRect(row + 1).isNull() ? INT_MAX : list()->rowRect(row + 1).top());
        }
        // The long word breaks anywhere rather than running out of the bubble.
        EXPECT_GE(list()->textRect(2).height(), 4 * lineHeight);
    }
}

TEST_F(Panel, TheListFollowsNewRowsButNotTheWorkingLine) {
    make();
    QCoreApplication::processEvents();
    ASSERT_FALSE(list()->verticalScrollBar()->isVisibleTo(list()));
    const QRect welcome = list()->textRect(0);
    for (int i = 0; i < 25; ++i) {
        typeAndReturn(QString("Message %1").arg(i));
        ASSERT_TRUE(spinUntil([&] { return finished(); }));
        const int last = int(panel->messages().size()) - 1;
        EXPECT_LE(list()->rowRect(last).bottom(), list()->viewport()->height()) << i;
        EXPECT_GE(list()->rowRect(last).top(), 0) << i;
    }
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The scroll bar came without re-wrapping the rows.
    EXPECT_TRUE(bar->isVisibleTo(list()));
    EXPECT_EQ(list()->textRect(0).size(), welcome.size());
    bar->setValue(0);
    list()->setThinking(true);
    EXPECT_EQ(bar->value(), 0);
    list()->setThinking(false);
    EXPECT_EQ(bar->value(), 0);
    // A held turn: the user's row and the "Working…" line under it are in view.
    turn->waitForRelease = true;
    typeAndReturn("Hold on");
    ASSERT_TRUE(panel->isThinking());
    EXPECT_TRUE(list()->thinking());
    EXPECT_EQ(bar->value(), bar->maximum());
    turn->release();
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_FALSE(list()->thinking());
    EXPECT_LE(list()->rowRect(int(panel->messages().size()) - 1).bottom(), list()->viewport()->height());
}

TEST_F(Panel, TheWorkingLineSpinsWhileATurnRunsAndGoesWithIt) {
    turn->waitForRelease = true;
    make();
    EXPECT_TRUE(list()->thinkingRect().isNull());
    typeAndReturn("Hold on");
    ASSERT_TRUE(list()->thinking());
    const QRect line = list()->thinkingRect();
    ASSERT_FALSE(line.isEmpty());
    EXPECT_GT(line.top(), list()->rowRect(1).bottom());
    // The spinner at its left end moves on by itself.
    const QRect spinner(line.topLeft(), QSize(line.height(), line.height()));
    QCoreApplication::processEvents();
    const QImage first = list()->viewport()->grab(spinner).toImage();
    bool moved = false;
    for (int i = 0; i < 40 && !moved; ++i) {
        QTest::qWait(25);
        moved = list()->viewport()->grab(spinner).toImage() != first;
    }
    EXPECT_TRUE(moved);
    turn->release();
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_TRUE(list()->thinkingRect().isNull());
}

TEST_F(Panel, TheKeyboardMovesACaretThroughTheRowsAndShiftExtendsTheSelection) {
    turn->reply = "Trimmed three silent stretches\nand kept the rest";
    make();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    typeAndReturn("Cut the pauses");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    // A click puts the caret in the text and the keyboard focus on the list.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, pointBefore(1, 3));
    ASSERT_EQ(QApplication::focusWidget(), list());
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, none = Qt::NoModifier;
    const struct {
        const char* label;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int times;
        const char* selected;
    } steps[] = {
        {"shift+right takes characters", Qt::Key_Right, shift, 4, " the"},
        {"shift+left gives them back", Qt::Key_Left, shift, 1, " th"},
        {"ctrl+shift+right takes to the next word's start", Qt::Key_Right, shift | Qt::ControlModifier, 1, " the "},
        {"shift+end to the line's end", Qt::Key_End, shift, 1, " the pauses"},
        {"shift+right at the row's end goes on into the next row", Qt::Key_Right, shift, 1, " the pauses\n"},
        {"shift+down takes the reply's first line", Qt::Key_Down, shift, 1, " the pauses\nTrimmed three silent stretches\n"},
        {"a move without shift drops the selection", Qt::Key_Down, none, 1, ""},
        {"shift+home back to the start of the second line", Qt::Key_Home, shift, 1, "and kept the rest"},
        {"ctrl+shift+end to the end of the conversation", Qt::Key_End, shift | Qt::ControlModifier, 1, ""},
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; ++i) QTest::keyClick(QApplication::focusWidget(), s.key, s.mods);
        EXPECT_EQ(list()->selectedText(), QString::fromUtf8(s.selected)) << s.label;
    }
    // Ctrl+Shift+Home selects everything above, up to the welcome's start; Ctrl+C copies it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(list()->selectedText(), rowTexts().join('\n'));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), rowTexts().join('\n'));
}

TEST_F(Panel, TabbingIntoALongConversationStartsTheCaretInViewAndKeysKeepItThere) {
    make();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    for (int i = 0; i < 30; ++i) {
        typeAndReturn(QString("Message number %1").arg(i));
        ASSERT_TRUE(spinUntil([&] { return finished(); }));
    }
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum());
    list()->setFocus(Qt::TabFocusReason);
    const int row = list()->caretRow();
    EXPECT_TRUE(list()->viewport()->rect().intersects(list()->rowRect(row))) << row;
    QTest::keyClick(list(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(list()->selectedText(), panel->messages()[size_t(row)].text.left(list()->selectedText().size()));
    EXPECT_FALSE(list()->selectedText().isEmpty());
    EXPECT_EQ(bar->value(), bar->maximum());
    // Up the conversation, the list follows the caret.
    for (int i = 0; i < 120; ++i) QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(list()->caretRow(), 0);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(list(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Panel, ScreenReadersSeeTheConversationAsAListOfItsRows) {
    turn->tools = {"split_clips"};
    turn->waitForRelease = true;
    make();
    typeAndReturn("Split it");
    ASSERT_TRUE(spinUntil([&] { return rowTexts().size() == 3; }));
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->role(), QAccessible::List);
    EXPECT_TRUE(view->state().busy);
    // Each row, then the "Working…" line while the turn runs.
    const struct {
        const char* name;
        const char* description;
    } expected[] = {{AgentPanelView::kWelcomeText, "Agent"}, {"Split it", "You"}, {"ran split_clips", "Tool split_clips"}, {"Working…", ""}};
    ASSERT_EQ(view->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* row = view->child(i);
        ASSERT_TRUE(row && row->isValid());
        EXPECT_EQ(row->text(QAccessible::Name), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(row->text(QAccessible::Value), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(row->text(QAccessible::Description), QString::fromUtf8(expected[i].description));
        EXPECT_EQ(row->parent(), view);
        EXPECT_EQ(view->indexOfChild(row), i);
        EXPECT_EQ(view->child(i), row);  // one interface per row, kept
        EXPECT_TRUE(row->state().readOnly);
        const QRect box = i < 3 ? list()->rowRect(i) : list()->thinkingRect();
        EXPECT_EQ(row->rect(), QRect(list()->viewport()->mapToGlobal(box.topLeft()), box.size()));
        EXPECT_EQ(view->childAt(row->rect().center().x(), row->rect().center().y()), row);
    }
    EXPECT_EQ(view->child(0)->role(), QAccessible::ListItem);
    turn->release();
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_FALSE(view->state().busy);
    ASSERT_EQ(view->childCount(), 4);
    EXPECT_EQ(view->child(3)->text(QAccessible::Name), "Done.");
    EXPECT_EQ(view->child(3)->text(QAccessible::Description), "Agent");
    EXPECT_EQ(view->child(4), nullptr);
    // The row holding the caret is the focused item.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, pointBefore(1, 2));
    EXPECT_TRUE(view->child(1)->state().focused);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_FALSE(view->child(1)->state().focused);
    EXPECT_TRUE(view->child(2)->state().focused);
}

TEST(AgentSettingsRules, ProviderFollowsTheModelID) {
    const struct {
        const char* id;
        AgentSettings::Provider provider;
    } rows[] = {{"gpt-4o-mini", AgentSettings::Provider::openai},        {"claude-sonnet-4-6", AgentSettings::Provider::anthropic},
                {"CLAUDE-custom", AgentSettings::Provider::anthropic},   {"Claude Sonnet", AgentSettings::Provider::anthropic},
                {"morvane:fast", AgentSettings::Provider::hosted},       {"Morvane:fast", AgentSettings::Provider::openai},
                {"o4-mini-2026", AgentSettings::Provider::openai},       {"", AgentSettings::Provider::openai}};
    for (const auto& r : rows) EXPECT_EQ(AgentSettings::providerFor(r.id), r.provider) << r.id;
}

TEST_F(Panel, ModelSwitchesKeepBothKeysAndRemakeTheKeyField) {
    make();
    // Watched, not compared by address: a field made right after the old
    // one is deleted may take its place in memory.
    const QPointer<QLineEdit> openaiField = panel->findChild<QLineEdit*>("AgentKeyField");
    ASSERT_TRUE(openaiField);
    settings->setModel("claude-sonnet-4-6");
    EXPECT_FALSE(settings->canSend());
    EXPECT_TRUE(panel->settingsBlockShown());
    auto* anthropicField = panel->findChild<QLineEdit*>("AgentKeyField");
    ASSERT_TRUE(anthropicField);
    EXPECT_TRUE(openaiField.isNull()) << "the key field was kept, not made anew";
    EXPECT_EQ(anthropicField->text(), "");
    EXPECT_EQ(anthropicField->placeholderText(), "Anthropic API key (sk-ant-…)");
    QTest::keyClicks(anthropicField, "sk-ant-abc");
    settings->setModel("gpt-4o");
    EXPECT_EQ(settings->openAIKey(), "sk-test-openai");
    EXPECT_EQ(settings->anthropicKey(), "sk-ant-abc");
    EXPECT_FALSE(panel->settingsBlockShown());
    settings->setModel("morvane:house");
    EXPECT_TRUE(settings->canSend());
    EXPECT_FALSE(panel->findChild<QLineEdit*>("AgentKeyField")->isVisibleTo(panel.get()));
    settings->waitForKeyring();
    EXPECT_EQ(store->read(keychain::kAnthropicKeyItem).value, "sk-ant-abc");
    EXPECT_EQ(QSettings().value(AgentSettings::kModelKey).toString(), "morvane:house");
}

TEST_F(Panel, KeysNeverReachTheSettingsFileOrTheLog) {
    test::LogRecorder log;
    turn->tools = {"get_timeline"};
    make();
    settings->setAnthropicKey("sk-ant-secret-123");
    settings->setHostedToken("hosted-secret-456");
    typeAndReturn("Look");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    QSettings().sync();
    QFile file(QSettings().fileName());
    QByteArray stored;
    if (file.open(QIODevice::ReadOnly)) stored = file.readAll();
    for (const char* secret : {"sk-test-openai", "sk-ant-secret-123", "hosted-secret-456"}) {
        EXPECT_FALSE(stored.contains(secret)) << secret;
        EXPECT_FALSE(log.any(secret)) << secret;
    }
}

TEST_F(Panel, AKeyringThatRefusesKeepsTheKeyForThisSessionAndSaysSo) {
    store->setFailing(true);
    make();
    EXPECT_FALSE(settings->storageNote().isEmpty());
    settings->setOpenAIKey("sk-kept-in-memory");
    EXPECT_TRUE(settings->canSend());
    EXPECT_EQ(settings->openAIKey(), "sk-kept-in-memory");
}

// ---- End to end: the real engine against fake providers --------------------------------

namespace {
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().remove(AgentSettings::kModelKey);
        store = std::make_shared<keychain::MemorySecretStore>();
        store->write(keychain::kOpenAIKeyItem, "sk-openai-e2e");
        store->write(keychain::kAnthropicKeyItem, "sk-ant-e2e");
        app = std::make_unique<AppState>(harness.options());
        settings = std::make_unique<AgentSettings>(store);
        ASSERT_TRUE(spinUntil([&] { return settings->loaded(); }));
        session = std::make_unique<AgentSession>(std::make_shared<EngineTurnRunner>(),
                                                 [this] { return std::make_unique<MCPToolExecutor>(app.get()); });
        AgentPanelView::Options options;
        options.configure = [this](AgentEngine::Config& c) {
            c.openAIBaseURL = server.baseUrl();
            c.anthropicBaseURL = server.baseUrl();
        };
        panel = std::make_unique<AgentPanelView>(*app, *settings, *session, options);
    }
    void TearDown() override {
        panel.reset();
        session.reset();
        QSettings().remove(AgentSettings::kModelKey);
    }
    void send(const QString& text) {
        panel->setDraft(text);
        panel->submit();
        ASSERT_TRUE(spinUntil([&] { return !panel->isThinking() && !session->busy(); }, 20000));
    }
    int clipCount() const {
        int n = 0;
        for (const auto& track : app->editorModel().timeline().tracks) n += int(track.clips.size());
        return n;
    }
    test::Harness harness;
    test::FakeHttpServer server;
    std::shared_ptr<keychain::MemorySecretStore> store;
    std::unique_ptr<AppState> app;
    std::unique_ptr<AgentSettings> settings;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<AgentPanelView> panel;
};
}  // namespace

TEST_F(EndToEnd, AnOpenAIFormatTurnEditsTheTimelineThenReplies) {
    server.enqueue(test::ScriptedReply::json(
        200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
             R"("function":{"name":"add_text","arguments":"{\"text\":\"Hello there\"}"}}]}}]})"));
    server.enqueue(test::ScriptedReply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"Moved it."}}]})"));
    send("Add a title");
    EXPECT_EQ(clipCount(), 1);
    const auto& m = panel->messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2].text, "ran add_text");
    EXPECT_EQ(m[3].text, "Moved it.");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path(), "/v1/chat/completions");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-openai-e2e");
}

TEST_F(EndToEnd, AnAnthropicFormatTurnEditsTheTimelineThenReplies) {
    settings->setModel("claude-sonnet-4-6");
    server.enqueue(test::ScriptedReply::json(
        200, R"({"content":[{"type":"tool_use","id":"t1","name":"add_text","input":{"text":"Title"}}],"stop_reason":"tool_use"})"));
    server.enqueue(test::ScriptedReply::json(200, R"({"content":[{"type":"text","text":"There."}],"stop_reason":"end_turn"})"));
    send("A title");
    EXPECT_EQ(clipCount(), 1);
    EXPECT_EQ(panel->messages().back().text, "There.");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path(), "/v1/messages");
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-ant-e2e");
}

TEST_F(EndToEnd, ARefusedKeyShowsTheKeyText) {
    server.enqueue(test::ScriptedReply::json(401, R"({"error":{"type":"invalid_request_error"}})"));
    send("Hello");
    EXPECT_EQ(panel->messages().back().text,
              "Your API key was not accepted. Check the key in the agent settings and try again.");
}
