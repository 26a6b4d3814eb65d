// Digests against the published test vectors, streaming in uneven pieces,
// random bytes, base64url both ways with its refusals, and the comparison.
#include "platform/crypto/Crypto.h"

#include "support/Fixtures.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace morvane::crypto;

TEST(CryptoSha256, KnownVectorsWholeAndInPieces) {
    struct Row {
        const char* label;
        QByteArray input;
        const char* hex;
    };
    const Row rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(sha256(r.input).toHex(), r.hex);
        Sha256 h;
        // Pieces of 1, 4, 13, 40, 121, 364, 80 and so on fall unevenly across the 64-byte blocks
        // of SHA-256. The step stays between 1 and 1013, so the loop ends. mid() shortens the last
        // piece: "abc" goes in as "a" and "bc". The empty row makes no update, so final() must
        // answer for an untouched object.
        for (qsizetype at = 0, step = 1; at < r.input.size(); at += step, step = step * 3 % 1013 + 1)
            h.update(r.input.mid(at, step));
        EXPECT_EQ(h.final().toHex(), r.hex);
        // final() starts over.
        h.update(r.input);
        EXPECT_EQ(h.final().toHex(), r.hex);
    }
    const QString path = morvane::test::scratchDir(QStringLiteral("crypto")) + QStringLiteral("/abc.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    // QFile buffers its writes, so the bytes must be flushed by closing before sha256File opens
    // the path.
    f.close();
    EXPECT_EQ(sha256File(path)->toHex(), rows[1].hex);
    EXPECT_FALSE(sha256File(path + QStringLiteral(".missing")));
}

TEST(CryptoBase64Url, BothWaysAndRefusals) {
    struct Row {
        QByteArray raw;
        const char* text;
    };
    // The last two rows reach the letters that differ from plain base64: fb ff splits into the
    // six-bit values 62, 63 and 60, giving "-_8".
    const Row rows[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"}};
    for (const Row& r : rows) {
        EXPECT_EQ(base64Url(r.raw), r.text);
        EXPECT_EQ(fromBase64Url(r.text), r.raw);
    }
    // Refused in turn: padding, the plain alphabet's "+" and "/", a lone letter (six bits make no
    // byte), a foreign character and a space.
    for (const char* bad : {"Zg==", "Z+8", "Zm/v", "Z", "Zm9v!", "Zm 9v"}) EXPECT_FALSE(fromBase64Url(bad)) << bad;
}

TEST(CryptoRandom, LengthsAndNoRepeats) {
    EXPECT_EQ(randomBytes(0)->size(), 0);
    // Zero is a valid length with an empty result; a negative one gives no value.
    EXPECT_FALSE(randomBytes(-1));
    QSet<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        auto b = randomBytes(32);
        ASSERT_TRUE(b);
        ASSERT_EQ(b->size(), 32);
        seen.insert(*b);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(CryptoCompare, EqualOnlyWhenEveryByteIs) {
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("state-123", "state-123"));
    // Differences in the last byte, the length and the first byte.
    EXPECT_FALSE(constantTimeEquals("state-123", "state-124"));
    EXPECT_FALSE(constantTimeEquals("state-123", "state-12"));
    EXPECT_FALSE(constantTimeEquals("", "x"));
    EXPECT_FALSE(constantTimeEquals("Xtate-123", "state-123"));
}
