#pragma once
// The preview area's logging category ("morvane.preview"). The playback
// engine's line per rebuild or refresh is at debug level, off unless asked
// for with QT_LOGGING_RULES="morvane.preview.debug=true".
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcPreview)
}
