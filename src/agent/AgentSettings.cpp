/*
 * Holds the chosen model and the secrets in memory and mirrors them to QSettings and the secret
 * store. The model is read and written at once; secrets go through the queue in `Shared`, whose
 * worker makes the blocking calls and posts results back to the application's thread. Getters
 * answer from memory, so a new key counts before it is stored. The constructor's read is queued
 * first, so no later write can overtake it.
 */
#include "agent/AgentSettings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/keychain/SecretStore.h"

namespace morvane {

// Keyring calls block; they run one at a time on short-lived workers, in the
// order they were asked for.
struct AgentSettings::Shared {
    std::shared_ptr<keychain::SecretStore> store;
    // Guards `pending`, `jobs` and `working`; `store` is set before the first job is queued.
    std::mutex mutex;
    std::condition_variable idle;
    // Jobs queued plus the one running. Two writes asked for while the first read runs give 3
    // here, with 2 in `jobs`.
    int pending = 0;
    std::deque<std::function<void()>> jobs;
    bool working = false;

    // Runs the job after every job queued before it, on one worker at a time.
    static void enqueue(const std::shared_ptr<Shared>& self, std::function<void()> job) {
        std::lock_guard lock(self->mutex);
        ++self->pending;
        self->jobs.push_back(std::move(job));
        if (self->working) return;
        self->working = true;
        // The thread owns a share of the state, so it can finish the queue after the settings
        // object is gone.
        std::thread([self] {
            for (;;) {
                std::function<void()> next;
                {
                    std::lock_guard lock(self->mutex);
                    if (self->jobs.empty()) {
                        // Cleared under the same lock that saw the queue empty: enqueue() either
                        // finds `working` true and its job is still taken, or starts a new worker.
                        self->working = false;
                        return;
                    }
                    next = std::move(self->jobs.front());
                    self->jobs.pop_front();
                }
                // Run without the lock, so enqueue() does not have to wait for the keyring.
                next();
                std::lock_guard lock(self->mutex);
                --self->pending;
                self->idle.notify_all();
            }
        }).detach();
    }
};

namespace {
void onMain(std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}
const QString kKeyringNote =
    QStringLiteral("The desktop keyring could not be reached: keys are kept for this session only.");
}  // namespace

const std::vector<AgentSettings::CatalogEntry>& AgentSettings::catalog() {
    static const std::vector<CatalogEntry> entries = {
        {QStringLiteral("OpenAI · your key"), QStringLiteral("gpt-4o-mini"), QStringLiteral("gpt-4o-mini")},
        {QStringLiteral("OpenAI · your key"), QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o")},
        {QStringLiteral("OpenAI · your key"), QStringLiteral("gpt-4.1-mini"), QStringLiteral("gpt-4.1-mini")},
        {QStringLiteral("OpenAI · your key"), QStringLiteral("gpt-4.1"), QStringLiteral("gpt-4.1")},
        {QStringLiteral("Claude · your key"), QStringLiteral("Claude Haiku 4.5"), QStringLiteral("claude-haiku-4-5-20251001")},
        {QStringLiteral("Claude · your key"), QStringLiteral("Claude Sonnet 4.6"), QStringLiteral("claude-sonnet-4-6")},
        {QStringLiteral("Claude · your key"), QStringLiteral("Claude Opus 4.8"), QStringLiteral("claude-opus-4-8")},
    };
    return entries;
}

// Only the prefix decides, and an ID that matches neither, an empty one included, counts as
// OpenAI. "Claude-x" matches after lowering; the hosted prefix is compared with its case.
AgentSettings::Provider AgentSettings::providerFor(const QString& modelID) {
    if (modelID.startsWith(QLatin1String("morvane:"))) return Provider::hosted;
    if (modelID.toLower().startsWith(QLatin1String("claude"))) return Provider::anthropic;
    return Provider::openai;
}

AgentSettings::AgentSettings(std::shared_ptr<keychain::SecretStore> store, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->store = std::move(store);
    model_ = QSettings().value(QLatin1String(kModelKey), QString::fromLatin1(kDefaultModel)).toString();
    if (!shared_->store) {
        loaded_ = true;
        return;
    }
    QPointer<AgentSettings> self(this);
    // The raw pointer stays valid because the worker running the job holds a share; a shared
    // pointer inside a queued job would make `Shared` own itself.
    Shared::enqueue(shared_, [shared = shared_.get(), self] {
        const auto openai = shared->store->read(QString::fromLatin1(keychain::kOpenAIKeyItem));
        const auto anthropic = shared->store->read(QString::fromLatin1(keychain::kAnthropicKeyItem));
        const auto token = shared->store->read(QString::fromLatin1(keychain::kHostedTokenItem));
        onMain([=] {
            // The fields below are set directly, as the setters would queue a write of the value
            // just read.
            if (!self) return;
            // A value typed while the keyring was still answering wins.
            if (openai.found() && self->openAIKey_.isEmpty()) self->openAIKey_ = openai.value;
            if (anthropic.found() && self->anthropicKey_.isEmpty()) self->anthropicKey_ = anthropic.value;
            if (token.found() && self->hostedToken_.isEmpty()) self->hostedToken_ = token.value;
            if (openai.status == keychain::SecretRead::Failed || anthropic.status == keychain::SecretRead::Failed)
                self->storageNote_ = kKeyringNote;
            self->loaded_ = true;
            emit self->changed();
        });
    });
}

// Does not wait: queued writes go on in the detached worker. Where the process is about to end,
// waitForKeyring() has to come first.
AgentSettings::~AgentSettings() = default;

void AgentSettings::setModel(const QString& modelID) {
    if (model_ == modelID) return;
    model_ = modelID;
    QSettings().setValue(QLatin1String(kModelKey), modelID);
    emit changed();
}

// An empty value removes the item. Typing "a" and then "ab" queues two writes in that order, so
// "ab" is the one that stays.
void AgentSettings::store(const char* item, const QString& value) {
    if (!shared_->store) return;
    QPointer<AgentSettings> self(this);
    Shared::enqueue(shared_, [shared = shared_.get(), self, name = QString::fromLatin1(item), value] {
        const bool ok = value.isEmpty() ? shared->store->remove(name) : shared->store->write(name, value);
        if (!ok)
            onMain([self] {
                if (!self) return;
                self->storageNote_ = kKeyringNote;
                emit self->changed();
            });
    });
}

void AgentSettings::setOpenAIKey(const QString& key) {
    if (openAIKey_ == key) return;
    openAIKey_ = key;
    store(keychain::kOpenAIKeyItem, key);
    emit changed();
}

void AgentSettings::setAnthropicKey(const QString& key) {
    if (anthropicKey_ == key) return;
    anthropicKey_ = key;
    store(keychain::kAnthropicKeyItem, key);
    emit changed();
}

// The hosted provider shares the OpenAI branch here; canSend() answers for it before looking at a
// key.
QString AgentSettings::apiKey() const { return provider() == Provider::anthropic ? anthropicKey_ : openAIKey_; }

void AgentSettings::setApiKey(const QString& key) {
    if (provider() == Provider::anthropic) setAnthropicKey(key);
    else setOpenAIKey(key);
}

std::optional<QString> AgentSettings::hostedToken() const {
    if (hostedToken_.isEmpty()) return std::nullopt;
    return hostedToken_;
}

void AgentSettings::setHostedToken(const QString& token) {
    if (hostedToken_ == token) return;
    hostedToken_ = token;
    store(keychain::kHostedTokenItem, token);
    emit changed();
}

bool AgentSettings::canSend() const {
    if (provider() == Provider::hosted) return true;
    return !apiKey().isEmpty();
}

// Waits for the jobs, not for what they posted with onMain(): values just read show up only once
// the event loop runs. Called from inside a job it would not return, as that job is still counted.
void AgentSettings::waitForKeyring() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return shared_->pending == 0; });
}

}  // namespace morvane
