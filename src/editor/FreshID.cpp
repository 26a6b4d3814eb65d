/*
 * Packs two 64-bit draws from a per-thread generator into one UUID, and uses such UUIDs to replace
 * the ids nested inside a clip.
 */
#include "editor/FreshID.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>
#include <random>

namespace morvane {

namespace {
std::mt19937_64& generator() {
    // Each thread seeds its own generator from sixteen 32-bit system random words on its first
    // call, so draws need no lock.
    thread_local std::mt19937_64 gen = [] {
        std::array<quint32, 16> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        std::seed_seq seq(seed.begin(), seed.end());
        return std::mt19937_64(seq);
    }();
    return gen;
}
}  // namespace

QUuid freshID() {
    auto& gen = generator();
    const quint64 hi = gen();
    const quint64 lo = gen();
    const uint l = static_cast<uint>(hi >> 32);
    const ushort w1 = static_cast<ushort>(hi >> 16);
    // The mask makes room for the version in the top four bits: low bits 0xABCD become 0x4BCD.
    const ushort w2 = static_cast<ushort>((hi & 0x0FFF) | 0x4000);  // version 4
    uchar b[8];
    std::memcpy(b, &lo, 8);
    b[0] = static_cast<uchar>((b[0] & 0x3F) | 0x80);  // variant 1
    return QUuid(l, w1, w2, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

void restampNested(Clip& c) {
    for (auto& t : c.texts) t.id = freshID();
    for (auto& m : c.masks) m.id = freshID();
    if (c.occluders)
        for (auto& o : *c.occluders) o.id = freshID();
    for (auto& e : c.effects) e.id = freshID();
}

}  // namespace morvane
