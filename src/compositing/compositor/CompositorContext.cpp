/*
 * Keeps the live preview's current context behind a mutex and builds separate contexts for other
 * render jobs. Writers publish a new object and leave the published one unaltered, so a reader can
 * go on using its snapshot without the lock. The playback hint is a separate atomic, so it is not
 * in step with any snapshot.
 */
#include "compositing/compositor/CompositorContext.h"

#include "compositing/effects/EffectRegistry.h"

namespace morvane {

namespace {
std::atomic<bool> g_livePlayback{false};
}

PreviewContextSlot& PreviewContextSlot::shared() {
    static PreviewContextSlot slot;
    return slot;
}

void PreviewContextSlot::install(CompositorContext context) {
    auto next = std::make_shared<const CompositorContext>(std::move(context));
    std::lock_guard<std::mutex> g(m_lock);
    m_context = std::move(next);
}

void PreviewContextSlot::clear() {
    // Declared before the guard, so destroyed after the unlock: if this was the last reference,
    // the context is freed without holding up readers.
    CompositorContextPtr last;
    std::lock_guard<std::mutex> g(m_lock);
    last.swap(m_context);
}

void PreviewContextSlot::update(const std::function<void(CompositorContext&)>& change) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_context) return;
    CompositorContext copy = *m_context;
    // Runs with m_lock held, so `change` must not call the slot's locking methods: the mutex is
    // not recursive.
    change(copy);
    m_context = std::make_shared<const CompositorContext>(std::move(copy));
}

CompositorContextPtr PreviewContextSlot::snapshot() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_context;
}

bool PreviewContextSlot::isEmpty() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_context;
}

EffectLookup effectLookup(const EffectRegistry& registry) {
    return [registry](const QString& type) -> EffectRenderFn {
        EffectRegistry::RenderFn fn = registry.apply(type);
        // A null fn wrapped in RegistryEffect would still test as a non-empty function, hiding the
        // unknown type from callers.
        if (!fn) return {};
        return RegistryEffect{type, fn};
    };
}

CompositorContextPtr makeRenderJobContext(std::map<int32_t, CowList<Clip>> clipsByTrack,
                                          std::vector<int32_t> videoTrackOrder, QSizeF renderSize, double fps,
                                          QHash<QUuid, QImage> imagesByMediaID) {
    auto c = std::make_shared<CompositorContext>();
    c->clipsByTrack = std::move(clipsByTrack);
    c->videoTrackOrder = std::move(videoTrackOrder);
    c->effectRegistry = effectLookup(EffectRegistry());
    c->renderSize = renderSize;
    c->fps = fps;
    c->imagesByMediaID = std::move(imagesByMediaID);
    return c;
}

void PreviewContextSlot::setLivePlaybackHint(bool playing) { g_livePlayback.store(playing); }
bool PreviewContextSlot::livePlaybackHint() { return g_livePlayback.load(); }

}  // namespace morvane
