/*
 * Exercises pointer blocks, handles and raw byte moves through their public calls. Most steps are
 * a call followed at once by MemError, which reports on the latest memory operation of the calling
 * thread, so another memory call put between the two could change what is checked. The resize
 * tests pin down the difference between the two kinds of block: an unlocked handle may move to
 * grow, a pointer block or a locked handle may not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "platform/flint/FLMemory.h"

// Under AddressSanitizer an impossible allocation must come back as NULL,
// as it does from the system allocator, rather than end the test.
extern "C" const char* __asan_default_options()
{
    // The sanitizer runtime finds this function by its name at startup; an ordinary build has no
    // use for it.
    return "allocator_may_return_null=1";
}

namespace {

// More than any machine can give; the allocator answers NULL for it.
constexpr Size kImpossibleSize = LONG_MAX / 2;

TEST(FlintMemory, PointersAndHandlesKnowTheirSizes)
{
    for (Size size : {Size{0}, Size{1}, Size{4096}}) {
        SCOPED_TRACE(size);
        Ptr p = NewPtrClear(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemError(), noErr);
        EXPECT_EQ(GetPtrSize(p), size);
        for (Size i = 0; i < size; ++i)
            ASSERT_EQ(p[i], 0);
        DisposePtr(p);
        EXPECT_EQ(MemError(), noErr);

        Handle h = NewHandleClear(size);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(*h, nullptr) << "an empty handle still has a master pointer";
        EXPECT_EQ(GetHandleSize(h), size);
        DisposeHandle(h);
        EXPECT_EQ(MemError(), noErr);
    }
}

TEST(FlintMemory, AllocationFailureAnswersNullAndMemError)
{
    // LONG_MAX is tried besides its half because adding even one byte to it overflows a signed
    // long. A negative size is a bad parameter, not a lack of memory.
    const struct {
        Size size;
        OSErr status;
    } cases[] = {{kImpossibleSize, memFullErr}, {LONG_MAX, memFullErr}, {-1, paramErr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(NewPtr(c.size), nullptr);
        EXPECT_EQ(MemError(), c.status);
        EXPECT_EQ(NewPtrClear(c.size), nullptr);
        EXPECT_EQ(MemError(), c.status);
        EXPECT_EQ(NewHandle(c.size), nullptr);
        EXPECT_EQ(MemError(), c.status);
        EXPECT_EQ(NewHandleClear(c.size), nullptr);
        EXPECT_EQ(MemError(), c.status);
    }

    // A failed resize leaves the block as it was.
    Handle h = NewHandle(8);
    std::memcpy(*h, "abcdefgh", 8);
    SetHandleSize(h, kImpossibleSize);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 8);
    EXPECT_EQ(std::memcmp(*h, "abcdefgh", 8), 0);
    DisposeHandle(h);
}

TEST(FlintMemory, HandleGrowsAndMovesOnlyWhenUnlocked)
{
    Handle h = NewHandle(4);
    std::memcpy(*h, "wxyz", 4);

    HLock(h);
    EXPECT_EQ(HGetState(h) & kHandleLockedMask, kHandleLockedMask);
    char* before = *h;
    SetHandleSize(h, 1 << 20);
    EXPECT_EQ(MemError(), memFullErr) << "a locked block cannot move to grow";
    EXPECT_EQ(*h, before);
    EXPECT_EQ(GetHandleSize(h), 4);
    SetHandleSize(h, 2); // shrinking never moves
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(*h, before);

    // Taken while the handle is locked, so that HSetState further down brings the lock back after
    // HUnlock.
    const std::int8_t state = HGetState(h);
    HUnlock(h);
    EXPECT_EQ(HGetState(h) & kHandleLockedMask, 0);
    SetHandleSize(h, 1 << 20);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 1 << 20);
    // Two bytes are compared because the shrink to 2 gave up the rest of "wxyz".
    EXPECT_EQ(std::memcmp(*h, "wx", 2), 0);
    HSetState(h, state);
    EXPECT_EQ(HGetState(h), state);
    DisposeHandle(h);
}

TEST(FlintMemory, PointerNeverMovesToGrow)
{
    Ptr p = NewPtr(16);
    SetPtrSize(p, 8);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetPtrSize(p), 8);
    SetPtrSize(p, 16); // within the room it was made with
    EXPECT_EQ(MemError(), noErr);
    // One byte beyond the original 16 would need a move, so it is refused and the size stays as it
    // was.
    SetPtrSize(p, 17);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetPtrSize(p), 16);
    DisposePtr(p);
}

TEST(FlintMemory, HandleCopiesAndAppends)
{
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand("abc", &h, 3), noErr);
    ASSERT_EQ(PtrAndHand("de", h, 2), noErr);
    ASSERT_EQ(GetHandleSize(h), 5);
    EXPECT_EQ(std::memcmp(*h, "abcde", 5), 0);

    // HandToHand replaces the handle it is given with the duplicate, so it works on a second
    // variable and h keeps the original.
    Handle copy = h;
    ASSERT_EQ(HandToHand(&copy), noErr);
    ASSERT_NE(copy, h);
    (*copy)[0] = 'X';
    EXPECT_EQ((*h)[0], 'a') << "the copy is independent";

    // Source and destination are the same handle: growing it may move the bytes being appended,
    // and the count to append is the old size, 5 + 5 = 10.
    ASSERT_EQ(HandAndHand(h, h), noErr);
    ASSERT_EQ(GetHandleSize(h), 10);
    EXPECT_EQ(std::memcmp(*h, "abcdeabcde", 10), 0);

    EXPECT_EQ(PtrAndHand("x", h, -1), paramErr);
    EXPECT_EQ(GetHandleSize(h), 10);
    DisposeHandle(copy);
    DisposeHandle(h);
}

TEST(FlintMemory, BadBlocksAnswerStatuses)
{
    DisposeHandle(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);
    DisposePtr(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);

    // A pointer block is no handle.
    Ptr p = NewPtrClear(64);
    // The block exists but is of the wrong kind, which gives size 0 and a status of its own,
    // unlike the null handle above.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(p)), 0);
    EXPECT_EQ(MemError(), memWZErr);
    DisposePtr(p);
}

TEST(FlintMemory, MemErrorBelongsToItsThread)
{
    // Leaves an error on this thread; the successful calls on the other thread must not clear it.
    EXPECT_EQ(NewPtr(-1), nullptr);
    ASSERT_EQ(MemError(), paramErr);
    std::thread([] {
        Ptr p = NewPtr(8);
        DisposePtr(p);
        EXPECT_EQ(MemError(), noErr);
    }).join();
    EXPECT_EQ(MemError(), paramErr);
}

TEST(FlintMemory, BlockMovesOverlapAndZero)
{
    char text[] = "abcdef";
    // Source bytes 0 to 3 overlap target bytes 2 to 5. A plain forward byte copy would read bytes
    // it had already overwritten and give "ababab".
    BlockMoveData(text, text + 2, 4);
    EXPECT_STREQ(text, "ababcd");
    BlockZero(text, 2);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(text[1], 0);
    EXPECT_EQ(text[2], 'a');
}

} // namespace
