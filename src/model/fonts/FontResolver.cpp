#include "model/fonts/FontResolver.h"

#include "model/fonts/FontIndex.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvane {

QFont::Weight qtFontWeight(TextWeight w) {
    switch (w) {
    case TextWeight::thin: return QFont::Thin;
    case TextWeight::light: return QFont::Light;
    case TextWeight::regular: return QFont::Normal;
    case TextWeight::medium: return QFont::Medium;
    case TextWeight::semibold: return QFont::DemiBold;
    case TextWeight::bold: return QFont::Bold;
    case TextWeight::heavy: return QFont::ExtraBold;
    case TextWeight::black: return QFont::Black;
    }
    return QFont::Normal;
}

QFont::Weight systemFontWeight(TextWeight w) { return qtFontWeight(w); }

TextWeight resolvedTextWeight(const std::optional<QString>& weightName) {
    if (!weightName) return TextWeight::regular;
    return fromRawValue<TextWeight>(*weightName).value_or(TextWeight::regular);
}

namespace FontResolver {

namespace {

// A usable point size: positive and finite, else Qt's default.
void applySize(QFont& f, double size) {
    if (std::isfinite(size) && size > 0.0) f.setPointSizeF(size);
}

QFont familyFont(const QString& family, QFont::Weight weight, bool italic, double size) {
    QFont f;
    f.setFamilies({family});
    f.setWeight(weight);
    f.setItalic(italic);
    f.setStyleStrategy(QFont::PreferAntialias);
    applySize(f, size);
    return f;
}

// The upright face of `family` nearest to `wanted`: an exact weight first;
// otherwise, as CSS matches weights, lighter faces first for a light request
// (below 400) and heavier ones first for a heavy request (above 500), the
// nearest one in that direction, then the nearest on the other side.
std::optional<FontIndex::Face> nearestFace(const QString& family, int wanted) {
    std::vector<FontIndex::Face> faces = FontIndex::facesOf(family);
    const bool anyUpright = std::any_of(faces.begin(), faces.end(), [](const auto& f) { return !f.italic; });
    if (anyUpright) std::erase_if(faces, [](const auto& f) { return f.italic; });
    if (faces.empty()) return std::nullopt;
    const bool preferHeavier = wanted > 500;
    auto rank = [&](const FontIndex::Face& f) {
        const int d = f.weight - wanted;
        if (d == 0) return 0;
        const bool rightSide = preferHeavier ? d > 0 : d < 0;
        return (rightSide ? 0 : 10000) + std::abs(d);
    };
    return *std::min_element(faces.begin(), faces.end(),
                             [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

// The family at the weight nearest to `weight`, pinned to that face by its
// style name so Qt's own matching cannot pick a neighbour with the same
// declared weight class.
QFont weightedFamilyFont(const QString& family, QFont::Weight weight, double size) {
    const std::optional<FontIndex::Face> face = nearestFace(family, weight);
    if (!face) return familyFont(family, weight, false, size);
    QFont f = familyFont(family, static_cast<QFont::Weight>(face->weight), face->italic, size);
    if (!face->style.isEmpty()) f.setStyleName(face->style);
    return f;
}

QFont generalFont() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return QFont();
}

}  // namespace

Resolution resolve(const QString& family, const std::optional<QString>& weight, double size) {
    const TextWeight w = resolvedTextWeight(weight);

    // A font name stands for its family.
    const std::optional<FontIndex::Face> named = FontIndex::faceNamed(family);
    const QString normalized = named ? named->family : family;

    if (const auto installed = FontIndex::installedFamily(normalized)) {
        return {weightedFamilyFont(*installed, qtFontWeight(w), size), Step::family, *installed};
    }
    if (const auto standIn = FontIndex::metricSubstitute(normalized)) {
        return {weightedFamilyFont(*standIn, qtFontWeight(w), size), Step::family, *standIn};
    }
    if (named) {
        return {familyFont(named->family, static_cast<QFont::Weight>(named->weight), named->italic, size),
                Step::faceName, named->family};
    }
    QFont f = generalFont();
    f.setWeight(systemFontWeight(w));
    f.setItalic(false);
    applySize(f, size);
    return {f, Step::systemFont, f.families().value(0, f.family())};
}

QFont font(const QString& family, const std::optional<QString>& weight, double size) {
    return resolve(family, weight, size).font;
}

QRawFont rawFont(const QString& family, const std::optional<QString>& weight, double size) {
    QRawFont raw = QRawFont::fromFont(font(family, weight, size));
    if (raw.isValid() && std::isfinite(size) && size > 0.0) raw.setPixelSize(size);
    return raw;
}

void makePointsPixels(QImage& image) {
    constexpr int kDotsPerMeterAt72Dpi = 2835;  // 72 / 0.0254
    image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
}

}  // namespace FontResolver

}  // namespace morvane
