#pragma once
// The editor's logging category ("morvane.editor"). The editor logs one line
// of its own: the canvas matched to the first clip of a fresh document
// ("Korrin: canvas auto-matched to first clip …").
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
}
