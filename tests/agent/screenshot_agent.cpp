// Writes a screenshot of the agent panel with a short conversation, beside
// the two AI cards, as a real X server draws them, to agent-panel.png in the
// folder given as the only argument; then, with part of the reply selected
// by a mouse drag and the "Working…" line showing, to
// agent-panel-selection.png.
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

#include "agent/AgentConversationView.h"
#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "platform/keychain/SecretStore.h"
#include "support/ScreenshotApp.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"
#include "ui/components/AICards.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

namespace {
// The session needs something that makes tool runners, but CannedTurn does not call the one it is
// given, so this only has to satisfy the interface.
class NoTools : public ToolRunner {
public:
    QString executeAsJSON(const QString&, const nlohmann::json&) override { return "{\"ok\":true}"; }
};
// Takes the place of the model: it ignores the history and the stop token and reports the same
// events at once, so the picture shows the same conversation on each run without a network
// request.
class CannedTurn : public AgentTurnRunner {
public:
    void run(const AgentEngine::Config&, const std::vector<nlohmann::json>&, ToolRunner&, const AgentEngine::EventHandler& onEvent,
             std::stop_token) override {
        onEvent({AgentEngine::Event::toolRan, "remove_silence", ""});
        onEvent({AgentEngine::Event::toolRan, "auto_captions", ""});
        onEvent({AgentEngine::Event::reply, QString(),
                 "Done! I cut 14 silent stretches (1 min 12 s in all) and added 38 captions in English. The captions sit on a new "
                 "text lane above the video; say if you want them bigger or in another colour."});
    }
};
}  // namespace

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"agent_screenshot", "<folder>"});
    if (!shots.started()) return 2;
    AppState::Options options;
    options.mcpEnabled = false;
    AppState state(options);
    auto store = std::make_shared<keychain::MemorySecretStore>();
    // The key is written before the settings are built on this store, so their read finds it
    // whenever it happens.
    store->write(keychain::kOpenAIKeyItem, "sk-screenshot");
    AgentSettings settings(store);
    AgentSession session(std::make_shared<CannedTurn>(), [] { return std::make_unique<NoTools>(); });
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, KorrinTheme::Colors::panelBackground());
    window.setPalette(pal);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* cards = new QWidget(&window);
    cards->setFixedWidth(300);
    auto* col = new QVBoxLayout(cards);
    col->addWidget(new AutoCaptionsCard(state, {}, cards));
    col->addWidget(new OnScreenTranslateCard(state, {}, cards));
    col->addStretch(1);
    row->addWidget(cards);
    auto* panel = new AgentPanelView(state, settings, session, {}, &window);
    panel->setFixedWidth(380);
    row->addWidget(panel);
    window.resize(700, 760);
    if (!shots.showAndSettle(window, 300)) return 1;  // settles after the keyring read
    panel->setDraft("Cut the silences and add English captions");
    panel->submit();
    // Waits at most 100 × 20 ms = 2 s. QTest::qWait keeps the event loop running, which a plain
    // sleep would not do.
    for (int i = 0; i < 100 && panel->isThinking(); ++i) QTest::qWait(20);
    // Set after the submit, so the picture shows a finished exchange and a next request still
    // being typed.
    panel->setDraft("Make the captions a little bigger");
    QTest::qWait(300);
    if (!shots.save(window, shots.outputPath("agent-panel.png"))) return 1;

    auto* list = panel->findChild<AgentConversationView*>();
    if (!list) return 1;
    const QRect reply = list->textRect(int(panel->messages().size()) - 1);
    // The events go to the viewport because a scroll area receives its mouse input there. The
    // offsets count from the top left of the last message's text, and the drag ends 80 to the
    // right and 18 below its start.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, reply.topLeft() + QPoint(40, 6));
    QTest::mouseMove(list->viewport(), reply.topLeft() + QPoint(120, 24));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, reply.topLeft() + QPoint(120, 24));
    // Switched on directly in the list, so the line shows although no turn is running.
    list->setThinking(true);
    QTest::qWait(200);
    if (!shots.save(window, shots.outputPath("agent-panel-selection.png"))) return 1;
    // Printed so that the selected text can be compared with what the picture highlights.
    std::printf("selected: %s\n", list->selectedText().toLocal8Bit().constData());
    return 0;
}
