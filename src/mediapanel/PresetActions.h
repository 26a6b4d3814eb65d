#pragma once
// What the media panel's clicks and menu items do to the editor, apart from
// the widgets that receive them. Each acts at once on the live editor, at
// the playhead read when it runs, and is one undo step (the editor's history
// records the result once the timeline is quiet).
//
// GUI thread only, like the editor itself.

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include "model/BlurRegionStyle.h"
#include "model/MediaAsset.h"
#include "model/ShapePreset.h"

namespace morvane {

class AppState;
class EditorViewModel;
struct TextPreset;

namespace PresetActions {

// A text preset's click: a text clip named and reading the preset's name in
// its font and size (default 3 s), or, for the cinematic preset, a cinematic
// title "YOUR TITLE" (default 5 s); the new clip is selected.
std::optional<QUuid> addTextPreset(EditorViewModel& editor, const TextPreset& preset);

// The clip an animation click affects: the selection's first member when
// anything is selected; else the first clip under the playhead
// (start <= playhead < end) on the topmost video lane that has one, locked,
// hidden and muted lanes included, audio and text lanes skipped; else none.
std::optional<QUuid> animationTarget(const EditorViewModel& editor);
// Appends the animation to the target and selects the target alone. With no
// target writes "Korrin: animation '<type>' not applied — no target clip"
// to the log (or `log`) and changes nothing. The target, or none.
std::optional<QUuid> applyAnimation(EditorViewModel& editor, const QString& type,
                                    const std::function<void(const QString&)>& log = {});

// A censor preset's click: a censor clip of that style and shape at the
// playhead with the editor's default length, selected.
std::optional<QUuid> addBlurPreset(EditorViewModel& editor, BlurRegionStyle style, const QString& shape);

// Places a freshly made shape sticker: at the playhead read now, on the top
// lane when it is a video lane free over the sticker's span, else another
// free video lane or a new top lane; scaled to 0.4 and selected alone. None
// when the lane refuses the clip (the selection then stays).
std::optional<QUuid> placeShape(EditorViewModel& editor, const MediaAsset& sticker);

// A shape tile's click: asks the application for the sticker picture (the
// same host call the add_shape tool makes, asynchronously) and places it
// when it arrives (placeShape, reading the playhead after the wait).
// `done` (optional) receives the new clip's id, or none when nothing was
// added. Returns at once.
void addShape(AppState& app, ShapePreset shape, std::function<void(std::optional<QUuid>)> done = {});

// "Insert at Playhead": the item as a drop on the preview places it: its
// own length and name, at the playhead, on a free lane of its kind (sound on
// an audio lane). None when the item is gone or the lane refused it.
std::optional<QUuid> insertAtPlayhead(AppState& app, const QUuid& assetID);

}  // namespace PresetActions
}  // namespace morvane
