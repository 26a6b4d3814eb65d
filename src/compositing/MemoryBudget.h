#pragma once
// MemoryBudget: what the process keeps beyond the document, and how it lets
// it go.
//
// Every cache of the compositing side is bounded by bytes: the drawn letters
// of text layers (least recently used out first), the subject masks (least
// recently used out first, also bounded by count), the idle pixel buffers of
// the frame pool (a buffer that does not fit is freed at once), the idle
// picture buffers of the decoders' conversions (four at most), and the idle
// video decoders (most recently used kept, a few per file). cacheUse() lists
// them with their bounds.
//
// Two moments let them go: when a document is closed (a new project, an
// opened file) nothing derived from it survives (releaseDocumentCaches), and
// when the editor has been quiet for a while the pools' idle buffers and the
// allocator's free pages go back to the system (releaseIdleMemory).
//
// The allocator policy (installAllocatorPolicy, once at start, before other
// threads exist) is the process's only one: nothing else calls mallopt. It
// keeps a long session from growing by fragmentation:
//  - two malloc arenas, however many connection and render threads come and
//    go (glibc makes up to eight per core, each keeping its own free memory
//    that trimming cannot fully return);
//  - blocks from 64 KiB up (text bodies, answers, pictures) mapped straight
//    from the system and returned to it when freed, so a large block never
//    pins the heap's top and a freed one leaves no hole behind;
//  - the heap's free top returned from 128 KiB up.
// Frames do not need the heap to be fast: the compositor's pixel buffers
// come from the frame pool (Image::allocatePixels), which hands a released
// buffer to the next frame instead of asking for fresh pages. Keeping large
// blocks in the heap instead (mapping only from 256 MiB, trimming from
// 512 MiB) drew no frame faster and held more: playback peak 282 MB against
// 269, the 1080p export's peak 918 MB against 830, and the tool-server soak
// passed 550 MiB between its quiet spells.
//
// All functions are thread-safe.

#include <QString>

#include <cstddef>
#include <vector>

namespace morvane::memory {

struct CacheUse {
    QString name;       // "text", "masks", "pixel pool", "decoded pictures"
    size_t bytes = 0;   // held now
    size_t limit = 0;   // the bound by bytes
};

// The compositing caches, in a fixed order.
std::vector<CacheUse> cacheUse();
// Sum of cacheUse()'s bytes.
size_t cachedBytes();

// Empties every compositing cache, the subject-mask streams, the idle video
// decoders and probes, then returns free memory to the system.
void releaseDocumentCaches();
// Frees the pools' idle pixel and picture buffers and returns free memory to
// the system.
void releaseIdleMemory();
// Returns the allocator's free pages to the system.
void returnFreeMemory();

// Two arenas, blocks from 64 KiB mapped (see above). Call once, first thing
// in main(), and in a benchmark that measures the application's memory or
// speed.
void installAllocatorPolicy();

}  // namespace morvane::memory
