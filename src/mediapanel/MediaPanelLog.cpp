/*
 * Defines the panel's logging category, with debug messages off by default.
 */
#include "mediapanel/MediaPanelLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcMediaPanel, "morvane.mediapanel", QtInfoMsg)
}
