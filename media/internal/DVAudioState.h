#pragma once
// The DV audio code's process-wide work state. One thread at a time uses
// it (the capture thread during a capture, the main thread otherwise), as
// the layer's callers arrange; it takes no lock.
#include <cstdint>
#include <vector>

namespace rkdv {

struct AudioState {
    // Silence and the work buffer hold one frame of interleaved stereo
    // samples of the largest format, whatever the format when they were
    // made: the project may change from 525/60 to 625/50 later.
    std::vector<std::int16_t> silence;
    std::vector<std::int16_t> work;
    std::vector<std::int16_t> keptTail; // 128 stereo samples
    std::vector<std::int16_t> carry;    // up to 1944 stereo samples
    std::int32_t carryCount = 0;
    double resampleFraction = 0;
    std::int32_t invalid16Left = 0;
    std::int32_t invalid16Right = 0;
    std::int32_t invalid12Left = 0;
    std::int32_t invalid12Right = 0;
    std::int32_t invalidTotal = 0;
    std::uint8_t repaired = 0;
};

AudioState& DVAudioState();

inline constexpr std::int32_t kLargestFrameSamples = 1944;
inline constexpr std::int32_t kKeptTailPairs = 128;

} // namespace rkdv
