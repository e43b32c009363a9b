#pragma once

// MPEG-1 Layer II audio encoder: 16-bit PCM in, whole Layer II frames of 1152
// samples per channel out, through four plain entry points and one
// caller-held state record.
//
// Use: MP2EncoderInit, then any number of MP2EncoderEncode16bAudioFrame
// calls (each takes 1152 samples per channel and delivers at most one frame;
// the first delivers nothing), then MP2EncoderFinalMP2Frames until it
// delivers 0 bytes, then MP2EncoderRelease. N encode calls give N + 2 frames.
// One thread at a time per state.

#include <cstdint>

namespace mp2enc {

struct MP2EncoderHandle;

// Encoded bytes the state can hold between calls.
inline constexpr uint32_t kMP2OutBufferBytes = 10368;
// Room the caller's `out` must have: the longest frame this API can make.
inline constexpr uint32_t kMP2MaxFrameBytes = 1728;

struct MP2EncoderState {
    MP2EncoderHandle* encoder = nullptr;
    uint32_t samplesPerCall = 0;  // 1152 x channels
    int32_t frameBytes = 0;       // length of an unpadded frame
    uint32_t flushed = 0;         // 1 once the final step has drained the engine
    float pcm[2304] = {};
    uint8_t* readPosition = nullptr;  // first byte not yet handed to the caller
    uint8_t outBuffer[kMP2OutBufferBytes] = {};
    uint32_t pendingBytes = 0;  // bytes waiting from readPosition on

    MP2EncoderState() = default;
    // Releases the encoder if the caller has not.
    ~MP2EncoderState();
    MP2EncoderState(const MP2EncoderState&) = delete;
    MP2EncoderState& operator=(const MP2EncoderState&) = delete;
};

// Options of MP2EncoderInit (further bits are the engine's).
inline constexpr uint32_t kMP2OptionJointStereo = 1u << 0;
inline constexpr uint32_t kMP2OptionLowpass = 1u << 2;
inline constexpr uint32_t kMP2OptionOriginal = 1u << 8;
inline constexpr uint32_t kMP2OptionRights = 1u << 9;
inline constexpr uint32_t kMP2OptionCRC = 1u << 10;
inline constexpr uint32_t kMP2OptionDCFilter = 1u << 11;

// rate 48000, 44100 or 32000 Hz (else -1); channels 1 or 2 (else -2); kbps
// 32..192 for one channel, 64..384 for two (else -3); -4 when the engine
// cannot be opened (auxOption not 0 or 1, memory); -5/-6/-7 when the engine
// changed the rate / channels / samples per call. On failure nothing stays
// allocated. Re-initialising a state releases its earlier encoder.
int32_t MP2EncoderInit(int32_t rate, int32_t channels, int32_t kbps, int32_t auxOption, uint32_t options,
                       MP2EncoderState* state);

// Takes samplesPerCall interleaved samples; out must hold kMP2MaxFrameBytes.
// *outBytes receives 0 or one frame's length. -1 when the engine fails (also
// before Init and after the final step), -2 when the held bytes could pass
// kMP2OutBufferBytes (nothing is taken or delivered then).
int32_t MP2EncoderEncode16bAudioFrame(const int16_t* pcm, uint8_t* out, uint32_t* outBytes, MP2EncoderState* state);

// Call repeatedly after the last encode call; the first call drains the
// engine. Delivers one frame per call; 0 bytes with 0 when all is out, -1
// when the bytes left do not make a whole frame, -2 when the drain could pass
// kMP2OutBufferBytes (nothing is drained then).
int32_t MP2EncoderFinalMP2Frames(uint8_t* out, uint32_t* outBytes, MP2EncoderState* state);

// Frees the encoder; 0. Safe to call again, or on a state whose Init failed.
int32_t MP2EncoderRelease(MP2EncoderState* state);

}  // namespace mp2enc
