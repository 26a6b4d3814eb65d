#pragma once
// The media panel's logging category ("morvane.mediapanel"); its lines keep
// their own texts ("Korrin: MediaPanel drop urls=3").

#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcMediaPanel)
}
