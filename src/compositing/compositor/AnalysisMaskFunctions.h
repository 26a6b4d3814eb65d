#pragma once
// The compositor's per-frame mask routines offered to the subject-analysis
// driver through its MaskFunctions interface.

#include "compositing/analysis/SubjectMaskAnalysis.h"

#include <memory>

namespace morvane {

std::shared_ptr<SubjectMaskAnalyzer::MaskFunctions> makeCompositorMaskFunctions();

// Installs them as the driver's defaults (once; later calls do nothing).
void installCompositorMaskFunctions();

}  // namespace morvane
