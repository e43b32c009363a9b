#pragma once
// The titles pane's font menu: the machine's font faces by display name
// (a later face of one display name replacing the earlier), faces whose
// PostScript name has "Oblique" in it left out; the menu's titles are the
// display names sorted without regard to case, with the names that begin
// with "#" at the head of the list dropped, then those that begin with ".".
#include "platform/gfx/TextLayout.h"

#include <string>
#include <string_view>
#include <vector>

struct KXTitleFontMenu {
    // One face per display name, in the order the names were first met.
    std::vector<InstalledFont> faces;
    // The pop-up's titles.
    std::vector<std::string> items;

    // The face a menu title stands for; none for a title not in the map.
    const InstalledFont* faceNamed(std::string_view displayName) const;
    // The face of a PostScript name; none when no face has it.
    const InstalledFont* faceWithPostScriptName(std::string_view name) const;
    // The title selected at first for the default font's PostScript name:
    // its display name when that face is in the map, the first name of the
    // map when no face has that name, else the first item.
    std::string defaultItem(std::string_view defaultFont) const;
};

KXTitleFontMenu KXBuildTitleFontMenu(const std::vector<InstalledFont>& fonts);
