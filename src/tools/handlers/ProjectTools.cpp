// The project, timeline, playhead and history tools.

#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

// Answers the project, timeline, playhead and history tools. Arguments are read on the calling
// thread, and each access to the app or its editor then runs inside one onMain call, so an edit
// and its reply belong to the same step. There is a single project, listed as active.
QString MCPToolExecutor::Tools::getProjects(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        return json({{"projects", Json::array({Json{{"active", true}, {"name", app->projectName().toStdString()}}})}});
    });
}

// The name and the editor reset change in one GUI-thread step, so no other tool sees the new name
// over the old timeline.
QString MCPToolExecutor::Tools::newProject(ToolHost* app, const Json& a, std::stop_token stop) {
    const QString projectName = textArg(a, "name").value_or(QStringLiteral("Untitled Project"));
    return onMain([app, projectName] {
        app->setProjectName(projectName);
        app->editor()->reset();
        return json({{"name", projectName.toStdString()}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::getTimeline(ToolHost* app, const Json& a, std::stop_token stop) {
    // One consistent copy is taken on the GUI thread (the lanes are
    // shared, not copied); it is written out here, off that thread.
    Timeline snapshot;
    onMain([app, &snapshot] {
        snapshot = app->editor()->timeline();
        return QString();
    });
    return timelineJSON(snapshot);
}

// A missing frame means 0. On a 300-frame timeline, 500 becomes 300 and -5 becomes 0; the reply
// carries the frame really used.
QString MCPToolExecutor::Tools::setPlayhead(ToolHost* app, const Json& a, std::stop_token stop) {
    const int64_t frame = frameArg(a, "frame").value_or(0);
    return onMain([app, frame] {
        EditorViewModel* ed = app->editor();
        const int64_t f = std::max<int64_t>(0, std::min(frame, ed->timeline().durationFrames()));
        ed->setPlayheadFrame(f);
        return json({{"frame", f}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::undo(ToolHost* app, const Json&, std::stop_token stop) {
    return onMain([app] {
        app->editor()->undo();
        return json({{"ok", true}});
    });
}

QString MCPToolExecutor::Tools::redo(ToolHost* app, const Json&, std::stop_token stop) {
    return onMain([app] {
        app->editor()->redo();
        return json({{"ok", true}});
    });
}

}  // namespace morvane
