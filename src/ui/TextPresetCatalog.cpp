/*
 * Keeps one fixed table of presets, which lookups scan in order, and builds a tile's caption from
 * a preset's own fields.
 */
#include "ui/TextPresetCatalog.h"

#include <cmath>

namespace morvane {

QString TextPreset::caption() const {
    const double whole = std::trunc(fontSize);
    // Truncation leaves an infinite or NaN size as it is, so the test here catches both and shows
    // "0". With no decimals asked for, 56.9 becomes "56".
    const QString size = std::isfinite(whole) ? QString::number(whole, 'f', 0) : QStringLiteral("0");
    return size + QStringLiteral("pt · ") + fontName;
}

const std::vector<TextPreset>& TextPresetCatalog::all() {
    // Built on the first call and constant afterwards, so the pointers that find() hands out stay
    // good until the process ends.
    static const std::vector<TextPreset> presets = {
        {QStringLiteral("Title"), QStringLiteral("Helvetica"), 96, QStringLiteral("textformat.size.larger"), false},
        {QStringLiteral("Subtitle"), QStringLiteral("Helvetica"), 56, QStringLiteral("textformat"), false},
        {QStringLiteral("Lower Third"), QStringLiteral("Helvetica Neue"), 44, QStringLiteral("text.alignleft"), false},
        {QStringLiteral("Caption"), QStringLiteral("Helvetica"), 36, QStringLiteral("captions.bubble"), false},
        {QStringLiteral("Credit"), QStringLiteral("Georgia"), 40, QStringLiteral("person.text.rectangle"), false},
        {QStringLiteral("Callout"), QStringLiteral("Impact"), 72, QStringLiteral("bubble.left"), false},
        {QStringLiteral("Cinematic"), QStringLiteral("Anton"), 240, QStringLiteral("film"), true},
    };
    return presets;
}

const TextPreset* TextPresetCatalog::find(const QString& name) {
    for (const TextPreset& p : all())
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace morvane
