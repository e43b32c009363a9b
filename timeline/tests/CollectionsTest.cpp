// The view kit's collections: ownership counts of the map table, identity
// of arrays, boxed addresses and the shelf's pointer grid.
#include "timeline/CollectionUtil.h"
#include "timeline/KXMarker.h"
#include "timeline/MapTable.h"
#include "timeline/PointerMatrix.h"

#include "core/RKClip.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace {

// A counted block as the tracks keep their animation records.
int16_t* countedBlock()
{
    // The zero fill matters: the first int16_t is the holder count, so a new block starts with no
    // holders. The table raises the count as it stores the block.
    auto* block = static_cast<int16_t*>(std::calloc(4, sizeof(int16_t)));
    return block;
}

TEST(timelineMapTable, CountedBlocksLiveWhileAnyKeyHoldsThem)
{
    // The first argument sets how keys are managed and the second how values are. Keys are not
    // managed here, so addresses of stack integers can serve as keys.
    MapTable table(kMapTableNone, kMapTableCountedBlock);
    int keys[2];
    int16_t* block = countedBlock();
    table.setValueForKey(block, &keys[0]);
    table.setValueForKey(block, &keys[1]);
    // The count goes up per key, not per table, so one block under two keys reads 2.
    EXPECT_EQ(*block, 2);
    table.removeValueForKey(&keys[0]);
    EXPECT_EQ(*block, 1); // still alive; the sanitizer would catch a free
    EXPECT_EQ(table.count(), 1u);
    table.removeValueForKey(&keys[1]); // frees it
    // Only the table is asked now. The block is gone, so reading its count here would touch freed
    // memory.
    EXPECT_EQ(table.count(), 0u);

    // A null value removes a present key and changes nothing for an absent one.
    int16_t* other = countedBlock();
    table.setValueForKey(other, &keys[0]);
    table.setValueForKey(nullptr, &keys[1]);
    EXPECT_EQ(table.count(), 1u);
    // This drops the only key holding the block, so the table frees it and the test must not.
    table.setValueForKey(nullptr, &keys[0]);
    EXPECT_EQ(table.count(), 0u);
    int16_t* refused = countedBlock();
    // A null key is refused by throwing before the count is raised. Ownership therefore stays with
    // the caller, which has to free the block itself.
    EXPECT_THROW(table.setValueForKey(refused, nullptr), LMException);
    EXPECT_EQ(*refused, 0); // not taken: still the caller's
    std::free(refused);
}

TEST(timelineMapTable, StoringTheValueAKeyHoldsAgainKeepsItAlive)
{
    int key = 0;
    for (uint32_t mode : {kMapTableCountedBlock, kMapTableOwnedBlock}) {
        SCOPED_TRACE(mode);
        MapTable table(kMapTableNone, mode);
        int16_t* block = countedBlock();
        table.setValueForKey(block, &key);
        // The old and the new value are the same block here. Letting go of the old one first would
        // take its only holder away and leave the table with a freed pointer.
        table.setValueForKey(block, &key);
        // Storing again nets nothing for a counted block, so the count is 1 and not 2. An owned
        // block carries no count, and its first word keeps the 0 from calloc.
        EXPECT_EQ(*static_cast<int16_t*>(table.valueForKey(&key)), mode == kMapTableCountedBlock ? 1 : 0);
    }
}

TEST(timelineMapTable, ATableOfOwnedBlocksRefusesToShareThemWithACopy)
{
    int key = 0;
    MapTable table(kMapTableNone, kMapTableOwnedBlock);
    EXPECT_EQ(table.copy()->count(), 0u); // nothing to share yet
    table.setValueForKey(countedBlock(), &key);
    EXPECT_THROW(table.copy(), LMException); // two owners would free the block twice
    // The refused copy leaves the source table as it was, with its entry in place.
    EXPECT_EQ(table.count(), 1u);
}

TEST(timelineMapTable, ObjectsAreRetainedByTheTableAndItsCopy)
{
    auto value = LMString::string("cell record");
    int key = 0;
    {
        MapTable table(kMapTableNone, kMapTableObject);
        table.setValueForKey(value.get(), &key);
        // One reference belongs to the local variable and one to the table; the copy adds the
        // third.
        EXPECT_EQ(value->retainCount(), 2u);
        LMRef<MapTable> copy = table.copy();
        EXPECT_EQ(copy->keyMemoryManagement(), 0u);
        EXPECT_EQ(copy->valueMemoryManagement(), 2u);
        EXPECT_EQ(value->retainCount(), 3u);
        EXPECT_EQ(copy->valueForKey(&key), value.get());
        // Replacing releases the old value.
        copy->setValueForKey(LMString::string("other").get(), &key);
        // The copy gave up its reference, leaving the local variable and the first table. The new
        // string outlives its temporary reference only because the copy retains it.
        EXPECT_EQ(value->retainCount(), 2u);
    }
    // Both tables ended with the inner scope and returned their references.
    EXPECT_EQ(value->retainCount(), 1u);
    MapTable plain;
    EXPECT_EQ(plain.keyMemoryManagement(), 0u);
    EXPECT_EQ(plain.valueMemoryManagement(), 0u);
    // A value mode of 3 is not kept; it reads back as 0, like that of a default table.
    EXPECT_EQ(MapTable(7, 3).valueMemoryManagement(), 0u);
}

TEST(timelineMapTable, EnumeratorHandsOutKeysAndTheirValues)
{
    MapTable empty;
    MapTableEnumerator none(&empty);
    EXPECT_EQ(none.nextObject(), nullptr);
    // With no key handed out yet there is no last key, so the answer is null.
    EXPECT_EQ(none.objectForLastKey(), nullptr);

    MapTable table;
    int keys[3];
    int values[3];
    for (int i = 0; i < 3; ++i)
        table.setValueForKey(&values[i], &keys[i]);
    MapTableEnumerator walk(&table);
    std::set<void*> seen;
    // Null can mark the end of the walk because the table refuses null keys.
    while (void* key = walk.nextObject()) {
        // Keys and values were paired by index, so the key's offset in its array finds the
        // expected value. The order of the walk is left open.
        EXPECT_EQ(walk.objectForLastKey(), &values[static_cast<int*>(key) - keys]);
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 3u);
    // Running off the end also forgets the last key.
    EXPECT_EQ(walk.objectForLastKey(), nullptr);

    // Addresses are printed whole.
    const std::string text = table.description();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&keys[2]));
    EXPECT_NE(text.find(address), std::string::npos) << text;
    EXPECT_EQ(text.rfind("MapTable <", 0), 0u);
}

TEST(timelineCollectionUtil, IdentityNeighboursAndCopies)
{
    auto markersA = LMMutableArray::array();
    auto markersB = LMMutableArray::array();
    markersA->addObject(LMMake<KXMarker>(5, 0.5f, 0u));
    markersB->addObject(LMMake<KXMarker>(5, 0.5f, 0u));
    EXPECT_TRUE(CollectionUtil::isArrayIdenticalToArray(nullptr, nullptr));
    EXPECT_FALSE(CollectionUtil::isArrayIdenticalToArray(nullptr, LMArray::array().get()));
    // Separate marker objects with equal contents count as identical, until a flag differs.
    EXPECT_TRUE(CollectionUtil::isArrayIdenticalToArray(markersA.get(), markersB.get()));
    KXMarkerAt(markersB.get(), 0)->setFlags(kKXMarkerSelected);
    EXPECT_FALSE(CollectionUtil::isArrayIdenticalToArray(markersA.get(), markersB.get()));
    auto strings = LMArray::arrayWithObjects({LMString::string("a")});
    auto equalStrings = LMArray::arrayWithObjects({LMString::string("a")});
    // Strings get no such treatment: equal text in two separate objects is not identical.
    EXPECT_FALSE(CollectionUtil::isArrayIdenticalToArray(strings.get(), equalStrings.get()));
    auto mixed = LMArray::arrayWithObjects({LMString::string("a")});
    EXPECT_FALSE(CollectionUtil::isArrayIdenticalToArray(markersA.get(), mixed.get()));

    auto three = LMArray::arrayWithObjects({LMNumber::numberWithInt(1), LMNumber::numberWithInt(2),
                                            LMNumber::numberWithInt(3)});
    // The ends of the array do not wrap around; a missing neighbour is null.
    EXPECT_EQ(CollectionUtil::objectBeforeObject(three->objectAtIndex(0), three.get()), nullptr);
    EXPECT_EQ(CollectionUtil::objectAfterObject(three->objectAtIndex(2), three.get()), nullptr);
    EXPECT_EQ(CollectionUtil::objectAfterObject(three->objectAtIndex(0), three.get()), three->objectAtIndex(1));
    EXPECT_EQ(CollectionUtil::objectInArrayAtIndex(three.get(), 3), nullptr);
    EXPECT_EQ(CollectionUtil::objectInArrayAtIndex(nullptr, 0), nullptr);

    // A null source gives an empty array, whereas an element that cannot be copied makes the whole
    // result null. Callers have to tell the two apart.
    EXPECT_EQ(CollectionUtil::deepCopiedMutableArrayFromArray(nullptr)->count(), 0u);
    auto copies = CollectionUtil::deepCopiedMutableArrayFromArray(markersA.get());
    ASSERT_TRUE(copies);
    EXPECT_NE(copies->objectAtIndex(0), markersA->objectAtIndex(0));
    EXPECT_TRUE(CollectionUtil::isArrayIdenticalToArray(copies.get(), markersA.get()));
    auto copiedStrings = CollectionUtil::deepCopiedMutableArrayFromArray(strings.get());
    EXPECT_NE(copiedStrings->objectAtIndex(0), strings->objectAtIndex(0));
    EXPECT_TRUE(LMIsEqual(copiedStrings->objectAtIndex(0), strings->objectAtIndex(0)));
    auto uncopyable = LMArray::arrayWithObjects({LMArray::array()});
    EXPECT_EQ(CollectionUtil::deepCopiedMutableArrayFromArray(uncopyable.get()), nullptr);
}

TEST(timelineCollectionUtil, AddressesAreBoxedAtFullWidth)
{
    // An address above 4 GiB must come back whole.
    const auto high = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ffd12345678ull));
    auto array = LMMutableArray::array();
    CollectionUtil::addPointerToArray(high, array.get());
    EXPECT_EQ(CollectionUtil::pointerInArrayAtIndex(array.get(), 0), high);
    EXPECT_TRUE(CollectionUtil::doesArrayContainPointer(array.get(), high));
    // 0x12345678 is the low 32 bits of the stored address, so a box that cut addresses to 32 bits
    // would wrongly report a match.
    EXPECT_FALSE(CollectionUtil::doesArrayContainPointer(
        array.get(), reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678u))));
    // Unlike objectInArrayAtIndex, which answers null past the end, this call throws.
    EXPECT_THROW(CollectionUtil::pointerInArrayAtIndex(array.get(), 1), LMException);
}

// The grid calls this to reach the clip record behind a cell value, so that it can update the
// shelf place. The values here are the records themselves, so a cast is enough.
_RKClip* clipOfValue(void* value)
{
    return static_cast<_RKClip*>(value);
}

TEST(timelinePointerMatrix, PushDisplaceMovesTheRunAndAddsRows)
{
    // Six occupied cells of a 3 x 2 grid; each value is a clip record whose
    // shelf place follows it.
    _RKClip clips[7]{};
    auto fullGrid = [&clips]() {
        PointerMatrix grid(LMMakeSize(3, 2));
        grid.setClipOfValue(clipOfValue);
        for (int i = 0; i < 6; ++i)
            grid.setValueAtPoint(&clips[i], LMMakePoint(static_cast<float>(i % 3), static_cast<float>(i / 3)));
        return grid;
    };
    PointerMatrix grid = fullGrid();
    // The cell after (1, 0) in reading order is (2, 0). Clips 2 to 5 each move on one cell, and
    // clip 5 goes from (2, 1) to (0, 2), which needs a third row.
    EXPECT_EQ(grid.pushDisplaceAfterPoint(LMMakePoint(1, 0)), LMMakePoint(2, 0));
    EXPECT_EQ(grid.size(), LMMakeSize(3, 3));
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(2, 0)), &clips[2]); // the caller stores the new occupant
    for (int i = 2; i < 6; ++i) {
        SCOPED_TRACE(i);
        const int moved = i + 1;
        EXPECT_EQ(grid.valueAtPoint(LMMakePoint(static_cast<float>(moved % 3), static_cast<float>(moved / 3))),
                  &clips[i]);
        EXPECT_EQ(clips[i].shelfX, moved % 3);
        EXPECT_EQ(clips[i].shelfY, moved / 3);
    }
    EXPECT_EQ(grid.lastOccupiedRow(), 2);

    PointerMatrix end = fullGrid();
    // The point after the last cell wraps to the start of a new row, which is added although
    // nothing moves.
    EXPECT_EQ(end.pushDisplaceAfterPoint(LMMakePoint(2, 1)), LMMakePoint(0, 2));
    EXPECT_EQ(end.size(), LMMakeSize(3, 3));
    EXPECT_EQ(end.valueAtPoint(LMMakePoint(0, 2)), nullptr);

    // An empty target moves nothing.
    PointerMatrix sparse(LMMakeSize(3, 2));
    sparse.setValueAtPoint(&clips[0], LMMakePoint(0, 0));
    EXPECT_EQ(sparse.pushDisplaceAfterPoint(LMMakePoint(0, 0)), LMMakePoint(1, 0));
    EXPECT_EQ(sparse.valueAtPoint(LMMakePoint(0, 0)), &clips[0]);

    // Negative or NaN points and a grid without columns change nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PointerMatrix untouched = fullGrid();
    for (LMPoint bad : {LMMakePoint(-1, 0), LMMakePoint(0, -1), LMMakePoint(nan, 0), LMMakePoint(0, nan)}) {
        const LMPoint answer = untouched.pushDisplaceAfterPoint(bad);
        // The bytes are compared because NaN never equals itself, so == would fail even when the
        // point comes back unchanged.
        EXPECT_TRUE(std::memcmp(&answer, &bad, sizeof bad) == 0);
    }
    EXPECT_EQ(untouched.size(), LMMakeSize(3, 2));
    PointerMatrix noColumns(LMMakeSize(0, 4));
    EXPECT_EQ(noColumns.pushDisplaceAfterPoint(LMMakePoint(1, 1)), LMMakePoint(1, 1));
    EXPECT_EQ(noColumns.size(), LMMakeSize(0, 4));
}

TEST(timelinePointerMatrix, CellsSizesAndTheOccupiedRow)
{
    int values[12];
    PointerMatrix grid(LMMakeSize(4, 3));
    EXPECT_EQ(grid.size(), LMMakeSize(4, 3));
    EXPECT_EQ(grid.firstFreeCell(), LMMakePoint(0, 0));
    EXPECT_EQ(grid.lastOccupiedRow(), -1);
    grid.setValueAtPoint(&values[0], LMMakePoint(2, 1));
    EXPECT_EQ(grid.lastOccupiedRow(), 1);
    grid.clear();
    EXPECT_EQ(grid.lastOccupiedRow(), -1);
    for (int i = 0; i < 12; ++i)
        grid.setValueAtPoint(&values[i], LMMakePoint(static_cast<float>(i % 4), static_cast<float>(i / 4)));
    EXPECT_EQ(grid.firstFreeCell(), LMMakePoint(-1, -1));
    // Counted across rows, column 4 of row 0 would be cell 4, which is (0, 1). The column
    // therefore needs its own range check.
    grid.setValueAtPoint(&values[0], LMMakePoint(4, 0)); // outside: ignored
    grid.setValueAtPoint(&values[0], LMMakePoint(-1, 0));
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(0, 3)), nullptr);

    // Value 11 sits at column 11 % 4 = 3, row 11 / 4 = 2. Values 8 to 10 still occupy that row, so
    // the last occupied row stays 2.
    grid.removeValuesIdenticalTo(&values[11]);
    EXPECT_EQ(grid.firstFreeCell(), LMMakePoint(3, 2));
    EXPECT_EQ(grid.lastOccupiedRow(), 2);

    grid.setSize(LMMakeSize(2, 2));
    // Resizing keeps values by coordinate, not by running index: value 5 was at (1, 1) in the
    // four-column grid and stays there.
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(1, 1)), &values[5]);
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(2, 0)), nullptr);
    grid.setSize(LMMakeSize(5, 4));
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(1, 1)), &values[5]);
    EXPECT_EQ(grid.valueAtPoint(LMMakePoint(0, 0)), &values[0]);
    // Values cut off by the smaller size do not return when the grid grows. Row 0 keeps only
    // values 0 and 1, so its third cell is the first free one.
    EXPECT_EQ(grid.firstFreeCell(), LMMakePoint(2, 0));
    // A grid without cells gives the same answer as a full one.
    EXPECT_EQ(PointerMatrix().firstFreeCell(), LMMakePoint(-1, -1));
}

} // namespace
