#pragma once
// The export and publishing area's log category ("morvane.export"). Lines keep
// their own texts ("Korrin: export complete → …"); values are inserted into
// a line, never used as its format.
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcExport)
}
