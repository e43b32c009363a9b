#pragma once
// MPEG video frame_rate_code values: the frame period in 27 MHz ticks and
// the rate as it is printed.

#include <array>
#include <cstdint>

namespace torvel::mux {

struct FrameRateEntry {
    int32_t period27M;
    const char* text;
};

// Indexed by frame_rate_code; code 0 and codes above 8 are forbidden.
inline constexpr std::array<FrameRateEntry, 9> kFrameRateTable{{
    {0, ""},
    {1126125, "23.976"},
    {1125000, "24"},
    {1080000, "25"},
    {900900, "29.97"},
    {900000, "30"},
    {540000, "50"},
    {450450, "59.94"},
    {450000, "60"},
}};

}  // namespace torvel::mux
