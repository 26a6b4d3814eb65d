#pragma once
// The render functions of the 30 effect types, by registry name. Only the
// registry registers them; everything else reaches them through
// EffectRegistry::apply.

#include "compositing/effects/EffectRegistry.h"

#include <utility>
#include <vector>

namespace morvane::recipes {

// (type name, render function) for every type, in add-effect menu order.
const std::vector<std::pair<const char*, EffectRegistry::RenderFn>>& all();

}  // namespace morvane::recipes
