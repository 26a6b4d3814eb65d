#pragma once
// The saved document: its timelines, the active one's id and the media
// library. It exists only while saving or opening; see ProjectFileCodec.h
// for the file format.

#include <QString>
#include <QUuid>

#include <vector>

#include "model/MediaAsset.h"
#include "model/Timeline.h"

namespace morvane {

struct ProjectFile {
    // File name extension and the content types (the older one is opened
    // by the same rules).
    static constexpr const char* kExtension = ".morvane";
    static constexpr const char* kContentType = "app.morvane.project";
    static constexpr const char* kLegacyContentType = "editor.korrin.project";

    QUuid id = QUuid::createUuid();   // fresh at every save
    QString name;
    std::vector<Timeline> timelines;
    QUuid activeTimelineID;
    std::vector<MediaAsset> mediaLibrary;

    bool operator==(const ProjectFile&) const = default;

    // The timeline Open installs: the first whose id is activeTimelineID,
    // else the first; null without timelines.
    const Timeline* activeTimeline() const {
        for (const Timeline& t : timelines)
            if (t.id == activeTimelineID) return &t;
        return timelines.empty() ? nullptr : &timelines.front();
    }
};

}  // namespace morvane
