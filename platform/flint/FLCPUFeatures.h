#pragma once
// The processor's vector instruction sets, for choosing kernels. One
// detection (cpuid, with the operating system's consent for the AVX
// registers), and a cap that an option or a test sets to force the scalar
// forms, or any lower level, everywhere.

#include <cstdint>

enum : std::uint32_t {
    kFLCPUFeatureSSE2 = 1u << 0,
    kFLCPUFeatureSSSE3 = 1u << 1,
    kFLCPUFeatureSSE41 = 1u << 2,
    kFLCPUFeatureAVX2 = 1u << 3,
    kFLCPUFeatureAll = kFLCPUFeatureSSE2 | kFLCPUFeatureSSSE3 | kFLCPUFeatureSSE41 | kFLCPUFeatureAVX2,
};

// What the processor offers, whatever the cap (0 on other processors).
std::uint32_t FLDetectCPUFeatures();

// What kernels may use: the detected features within the cap. Thread-safe;
// kernel tables read it once when they are filled.
std::uint32_t FLGetCPUFeatures();

// Sets the cap (kFLCPUFeatureAll at start; 0 forces the scalar forms).
void FLSetCPUFeatureCap(std::uint32_t cap);
std::uint32_t FLGetCPUFeatureCap();
