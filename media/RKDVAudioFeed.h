#pragma once
// The DV audio work buffers, feeding frames' sound to a sound stream,
// concealment of invalid samples in captured frames, and the level and fade
// operations.
#include "media/RKDVAudio.h"

#include <cstdint>

struct _RKClip;
struct RKSoundStream;
struct RKSoundStreamBuffer;

void RKResetDVAudioState(std::uint8_t formatId);
void RKDisposeDVAudioBuffers();
void RKTermDVAudio();
// Queues one frame's sound on the stream (silence for a frame without audio
// information, last to first for a reversed clip), then starts and feeds the
// stream, also when it has no free buffer. A frame that holds more samples
// than a buffer fails with failure mode 16; the buffer goes back to the
// stream as silence.
void RKFeedDVFrameAudioToSoundStream(RKSoundStream* stream, const _RKClip* clip, const std::uint8_t* frame,
                                     std::uint8_t formatId, std::intptr_t argument, std::int32_t position,
                                     std::int32_t speed, std::int32_t tag);
// Copy the frame's samples into the buffer's data (big-endian stereo) and
// answer how many pairs were copied; the frame's tables follow code (2 and 6
// for 625/50). A zero speed, a negative position or more samples than the
// buffer holds fail with failure mode 16.
std::int32_t RKCopyDVFrameAudio16(std::int32_t code, RKSoundStreamBuffer* buffer, const std::uint8_t* frame,
                                  const RKDVAudioInfo* info, bool reverse, std::int32_t position, std::int32_t speed);
std::int32_t RKCopyDVFrameAudio12(std::int32_t code, RKSoundStreamBuffer* buffer, const std::uint8_t* frame,
                                  const RKDVAudioInfo* info, bool reverse, std::int32_t position, std::int32_t speed);
// data: interleaved 16-bit stereo samples of one frame (info's count).
void RKSmoothDVAudioTail(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t position, std::int32_t speed);
void RKFadeDVAudioEnds(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t speed);
void RKRepairDVFrameAudio(std::uint8_t* frame);
std::int32_t RKGetDVFrameAudioLevel(const std::uint8_t* frame);
void RKFadeDVFrameAudio(std::uint8_t* frame, std::int32_t direction);
