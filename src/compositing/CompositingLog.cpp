/*
 * Defines the category with info as its lowest default level.
 */
#include "compositing/CompositingLog.h"

namespace morvane {
Q_LOGGING_CATEGORY(lcCompositing, "morvane.compositing", QtInfoMsg)
}
