#include "model/fonts/FontResolver.h"

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontIndex.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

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

// The upright face of `family` from the program's own font files whose style
// name is the standard name of exactly `weight` (the first in index order),
// so that Qt draws that face even where the family's files declare two
// weights alike (a Thin and an ExtraLight face both at the weight Qt reads as
// thin, say) and Qt would take whichever it listed first.
std::optional<QString> exactStyle(const QString& family, QFont::Weight weight) {
    for (const FontIndex::Face& face : FontIndex::facesOf(family))
        if (face.application && !face.italic && FontIndex::weightOfStyleName(face.style) == int(weight))
            return face.style;
    return std::nullopt;
}

QFont generalFont() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return QFont();
}

}  // namespace

Resolution resolve(const QString& family, const std::optional<QString>& weight, double size) {
    // The shipped fonts are registered after the window shows; a text
    // resolved before then registers them itself.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) BundledFonts::registerIfNeeded();
    const TextWeight w = resolvedTextWeight(weight);

    // A font name stands for its family.
    const std::optional<FontIndex::Face> named = FontIndex::faceNamed(family);
    const QString normalized = named ? named->family : family;

    if (const auto installed = FontIndex::installedFamily(normalized)) {
        QFont f = familyFont(*installed, qtFontWeight(w), false, size);
        if (const auto style = exactStyle(*installed, qtFontWeight(w))) f.setStyleName(*style);
        return {f, Step::family, *installed};
    }
    if (const auto standIn = FontIndex::metricSubstitute(normalized)) {
        return {familyFont(*standIn, qtFontWeight(w), false, size), Step::family, *standIn};
    }
    if (named) {
        QFont f = familyFont(named->family, static_cast<QFont::Weight>(named->weight), named->italic, size);
        if (!named->style.isEmpty()) f.setStyleName(named->style);
        return {f, Step::faceName, named->family};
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
