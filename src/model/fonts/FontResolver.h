#pragma once
// Turning a text layer's font (family name, weight name, size) into a QFont.
//
// font(family, weight, size):
//   1. The weight name is a TextWeight raw value (exact, case-sensitive);
//      anything else, absent included, counts as regular.
//   2. A family that is really the PostScript or full name of an installed
//      face ("Inter-Bold", "Roboto Condensed Light") stands for that face's
//      family.
//   3. An installed family gives that family at the requested weight (the
//      nearest weight the family has). A family that is not installed but
//      that fontconfig maps to a metric-compatible face (Helvetica to Nimbus
//      Sans, Times New Roman to Liberation Serif) gives that face's family.
//   4. Otherwise a face named exactly so gives that face, with its own weight.
//   5. Otherwise the system's general font at the requested weight.
// It never fails.
//
// Sizes are in pixels of the rendered picture. The QFont carries the size as
// its point size, and Qt converts points to pixels with the paint device's
// resolution; paint into a device of 72 dpi (makePointsPixels() sets that on
// a QImage) so one point is one pixel, or take rawFont(), whose pixel size is
// exact.
//
// Thread safety: the resolver keeps no state of its own; it reads the font
// index (mutex-guarded) and Qt's font database (thread-safe in Qt 6), and
// QFont and QRawFont are reentrant values. It may be called from the GUI
// thread and from render threads at once. A QGuiApplication must exist, as
// for any text drawing.

#include "model/TextVocabularies.h"

#include <QFont>
#include <QImage>
#include <QRawFont>
#include <QString>

#include <optional>

namespace morvane {

// QFont weights (OpenType scale) of the text weights: thin 100, light 300,
// regular 400, medium 500, semibold 600, bold 700, heavy 800, black 900.
QFont::Weight qtFontWeight(TextWeight w);

// The weight the system font is asked for when the family is unknown. Qt
// has one weight scale for every font, so this equals qtFontWeight().
QFont::Weight systemFontWeight(TextWeight w);

// The text weight of a weight name: a raw value, else regular.
TextWeight resolvedTextWeight(const std::optional<QString>& weightName);

namespace FontResolver {

// Which step of the resolution produced a font.
enum class Step { family, faceName, systemFont };

struct Resolution {
    QFont font;
    Step step = Step::systemFont;
    QString family;  // the family asked of the font database
};

QFont font(const QString& family, const std::optional<QString>& weight, double size);

// font() with the step it took (for diagnostics and tests).
Resolution resolve(const QString& family, const std::optional<QString>& weight, double size);

// The face Qt picks for font(), at exactly `size` pixels.
QRawFont rawFont(const QString& family, const std::optional<QString>& weight, double size);

// Sets 72 dpi on `image`, so a QFont's point size is its pixel size there.
void makePointsPixels(QImage& image);

}  // namespace FontResolver

}  // namespace morvane
