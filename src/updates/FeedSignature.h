#pragma once
// The cryptography of the update feed: a strict Base64 reader, the Ed25519
// check of the feed's signature and the SHA-256 digest of a downloaded file.
// All functions are stateless and safe on any thread (OpenSSL 3).

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

namespace morvane::updates {

// Standard Base64 with exact padding: length a multiple of four, "=" only at
// the end (at most two), no whitespace or line breaks, no other characters.
std::optional<QByteArray> decodeStrictBase64(const QByteArray& text);

// A usable Ed25519 public key: the standard Base64 of its 32 raw bytes.
bool isUsablePublicKey(const QByteArray& base64Key);

// Whether `signature` (64 bytes) signs `message` under the key (32 raw bytes).
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in chunks of
// 1 MiB. Throws std::runtime_error with a readable text when the file cannot
// be opened or read; a stop request throws too.
QString sha256HexOfFile(const QString& path, std::stop_token stop = {});

}  // namespace morvane::updates
