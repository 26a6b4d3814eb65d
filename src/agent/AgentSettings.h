#pragma once
// AgentSettings: the editing agent's model choice, the two provider keys and
// the hosted service's token, shared by every agent panel of the run.
//
// The model id lives in the setting "MorvaneAgentModel" ("gpt-4o-mini" at
// first). The keys and the token live only in the desktop keyring
// ("MorvaneOpenAIKey", "MorvaneAnthropicKey", "MorvaneHostedToken"): they are
// read once, off the GUI thread, when the settings are made, and kept in
// memory so that a change shows at once. A write goes to the keyring on a
// worker; when the keyring cannot take it, the value is kept for this run
// only and `storageNote()` says so. Nothing secret is ever written to the
// settings file, a log or a report.
//
// The provider follows the model id: "morvane:" (exactly) is the hosted
// service, which needs no key of the user's; an id whose lower-cased form
// begins with "claude" is Anthropic; anything else is OpenAI.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace morvane {

namespace keychain {
class SecretStore;
}

class AgentSettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kModelKey = "MorvaneAgentModel";
    static constexpr const char* kDefaultModel = "gpt-4o-mini";

    enum class Provider { openai, anthropic, hosted };

    struct CatalogEntry {
        QString section;
        QString displayName;
        QString modelID;
    };
    static const std::vector<CatalogEntry>& catalog();

    static Provider providerFor(const QString& modelID);

    explicit AgentSettings(std::shared_ptr<keychain::SecretStore> store, QObject* parent = nullptr);
    ~AgentSettings() override;

    QString model() const { return model_; }
    void setModel(const QString& modelID);
    Provider provider() const { return providerFor(model_); }

    QString openAIKey() const { return openAIKey_; }
    QString anthropicKey() const { return anthropicKey_; }
    void setOpenAIKey(const QString& key);
    void setAnthropicKey(const QString& key);
    // The key the current model uses (Anthropic for Claude ids, else OpenAI).
    QString apiKey() const;
    void setApiKey(const QString& key);
    // The hosted service's bearer token; none when not set.
    std::optional<QString> hostedToken() const;
    void setHostedToken(const QString& token);

    // Whether a message can be sent with the current model: the hosted route,
    // or a non-empty key (blanks count) for the model's provider.
    bool canSend() const;
    // The keyring reads have finished (keys shown are what it holds).
    bool loaded() const { return loaded_; }
    // Set when the keyring refused a read or a write: a line for the user.
    QString storageNote() const { return storageNote_; }

    // Waits until the keyring work started so far is done (tests, shutdown).
    void waitForKeyring();

signals:
    void changed();

private:
    struct Shared;
    void store(const char* item, const QString& value);

    std::shared_ptr<Shared> shared_;
    QString model_;
    QString openAIKey_;
    QString anthropicKey_;
    QString hostedToken_;
    QString storageNote_;
    bool loaded_ = false;
};

}  // namespace morvane
