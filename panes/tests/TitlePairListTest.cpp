// Where a dragged title pair lands, and the dragged pair's index read from
// the pasteboard.
#include "panes/KXTitlePairList.h"

#include <gtest/gtest.h>

namespace {

TEST(TitlePairList, ADropGoesBeforeThePairWhoseMiddleIsBelowItOrAfterTheLast)
{
    // Pairs 38 high, 44 apart: middles at depths 19, 63 and 107.
    const struct {
        int16_t count;
        float depth;
        int16_t target;
        bool pastLast;
    } cases[] = {
        {3, 0, 0, false},     {3, 18.9f, 0, false}, {3, 19, 1, false},  {3, 62, 1, false},
        {3, 63, 2, false},    {3, 106, 2, false},   {3, 108, 2, true},  {3, 500, 2, true},
        {1, 5, 0, false},     {1, 30, 0, true},
    };
    for (const auto& c : cases) {
        const auto drop = KXTitlePairDropTarget(c.count, c.depth, 44, 38);
        ASSERT_TRUE(drop.has_value()) << c.depth;
        EXPECT_EQ(c.target, drop->target) << c.depth;
        EXPECT_EQ(c.pastLast, drop->pastLast) << c.depth;
    }
    // Exactly on the last pair's middle, or no pairs: nowhere.
    EXPECT_FALSE(KXTitlePairDropTarget(3, 107, 44, 38).has_value());
    EXPECT_FALSE(KXTitlePairDropTarget(0, 10, 44, 38).has_value());
}

// A drag near an end of the visible part scrolls a list taller than its
// view all the way to that end; one shorter than two pairs, or no taller
// than its view, never scrolls however near the edge the drag is.
TEST(TitlePairList, ADragNearAnEdgeScrollsOnlyAListTallerThanItsView)
{
    const float none = -1;
    const struct {
        float y, visibleTop, visibleHeight, listHeight;
        float scrollTo;
    } cases[] = {
        // 200 visible of a 440-high list, scrolled 100 down: bands 100..119 and 281..300.
        {100, 100, 200, 440, 0},     {118.9f, 100, 200, 440, 0}, {119, 100, 200, 440, none},
        {200, 100, 200, 440, none},  {281, 100, 200, 440, none}, {281.1f, 100, 200, 440, 240},
        {300, 100, 200, 440, 240},
        // Already at an end: the same end again.
        {5, 0, 200, 440, 0},         {430, 240, 200, 440, 240},
        // The whole list is visible: a list shorter than two bands (one
        // pair) or as tall as its view.
        {2, 0, 200, 200, none},      {198, 0, 200, 200, none},   {10, 0, 30, 30, none},
        {25, 0, 30, 30, none},
    };
    for (const auto& c : cases) {
        const auto target = KXTitlePairScrollTarget(c.y, c.visibleTop, c.visibleHeight, c.listHeight, 19);
        if (c.scrollTo == none)
            EXPECT_FALSE(target.has_value()) << c.y << " in " << c.listHeight;
        else
            EXPECT_EQ(c.scrollTo, target.value_or(none)) << c.y << " in " << c.listHeight;
    }
}

TEST(TitlePairList, OnlyAPlainIndexOfAnExistingPairIsTaken)
{
    EXPECT_EQ(0, KXTitlePairIndexFromText("0", 3));
    EXPECT_EQ(2, KXTitlePairIndexFromText("2", 3));
    for (const char* text : {"3", "-1", "", "1x", " 1", "+1", "99999999999", "one"})
        EXPECT_FALSE(KXTitlePairIndexFromText(text, 3).has_value()) << text;
    EXPECT_FALSE(KXTitlePairIndexFromText("0", 0).has_value());
}

} // namespace
