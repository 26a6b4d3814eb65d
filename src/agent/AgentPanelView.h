#pragma once
// AgentPanelView: the chat with the editing agent at the right of the main
// window. Each message the user sends is one agent turn (AgentSession): the
// conversation so far goes to the chosen model with the tool catalogue; the
// panel adds a row per tool that ran, then the reply, an error, or
// "Stopped." when the user pressed Stop. The model and the keys are edited
// in the settings block under the header (AgentSettings); it is open while
// no message can be sent, while the user has it open, and while a key is
// being typed (until the focus leaves the block, Return or Done).
//
// The root view makes the panel anew each time the agent panel is shown and
// discards it when it is hidden; the conversation lives only in the panel,
// and discarding the panel stops its running turn. Rows are plain text,
// wrapped and selectable (AgentConversationView); nothing the provider or a
// tool sends is read as rich text.
//
// GUI thread only.

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "agent/AgentMessage.h"
#include "ai/AgentEngine.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace morvane {

class AgentConversationView;
class AgentSession;
class AgentSettings;
class AppState;

class AgentPanelView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The web service's base address (the hosted route).
        std::function<QString()> siteURL;
        // Adjusts each turn's engine configuration (tests point the
        // provider addresses at a local server).
        std::function<void(AgentEngine::Config&)> configure;
    };

    static constexpr const char* kWelcomeText =
        "Hi! I'm connected to Morvane via MCP. I can edit your timeline, apply effects, and export. What are we making?";

    AgentPanelView(AppState& app, AgentSettings& settings, AgentSession& session, Options options, QWidget* parent = nullptr);
    ~AgentPanelView() override;

    const std::vector<AgentMessage>& messages() const { return messages_; }
    bool isThinking() const { return turn_ != 0; }
    bool showSettings() const { return showSettings_; }
    bool settingsBlockShown() const;
    QString draft() const;
    void setDraft(const QString& text);
    QString composerPlaceholder() const;

    // Sends the composer's text as a new turn (Return, the send button).
    void submit();
    // Replaces the draft with a chip's message and sends it.
    void sendChip(int index);
    // Stops the running turn.
    void stopTurn();
    // The conversation as the model sees it: user and assistant rows in
    // order, tool rows left out.
    std::vector<nlohmann::json> history() const;

    struct Chip {
        QString text;
        QString icon;
        QString message;
    };
    static const std::vector<Chip>& chips();

signals:
    void rowsChanged();

private:
    void buildSettingsBlock();
    // Hides the block (Done, Return in the key field) when a message can be sent.
    void closeSettings();
    void focusMoved(QWidget* from, QWidget* to);
    void refreshSettings();
    void refreshHeader();
    void refreshControls();
    void appendRow(const AgentMessage& message);

    AppState& app_;
    QPointer<AgentSettings> settings_;
    QPointer<AgentSession> session_;
    Options options_;
    std::vector<AgentMessage> messages_;
    quint64 turn_ = 0;
    bool showSettings_ = false;
    // A key is being typed: the block stays open until the focus leaves it,
    // Return or Done (otherwise the first character would close it).
    bool keyEntry_ = false;

    QLabel* statusDot_ = nullptr;
    QLabel* statusText_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    QWidget* settingsBlock_ = nullptr;
    QWidget* settingsDivider_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QWidget* keyArea_ = nullptr;
    QVBoxLayout* keyLayout_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    std::optional<int> keyFieldProvider_;
    QLabel* keyNote_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLineEdit* tokenField_ = nullptr;
    QLabel* storageNote_ = nullptr;
    AgentConversationView* conversation_ = nullptr;
    QWidget* chipRow_ = nullptr;
    std::vector<QPushButton*> chipButtons_;
    QPlainTextEdit* composer_ = nullptr;
    QToolButton* sendButton_ = nullptr;
};

}  // namespace morvane
