#pragma once
// The user interface area's logging category ("morvane.ui"): the application
// state, the root view and the shared controls. Lines keep their own texts
// ("Korrin: starting MCP service on port …", "KorrinDropArea: drop …").
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcUi)
}
