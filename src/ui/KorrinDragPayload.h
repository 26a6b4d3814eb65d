#pragma once
// The plain-text payloads that the media panel's tiles put on a drag, with
// their writers and readers.
//
// Every in-app drag carries exactly one text, offered as text/plain and
// nothing else (no file, no object, no custom type): a fixed lower-case
// prefix ending in a colon, then the body straight after the colon up to the
// end of the string, with no blank, quoting or escaping.
//
//   "korrin-asset:"  + a library item's id as canonical UUID text (36
//                      characters, upper-case hex, 8-4-4-4-12 groups)
//   "korrin-text:"   + a text preset's name exactly as its tile shows it
//                      ("Lower Third", blanks included)
//   "korrin-effect:" + an animation type name as the effect registry
//                      spells it ("Spin Jitter")
//   "korrin-blur:"   + a censor style ("blur", "pixelate", "black"), one
//                      colon, then a shape ("rect", "ellipse")
//
// Prefixes match case-sensitively and only at the very start (a leading blank
// is no match). Bodies are handed on unchanged: no trimming, no check against
// the known presets, types, styles or shapes; the drop target decides what an
// unknown name leads to. The shape tiles start no drag and have no payload.
//
// Everything here is pure and callable from any thread, except mimeData(),
// which makes a new object owned by the caller (a QDrag takes it over).

#include <QString>
#include <QUuid>

#include <optional>

class QMimeData;

namespace morvane {

enum class BlurRegionStyle;

struct KorrinDragPayload {
    static constexpr const char* assetPrefix = "korrin-asset:";
    static constexpr const char* textPrefix = "korrin-text:";
    static constexpr const char* effectPrefix = "korrin-effect:";
    static constexpr const char* blurPrefix = "korrin-blur:";

    enum class Kind { asset, textPreset, effect, blur };

    // ---- Writers ------------------------------------------------------------------

    // "korrin-asset:" + the id without braces, upper-case.
    static QString asset(const QUuid& id);
    // "korrin-text:" + the preset name, unchanged.
    static QString textPreset(const QString& name);
    // "korrin-effect:" + the animation type name, unchanged.
    static QString effect(const QString& type);
    // "korrin-blur:" + style + ":" + shape.
    static QString blur(const QString& style, const QString& shape);
    static QString blur(BlurRegionStyle style, const QString& shape);

    // A drag's data: the payload as text/plain and nothing else.
    static QMimeData* mimeData(const QString& payload);

    // ---- Readers ------------------------------------------------------------------

    struct Parsed {
        Kind kind = Kind::asset;
        QString body;  // everything after the prefix, unchanged
        friend bool operator==(const Parsed&, const Parsed&) = default;
    };
    // Which payload the text is and its body; none for any other text.
    static std::optional<Parsed> parse(const QString& text);

    // The id of an asset payload whose body is a 36-character hyphenated
    // UUID (either letter case); none otherwise.
    static std::optional<QUuid> assetID(const QString& text);
    // The body of a text-preset payload (possibly empty); none otherwise.
    static std::optional<QString> textPresetName(const QString& text);
    // The body of an animation payload (possibly empty); none otherwise.
    static std::optional<QString> effectType(const QString& text);

    struct BlurPreset {
        QString style;
        QString shape;
        friend bool operator==(const BlurPreset&, const BlurPreset&) = default;
    };
    // A censor payload's style and shape: the body split at every colon,
    // empty pieces dropped; exactly two pieces left give (style, shape), any
    // other count gives none. Neither piece is compared with the known
    // styles or shapes.
    static std::optional<BlurPreset> blurPreset(const QString& text);
};

}  // namespace morvane
