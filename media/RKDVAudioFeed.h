#pragma once
// The DV audio work buffers, concealment of invalid samples in captured
// frames, and the level and fade operations. Feeding frames to a sound
// stream (RKFeedDVFrameAudioToSoundStream, RKCopyDVFrameAudio16/12) waits
// for the audio subsystem's sound streams.
#include "media/RKDVAudio.h"

#include <cstdint>

void RKResetDVAudioState(std::uint8_t formatId);
void RKDisposeDVAudioBuffers();
void RKTermDVAudio();
// data: interleaved 16-bit stereo samples of one frame (info's count).
void RKSmoothDVAudioTail(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t position, std::int32_t speed);
void RKFadeDVAudioEnds(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t speed);
void RKRepairDVFrameAudio(std::uint8_t* frame);
std::int32_t RKGetDVFrameAudioLevel(const std::uint8_t* frame);
void RKFadeDVFrameAudio(std::uint8_t* frame, std::int32_t direction);
