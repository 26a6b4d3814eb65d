/*
 * Decodes strict base64, checks Ed25519 signatures and computes SHA-256 of files, using OpenSSL
 * for the cryptography. isUsablePublicKey takes a key as base64 text and verifyEd25519 takes raw
 * bytes, and both build it through publicKeyFrom. Bad input there gives false or no value, while
 * the file hash throws on failure or a stop request.
 */
#include "updates/FeedSignature.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvane::updates {

std::optional<QByteArray> decodeStrictBase64(const QByteArray& text) {
    // Four characters carry three bytes, so any other length is refused, as is empty text.
    if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    int padding = 0;
    if (text.endsWith("==")) padding = 2;
    else if (text.endsWith('=')) padding = 1;
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // '=' may fill only the closing places of the last group. "Q=Q=" ends in one '=',
                // so padding is 1 and the '=' at place 1 is refused.
                if (!last || k < 4 - padding) return std::nullopt;
                v[k] = 0;
            } else {
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits: "QUI=" gives 0x414200, and padding 1 drops the last
        // byte, leaving "AB".
        const unsigned triple = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out.append(char(triple >> 16));
        if (!last || padding < 2) out.append(char(triple >> 8 & 0xff));
        if (!last || padding < 1) out.append(char(triple & 0xff));
    }
    return out;
}

namespace {
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey publicKeyFrom(const QByteArray& raw) {
    // The call below is told to read 32 bytes, so the size must be proved first.
    if (raw.size() != 32) return nullptr;
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(raw.constData()), 32));
}
}  // namespace

bool isUsablePublicKey(const QByteArray& base64Key) {
    const auto raw = decodeStrictBase64(base64Key);
    return raw && publicKeyFrom(*raw) != nullptr;
}

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    if (signature.size() != 64) return false;
    Pkey key = publicKeyFrom(publicKey);
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match; errors can be negative and would pass a plain truth test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
}

QString sha256HexOfFile(const QString& path, std::stop_token stop) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Could not open " + path.toStdString() + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        // Checked once per chunk of at most 1 MiB, so a stop takes effect between reads.
        if (stop.stop_requested()) throw std::runtime_error("Checksum stopped");
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            throw std::runtime_error("Could not read " + path.toStdString() + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), size_t(n));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    // The 32 digest bytes become 64 lower-case hex digits, which matters when comparing as text.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex());
}

}  // namespace morvane::updates
