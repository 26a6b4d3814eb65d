#pragma once
// The application shell's logging category ("morvane.app"): launch, menus,
// keys, windows, open and save. Lines keep their own texts ("Korrin.menu: …",
// "Korrin.delegate: …"). The line per menu validation is at debug level
// (QT_LOGGING_RULES="morvane.app.debug=true" shows it).
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
}
