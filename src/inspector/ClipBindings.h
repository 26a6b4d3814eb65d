#pragma once
// The inspector's clip designation and field bindings, shared by every tab.
//
// Designation: of the selected clips, the inspector edits exactly one, the
// first selected clip met walking the lanes from the top (index 0) and each
// lane's clips in list order. It does not depend on how the selection set was
// built, so every tab and every refresh agree on the same clip.
//
// A ClipSelection is a snapshot of where that clip stood: (trackIdx,
// clipIdx, clipID). It can go stale a moment later (a tool deletes an
// earlier clip, undo replaces the timeline). Every read and write through a
// binding checks all three: the indices must lie inside their lists AND the
// clip found there must carry clipID. On a mismatch reads give the field of
// Clip::bindingFallback() and writes change nothing, so a stale location
// never edits the clip that moved into its place.
//
// Bindings are small values (a getter and a setter) made from the editor and
// a selection; a tab makes fresh ones on every refresh and hands them to its
// controls. A write is one in-place write of EditorViewModel::timeline (one
// change signal); the editor's history turns a burst of writes (a drag) into
// one undo step. Lane locks are not consulted: locked clips are edited here
// like any other. Everything runs on the GUI thread.

#include <QPointF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

#include "model/Clip.h"
#include "model/Timeline.h"

namespace morvane {

class EditorViewModel;

struct ClipSelection {
    int trackIdx = -1;
    int clipIdx = -1;
    QUuid clipID;
    friend bool operator==(const ClipSelection&, const ClipSelection&) = default;
};

// The designated clip for `selected`, or none when the set is empty or no
// lane holds any of its ids.
std::optional<ClipSelection> designateClip(const Timeline& timeline, const QSet<QUuid>& selected);
// The designated clip of the editor's current selection.
std::optional<ClipSelection> designateClip(const EditorViewModel& editor);

// The clip at the selection when indices and id still agree, else null. The
// pointer is valid until the next change of the timeline.
const Clip* liveClip(const Timeline& timeline, const ClipSelection& sel);
// The clip at the selection, or Clip::bindingFallback() when it is stale.
const Clip& clipOrFallback(const Timeline& timeline, const ClipSelection& sel);

// One in-place write of the clip at the selection; false (nothing written,
// nothing published) when the selection is stale.
bool editSelectedClip(EditorViewModel& editor, const ClipSelection& sel, const std::function<void(Clip&)>& edit);

// A two-way value: read the current value, write a new one.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    explicit operator bool() const { return get && set; }
};
using DoubleBinding = Binding<double>;
using BoolBinding = Binding<bool>;
using StringBinding = Binding<QString>;
using PointBinding = Binding<QPointF>;

// A Double field of the clip.
DoubleBinding bind(EditorViewModel& editor, const ClipSelection& sel, double Clip::*field);
// A String field (the blend mode).
StringBinding bindString(EditorViewModel& editor, const ClipSelection& sel, QString Clip::*field);
// A Bool field (switches, flips).
BoolBinding bindBool(EditorViewModel& editor, const ClipSelection& sel, bool Clip::*field);
// An Int field shown as a Double. Writes round half away from zero (2.5 -> 3,
// -2.5 -> -3); NaN, infinities and values outside the 64-bit range are not
// stored.
DoubleBinding bindInt(EditorViewModel& editor, const ClipSelection& sel, int64_t Clip::*field);
// A point over two Double fields: x is written first as one complete write,
// then y as a second; each checks the selection by itself (both land in the
// same undo step).
PointBinding bindPoint(EditorViewModel& editor, const ClipSelection& sel, double Clip::*x, double Clip::*y);

// The whole-number rule of bindInt: none for values it refuses to store.
std::optional<int64_t> roundedForIntField(double value);

}  // namespace morvane
