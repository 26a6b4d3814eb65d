#pragma once
// One text layer of a clip (Clip::texts). A text clip is nothing but its
// layers; other video clips may carry layers too.

#include <QString>
#include <QUuid>

#include <optional>

#include "model/TextVocabularies.h"

namespace morvane {

struct TextOverlay {
    QUuid id = QUuid::createUuid();
    QString content = QStringLiteral("Text");
    QString fontName = QStringLiteral("Helvetica");
    std::optional<QString> fontWeight;        // a TextWeight raw string; absent = regular
    double fontSize = 72;                     // points
    double colorR = 1;
    double colorG = 1;
    double colorB = 1;
    double opacity = 1;
    double positionX = 0;                     // canvas pixels from the centre, +x right
    double positionY = 0;                     // canvas pixels from the centre, +y up
    std::optional<double> boxWidth;           // wrap width; wraps only when > 16
    std::optional<double> bgColorR;           // absent counts as 0
    std::optional<double> bgColorG;
    std::optional<double> bgColorB;
    std::optional<double> bgOpacity;          // box drawn only when > 0.01
    bool enabled = true;
    QString animation = QStringLiteral("none");  // a TextAnimation raw string
    double animationDuration = 1;             // seconds
    std::optional<QString> effect;            // a TextEffect raw string; absent = none
    std::optional<QString> fill;              // a TextFill raw string; absent = solid
    std::optional<double> fillBackdropOpacity;  // with fill "video"; absent counts as 1

    bool operator==(const TextOverlay&) const = default;

    // A layer showing `text` with every other field at its start value.
    static TextOverlay withContent(QString text) {
        TextOverlay t;
        t.content = std::move(text);
        return t;
    }

    // The text is word-wrapped only for a box wider than 16 pixels.
    bool wraps() const { return boxWidth.has_value() && *boxWidth > 16; }
    // The background box is drawn only with an opacity above 0.01.
    bool drawsBackground() const { return bgOpacity.has_value() && *bgOpacity > 0.01; }

    // The stored strings as cases; a missing or unknown string reads as the
    // vocabulary's neutral case.
    TextAnimation animationCase() const { return fromRawValue<TextAnimation>(animation).value_or(TextAnimation::none); }
    TextEffect effectCase() const {
        return effect ? fromRawValue<TextEffect>(*effect).value_or(TextEffect::none) : TextEffect::none;
    }
    TextFill fillCase() const { return fill ? fromRawValue<TextFill>(*fill).value_or(TextFill::solid) : TextFill::solid; }
    TextWeight weightCase() const {
        return fontWeight ? fromRawValue<TextWeight>(*fontWeight).value_or(TextWeight::regular) : TextWeight::regular;
    }
};

}  // namespace morvane
