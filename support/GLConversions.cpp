/*
 * Rounds sizes up to powers of two and scales colour parts to 0 to 1.
 */
#include "support/GLConversions.h"

extern "C" std::uint32_t P2Ceiling(std::uint32_t value) {
    constexpr std::uint32_t kLargest = 0x80000000u;
    // Beyond this the doubling would overflow to 0 and never end.
    if (value > kLargest)
        return 0;
    std::uint32_t power = 1;
    while (power < value)
        power <<= 1;
    return power;
}

void ConvertRGBColorToGLColorVector(RGBColor color, float* vector) {
    if (!vector)
        return;
    vector[0] = static_cast<float>(color.red / 65535.0);
    vector[1] = static_cast<float>(color.green / 65535.0);
    vector[2] = static_cast<float>(color.blue / 65535.0);
    vector[3] = 1.0f;
}
