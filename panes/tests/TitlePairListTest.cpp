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

TEST(TitlePairList, OnlyAPlainIndexOfAnExistingPairIsTaken)
{
    EXPECT_EQ(0, KXTitlePairIndexFromText("0", 3));
    EXPECT_EQ(2, KXTitlePairIndexFromText("2", 3));
    for (const char* text : {"3", "-1", "", "1x", " 1", "+1", "99999999999", "one"})
        EXPECT_FALSE(KXTitlePairIndexFromText(text, 3).has_value()) << text;
    EXPECT_FALSE(KXTitlePairIndexFromText("0", 0).has_value());
}

} // namespace
