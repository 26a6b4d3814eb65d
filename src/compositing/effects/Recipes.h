#pragma once
// The render functions of the 30 effect types, by registry name. Only the
// registry registers them; everything else reaches them through
// EffectRegistry::apply.

#include "compositing/effects/EffectRegistry.h"

#include <optional>
#include <utility>
#include <vector>

namespace morvane::recipes {

// (type name, render function) for every type, in add-effect menu order.
const std::vector<std::pair<const char*, EffectRegistry::RenderFn>>& all();

// The per-pixel types (the colour looks and the vignette) as row forms for
// an image at `extent`, giving the render function's pixels row by row.
using RowFormFn = PixelRowFn (*)(const EffectRegistry::Params& params, const RectF& extent);
const std::vector<std::pair<const char*, RowFormFn>>& rowForms();

// The types whose result over a region is made from a known region of their
// input, with the function giving that region (see
// EffectRegistry::inputRegion).
using RegionFn = std::optional<RectF> (*)(const EffectRegistry::Params& params, const RectF& needed);
const std::vector<std::pair<const char*, RegionFn>>& regionForms();

// The types whose result does not keep their input's extent (the moves),
// with the extent of their result for an input at `extent` (see
// EffectRegistry::outputExtent); every other type keeps it.
using ExtentFn = RectF (*)(const EffectRegistry::Params& params, const RectF& extent);
const std::vector<std::pair<const char*, ExtentFn>>& extentForms();

}  // namespace morvane::recipes
