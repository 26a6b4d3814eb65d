#pragma once
// The kind of a lane, and of every clip in it. Spelled Track::Kind by users
// (see Track.h); it lives on its own so that Clip.h can use it without Track.

#include "model/RawEnum.h"

namespace morvane {

enum class TrackKind { video, audio, text };

template <>
struct RawEnumTable<TrackKind> {
    static constexpr std::array<std::pair<TrackKind, std::string_view>, 3> cases{{
        {TrackKind::video, "video"},
        {TrackKind::audio, "audio"},
        {TrackKind::text, "text"},
    }};
};

}  // namespace morvane
