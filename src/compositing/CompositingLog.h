#pragma once
// The compositing area's logging category ("morvane.compositing"): the
// composition build, the media library, the frame compositor and the mask
// engine. Lines keep their own texts ("Korrin: inserted 'Intro' at 0f …").
// The build's line per clip is at debug level, off unless asked for with
// QT_LOGGING_RULES="morvane.compositing.debug=true".
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcCompositing)
}
