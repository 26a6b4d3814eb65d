// Writes a screenshot of the agent panel with a short conversation, beside
// the two AI cards, as a real X server draws them, to agent-panel.png in the
// folder given as the only argument; then, with part of the reply selected
// by a mouse drag and the "Working…" line showing, to
// agent-panel-selection.png.
#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

#include "agent/AgentConversationView.h"
#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "model/fonts/BundledFonts.h"
#include "platform/keychain/SecretStore.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"
#include "ui/components/AICards.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

namespace {
class NoTools : public ToolRunner {
public:
    QString executeAsJSON(const QString&, const nlohmann::json&) override { return "{\"ok\":true}"; }
};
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
    if (argc < 2) return 2;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QApplication app(argc, argv);
    BundledFonts::registerIfNeeded();
    KorrinTheme::applyToApplication();
    AppState::Options options;
    options.mcpEnabled = false;
    AppState state(options);
    auto store = std::make_shared<keychain::MemorySecretStore>();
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
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) return 1;
    QTest::qWait(300);  // the keyring read
    panel->setDraft("Cut the silences and add English captions");
    panel->submit();
    for (int i = 0; i < 100 && panel->isThinking(); ++i) QTest::qWait(20);
    panel->setDraft("Make the captions a little bigger");
    QTest::qWait(300);
    const QString out = QString::fromLocal8Bit(argv[1]) + "/agent-panel.png";
    if (!window.grab().save(out)) return 1;
    std::printf("wrote %s\n", out.toLocal8Bit().constData());

    auto* list = panel->findChild<AgentConversationView*>();
    if (!list) return 1;
    const QRect reply = list->textRect(int(panel->messages().size()) - 1);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, reply.topLeft() + QPoint(40, 6));
    QTest::mouseMove(list->viewport(), reply.topLeft() + QPoint(120, 24));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, reply.topLeft() + QPoint(120, 24));
    list->setThinking(true);
    QTest::qWait(200);
    const QString selection = QString::fromLocal8Bit(argv[1]) + "/agent-panel-selection.png";
    if (!window.grab().save(selection)) return 1;
    std::printf("wrote %s (selected: %s)\n", selection.toLocal8Bit().constData(), list->selectedText().toLocal8Bit().constData());
    return 0;
}
