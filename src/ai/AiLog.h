#pragma once
// The AI services' logging category ("morvane.ai"). Keys, tokens, request
// headers and bodies are never logged.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAi)
