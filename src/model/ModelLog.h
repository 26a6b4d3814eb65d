#pragma once
// The document area's logging category ("morvane.model"): the shipped fonts'
// registration ("BundledFonts: …"). Lines keep their own texts.
#include <QLoggingCategory>

namespace morvane {
Q_DECLARE_LOGGING_CATEGORY(lcModel)
}
