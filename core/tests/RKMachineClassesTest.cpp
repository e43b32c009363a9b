/*
 * Checks how machines are sorted into speed classes from CPU type, clock, CPU count and memory. A
 * table feeds explicit values to the four class functions, mostly in pairs on both sides of a
 * limit, and a second test asks the running machine for its own values.
 */
#include "core/RKCoreState.h"
#include "core/RKMachineClasses.h"

#include <gtest/gtest.h>

namespace {

TEST(coreMachineClasses, Boundaries)
{
    // Some limits include the named value and others do not. Type 268 is mid speed from 450000000
    // on, but with one CPU it is HDV capable only above 990000000, and with two only above
    // 500000000. Type 313 also needs memory: 256 MB fails and 512 MB passes. The largest int32_t
    // clock with 8 CPUs would overflow a 32-bit product of the two.
    const struct {
        int32_t type;
        int32_t clock;
        int32_t cpus;
        uint64_t memory;
        bool fast, mid, slow750, hdv;
    } cases[] = {
        {264, 400000000, 1, 1ull << 30, false, false, true, false},
        {264, 299999999, 1, 1ull << 30, false, false, false, false},
        {264, 500000000, 1, 1ull << 30, false, false, true, false},
        {264, 500000001, 1, 1ull << 30, false, false, false, false},
        {268, 449999999, 1, 1ull << 30, false, false, false, false},
        {268, 450000000, 1, 1ull << 30, false, true, false, false},
        {267, 800000000, 2, 1ull << 30, true, false, false, false},
        {260, 800000000, 2, 1ull << 30, true, false, false, false},
        {260, 799999999, 2, 1ull << 30, false, false, false, false},
        {268, 1200000000, 1, 1ull << 30, true, true, false, true},
        {268, 1199999999, 1, 1ull << 30, false, true, false, true},
        {268, 990000000, 1, 1ull << 30, false, true, false, false},
        {268, 990000001, 1, 1ull << 30, false, true, false, true},
        {268, 500000001, 2, 1ull << 30, false, true, false, true},
        {268, 500000000, 2, 1ull << 30, false, true, false, false},
        {313, 100, 1, 1ull << 30, true, false, false, true},
        {313, 2147483647, 8, 256ull << 20, true, true, false, false},
        {313, 2147483647, 8, 512ull << 20, true, true, false, true},
        {313, 2147483647, 8, 8ull << 30, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.clock << " " << c.cpus << " " << c.memory);
        EXPECT_EQ(RKIsFastMachineWith(c.type, c.clock, c.cpus), c.fast);
        EXPECT_EQ(RKIsMidSpeedMachineWith(c.type, c.clock), c.mid);
        EXPECT_EQ(RKIsSlowPPC750MachineWith(c.type, c.clock), c.slow750);
        EXPECT_EQ(RKIsHDVCapableMachineWith(c.type, c.clock, c.cpus, c.memory), c.hdv);
    }
}

TEST(coreMachineClasses, ThisMachineAnswers)
{
    EXPECT_GT(RKGetActiveCPUCount(), 0);
    EXPECT_GT(RKGetPhysicalMemory(), 0u);
    EXPECT_EQ(RKGetCPUType(), RKGetCPUType()) << "cached";
    EXPECT_NE(RKGetKestrelVersion(), 0);
}

} // namespace
