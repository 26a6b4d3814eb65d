/*
 * Holds the single definition behind the category that the header declares.
 */
#include "ai/AiLog.h"

Q_LOGGING_CATEGORY(lcAi, "morvane.ai")
