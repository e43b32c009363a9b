/*
 * Checks the doubly linked list that clips and other items share: appending, inserting, removing,
 * querying and selecting. The fixture supplies items from an array and a head pointer; build links
 * the first few, and order turns the chain back into array indexes while checking the backward
 * links. Expected lists are thus written as plain index vectors. Failures are caught with
 * failureOf and compared by their fields.
 */
#include "CoreServiceDoubles.h"
#include "core/RKException.h"
#include "core/RKListItem.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using coretest::failureOf;

// Five free items; a list is built from them by index.
class coreLists : public ::testing::Test {
protected:
    // The fixture owns the items and the list only links them, so nothing is freed. Tests often
    // keep the last element out of the list as the item to insert.
    std::array<_RKListBaseItem, 6> items{};
    _RKListBaseItem* head = nullptr;

    void SetUp() override
    {
        // A zeroed item has type 0, which the queries reject in a list head, so each item gets a
        // valid type before use.
        for (auto& item : items)
            item.itemType = kRKVideoClipItem;
    }

    // Items are appended behind whatever head already holds, so they must not be linked yet.
    void build(int count)
    {
        for (int i = 0; i < count; ++i)
            RKAppendListItem(&head, &items[i]);
    }

    // The chain read forwards, checked against the backward links.
    std::vector<int> order() const
    {
        std::vector<int> result;
        const _RKListBaseItem* previous = nullptr;
        for (const _RKListBaseItem* each = head; each != nullptr; each = each->next) {
            // The first item must have no predecessor, and each later one must point back to the
            // item just visited. A change that repairs only the forward links therefore fails here
            // even if the sequence is right.
            EXPECT_EQ(each->prev, previous);
            // The pointer difference is a valid index only for elements of items, so a list
            // holding a foreign item must not be read this way.
            result.push_back(static_cast<int>(each - items.data()));
            previous = each;
        }
        return result;
    }
};

// A bad argument is reported by its failure mode alone, with no status, message, module, file or
// line. Removing from an empty list differs: that failure carries a message and a module name.
void expectArgumentFailure(const RKException& exception)
{
    EXPECT_EQ(exception.failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(exception.osStatus, 0);
    EXPECT_EQ(exception.errorMessage, nullptr);
    EXPECT_EQ(exception.moduleName, nullptr);
    EXPECT_EQ(exception.fileName, nullptr);
    EXPECT_EQ(exception.lineNumber, 0);
}

TEST_F(coreLists, AppendLinksBothWays)
{
    RKAppendListItem(&head, &items[0]);
    EXPECT_EQ(head, &items[0]);
    EXPECT_EQ(items[0].next, nullptr);
    EXPECT_EQ(items[0].prev, nullptr);
    RKAppendListItem(&head, &items[1]);
    EXPECT_EQ(order(), (std::vector<int>{0, 1}));
}

// The reader's append keeps the tail itself; a tail that went stale (an
// item appended behind its back, or none kept for a list that has items)
// is looked up again.
TEST_F(coreLists, AppendAfterAKeptTail)
{
    _RKListBaseItem* tail = nullptr;
    RKAppendListItemAfterTail(&head, &items[0], &tail);
    RKAppendListItemAfterTail(&head, &items[1], &tail);
    EXPECT_EQ(tail, &items[1]);
    // The plain append knows nothing of the kept tail, which still points at item 1 although item
    // 2 now follows it. Linking item 3 straight behind item 1 would drop item 2 from the chain.
    RKAppendListItem(&head, &items[2]);
    RKAppendListItemAfterTail(&head, &items[3], &tail);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3}));
    _RKListBaseItem* none = nullptr;
    RKAppendListItemAfterTail(&head, &items[4], &none);
    EXPECT_EQ(none, &items[4]);
    // The tail variable itself may be left out. The item still lands at the end.
    RKAppendListItemAfterTail(&head, &items[5], nullptr);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(coreLists, InsertAtPositions)
{
    struct Case {
        int16_t position;
        std::vector<int> expected;
    };
    // Position n puts the item before the one now at n. In a list of three, position 3 is the end,
    // and a larger one such as 10 means the end as well.
    const Case cases[] = {
        {0, {5, 0, 1, 2}},
        {1, {0, 5, 1, 2}},
        {2, {0, 1, 5, 2}},
        {3, {0, 1, 2, 5}},
        {10, {0, 1, 2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        head = nullptr;
        // Clearing the array removes the links of the round before but also the item types, so
        // SetUp is called again by hand.
        items = {};
        SetUp();
        build(3);
        RKInsertListItemAt(&head, &items[5], c.position);
        EXPECT_EQ(order(), c.expected);
    }
    head = nullptr;
    items[5] = {};
    // Position 4 lies far beyond the end of an empty list, and the item simply becomes the head.
    RKInsertListItemAt(&head, &items[5], 4);
    EXPECT_EQ(head, &items[5]);
    EXPECT_EQ(items[5].next, nullptr);
}

TEST_F(coreLists, InsertAfter)
{
    build(3);
    RKInsertListItemAfter(&head, &items[5], &items[2]);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 5}));
    // A null predecessor means the front of the list, so item 4 becomes the new head.
    RKInsertListItemAfter(&head, &items[4], nullptr);
    EXPECT_EQ(order(), (std::vector<int>{4, 0, 1, 2, 5}));
    RKInsertListItemAfter(&head, &items[3], &items[0]);
    EXPECT_EQ(order(), (std::vector<int>{4, 0, 3, 1, 2, 5}));
}

TEST_F(coreLists, InsertAfterForeignItemFailsAndChangesNothing)
{
    build(2);
    _RKListBaseItem stranger{};
    // The stranger has a valid type, so the failure can only come from its not being in the list.
    // The membership check must come before any link is changed.
    stranger.itemType = kRKVideoClipItem;
    expectArgumentFailure(failureOf([&] { RKInsertListItemAfter(&head, &items[5], &stranger); }));
    EXPECT_EQ(order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(items[5].next, nullptr);
}

TEST_F(coreLists, Remove)
{
    build(1);
    // A removed item comes back with both links cleared. That is what lets the next build append
    // item 0 again.
    RKRemoveListItem(&head, &items[0]);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(items[0].next, nullptr);

    build(4);
    // The removals below cover the head, a middle item and the tail, since each of them repairs
    // different links.
    RKRemoveListItem(&head, &items[0]);
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    RKRemoveListItem(&head, &items[2]);
    EXPECT_EQ(order(), (std::vector<int>{1, 3}));
    EXPECT_EQ(items[2].next, nullptr);
    EXPECT_EQ(items[2].prev, nullptr);
    RKRemoveListItem(&head, &items[3]);
    EXPECT_EQ(order(), (std::vector<int>{1}));
}

TEST_F(coreLists, RemoveFromEmptyListIsProgrammerFailure)
{
    const RKException failure = failureOf([&] { RKRemoveListItem(&head, &items[0]); });
    EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
    EXPECT_STREQ(failure.errorMessage, "trying to remove item from NULL list");
    EXPECT_STREQ(failure.moduleName, "UNKNOWN MODULE");
}

TEST_F(coreLists, NullArgumentsAreArgumentFailures)
{
    _RKListBaseItem** noList = nullptr;
    expectArgumentFailure(failureOf([&] { RKAppendListItem(noList, &items[0]); }));
    expectArgumentFailure(failureOf([&] { RKAppendListItem(&head, nullptr); }));
    expectArgumentFailure(failureOf([&] { RKInsertListItemAt(&head, nullptr, 0); }));
    expectArgumentFailure(failureOf([&] { RKInsertListItemAfter(noList, &items[0], nullptr); }));
    expectArgumentFailure(failureOf([&] { RKRemoveListItem(&head, nullptr); }));
    expectArgumentFailure(failureOf([&] { RKSelectListItem(nullptr); }));
    expectArgumentFailure(failureOf([&] { RKDeselectListItem(nullptr); }));
}

TEST_F(coreLists, QueriesRejectHeadsOfInvalidType)
{
    build(2);
    // Types 1 to 13 are valid, so 0 and 14 are the nearest values outside and 255 is the largest a
    // byte can hold. Only the head is spoiled; the second item keeps its valid type.
    for (int type : {0, 14, 255}) {
        SCOPED_TRACE(type);
        items[0].itemType = static_cast<RKItemType>(type);
        expectArgumentFailure(failureOf([&] { RKCountListItems(head); }));
        expectArgumentFailure(failureOf([&] { RKListContainsItem(head, &items[1]); }));
        expectArgumentFailure(failureOf([&] { RKGetNthListItem(head, 0); }));
        expectArgumentFailure(failureOf([&] { RKGetLastListItem(head); }));
        expectArgumentFailure(failureOf([&] { RKGetListItemIndex(head, &items[1]); }));
        expectArgumentFailure(failureOf([&] { RKCountSelectedListItems(head); }));
        expectArgumentFailure(failureOf([&] { RKSelectAllListItems(head); }));
        expectArgumentFailure(failureOf([&] { RKDeselectAllListItems(head); }));
        expectArgumentFailure(failureOf([&] { RKGetFirstSelectedListItem(head); }));
        expectArgumentFailure(failureOf([&] { RKGetFirstSelectedListIndex(head); }));
        expectArgumentFailure(failureOf([&] { RKGetLastSelectedListItem(head); }));
    }
    for (int type : {1, 2, 7, 13}) {
        items[0].itemType = static_cast<RKItemType>(type);
        EXPECT_EQ(RKCountListItems(head), 2u);
    }
}

TEST_F(coreLists, EmptyListQueries)
{
    // A null head is an empty list and not a bad argument: counts are 0, items null, indexes -1
    // and membership false.
    EXPECT_EQ(RKCountListItems(nullptr), 0u);
    EXPECT_EQ(RKGetNthListItem(nullptr, 0), nullptr);
    EXPECT_EQ(RKGetLastListItem(nullptr), nullptr);
    EXPECT_EQ(RKGetListItemIndex(nullptr, &items[0]), -1);
    EXPECT_EQ(RKGetFirstSelectedListIndex(nullptr), -1);
    EXPECT_FALSE(RKListContainsItem(nullptr, &items[0]));
}

TEST_F(coreLists, PositionsAndIndexes)
{
    build(3);
    EXPECT_EQ(RKGetNthListItem(head, -1), nullptr);
    EXPECT_EQ(RKGetNthListItem(head, 3), nullptr);
    EXPECT_EQ(RKGetNthListItem(head, 2), &items[2]);
    EXPECT_EQ(RKGetLastListItem(head), &items[2]);
    EXPECT_EQ(RKGetListItemIndex(head, &items[1]), 1);
    EXPECT_EQ(RKGetListItemIndex(head, &items[4]), -1);
    EXPECT_EQ(RKGetListItemIndex(head, nullptr), -1);
}

TEST_F(coreLists, Selection)
{
    build(5);
    items[1].selected = 1;
    items[3].selected = 7; // any non-zero value counts
    EXPECT_EQ(RKCountSelectedListItems(head), 2u);
    EXPECT_EQ(RKGetFirstSelectedListItem(head), &items[1]);
    EXPECT_EQ(RKGetFirstSelectedListIndex(head), 1);
    EXPECT_EQ(RKGetLastSelectedListItem(head), &items[3]);
    EXPECT_TRUE(RKListHasMultipleSelected(head));
    // The return value counts the items that changed, not those selected. Two of five were already
    // selected, so the first call gives 3 and a repeated call gives 0.
    EXPECT_EQ(RKSelectAllListItems(head), 3);
    EXPECT_EQ(RKCountSelectedListItems(head), 5u);
    EXPECT_EQ(RKSelectAllListItems(head), 0);
    EXPECT_EQ(RKDeselectAllListItems(head), 5);
    EXPECT_EQ(RKGetFirstSelectedListItem(head), nullptr);
    EXPECT_EQ(RKGetFirstSelectedListIndex(head), -1);
    EXPECT_FALSE(RKListHasMultipleSelected(head));
}

TEST_F(coreLists, SelectRangeEitherWay)
{
    build(5);
    RKSelectListRange(head, &items[1], &items[3]);
    const std::vector<uint8_t> forward{items[0].selected, items[1].selected, items[2].selected, items[3].selected,
                                       items[4].selected};
    RKDeselectAllListItems(head);
    // The ends are given in reverse list order and must select the same items, 1 to 3, with both
    // ends included.
    RKSelectListRange(head, &items[3], &items[1]);
    const std::vector<uint8_t> backward{items[0].selected, items[1].selected, items[2].selected, items[3].selected,
                                        items[4].selected};
    EXPECT_EQ(forward, (std::vector<uint8_t>{0, 1, 1, 1, 0}));
    EXPECT_EQ(backward, forward);

    RKDeselectAllListItems(head);
    RKSelectListRange(head, &items[2], &items[2]);
    EXPECT_EQ(RKCountSelectedListItems(head), 1u);
    // With a null end nothing beyond item 2 may become selected, so the count stays at 1.
    RKSelectListRange(head, nullptr, &items[2]);
    EXPECT_EQ(RKCountSelectedListItems(head), 1u);
}

TEST_F(coreLists, TypeTests)
{
    _RKListBaseItem item{};
    // Types 1 and 2 are valid and exclude each other as clip and audio clip. Type 13 is valid but
    // neither, and 0 and 14 lie just outside the range.
    const struct {
        int type;
        bool valid, clip, audio;
    } cases[] = {{0, false, false, false}, {1, true, true, false}, {2, true, false, true},
                 {13, true, false, false}, {14, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        item.itemType = static_cast<RKItemType>(c.type);
        EXPECT_EQ(RKIsValidListItem(&item), c.valid);
        EXPECT_EQ(RKIsClipItem(&item), c.clip);
        EXPECT_EQ(RKIsAudioClipItem(&item), c.audio);
    }
}

} // namespace
