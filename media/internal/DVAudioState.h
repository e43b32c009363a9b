#pragma once
// The DV audio code's process-wide work state. One thread at a time uses
// it (the capture thread during a capture, the main thread otherwise), as
// the layer's callers arrange; it takes no lock.
#include <cstdint>
#include <vector>

struct RKDVAudioInfo;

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

// The DV formats: 1 and 5 are 525/60, 2 and 6 (DV-PAL and its wide form)
// 625/50.
constexpr bool IsDVFormat(std::uint8_t formatId)
{
    return formatId == 1 || formatId == 2 || formatId == 5 || formatId == 6;
}
constexpr bool IsFiftyFieldFormat(std::uint8_t formatId)
{
    return formatId == 2 || formatId == 6;
}

// A frame's audio information as a frame of the given format holds it. The
// frame is as long as that format's frames: an audio source pack whose
// 50/60 bit claims the other system would send every sample position past
// (or short of) the frame, so such a frame counts as one without audio
// information, silent, and nothing is read or written by its pack.
void ReadFrameAudioInfo(const std::uint8_t* frame, std::uint8_t formatId, RKDVAudioInfo* info);
bool AudioInfoFitsFormat(const RKDVAudioInfo& info, std::uint8_t formatId);

inline constexpr std::int32_t kLargestFrameSamples = 1944;
inline constexpr std::int32_t kKeptTailPairs = 128;

} // namespace rkdv
