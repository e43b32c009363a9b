#pragma once
// DV audio samples inside frames: reading and writing sample pairs and
// whole frames, the audio source pack's raw fields, and writing silence or
// stored samples together with the audio packs.
#include "media/RKDVFrameMetadata.h"

#include <cstddef>
#include <cstdint>

struct RKDVAudioInfo {
    std::int32_t found;
    std::int32_t lockedMode;    // LF
    std::int32_t sizeBits;      // AF_SIZE
    std::int32_t stereoMode;    // SM
    std::int32_t channelBits;   // CHN
    std::int32_t pairBit;       // PA
    std::int32_t audioMode;
    std::int32_t multiLanguage; // ML
    std::int32_t fiftyFields;   // 1: 50 fields
    std::int32_t systemType;
    std::int32_t emphasis;      // EF
    std::int32_t timeConstant;  // TC
    std::int32_t rateCode;      // SMP
    std::int32_t quantization;  // QU: 0 16-bit, 1 12-bit
    std::int32_t samplesPerFrame;
    std::int32_t sampleRate;
};

struct RKSoundOutput;

std::int32_t RKCompress16To12(std::int32_t sample);
void RKReadDVFrameAudioInfo(const std::uint8_t* frame, RKDVAudioInfo* info);
void RKInitDVAudioInfo(std::uint8_t formatId, std::int32_t rateCode, RKDVAudioInfo* info);
void RKSetDefaultAudioPackValues(RKDVAudioPacks* record);
void RKReadDVFrameSamplePair(const std::uint8_t* frame, std::int32_t n, bool pal, bool twelveBit, std::int32_t* left,
                             std::int32_t* right);
void RKWriteDVFrameSamplePair(std::uint8_t* frame, std::int32_t n, bool pal, bool twelveBit, std::int32_t left,
                              std::int32_t right);
void RKExtractDVFrameAudio(const std::uint8_t* frame, RKDVAudioInfo* info, std::int16_t* buffer, std::int32_t bufferBytes,
                           std::int32_t* count);
// The sound of one whole DV frame of a movie's DV sound track (the media
// framework's decompressor for it): up to maxFrames frames in the channels
// asked for (a mono track hears both channels averaged); 0 for a frame that
// is cut short, carries no sound or does not fit the project's format.
long RKDecompressDVFrameSound(const std::uint8_t* sample, std::size_t size, short channels, std::int16_t* frames,
                              long maxFrames);
// Makes the media framework decode DV sound tracks through it; once per
// process, from any thread.
void RKRegisterDVSoundDecompressor();
void RKInsertDVFrameAudio(std::uint8_t* frame, const RKDVAudioInfo* info, const std::int16_t* buffer, std::int32_t count);
void RKStoreDVFrameSamples525(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count,
                              RKDVAudioPacks* record, std::int32_t start);
void RKStoreDVFrameSamples625(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count,
                              RKDVAudioPacks* record, std::int32_t start);
// Writes one frame of a sound output's mix (silence when the mix hands
// nothing out) and the audio packs, keeping the frame's recording date and
// time. Streaming pulls whole blocks and carries what does not fit.
void RKWriteDVFrameAudio(std::uint8_t* frame, RKSoundOutput* output, std::uint8_t formatId, bool streaming);
void RKWriteSilentDVFrameAudio(std::uint8_t* frame);
