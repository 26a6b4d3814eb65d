// The colour, audio and text tabs.
#include "inspector/AudioInspector.h"
#include "inspector/ColorInspector.h"
#include "inspector/InspectorTab.h"
#include "inspector/TextInspector.h"

namespace morvane {

// This factory and the two below capture nothing and make a new tab on each call, so a factory can
// be copied and called any number of times.
InspectorTabFactory colorTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* { return new ColorInspector(c, parent); };
}

InspectorTabFactory audioTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* { return new AudioInspector(c, parent); };
}

InspectorTabFactory textTabFactory() {
    return [](InspectorContext& c, QWidget* parent) -> QWidget* { return new TextInspector(c, parent); };
}

}  // namespace morvane
