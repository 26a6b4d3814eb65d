// The colour, audio and text tabs. Each factory shows its tab's placeholder
// line until the tab's widget is written; then it returns that widget, e.g.
//   return [](InspectorContext& c, QWidget* parent) { return new ColorInspector(c, parent); };
#include "inspector/InspectorTab.h"

namespace morvane {

InspectorTabFactory colorTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* {
        return new PlaceholderTab(c, QStringLiteral("Select a clip to grade"), parent);
    };
}

InspectorTabFactory audioTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* {
        return new PlaceholderTab(c, QStringLiteral("Select a clip to edit audio"), parent);
    };
}

InspectorTabFactory textTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* {
        return new PlaceholderTab(c, QStringLiteral("Select a clip to add text"), parent);
    };
}

}  // namespace morvane
