/*
 * Reads the processor's vector features with cpuid, once for FLGetCPUFeatures, and masks them with
 * a cap that can change at run time. Detection and cap stay separate, so raising the cap again
 * brings the detected features back.
 */
#include "platform/flint/FLCPUFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::atomic<std::uint32_t>& FeatureCap()
{
    static std::atomic<std::uint32_t> cap{kFLCPUFeatureAll};
    return cap;
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the operating system saves the SSE and AVX registers (XCR0 bits 1
// and 2): without that, AVX instructions fault even when cpuid lists them.
bool OperatingSystemSavesAVX()
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    // Faults unless cpuid reports OSXSAVE, so the caller tests that first. A result of 7 passes
    // the mask; 3 lacks the AVX state and fails.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (eax & 0x6) == 0x6;
}
#endif

} // namespace

std::uint32_t FLDetectCPUFeatures()
{
    std::uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    if (edx & bit_SSE2)
        features |= kFLCPUFeatureSSE2;
    if (ecx & bit_SSSE3)
        features |= kFLCPUFeatureSSSE3;
    if (ecx & bit_SSE4_1)
        features |= kFLCPUFeatureSSE41;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    // The order counts: the register read depends on osxsave, and ebx7 is valid only after leaf 7
    // was read.
    if (osxsave && avx && OperatingSystemSavesAVX() && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) &&
        (ebx7 & bit_AVX2))
        features |= kFLCPUFeatureAVX2;
#endif
    return features;
}

std::uint32_t FLGetCPUFeatures()
{
    static const std::uint32_t detected = FLDetectCPUFeatures();
    return detected & FeatureCap().load(std::memory_order_relaxed);
}

void FLSetCPUFeatureCap(std::uint32_t cap)
{
    FeatureCap().store(cap, std::memory_order_relaxed);
}

std::uint32_t FLGetCPUFeatureCap()
{
    return FeatureCap().load(std::memory_order_relaxed);
}
