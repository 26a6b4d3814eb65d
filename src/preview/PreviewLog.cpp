/*
 * Defines the preview logging category, with debug lines off by default.
 */
#include "preview/PreviewLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcPreview, "morvane.preview", QtInfoMsg)
}
