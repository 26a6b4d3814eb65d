/*
 * Defines the lcModel category, enabled by default from info level up.
 */
#include "model/ModelLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcModel, "morvane.model", QtInfoMsg)
}
