#pragma once
// SecretStore: where the provider keys and sign-in tokens the user enters or
// receives are kept. On Linux that is the Secret Service (the desktop's
// keyring) under the service name "Morvane"; tests use MemorySecretStore.
//
// Contract
// - Fails closed: when the keyring cannot be reached, is locked and stays
//   locked, or answers an error, read() reports Failed with no value and
//   write() / remove() return false. Nothing is ever written anywhere else
//   (no plain-text fallback file, no settings entry).
// - Secrets are never logged; error texts name the item, not its value.
// - Blocking: each call waits for the keyring's answer (bounded by a
//   time-out). Callable from any thread at once; every job of the process,
//   whatever store it came through, runs on the one keyring thread
//   ("morvane.keyring"), which owns the keyring library's objects, and each
//   caller waits for its own reply. No event loop of the caller is entered,
//   and nothing on the keyring thread waits for the GUI thread, so a call
//   from the GUI thread cannot deadlock (it waits as long as the keyring
//   takes to answer).
// - One per process: the application makes its store once (AppState) and
//   hands it to whoever keeps secrets; more stores stay safe, they share the
//   same thread.

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace morvane::keychain {

inline constexpr char kServiceName[] = "Morvane";
// Item names of the secrets the program keeps.
inline constexpr char kOpenAIKeyItem[] = "MorvaneOpenAIKey";
inline constexpr char kAnthropicKeyItem[] = "MorvaneAnthropicKey";
inline constexpr char kHostedTokenItem[] = "MorvaneHostedToken";

struct SecretRead {
    enum Status { Found, NotFound, Failed };
    Status status = NotFound;
    QString value;    // only when Found
    QString error;    // only when Failed
    bool found() const { return status == Found; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretRead read(const QString& item) = 0;
    virtual bool write(const QString& item, const QString& value, QString* error = nullptr) = 0;
    // Removing an item that does not exist succeeds.
    virtual bool remove(const QString& item, QString* error = nullptr) = 0;

    // The secret, or an empty text when it is absent or cannot be read.
    QString valueOrEmpty(const QString& item);
};

// The desktop keyring through qtkeychain (Secret Service over D-Bus).
class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(QString service = QString::fromLatin1(kServiceName));
    ~KeyringSecretStore() override;
    SecretRead read(const QString& item) override;
    bool write(const QString& item, const QString& value, QString* error = nullptr) override;
    bool remove(const QString& item, QString* error = nullptr) override;

private:
    struct Worker;  // the process's keyring thread
    QString service_;
};

// In memory, thread-safe; setFailing(true) makes every call fail as a
// locked or missing keyring would, for testing that callers fail closed.
class MemorySecretStore final : public SecretStore {
public:
    SecretRead read(const QString& item) override;
    bool write(const QString& item, const QString& value, QString* error = nullptr) override;
    bool remove(const QString& item, QString* error = nullptr) override;
    void setFailing(bool failing);

private:
    std::mutex mutex_;
    std::map<QString, QString> items_;
    bool failing_ = false;
};

}  // namespace morvane::keychain
