/*
 * Defines the UI log category; its debug lines are off by default.
 */
#include "ui/UiLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcUi, "morvane.ui", QtInfoMsg)
}
