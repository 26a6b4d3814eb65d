/*
 * Scans the text once, counting open brackets outside strings, and stops at the first one past the
 * limit.
 */
#include "tools/JsonDepth.h"

namespace morvane {

bool jsonDepthWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            // Stray closers cannot go below zero and hide later nesting: "]][[" still reaches 2.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace morvane
