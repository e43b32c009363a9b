// The titles pane's font menu from the machine's font faces.
#include "panes/KXTitleFonts.h"

#include <algorithm>
#include <cctype>

namespace {

// Builds the font menu from the installed faces and picks the item it starts on.
// KXBuildTitleFontMenu fills two lists: faces, one per display name in input order, and items, the
// sorted names with a leading run cut off. A face can therefore be found by the lookups and still
// have no item, which is why defaultItem checks items before returning a face's name.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool ContainsWithoutCase(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

int CompareWithoutCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]);
        const char y = Lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With the common part equal, the shorter name goes first: "Arial" before "Arial Black".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

// The match is exact, case included; the pointer goes into faces and holds only while that vector
// is unchanged.
const InstalledFont* KXTitleFontMenu::faceNamed(std::string_view displayName) const
{
    for (const InstalledFont& face : faces)
        if (face.displayName == displayName)
            return &face;
    return nullptr;
}

const InstalledFont* KXTitleFontMenu::faceWithPostScriptName(std::string_view name) const
{
    for (const InstalledFont& face : faces)
        if (face.postScriptName == name)
            return &face;
    return nullptr;
}

// Takes a PostScript name but returns a display name, or an empty string when the menu has no
// items.
std::string KXTitleFontMenu::defaultItem(std::string_view defaultFont) const
{
    const std::string first = items.empty() ? std::string() : items.front();
    if (defaultFont.empty())
        return first;
    if (const InstalledFont* face = faceWithPostScriptName(defaultFont))
        return std::find(items.begin(), items.end(), face->displayName) != items.end() ? face->displayName : first;
    // No such font: the first name of the map, when the menu still has it.
    if (!faces.empty() && std::find(items.begin(), items.end(), faces.front().displayName) != items.end())
        return faces.front().displayName;
    return first;
}

KXTitleFontMenu KXBuildTitleFontMenu(const std::vector<InstalledFont>& fonts)
{
    KXTitleFontMenu menu;
    for (const InstalledFont& font : fonts) {
        if (ContainsWithoutCase(font.postScriptName, "oblique") || font.displayName.empty())
            continue;
        auto same = std::find_if(menu.faces.begin(), menu.faces.end(),
                                 [&](const InstalledFont& face) { return face.displayName == font.displayName; });
        // A later font with the same display name replaces the earlier one in its place, so the
        // order of faces stays that of first appearance.
        if (same != menu.faces.end())
            *same = font;
        else
            menu.faces.push_back(font);
    }
    for (const InstalledFont& face : menu.faces)
        menu.items.push_back(face.displayName);
    std::stable_sort(menu.items.begin(), menu.items.end(),
                     [](const std::string& a, const std::string& b) { return CompareWithoutCase(a, b) < 0; });
    // '#' sorts before '.', so the loops run in this order; front() needs the non-empty names
    // ensured above.
    auto head = menu.items.begin();
    while (head != menu.items.end() && head->front() == '#')
        ++head;
    while (head != menu.items.end() && head->front() == '.')
        ++head;
    menu.items.erase(menu.items.begin(), head);
    return menu;
}
