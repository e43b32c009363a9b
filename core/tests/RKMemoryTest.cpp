/*
 * Tests the allocation wrappers, which throw where the toolbox returns null, and the emergency
 * reserve given up when memory runs out. Large requests are made to fail for real, through the
 * address sanitizer's limit or a cap on the address space. The reserve and the low-memory flag are
 * shared state, so the fixture resets both after each test.
 */
#include "CoreServiceDoubles.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORE_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORE_TESTS_UNDER_ASAN 1
#endif
#endif

#ifdef CORE_TESTS_UNDER_ASAN
// Lets a block larger than a gigabyte fail as the toolbox reports it, so
// that the allocation failure path runs for real.
extern "C" const char* __asan_default_options()
{
    // Returning null replaces the sanitizer's usual abort. The limit of 1024 MB lies below the
    // 2000000000 bytes the tests ask for.
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#else
#include <sys/resource.h>

#include <fstream>
#endif

namespace {

// Makes an allocation of kTooLarge bytes fail for real while it lives.
class TooLargeAllocationsFail {
public:
#ifdef CORE_TESTS_UNDER_ASAN
    TooLargeAllocationsFail() = default;
#else
    // Without the sanitizer, the address space is capped a little above
    // what the process uses already.
    TooLargeAllocationsFail()
    {
        getrlimit(RLIMIT_AS, &mSaved);
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit capped = mSaved;
        // The first number in statm is the total size in pages, taken here as 4096 bytes each. The
        // extra 512 MB lets ordinary allocations go on while a request for 2000000000 bytes cannot
        // fit.
        capped.rlim_cur = pages * 4096ul + (512ul << 20);
        setrlimit(RLIMIT_AS, &capped);
    }
    // The old limit has to come back, or the cap would also apply to the tests that run later in
    // the process.
    ~TooLargeAllocationsFail() { setrlimit(RLIMIT_AS, &mSaved); }

private:
    rlimit mSaved{};
#endif
};

using coretest::failureOf;

// Still below the int32_t maximum of 2147483647, so the size itself is valid and only the
// allocation can fail.
constexpr int32_t kTooLarge = 2000000000;

class coreMemory : public ::testing::Test {
protected:
    void TearDown() override
    {
        RKReleaseEmergencyReserve();
        RKClearLowMemoryFlag();
    }
};

TEST_F(coreMemory, AllocationFailureReleasesTheReserveOnce)
{
    // The reserve is made before the limit takes effect, so that it is there to be given up.
    ASSERT_TRUE(RKMakeEmergencyReserve());
    [[maybe_unused]] const TooLargeAllocationsFail limit;
    const RKException first = failureOf([] { RKNewPtr(kTooLarge); });
    EXPECT_EQ(first.failureMode, kRKAllocationFailure);
    EXPECT_EQ(first.osStatus, memFullErr);
    EXPECT_STREQ(first.errorMessage, "OUT OF MEMORY");
    EXPECT_STREQ(first.moduleName, "UNKNOWN MODULE");
    EXPECT_EQ(first.lineNumber, 0);
    EXPECT_FALSE(RKHoldsEmergencyReserve());
    EXPECT_TRUE(RKIsMemoryLowFlagSet());

    // No reserve is left to give up: the failure is still reported.
    const RKException second = failureOf([] { RKNewPtrClear(kTooLarge); });
    EXPECT_EQ(second.failureMode, kRKAllocationFailure);
    EXPECT_STREQ(second.errorMessage, "OUT OF MEMORY");

    // The idle check makes a new reserve and clears the flag.
    EXPECT_TRUE(RKMakeEmergencyReserve());
    RKClearLowMemoryFlag();
    EXPECT_FALSE(RKIsMemoryLowFlagSet());
}

TEST_F(coreMemory, NoReserveAllocationKeepsTheReserve)
{
    ASSERT_TRUE(RKMakeEmergencyReserve());
    [[maybe_unused]] const TooLargeAllocationsFail limit;
    // This variant fails in the same mode but leaves the reserve held and the low-memory flag
    // clear.
    EXPECT_EQ(failureOf([] { RKNewPtrNoReserve(kTooLarge); }).failureMode, kRKAllocationFailure);
    EXPECT_TRUE(RKHoldsEmergencyReserve());
    EXPECT_FALSE(RKIsMemoryLowFlagSet());
}

TEST_F(coreMemory, BadSizesAndNullBlocks)
{
    // The plus sign turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one list.
    for (auto allocate : {+[](int32_t size) { return RKNewPtr(size); },
                          +[](int32_t size) { return RKNewPtrClear(size); },
                          +[](int32_t size) { return RKNewPtrNoReserve(size); },
                          +[](int32_t size) { return RKNewTaggedPtr(size); }}) {
        const RKException failure = failureOf([&] { allocate(-1); });
        EXPECT_EQ(failure.failureMode, kRKAllocationFailure);
        EXPECT_EQ(failure.errorMessage, nullptr);
        EXPECT_EQ(failure.osStatus, 0);
    }
    // A tagged block of size 0 is refused, while RKNewPtr(0) below gives a real block that must be
    // disposed.
    EXPECT_EQ(failureOf([] { RKNewTaggedPtr(0); }).failureMode, kRKAllocationFailure);
    EXPECT_EQ(RKAllocateBlock(-1, true), nullptr);

    Ptr empty = RKNewPtr(0);
    ASSERT_NE(empty, nullptr);
    RKDisposePtr(empty);

    const RKException nullBlock = failureOf([] { RKDisposePtr(nullptr); });
    EXPECT_EQ(nullBlock.failureMode, kRKAllocationFailure);
    EXPECT_STREQ(nullBlock.errorMessage, "NULL pointer passed to RKDisposePtr");
    const RKException nullVariable = failureOf([] { RKDisposePtrRef(static_cast<void**>(nullptr)); });
    EXPECT_STREQ(nullVariable.errorMessage, "NULL handle passed to RKDisposePtr");

    Ptr block = RKNewPtrClear(16);
    EXPECT_EQ(block[15], 0);
    RKDisposePtrRef(&block);
    EXPECT_EQ(block, nullptr);
    // The first call cleared the variable, so disposing again does nothing. Only a null address of
    // the variable is a failure.
    RKDisposePtrRef(&block);
    EXPECT_EQ(block, nullptr);
}

TEST_F(coreMemory, HandlesResizeOrThrow)
{
    Handle handle = RKNewHandleClear(8);
    RKSetHandleSize(handle, 64);
    EXPECT_EQ(GetHandleSize(handle), 64);
    DisposeHandle(handle);
    EXPECT_EQ(failureOf([] { RKSetHandleSize(nullptr, 4); }).failureMode, kRKProgrammerFailure);
}

} // namespace
