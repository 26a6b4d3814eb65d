/*
 * Gives the update tests signed feeds and control over time. feedJSON() turns FeedFields into JSON
 * with a KeyPair signature over signedMessage(), to be checked with publicBase64() of the same
 * pair and kLabel. spinUntil() runs the event loop until a result has arrived, and ManualTimer
 * holds a wake-up until a test fires it.
 */
#pragma once
// Update tests' own feed key pair, signed feeds and a manual wake timer.
#include <openssl/evp.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>
#include <vector>

#include "updates/UpdateChecker.h"

namespace morvane::test {

// The condition is tested before the time, so one that already holds returns true without handling
// events.
inline bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// An Ed25519 key pair of the test's own.
struct KeyPair {
    // Owned here and freed by the destructor, so pass a KeyPair by reference; a copy would free
    // the key twice.
    EVP_PKEY* key = nullptr;
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    QByteArray publicBase64() const {
        unsigned char raw[32];
        size_t len = 32;
        EVP_PKEY_get_raw_public_key(key, raw, &len);
        return QByteArray(reinterpret_cast<char*>(raw), int(len)).toBase64();
    }
    QByteArray sign(const QByteArray& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest, so the type is null and the message is signed in one
        // call.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        unsigned char sig[64];
        size_t len = 64;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        return QByteArray(reinterpret_cast<char*>(sig), int(len)).toBase64();
    }
};

inline const QByteArray kLabel = "morvane-update-feed-test";

struct FeedFields {
    QString platform = "linux";
    QString version = "1.3.0";
    QString url;
    QString sha256 = QString(64, QLatin1Char('a'));
    qint64 size = 1000;
    QString notes = "- Faster export";
};

// The order and the newlines are part of what is signed, and no newline follows the size. notes is
// left out, so changing it keeps the signature the same.
inline QByteArray signedMessage(const FeedFields& f) {
    return kLabel + '\n' + f.platform.toUtf8() + '\n' + f.version.toUtf8() + '\n' + f.url.toUtf8() + '\n' + f.sha256.toUtf8() +
           '\n' + QByteArray::number(f.size);
}

inline QByteArray feedJSON(const FeedFields& f, const KeyPair& keys) {
    QJsonObject o{{"platform", f.platform}, {"version", f.version}, {"url", f.url},         {"sha256", f.sha256},
                  {"size", double(f.size)}, {"notes", f.notes},     {"signature", QString::fromLatin1(keys.sign(signedMessage(f)))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class ManualTimer : public WakeTimer {
public:
    std::vector<double> waits;
    std::function<void()> pending;
    void start(double seconds, std::function<void()> fire) override {
        waits.push_back(seconds);
        pending = std::move(fire);
    }
    void stop() override { pending = {}; }
    void fire() {
        // Moved out before the call, so a callback that calls start() again keeps its new wait
        // pending.
        auto f = std::move(pending);
        pending = {};
        if (f) f();
    }
};

}  // namespace morvane::test
