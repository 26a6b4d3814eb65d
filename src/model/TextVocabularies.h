#pragma once
// The text vocabularies: entry animations, text effects, fills and font
// weights. The document stores their raw strings (TextOverlay's string
// fields), never the cases; consumers convert with fromRawValue<>().

#include "model/RawEnum.h"

namespace morvane {

enum class TextAnimation {
    none, typewriter, block, wipe, split, burst, pop, stomp, breathe, skate,
    drift, roll, rise, bounce, tumble, spin, shake, neon, merge, fade,
};

template <>
struct RawEnumTable<TextAnimation> {
    static constexpr std::array<std::pair<TextAnimation, std::string_view>, 20> cases{{
        {TextAnimation::none, "none"},
        {TextAnimation::typewriter, "typewriter"},
        {TextAnimation::block, "block"},
        {TextAnimation::wipe, "wipe"},
        {TextAnimation::split, "split"},
        {TextAnimation::burst, "burst"},
        {TextAnimation::pop, "pop"},
        {TextAnimation::stomp, "stomp"},
        {TextAnimation::breathe, "breathe"},
        {TextAnimation::skate, "skate"},
        {TextAnimation::drift, "drift"},
        {TextAnimation::roll, "roll"},
        {TextAnimation::rise, "rise"},
        {TextAnimation::bounce, "bounce"},
        {TextAnimation::tumble, "tumble"},
        {TextAnimation::spin, "spin"},
        {TextAnimation::shake, "shake"},
        {TextAnimation::neon, "neon"},
        {TextAnimation::merge, "merge"},
        {TextAnimation::fade, "fade"},
    }};
};

// `float` is a C++ keyword, so that one case carries a trailing underscore;
// its raw string is still "float".
enum class TextEffect { none, glow, shadow, outline, pulse, float_, shimmer, flicker, rainbow, cinematic };

template <>
struct RawEnumTable<TextEffect> {
    static constexpr std::array<std::pair<TextEffect, std::string_view>, 10> cases{{
        {TextEffect::none, "none"},
        {TextEffect::glow, "glow"},
        {TextEffect::shadow, "shadow"},
        {TextEffect::outline, "outline"},
        {TextEffect::pulse, "pulse"},
        {TextEffect::float_, "float"},
        {TextEffect::shimmer, "shimmer"},
        {TextEffect::flicker, "flicker"},
        {TextEffect::rainbow, "rainbow"},
        {TextEffect::cinematic, "cinematic"},
    }};
};

enum class TextFill { solid, video };

template <>
struct RawEnumTable<TextFill> {
    static constexpr std::array<std::pair<TextFill, std::string_view>, 2> cases{{
        {TextFill::solid, "solid"},
        {TextFill::video, "video"},
    }};
};

enum class TextWeight { thin, light, regular, medium, semibold, bold, heavy, black };

template <>
struct RawEnumTable<TextWeight> {
    static constexpr std::array<std::pair<TextWeight, std::string_view>, 8> cases{{
        {TextWeight::thin, "thin"},
        {TextWeight::light, "light"},
        {TextWeight::regular, "regular"},
        {TextWeight::medium, "medium"},
        {TextWeight::semibold, "semibold"},
        {TextWeight::bold, "bold"},
        {TextWeight::heavy, "heavy"},
        {TextWeight::black, "black"},
    }};
};

// "Thin", "Light", ... : the raw string with its first letter capitalised.
inline QString displayName(TextWeight w) {
    QString s = rawValue(w);
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

// The weight on the 0–15 font-manager scale (5 normal, 9 bold).
inline int fontManagerWeight(TextWeight w) {
    switch (w) {
    case TextWeight::thin: return 2;
    case TextWeight::light: return 3;
    case TextWeight::regular: return 5;
    case TextWeight::medium: return 6;
    case TextWeight::semibold: return 8;
    case TextWeight::bold: return 9;
    case TextWeight::heavy: return 11;
    case TextWeight::black: return 14;
    }
    return 5;
}

}  // namespace morvane
