/*
 * Defines the lcTools category object that the header only declares.
 */
#include "tools/ToolsLog.h"

Q_LOGGING_CATEGORY(lcTools, "morvane.tools")
