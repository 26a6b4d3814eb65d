#include "compositing/MemoryBudget.h"

#include "compositing/Image.h"
#include "compositing/compositor/MaskEngine.h"
#include "compositing/compositor/TextRenderer.h"
#include "platform/media/Asset.h"

#include <malloc.h>

namespace morvane::memory {

namespace {
// Blocks from this size up are mapped from the system and unmapped on free.
constexpr int kMappedFrom = 64 * 1024;
// Arenas shared by all threads (glibc makes up to eight per core otherwise,
// each keeping its own free memory). Each arena beyond the second kept tens
// of megabytes that trimming could not return after a long session of many
// connections: in the tool-server soak, measured after a new project, two
// arenas +44 MiB, four +117, eight +391; two arenas mapping from 256 KiB
// instead of 64 ended at +73.
constexpr int kArenas = 2;
// The heap's free top goes back to the system from this size up.
constexpr int kTrimFrom = 2 * kMappedFrom;
}  // namespace

std::vector<CacheUse> cacheUse() {
    const masks::SubjectMaskCache& m = masks::SubjectMaskCache::shared();
    return {
        {QStringLiteral("text"), text::textCacheBytes(), text::textCacheLimit()},
        {QStringLiteral("masks"), m.bytes(), masks::SubjectMaskCache::kDefaultByteLimit},
        {QStringLiteral("pixel pool"), Image::pooledBytes(), Image::pooledLimit()},
        {QStringLiteral("decoded pictures"), media::idlePictureBytes(), media::idlePictureLimit()},
    };
}

size_t cachedBytes() {
    size_t sum = 0;
    for (const CacheUse& c : cacheUse()) sum += c.bytes;
    return sum;
}

void releaseDocumentCaches() {
    text::clearTextCache();
    masks::SubjectMaskCache::shared().clear();
    masks::resetStreams();
    media::clearAssetCaches();
    releaseIdleMemory();
}

void releaseIdleMemory() {
    Image::releasePooledBuffers();
    media::releaseIdlePictures();
    returnFreeMemory();
}

void returnFreeMemory() { malloc_trim(0); }

void installAllocatorPolicy() {
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimFrom);
}

}  // namespace morvane::memory
