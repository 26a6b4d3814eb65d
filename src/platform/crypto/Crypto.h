#pragma once
// Crypto: the few primitives the program needs, over OpenSSL.
//
// - Sha256: a streaming SHA-256 (update any number of times, then final());
//   sha256() for one buffer, sha256File() for a file read in 1 MiB pieces.
// - randomBytes(): bytes from OpenSSL's CSPRNG (seeded by the kernel); none
//   when the generator fails, so a caller never proceeds with weak bytes.
// - base64Url(): RFC 4648 §5 without padding; fromBase64Url() refuses any
//   character outside that alphabet and impossible lengths.
// - constantTimeEquals(): compares two secrets without an early exit on the
//   first differing byte (lengths are not secret).
// All functions are thread-safe and never log their inputs.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace morvane::crypto {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, qsizetype size);
    void update(const QByteArray& data) { update(data.constData(), data.size()); }
    // The 32-byte digest; the object starts over afterwards.
    QByteArray final();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

QByteArray sha256(const QByteArray& data);
// The digest of a file's bytes, or none when it cannot be read.
std::optional<QByteArray> sha256File(const QString& path);

std::optional<QByteArray> randomBytes(int count);

QByteArray base64Url(const QByteArray& data);
std::optional<QByteArray> fromBase64Url(const QByteArray& text);

bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace morvane::crypto
