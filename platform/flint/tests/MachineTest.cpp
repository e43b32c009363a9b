/*
 * Checks what the library says about the host against the same facts read another way. Gestalt
 * answers are compared with the direct memory and clock queries, named settings with /proc/meminfo
 * and the standard library's thread count, and processor features with the flags in /proc/cpuinfo.
 * Failing calls are checked for their status, and two Gestalt failures also for leaving the output
 * alone. The feature cap outlives a single call, so the last test puts it back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/flint/FLCPUFeatures.h"
#include "platform/flint/FLMachine.h"

namespace {

TEST(FlintMachine, GestaltAnswersTheSelectorsInUse)
{
    std::int32_t value = 0;
    ASSERT_EQ(Gestalt(gestaltSystemVersion, &value), noErr);
    EXPECT_GT(value, 0x103F) << "a current host passes every version gate";
    ASSERT_EQ(Gestalt(gestaltNativeCPUtype, &value), noErr);
    EXPECT_GT(value, 312);
    ASSERT_EQ(Gestalt(gestaltKestrelVersion, &value), noErr);
    EXPECT_GT(static_cast<std::uint32_t>(value), 0x06527FFFu);
    std::int32_t old = 0;
    ASSERT_EQ(Gestalt(gestaltKestrelVersionOld, &old), noErr);
    EXPECT_EQ(old, value);
    ASSERT_EQ(Gestalt(gestaltPowerPCProcessorFeatures, &value), noErr);
    EXPECT_EQ(value, 0);

    ASSERT_EQ(Gestalt(gestaltPhysicalRAMSize, &value), noErr);
    // The answer is a signed 32-bit number, so larger amounts stop at its maximum: 8 GiB is
    // reported as 0x7FFFFFFF.
    EXPECT_EQ(static_cast<std::uint64_t>(value), std::min<std::uint64_t>(FLGetPhysicalMemory(), 0x7FFFFFFF));

    const std::uint64_t hz = FLGetProcessorClockRate();
    if (hz > 0) {
        ASSERT_EQ(Gestalt(gestaltProcClkSpeed, &value), noErr);
        EXPECT_EQ(static_cast<std::uint64_t>(value), std::min<std::uint64_t>(hz, 0x7FFFFFFF));
        EXPECT_GT(hz, 100000000u) << "a clock in hertz, not kilo- or megahertz";
    } else {
        // A recognizable value shows that a failed call leaves the output untouched.
        value = 7;
        EXPECT_EQ(Gestalt(gestaltProcClkSpeed, &value), gestaltUnknownErr);
        EXPECT_EQ(value, 7);
    }

    value = 7;
    EXPECT_EQ(Gestalt(FourCC("zzzz"), &value), gestaltUndefSelectorErr);
    EXPECT_EQ(value, 7);
}

TEST(FlintMachine, HostSettingsDescribeThisMachine)
{
    std::uint64_t memory = 0;
    std::size_t size = sizeof memory;
    ASSERT_EQ(FLGetHostSetting("hw.memsize", &memory, &size), noErr);
    EXPECT_EQ(size, 8u);
    // /proc/meminfo says the same, in kibibytes of usable memory.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t totalKiB = 0;
    meminfo >> key >> totalKiB;
    ASSERT_EQ(key, "MemTotal:");
    // The kernel keeps part of the memory for itself, so its total may be lower than the
    // hardware's; the factor of two below still catches a wrong unit.
    EXPECT_GE(memory, totalKiB * 1024);
    EXPECT_LT(memory, totalKiB * 1024 * 2);

    std::int32_t processors = 0;
    size = sizeof processors;
    ASSERT_EQ(FLGetHostSetting("hw.activecpu", &processors, &size), noErr);
    EXPECT_GE(processors, 1);
    EXPECT_LE(static_cast<unsigned>(processors), std::thread::hardware_concurrency());

    // Two bytes cannot hold the eight-byte answer, so the call is refused.
    std::uint16_t tooSmall = 0;
    size = sizeof tooSmall;
    EXPECT_EQ(FLGetHostSetting("hw.memsize", &tooSmall, &size), paramErr);
    std::int32_t streams = 0;
    size = sizeof streams;
    EXPECT_EQ(FLGetHostSetting("hw.optional.datastreams", &streams, &size), gestaltUndefSelectorErr);
}

TEST(FlintMachine, ProcessorFeaturesMatchTheKernelsViewAndObeyTheCap)
{
    const std::uint32_t detected = FLDetectCPUFeatures();
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            // The space added at the end lets the last flag match too: names are searched with a
            // space on both sides, so that one is not found inside a longer one.
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    ASSERT_FALSE(flags.empty());
    const struct {
        const char* name;
        std::uint32_t bit;
    } known[] = {{" sse2 ", kFLCPUFeatureSSE2}, {" ssse3 ", kFLCPUFeatureSSSE3}, {" sse4_1 ", kFLCPUFeatureSSE41},
                 {" avx2 ", kFLCPUFeatureAVX2}};
    for (const auto& k : known) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ((detected & k.bit) != 0, flags.find(k.name) != std::string::npos);
    }
#endif
    // The checks up to the restore carry on after a failure, so the saved cap is put back either
    // way.
    const std::uint32_t savedCap = FLGetCPUFeatureCap();
    EXPECT_EQ(FLGetCPUFeatures(), detected & savedCap);
    FLSetCPUFeatureCap(0);
    EXPECT_EQ(FLGetCPUFeatures(), 0u) << "the scalar forms can be forced";
    FLSetCPUFeatureCap(kFLCPUFeatureSSE2 | kFLCPUFeatureSSSE3);
    EXPECT_EQ(FLGetCPUFeatures(), detected & (kFLCPUFeatureSSE2 | kFLCPUFeatureSSSE3));
    FLSetCPUFeatureCap(savedCap);
}

} // namespace
