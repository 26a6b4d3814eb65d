#pragma once
// Censor styles of a BlurRegion (stored as the raw string in `style`).

#include "model/RawEnum.h"

namespace morvane {

enum class BlurRegionStyle { blur, pixelate, black };

template <>
struct RawEnumTable<BlurRegionStyle> {
    static constexpr std::array<std::pair<BlurRegionStyle, std::string_view>, 3> cases{{
        {BlurRegionStyle::blur, "blur"},
        {BlurRegionStyle::pixelate, "pixelate"},
        {BlurRegionStyle::black, "black"},
    }};
};

}  // namespace morvane
