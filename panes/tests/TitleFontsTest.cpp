// The titles pane's font menu built from a machine's font faces.
#include "panes/KXTitleFonts.h"

#include <gtest/gtest.h>

namespace {

InstalledFont Face(const char* postScript, const char* display)
{
    return InstalledFont{postScript, display, display};
}

TEST(TitleFonts, MenuLeavesOutObliqueFacesAndLeadingHashAndDotNames)
{
    const KXTitleFontMenu menu = KXBuildTitleFontMenu({
        Face("Zapf-Regular", "zapf"),
        Face("Sans-Oblique", "Sans Oblique"),
        Face("Sans-BOLDOBLIQUE", "Sans Bold Oblique"),
        Face("Dot-Hidden", ".Hidden"),
        Face("Hash-One", "#One"),
        Face("Serif-Regular", "Serif"),
        Face("Hash-Two", "#Two"),
        Face("Aster-Regular", "aster"),
        Face("Mono-Regular", "Mono"),
    });
    // Sorted without regard to case; "#" names first, then "." names, are
    // dropped from the head.
    EXPECT_EQ((std::vector<std::string>{"aster", "Mono", "Serif", "zapf"}), menu.items);
    EXPECT_EQ(nullptr, menu.faceNamed("Sans Oblique"));
    ASSERT_NE(nullptr, menu.faceNamed("Serif"));
    EXPECT_EQ("Serif-Regular", menu.faceNamed("Serif")->postScriptName);
    EXPECT_EQ(nullptr, menu.faceNamed("Nothing"));
}

TEST(TitleFonts, HashAndDotNamesAreDroppedOnlyAtTheHead)
{
    // "#" sorts before ".": both runs go from the head, in that order.
    EXPECT_EQ((std::vector<std::string>{"c"}),
              KXBuildTitleFontMenu({Face("A", ".a"), Face("B", "#b"), Face("C", "c")}).items);
    // A name sorted before them keeps them.
    EXPECT_EQ((std::vector<std::string>{"!x", "#b", ".a"}),
              KXBuildTitleFontMenu({Face("A", ".a"), Face("B", "#b"), Face("X", "!x")}).items);
    const KXTitleFontMenu inside = KXBuildTitleFontMenu({Face("A", "a#"), Face("B", "b.")});
    EXPECT_EQ((std::vector<std::string>{"a#", "b."}), inside.items);
    EXPECT_TRUE(KXBuildTitleFontMenu({Face("A", "#a"), Face("B", ".b")}).items.empty());
}

TEST(TitleFonts, OneEntryPerDisplayNameTheLaterFaceWinning)
{
    const KXTitleFontMenu menu =
        KXBuildTitleFontMenu({Face("First-Regular", "Same"), Face("Other", "Other"), Face("Second-Regular", "Same")});
    EXPECT_EQ((std::vector<std::string>{"Other", "Same"}), menu.items);
    EXPECT_EQ("Second-Regular", menu.faceNamed("Same")->postScriptName);
}

TEST(TitleFonts, DefaultItemFollowsTheDefaultFont)
{
    const KXTitleFontMenu menu =
        KXBuildTitleFontMenu({Face("Zed-Regular", "Zed"), Face("Times-Roman", "Times Roman"), Face("Hash", "#Hash")});
    const struct {
        const char* defaultFont;
        const char* item;
    } cases[] = {
        {"Times-Roman", "Times Roman"}, // the default font's display name
        {"Missing-Font", "Zed"},        // no such font: the map's first name, not the sorted first
        {"", "Times Roman"},            // no default: the first item
        {"Hash", "Times Roman"},        // a face whose name the menu dropped: the first item
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item, menu.defaultItem(c.defaultFont)) << c.defaultFont;
    EXPECT_EQ("", KXBuildTitleFontMenu({}).defaultItem("Times-Roman"));
}

} // namespace
