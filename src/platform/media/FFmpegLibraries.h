#pragma once
// FFmpeg's libraries are opened by the program on its first call into them
// (see FFmpegLibraries.cpp), not by the dynamic linker before main().

namespace morvane::media::ffmpeg {

// Whether FFmpeg's libraries are in the process.
bool loaded();

// Opens them now, unless open already; ends the program with a message when
// they cannot be opened, as a start without them would have.
void load();

// Opens them on a thread of its own, returning at once.
void preloadSoon();

}  // namespace morvane::media::ffmpeg
