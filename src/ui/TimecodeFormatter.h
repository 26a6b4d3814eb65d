#pragma once
// Frame numbers as hours:minutes:seconds:frames ("%02d:%02d:%02d:%02d").
// The rate is rounded half away from zero and counts as at least 1 frame
// per second; there is no drop-frame notation (29.97 counts 30 frames) and
// hours do not wrap. Negative frames keep their sign in each field
// (-31 at 30 fps is 00:00:-1:-1). Pure; callable from any thread.

#include <QString>

#include <cstdint>

namespace morvane::TimecodeFormatter {

QString format(int64_t frame, double fps);

}  // namespace morvane::TimecodeFormatter
