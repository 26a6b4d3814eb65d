#include "ui/PanelWidths.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace morvane {

PanelWidths PanelWidths::distribute(int rowWidth, int previewWanted, Side media, Side inspector, bool agentShown,
                                    Side agent) {
    std::array<Side, 3> sides = {media, inspector, agentShown ? agent : Side{0, 0}};
    int preferred = 0, slack = 0;
    for (Side& s : sides) {
        s.preferred = std::max(s.preferred, 0);
        s.minimum = std::clamp(s.minimum, 0, s.preferred);
        preferred += s.preferred;
        slack += s.preferred - s.minimum;
    }
    // What the sides must give up for the preview, at most all they may.
    const int shortage = std::clamp(std::max(previewWanted, 0) + preferred - std::max(rowWidth, 0), 0, slack);
    std::array<int, 3> widths{};
    int given = 0;
    for (size_t i = 0; i < sides.size(); ++i) {
        const int room = sides[i].preferred - sides[i].minimum;
        // The last side takes the rounding, so that exactly `shortage` is given.
        int cut = slack == 0 ? 0 : int(std::lround(double(shortage) * room / slack));
        if (i + 1 == sides.size()) cut = shortage - given;
        cut = std::clamp(cut, 0, room);
        given += cut;
        widths[i] = sides[i].preferred - cut;
    }
    // Rounding left something over (a side at its limit): the others give it.
    for (size_t i = 0; i < sides.size() && given < shortage; ++i) {
        const int more = std::min(shortage - given, widths[i] - sides[i].minimum);
        widths[i] -= more;
        given += more;
    }
    PanelWidths out;
    out.media = widths[0];
    out.inspector = widths[1];
    out.agent = widths[2];
    out.preview = std::max(0, rowWidth - out.media - out.inspector - out.agent);
    return out;
}

}  // namespace morvane
