/*
 * Turns a clip's place plus two ids into reads and edits of one overlay, looking it up again on
 * each call. Reads pass through clip(), position() and overlay() and end in a fixed value when a
 * step finds nothing. Field edits go through writeAt(), mostly by way of mutate(), and the ids are
 * checked again inside the timeline edit. Moving and removing change the whole list, so they call
 * the editor directly.
 */
#include "inspector/TextOverlayAccess.h"

#include <algorithm>

#include "editor/EditorViewModel.h"
#include "inspector/TextTabRules.h"

namespace morvane {

TextOverlayAccess::TextOverlayAccess(EditorViewModel& editor, int trackIdx, int clipIdx, QUuid clipID, QUuid overlayID)
    : editor_(editor), trackIdx_(trackIdx), clipIdx_(clipIdx), clipID_(clipID), overlayID_(overlayID) {}

const Clip* TextOverlayAccess::clip() const {
    const Timeline& tl = editor_.timeline();
    // The stored indices can outlive the lanes and clips they named, so both are checked against
    // the current sizes before use.
    if (trackIdx_ < 0 || size_t(trackIdx_) >= tl.tracks.size()) return nullptr;
    const Track& track = tl.tracks[size_t(trackIdx_)];
    if (clipIdx_ < 0 || size_t(clipIdx_) >= track.clips.size()) return nullptr;
    const Clip& c = track.clips[size_t(clipIdx_)];
    // An index in range may name a neighbour by now. If clip 2 was deleted, index 2 holds the
    // former clip 3, whose id differs, so the result is null.
    return c.id == clipID_ ? &c : nullptr;
}

std::optional<size_t> TextOverlayAccess::position() const {
    const Clip* c = clip();
    if (!c) return std::nullopt;
    for (size_t i = 0; i < c->texts.size(); ++i)
        if (c->texts[i].id == overlayID_) return i;
    return std::nullopt;
}

const TextOverlay* TextOverlayAccess::overlay() const {
    const auto at = position();
    // A found position implies that clip() is not null, as long as the timeline does not change
    // between the two calls.
    return at ? &clip()->texts[*at] : nullptr;
}

bool TextOverlayAccess::writeAt(size_t position, const std::function<void(TextOverlay&)>& edit) {
    return editor_.editClipAt(trackIdx_, clipIdx_, [&](Clip& c) {
        // The position was found before the edit began, so clip, bounds and overlay id are tested
        // again. Without this, a stale position would write into another overlay.
        if (c.id == clipID_ && position < c.texts.size() && c.texts[position].id == overlayID_) edit(c.texts[position]);
    });
}

double TextOverlayAccess::readDouble(double TextOverlay::*field) const {
    const TextOverlay* o = overlay();
    return o ? o->*field : 0.0;
}

QString TextOverlayAccess::readString(QString TextOverlay::*field) const {
    const TextOverlay* o = overlay();
    return o ? o->*field : QString();
}

bool TextOverlayAccess::enabled() const {
    const TextOverlay* o = overlay();
    return o ? o->enabled : true;
}

bool TextOverlayAccess::writeDouble(double TextOverlay::*field, double value) {
    return mutate([&](TextOverlay& o) { o.*field = value; });
}

bool TextOverlayAccess::writeString(QString TextOverlay::*field, const QString& value) {
    return mutate([&](TextOverlay& o) { o.*field = value; });
}

bool TextOverlayAccess::setEnabled(bool on) {
    return mutate([&](TextOverlay& o) { o.enabled = on; });
}

bool TextOverlayAccess::setEffect(const std::optional<QString>& effect) {
    return mutate([&](TextOverlay& o) { o.effect = effect; });
}

bool TextOverlayAccess::mutate(const std::function<void(TextOverlay&)>& edit) {
    const auto at = position();
    // Leaving here keeps a missing overlay from starting a timeline change.
    if (!at) return false;
    return writeAt(*at, edit);
}

bool TextOverlayAccess::backgroundOn() const {
    const TextOverlay* o = overlay();
    return o && texttab::backgroundOn(*o);
}

bool TextOverlayAccess::setBackgroundOn(bool on) {
    return mutate([&](TextOverlay& o) { on ? texttab::switchBackgroundOn(o) : texttab::switchBackgroundOff(o); });
}

namespace {
QColor opaque(double r, double g, double b) {
    // Non-finite input becomes 0 before the clamp, because NaN fails both comparisons and would
    // pass through it. So 1.4 gives 1, -0.2 gives 0, and infinity gives 0 rather than 1.
    auto unit = [](double v) { return float(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(r), unit(g), unit(b), 1.f);
}
}  // namespace

QColor TextOverlayAccess::backgroundColor() const {
    const TextOverlay* o = overlay();
    if (!o) return QColor(Qt::black);
    return opaque(o->bgColorR.value_or(0), o->bgColorG.value_or(0), o->bgColorB.value_or(0));
}

bool TextOverlayAccess::setBackgroundColor(const QColor& color) {
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::black);
    return mutate([&](TextOverlay& o) {
        o.bgColorR = rgb.redF();
        o.bgColorG = rgb.greenF();
        o.bgColorB = rgb.blueF();
    });
}

double TextOverlayAccess::backgroundOpacity() const {
    const TextOverlay* o = overlay();
    return o ? o->bgOpacity.value_or(0.0) : 0.0;
}

bool TextOverlayAccess::setBackgroundOpacity(double value) {
    return mutate([&](TextOverlay& o) { o.bgOpacity = value; });
}

QColor TextOverlayAccess::color() const {
    const TextOverlay* o = overlay();
    if (!o) return QColor(Qt::white);
    return opaque(o->colorR, o->colorG, o->colorB);
}

bool TextOverlayAccess::setColor(const QColor& color) {
    const auto at = position();
    if (!at) return false;
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::white);
    const double r = rgb.redF(), g = rgb.greenF(), b = rgb.blueF();
    writeAt(*at, [&](TextOverlay& o) { o.colorR = r; });
    writeAt(*at, [&](TextOverlay& o) { o.colorG = g; });
    writeAt(*at, [&](TextOverlay& o) { o.colorB = b; });
    return true;
}

bool TextOverlayAccess::move(int64_t offset) {
    const Clip* c = clip();
    if (!c) return false;
    // The new order is built on a copy before any edit, so a move that goes nowhere returns
    // without touching the timeline.
    auto reordered = texttab::moved(c->texts, overlayID_, offset);
    if (!reordered) return false;
    return editor_.editClipAt(trackIdx_, clipIdx_, [&](Clip& target) {
        // The list is moved out of the optional, so this edit is good for a single run.
        if (target.id == clipID_) target.texts = std::move(*reordered);
    });
}

bool TextOverlayAccess::remove() {
    if (!clip()) return false;
    return editor_.editClipAt(trackIdx_, clipIdx_, [&](Clip& c) {
        if (c.id != clipID_) return;
        // Lookups stop at the first overlay with the id, but removal takes all of them, so no
        // duplicate takes the removed one's place.
        std::erase_if(c.texts, [&](const TextOverlay& t) { return t.id == overlayID_; });
    });
}

}  // namespace morvane
