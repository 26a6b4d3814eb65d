/*
 * Supplies gesture timestamps; only their differences matter, since the steady clock's epoch is
 * arbitrary.
 */
#include "preview/overlays/OverlayEnv.h"

#include <chrono>

namespace morvane {

int64_t OverlayEnv::now() const {
    if (nowMs) return nowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace morvane
