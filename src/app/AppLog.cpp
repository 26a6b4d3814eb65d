/*
 * Defines the shell's logging category, with debug lines off by default.
 */
#include "app/AppLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcApp, "morvane.app", QtInfoMsg)
}
