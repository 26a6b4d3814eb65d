/*
 * Sets up the editor's logging category; debug messages are off by default.
 */
#include "editor/EditorLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcEditor, "morvane.editor", QtInfoMsg)
}
