/*
 * Puts OpenSSL's SHA-256, random generator and constant-time comparison, and Qt's base64url,
 * behind QByteArray calls. Sha256 owns one digest context, started by the constructor and again by
 * final(), so one object can hash several messages in turn; the two helper functions each feed a
 * local one. Failed reads, random generation and decoding come back as nullopt.
 */
#include "platform/crypto/Crypto.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace morvane::crypto {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    void reset() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
};

Sha256::Sha256() : d_(std::make_unique<Impl>()) {
    d_->ctx = EVP_MD_CTX_new();
    d_->reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(d_->ctx); }

void Sha256::update(const char* data, qsizetype size) {
    if (size > 0) EVP_DigestUpdate(d_->ctx, data, size_t(size));
}

QByteArray Sha256::final() {
    QByteArray out(32, '\0');
    unsigned int len = 0;
    EVP_DigestFinal_ex(d_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    d_->reset();
    out.resize(int(len));
    return out;
}

QByteArray sha256(const QByteArray& data) {
    Sha256 h;
    h.update(data);
    return h.final();
}

std::optional<QByteArray> sha256File(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    Sha256 h;
    QByteArray chunk(1 << 20, '\0');
    for (;;) {
        const qint64 n = f.read(chunk.data(), chunk.size());
        // An error midway discards the chunks hashed so far, so the digest of a partly read file
        // is never returned.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        h.update(chunk.constData(), n);
    }
    return h.final();
}

std::optional<QByteArray> randomBytes(int count) {
    if (count < 0) return std::nullopt;
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) return std::nullopt;
    return out;
}

QByteArray base64Url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    // Four characters carry three bytes, so unpadded text leaves a remainder of 0, 2 or 3. Five
    // characters would leave one with 6 bits, less than a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return r.decoded;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace morvane::crypto
