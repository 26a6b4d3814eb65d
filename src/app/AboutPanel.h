#pragma once
// The About box of the Help menu: name "Morvane", version 1.2.0 (no build
// number), a two-line description and a link to the service site, with the
// shipped logo when there is one.

#include <QString>

class QWidget;

namespace morvane::AboutPanel {

inline constexpr const char* kName = "Morvane";
inline constexpr const char* kVersion = "1.2.0";

// The credits as rich text; the link reads the site URL now.
QString creditsHtml();
// Opens the box (or brings the open one forward); returns at once.
void show(QWidget* parent = nullptr);

}  // namespace morvane::AboutPanel
