/*
 * Checks a queue of access units that is read as one run of bytes: append hands units in,
 * peekBytes shows the bytes ahead, advance takes them and compact drops units already taken. The
 * helper numbers its bytes on across unit borders, so a byte's value is its offset in the queue
 * and expected values follow from the amount advanced. Where picture types matter, 1 is I, 2 is P
 * and 3 is B, and the list holds one entry more than there are units.
 */
#include "hdvexport/mux/AccessUnitStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvel::mux {
namespace {

struct Units {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<const uint8_t*> pointers;
    std::vector<int32_t> sizes;

    explicit Units(std::initializer_list<int32_t> unitSizes) {
        uint8_t next = 0;
        for (int32_t s : unitSizes) {
            std::vector<uint8_t> b(static_cast<size_t>(s));
            for (auto& v : b) v = next++;
            bytes.push_back(std::move(b));
            sizes.push_back(s);
        }
        for (auto& b : bytes) pointers.push_back(b.data());
    }
};

TEST(AccessUnitStream, PeekReadsInPlaceGathersAcrossUnitsAndRefusesBeyondTheEnd) {
    Units u{10, 5, 8};
    std::vector<uint8_t> types(4, 0);
    AccessUnitStream q;
    q.append(u.pointers.data(), 3, u.sizes.data(), types.data());

    const uint8_t* inside = q.peekBytes(6);
    EXPECT_EQ(inside, u.bytes[0].data());
    q.advance(6);
    EXPECT_EQ(q.peekBytes(4), u.bytes[0].data() + 6);

    const uint8_t* across = q.peekBytes(12);  // 4 of unit 0, all of unit 1, 3 of unit 2
    ASSERT_NE(across, nullptr);
    EXPECT_NE(across, u.bytes[0].data() + 6);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(across[i], static_cast<uint8_t>(6 + i));

    // The units hold 23 bytes and 6 are taken, so 17 remain and a request for 18 must fail as a
    // whole.
    EXPECT_EQ(q.peekBytes(18), nullptr);
    // Offset 18 is past the unit ends at 10 and 15, three bytes into unit 2.
    EXPECT_EQ(q.advance(12), 2);
    EXPECT_EQ(q.nextIndex, 2);
}

TEST(AccessUnitStream, CompactKeepsThePartlyTakenUnitAndOwnsItsBytes) {
    AccessUnitStream q;
    {
        Units u{10, 5, 8};
        std::vector<uint8_t> types{1, 3, 2, 1};
        q.append(u.pointers.data(), 3, u.sizes.data(), types.data());
        q.advance(12);
        q.compact();
        for (auto& b : u.bytes) std::fill(b.begin(), b.end(), 0xEE);  // the caller's memory goes
    }
    EXPECT_EQ(q.count, 2);
    EXPECT_EQ(q.nextIndex, 0);
    // The 12 bytes taken are unit 0 and two bytes of unit 1; with unit 0 dropped, 23 - 12 = 11
    // remain.
    EXPECT_EQ(q.consumedBytes, 2);
    EXPECT_EQ(q.remainingBytes(), 11);
    const uint8_t* p = q.peekBytes(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 12);
    EXPECT_EQ(p[2], 14);
    EXPECT_EQ(q.types[0], 3);
    EXPECT_EQ(q.types[1], 2);
    // The extra type behind the last unit has to move down together with the others.
    EXPECT_EQ(q.types[2], 1);
}

TEST(AccessUnitStream, ReorderDistancesCountTheFollowingBPictures) {
    Units u{1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> types{1, 2, 3, 3, 2, 3, 3, 1};
    AccessUnitStream q;
    q.append(u.pointers.data(), 7, u.sizes.data(), types.data());
    EXPECT_EQ(q.reorderDistance, (std::vector<int32_t>{1, 3, 0, 0, 3, 0, 0}));
}

TEST(AccessUnitStream, NextTimestampKindLooksAtTheNextUnitToStart) {
    Units u{4, 4, 4};
    std::vector<uint8_t> types{2, 3, 2, 1};
    AccessUnitStream q;
    EXPECT_EQ(q.nextTimestampKind(), 3);
    q.append(u.pointers.data(), 3, u.sizes.data(), types.data());
    EXPECT_EQ(q.nextTimestampKind(), 3);  // P picture at the head
    q.advance(1);
    EXPECT_EQ(q.nextTimestampKind(), 2);  // the B picture starts next
    q.advance(7);
    EXPECT_EQ(q.nextTimestampKind(), 3);
}

TEST(AccessUnitStream, EmptyUnitsAreLeftForSkippingAndCarryNoBytes) {
    Units u{3, 0, 2};
    std::vector<uint8_t> types(4, 0);
    AccessUnitStream q;
    q.append(u.pointers.data(), 3, u.sizes.data(), types.data());
    // The advance stops in front of the empty unit, which only skipEmptyUnit steps over.
    EXPECT_EQ(q.advance(3), 1);
    EXPECT_EQ(q.nextIndex, 1);
    EXPECT_TRUE(q.skipEmptyUnit());
    EXPECT_FALSE(q.skipEmptyUnit());
    EXPECT_EQ(q.peekBytes(2), u.bytes[2].data());
    q.compact();
    EXPECT_EQ(q.count, 1);
}

}  // namespace
}  // namespace torvel::mux
