/*
 * Writes drag payloads by putting a body behind a fixed prefix, and reads them back by removing
 * that prefix. The readers share bodyAfter() for the prefix test; parse() then leaves the body
 * unchecked, while assetID() and blurPreset() also test its form.
 */
#include "ui/KorrinDragPayload.h"

#include "model/BlurRegionStyle.h"

#include <QMimeData>

namespace morvane {

namespace {

// The body after `prefix` when `text` starts with it exactly.
std::optional<QString> bodyAfter(const QString& text, const char* prefix) {
    const QLatin1StringView p(prefix);
    if (!text.startsWith(p, Qt::CaseSensitive)) return std::nullopt;
    return text.mid(p.size());
}

}  // namespace

// Only the id is upper-cased. The prefix has to stay lower-case, since bodyAfter() compares
// case-sensitively.
QString KorrinDragPayload::asset(const QUuid& id) {
    return QLatin1StringView(assetPrefix) + id.toString(QUuid::WithoutBraces).toUpper();
}

QString KorrinDragPayload::textPreset(const QString& name) {
    return QLatin1StringView(textPrefix) + name;
}

QString KorrinDragPayload::effect(const QString& type) {
    return QLatin1StringView(effectPrefix) + type;
}

QString KorrinDragPayload::blur(const QString& style, const QString& shape) {
    return QLatin1StringView(blurPrefix) + style + QLatin1Char(':') + shape;
}

QString KorrinDragPayload::blur(BlurRegionStyle style, const QString& shape) {
    return blur(rawValue(style), shape);
}

QMimeData* KorrinDragPayload::mimeData(const QString& payload) {
    auto* data = new QMimeData;
    data->setText(payload);
    return data;
}

std::optional<KorrinDragPayload::Parsed> KorrinDragPayload::parse(const QString& text) {
    static constexpr std::pair<Kind, const char*> prefixes[] = {
        {Kind::asset, assetPrefix},
        {Kind::textPreset, textPrefix},
        {Kind::effect, effectPrefix},
        {Kind::blur, blurPrefix},
    };
    // No prefix is the start of another, so at most one entry can match and the table's order does
    // not affect the result.
    for (const auto& [kind, prefix] : prefixes)
        if (auto body = bodyAfter(text, prefix)) return Parsed{kind, *body};
    return std::nullopt;
}

std::optional<QUuid> KorrinDragPayload::assetID(const QString& text) {
    const auto body = bodyAfter(text, assetPrefix);
    // Exactly the 36 characters of the hyphenated form: QUuid alone would
    // also take braces and ignore whatever follows the id.
    if (!body || body->size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(*body);
    // fromString() gives the null id for malformed text, so this rejects bad hex and also a
    // well-formed id of all zeros.
    if (id.isNull()) return std::nullopt;
    return id;
}

std::optional<QString> KorrinDragPayload::textPresetName(const QString& text) {
    return bodyAfter(text, textPrefix);
}

std::optional<QString> KorrinDragPayload::effectType(const QString& text) {
    return bodyAfter(text, effectPrefix);
}

std::optional<KorrinDragPayload::BlurPreset> KorrinDragPayload::blurPreset(const QString& text) {
    const auto body = bodyAfter(text, blurPrefix);
    if (!body) return std::nullopt;
    // With empty pieces skipped, "blur::rect" still gives (blur, rect), while "blur:" leaves one
    // piece and "blur:rect:x" three, and both of those give none.
    const QStringList pieces = body->split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2) return std::nullopt;
    return BlurPreset{pieces[0], pieces[1]};
}

}  // namespace morvane
