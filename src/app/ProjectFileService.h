#pragma once
// Moving a whole project between memory and a ".morvane" file, and starting
// a new one.
//
// Save asks where to write (proposing "<project name>.morvane"), writes the
// project (a fresh id, the project name, the editor's timeline as the only
// and active timeline, the library's assets) atomically: a temporary file in
// the same folder, flushed to disk and renamed over the old one, so a failed
// save leaves the old file as it was. A failure is logged and shown to the
// user with its reason; nothing in the application changes.
//
// Open, New Project and quitting first ask Save / Don't Save / Cancel when
// there are changes since the last save or open. Open reads and checks the
// whole file before anything changes (a file without a timeline, or with a
// frame rate outside 1…240, is refused); it then repairs what the editor
// could not have made (editor/DocumentRepair.h), sets the project name,
// installs the active timeline (else the first) with the playhead at 0, no
// selection and an empty undo history, restores the library and rebuilds
// playback. A file that cannot be read changes nothing and is reported; a
// repaired one says what was changed and counts as unsaved.

#include <QString>

#include <functional>
#include <optional>

#include "model/ProjectFile.h"

namespace morvane {

class AppState;

namespace ProjectFileService {

// The document as Save writes it now.
ProjectFile snapshot(const AppState& app);

// Save with the location dialog; true when written.
bool save(AppState& app);
// Writes to `path`; true when written (failures logged and shown).
bool saveTo(AppState& app, const QString& path);

// Open with the unsaved-changes question and the file dialog; false when
// nothing was opened. `done` runs when the library and playback are restored.
bool open(AppState& app, std::function<void()> done = {});
// Opens `path` without asking about unsaved changes.
bool openFile(AppState& app, const QString& path, std::function<void()> done = {});

// New Project after the unsaved-changes question; false when cancelled.
bool newProject(AppState& app);

// The Save / Don't Save / Cancel question when there are unsaved changes:
// true when the caller may go on (saved, discarded, or nothing to save).
bool confirmUnsavedChanges(AppState& app, const QString& action);

}  // namespace ProjectFileService
}  // namespace morvane
