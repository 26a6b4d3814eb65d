#pragma once
// The shape-sticker catalogue: eight figures, in the order the shape grid
// offers them. Drawing lives with the sticker renderer.

#include "model/RawEnum.h"

namespace morvane {

enum class ShapePreset { square, roundedSquare, circle, ring, triangle, star, heart, arrowRight };

template <>
struct RawEnumTable<ShapePreset> {
    static constexpr std::array<std::pair<ShapePreset, std::string_view>, 8> cases{{
        {ShapePreset::square, "square"},
        {ShapePreset::roundedSquare, "roundedSquare"},
        {ShapePreset::circle, "circle"},
        {ShapePreset::ring, "ring"},
        {ShapePreset::triangle, "triangle"},
        {ShapePreset::star, "star"},
        {ShapePreset::heart, "heart"},
        {ShapePreset::arrowRight, "arrowRight"},
    }};
};

// The name shown to the user and given to the imported image item.
inline QString displayName(ShapePreset p) {
    switch (p) {
    case ShapePreset::square: return QStringLiteral("Square");
    case ShapePreset::roundedSquare: return QStringLiteral("Rounded");
    case ShapePreset::circle: return QStringLiteral("Circle");
    case ShapePreset::ring: return QStringLiteral("Ring");
    case ShapePreset::triangle: return QStringLiteral("Triangle");
    case ShapePreset::star: return QStringLiteral("Star");
    case ShapePreset::heart: return QStringLiteral("Heart");
    case ShapePreset::arrowRight: return QStringLiteral("Arrow");
    }
    return QString();
}

}  // namespace morvane
