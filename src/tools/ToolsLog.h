#pragma once
// The tools area's logging category ("morvane.tools"): the on-screen
// translation job and the headless host's shape pictures. Lines keep their
// own texts ("Korrin: …").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTools)
