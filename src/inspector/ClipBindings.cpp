/*
 * Picks the clip the inspector edits and turns member pointers of Clip into getter and setter
 * pairs. Reads go through clipOrFallback and writes through editSelectedClip, and both rely on
 * liveClip, so the stale check lives in one place. Each binding holds a pointer to the editor and
 * its own copy of the selection, so the editor must outlive it.
 */
#include "inspector/ClipBindings.h"

#include <cmath>

#include "editor/EditorViewModel.h"

namespace morvane {

std::optional<ClipSelection> designateClip(const Timeline& timeline, const QSet<QUuid>& selected) {
    if (selected.isEmpty()) return std::nullopt;
    // With one selected clip on lane 2 and another on lane 0, the one on lane 0 wins, whatever the
    // order of selection.
    for (size_t t = 0; t < timeline.tracks.size(); ++t) {
        const CowList<Clip>& clips = timeline.tracks[t].clips;
        for (size_t c = 0; c < clips.size(); ++c)
            if (selected.contains(clips[c].id)) return ClipSelection{static_cast<int>(t), static_cast<int>(c), clips[c].id};
    }
    return std::nullopt;
}

std::optional<ClipSelection> designateClip(const EditorViewModel& editor) {
    return designateClip(editor.timeline(), editor.selectedClipIDs());
}

const Clip* liveClip(const Timeline& timeline, const ClipSelection& sel) {
    // A default ClipSelection has indices of -1 and ends here with null.
    if (sel.trackIdx < 0 || static_cast<size_t>(sel.trackIdx) >= timeline.tracks.size()) return nullptr;
    const CowList<Clip>& clips = timeline.tracks[sel.trackIdx].clips;
    if (sel.clipIdx < 0 || static_cast<size_t>(sel.clipIdx) >= clips.size()) return nullptr;
    const Clip& clip = clips[sel.clipIdx];
    // If the clip at index 0 is deleted, a selection for index 1 now finds the clip that was at 2;
    // its id differs, so the result is null.
    return clip.id == sel.clipID ? &clip : nullptr;
}

const Clip& clipOrFallback(const Timeline& timeline, const ClipSelection& sel) {
    const Clip* c = liveClip(timeline, sel);
    return c ? *c : Clip::bindingFallback();
}

bool editSelectedClip(EditorViewModel& editor, const ClipSelection& sel, const std::function<void(Clip&)>& edit) {
    // On a stale selection the edit function is never called; otherwise the result is whatever
    // editClipAt returns.
    if (!liveClip(editor.timeline(), sel)) return false;
    return editor.editClipAt(sel.trackIdx, sel.clipIdx, edit);
}

namespace {

template <typename T>
Binding<T> fieldBinding(EditorViewModel& editor, const ClipSelection& sel, T Clip::*field) {
    // The closures copy the selection, so a tab that later changes its own does not redirect
    // bindings already handed out. Nothing is cached: each get looks the clip up again.
    EditorViewModel* ed = &editor;
    return Binding<T>{
        [ed, sel, field] { return clipOrFallback(ed->timeline(), sel).*field; },
        [ed, sel, field](T value) { editSelectedClip(*ed, sel, [&](Clip& c) { c.*field = std::move(value); }); },
    };
}

}  // namespace

DoubleBinding bind(EditorViewModel& editor, const ClipSelection& sel, double Clip::*field) {
    return fieldBinding(editor, sel, field);
}

StringBinding bindString(EditorViewModel& editor, const ClipSelection& sel, QString Clip::*field) {
    return fieldBinding(editor, sel, field);
}

BoolBinding bindBool(EditorViewModel& editor, const ClipSelection& sel, bool Clip::*field) {
    return fieldBinding(editor, sel, field);
}

std::optional<int64_t> roundedForIntField(double value) {
    // NaN and infinities must go before the cast, because converting them to an integer is
    // undefined.
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);  // halves away from zero
    // 2^63 is the first value outside the range; -2^63 itself fits.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(r);
}

DoubleBinding bindInt(EditorViewModel& editor, const ClipSelection& sel, int64_t Clip::*field) {
    EditorViewModel* ed = &editor;
    return DoubleBinding{
        [ed, sel, field] { return static_cast<double>(clipOrFallback(ed->timeline(), sel).*field); },
        [ed, sel, field](double value) {
            // Rounding comes before the edit, so a refused value causes no timeline write at all.
            // For example 2.4 stores 2, while NaN leaves the field as it was.
            const auto rounded = roundedForIntField(value);
            if (!rounded) return;
            editSelectedClip(*ed, sel, [&](Clip& c) { c.*field = *rounded; });
        },
    };
}

PointBinding bindPoint(EditorViewModel& editor, const ClipSelection& sel, double Clip::*x, double Clip::*y) {
    EditorViewModel* ed = &editor;
    return PointBinding{
        [ed, sel, x, y] {
            // One lookup serves both coordinates, so the pair always comes from the same clip.
            const Clip& c = clipOrFallback(ed->timeline(), sel);
            return QPointF(c.*x, c.*y);
        },
        [ed, sel, x, y](QPointF p) {
            // Between these two writes the clip holds the new x with the old y, and anything
            // reacting to the first change sees that mixed point.
            editSelectedClip(*ed, sel, [&](Clip& c) { c.*x = p.x(); });
            editSelectedClip(*ed, sel, [&](Clip& c) { c.*y = p.y(); });
        },
    };
}

}  // namespace morvane
