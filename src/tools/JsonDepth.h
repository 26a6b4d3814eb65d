#pragma once
// How deeply a JSON text nests, found without parsing it (no recursion, no
// allocation): outside input that nests beyond a limit is refused before any
// recursive walk (parse, copy, dump, argument readers) could exhaust a
// thread's stack.

#include <string_view>

namespace morvane {

inline constexpr int kMaxJsonDepth = 512;

// True when no array or object in `text` opens deeper than `limit` levels.
// Brackets inside strings (with their escapes) do not count. The text need
// not be valid JSON; the parser judges that afterwards.
bool jsonDepthWithin(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace morvane
