#pragma once
// Sizes and colours as OpenGL wants them.

#include "platform/gfx/InkTypes.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>

extern "C" {

// The smallest power of two not below the value: 1 for 0 and 1. Values
// above 2^31 have no 32-bit answer and give 0.
TORVEL_SUPPORT_EXPORT std::uint32_t P2Ceiling(std::uint32_t value);

} // extern "C"

// Red, green and blue each divided by 65535, and alpha 1.
TORVEL_SUPPORT_EXPORT void ConvertRGBColorToGLColorVector(RGBColor color, float* vector);
