#pragma once
// The widths of the main window's panel row: the media panel, the preview,
// the inspector and (while it is shown) the agent panel.
//
// The side panels keep their preferred widths (300, 340 and 380) while the
// preview still gets the width it wants; in a narrower window they give way
// together, each in proportion to how far it may shrink, just enough for the
// preview, and never below their own minimum. The preview takes what is left,
// which in the narrowest window can be less than it wants (it then draws its
// controls compactly down to its own minimum).
//
// The arithmetic is here, free of widgets, so that every rule can be checked
// as a table.

namespace morvane {

struct PanelWidths {
    struct Side {
        int preferred = 0;
        int minimum = 0;
    };
    // The side panels' limits; a minimum above the preferred width counts as
    // the preferred width.
    static constexpr Side kMedia{300, 236};
    static constexpr Side kInspector{340, 280};
    static constexpr Side kAgent{380, 290};

    int media = 0;
    int inspector = 0;
    int agent = 0;  // 0 while the agent panel is hidden
    int preview = 0;

    // rowWidth: the row's width less its dividers; previewWanted: the width
    // the preview asks for (its controls at full size).
    static PanelWidths distribute(int rowWidth, int previewWanted, Side media, Side inspector, bool agentShown, Side agent);
};

}  // namespace morvane
