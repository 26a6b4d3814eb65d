#pragma once
// The text presets of the media panel's text tab, in the order of its grid.
//
// A click on a preset adds a standalone text clip with the preset's name as
// its text, in its font and size, at the playhead (the one cinematic preset
// adds a cinematic title "YOUR TITLE" instead); a drag carries the name
// ("korrin-text:" + name) and the timeline looks the preset up here by that
// exact name, using only its font and size. Names are unique; lookups compare
// whole names, letter case included.
//
// Font names are stored as the presets name them ("Helvetica", "Anton") and
// are drawn through the font resolver's substitutes. `systemIcon` is a symbol
// name of the application's own icon set (ui/theme/Icons.h).
//
// Plain data, built once; callable from any thread.

#include <QString>

#include <vector>

namespace morvane {

struct TextPreset {
    QString name;        // shown on the tile, the payload body and the clip's text
    QString fontName;    // the family handed to the editor
    double fontSize = 0; // in text overlay units
    QString systemIcon;  // the tile's symbol
    bool cinematic = false;

    // The tile's caption: the whole size cut toward zero, "pt · ", the font
    // ("96pt · Helvetica").
    QString caption() const;

    friend bool operator==(const TextPreset&, const TextPreset&) = default;
};

struct TextPresetCatalog {
    // The content a click on the cinematic preset gives its title.
    static constexpr const char* cinematicContent = "YOUR TITLE";

    // Title, Subtitle, Lower Third, Caption, Credit, Callout, Cinematic.
    static const std::vector<TextPreset>& all();
    // The preset whose name equals `name` exactly, or null.
    static const TextPreset* find(const QString& name);
};

}  // namespace morvane
