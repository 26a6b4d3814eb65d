#pragma once
// CompositorContext: everything one frame render needs, and the preview's
// process-wide slot holding the context of the live preview.
//
// A context is immutable once built and is shared by reference: every render
// job (the preview's player, an export, a tool's frame renders) holds its own
// context and renders only with it. The preview keeps its context in
// PreviewContextSlot; exports and tool renders never read or write that slot.

#include "compositing/Image.h"
#include "model/Clip.h"
#include "model/CowList.h"

#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvane {

// What the compositor uses of an effect registry: the render function of an
// effect type, or an empty function for a type the registry does not hold.
using EffectRenderFn = std::function<Image(const Image&, const std::map<QString, double>&)>;
using EffectLookup = std::function<EffectRenderFn(const QString& type)>;

// The render functions effectLookup() hands out. The compositor recognises
// them (EffectRenderFn::target) and may run a per-pixel type inside the pass
// that makes the layer's pixels, with the same result; any other function is
// called as it is.
struct RegistryEffect {
    QString type;
    Image (*fn)(const Image&, const std::map<QString, double>&) = nullptr;
    Image operator()(const Image& in, const std::map<QString, double>& params) const { return fn(in, params); }
};

struct CompositorContext {
    // Per composition video track, the clips of the lane it carries, in lane
    // order.
    std::map<int32_t, CowList<Clip>> clipsByTrack;
    EffectLookup effectRegistry;
    QSizeF renderSize;
    double fps = 30;
    std::optional<QUuid> editingTextID;
    std::optional<QUuid> draggingTextID;
    // Still pictures of image assets (premultiplied ARGB32, BGRA in memory).
    QHash<QUuid, QImage> imagesByMediaID;
    // Composition video track ids, top lane first.
    std::vector<int32_t> videoTrackOrder;
    std::optional<QUuid> maskPreviewClipID;
};

using CompositorContextPtr = std::shared_ptr<const CompositorContext>;

class EffectRegistry;
// The lookup of a registry value (copied into the function).
EffectLookup effectLookup(const EffectRegistry& registry);

// The context of a render job of its own (an export, a tool's frame
// renders): its build's clip lists and lane order, a fresh effect registry,
// the timeline's size and rate, no hidden text and no mask preview.
CompositorContextPtr makeRenderJobContext(std::map<int32_t, CowList<Clip>> clipsByTrack,
                                          std::vector<int32_t> videoTrackOrder, QSizeF renderSize, double fps,
                                          QHash<QUuid, QImage> imagesByMediaID);

// The preview's slot. Writers replace the context whole (install) or rewrite
// a few fields of the installed one (update); readers take one snapshot per
// frame. A snapshot is a reference to a context that never changes again.
class PreviewContextSlot {
public:
    static PreviewContextSlot& shared();

    void install(CompositorContext context);
    // Empties the slot (nothing to draw: the document has no pictures), so
    // nothing of the last context is kept once its readers are done.
    void clear();
    // Rewrites the installed context through `change` as one step; does
    // nothing while the slot is empty.
    void update(const std::function<void(CompositorContext&)>& change);
    CompositorContextPtr snapshot() const;
    bool isEmpty() const;

    // True while the preview plays: masks that are not ready are replaced by
    // the last mask of the same stream and computed in the background.
    static void setLivePlaybackHint(bool playing);
    static bool livePlaybackHint();

private:
    mutable std::mutex m_lock;
    CompositorContextPtr m_context;
};

}  // namespace morvane
