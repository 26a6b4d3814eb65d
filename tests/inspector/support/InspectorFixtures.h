#pragma once
// Builders for inspector tests: an application state on a manual clock with
// lanes written as clip names, and lookups by those names.

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "ui/AppState.h"

namespace morvane::test {

// One lane from the top: its kind and its clips by name, 30 frames each, back to back.
struct Lane {
    TrackKind kind = TrackKind::video;
    QStringList clips;
    bool locked = false;
};

struct InspectorRig {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::unique_ptr<AppState> app;

    InspectorRig();
    EditorViewModel& editor() const { return *app->editor(); }
    // Installs the lanes as the document and lets the history settle.
    void load(const std::vector<Lane>& lanes);
    // The first clip with that name, and its id.
    const Clip& clip(const QString& name) const;
    QUuid id(const QString& name) const { return clip(name).id; }
    // Selects the named clips, inserted into the set in the given order.
    void select(const QStringList& names);
    void settle() { clock->advance(EditorViewModel::quietPeriodMs + 50); }
};

}  // namespace morvane::test
