#pragma once
// Reading and writing the metadata packs of DV frames: the VAUX packs, the
// audio packs, the 16:9 display flag in frames and whole files, recording
// dates, and scene breaks found from jumps in the recording time.
#include "media/RKDVPacks.h"
#include "platform/flint/FLFiles.h"
#include "platform/media/KSTypes.h"

#include <cstdint>

struct RKDVFrameMetadata {
    std::int32_t foundVideoSource;
    std::int32_t foundVideoSourceControl;
    std::int32_t foundRecDate;
    std::int32_t foundRecTime;
    RKVAUXSource videoSource;
    RKVAUXSourceControl videoSourceControl;
    RKDVRecDate recDate;
    RKDVRecTime recTime;
};

struct RKDVAudioPacks {
    std::int32_t found;
    RKAAUXSource source;
    RKAAUXSourceControl sourceControl;
    RKDVRecDate recDate;
    RKDVRecTime recTime;
};

struct RKSceneDetector {
    std::uint8_t firstFrame;
    std::int64_t previousSeconds;
};

void RKReadDVFrameAuxPacks(RKDVFrameMetadata* record, const std::uint8_t* frame);
void RKReadDVFrameAAUXPacks(RKDVAudioPacks* record, const std::uint8_t* frame);
void RKWriteDVFrameAAUXPacks(const RKDVAudioPacks* record, std::uint8_t* frame);
bool RKDVFrameIsNormalSpeed(const std::uint8_t* frame);
std::uint8_t RKGetDVFrameSpeedByte(const std::uint8_t* frame);
bool RKDVFrameIsRecordingStart(const std::uint8_t* frame);
bool RKDVMetadataIsWidescreen(const RKDVFrameMetadata* record);
bool RKSetDVFrameWidescreen(std::uint8_t* frame, bool widescreen);
bool RKSetDVFrameWidescreenIfPresent(std::uint8_t* frame, bool widescreen);
bool RKSetDVFileWidescreen(const FLRef* file, bool widescreen);

std::int16_t RKOpenDataFork(const FLRef* file, std::int8_t permission);
bool RKReadForkFrame(std::int32_t index, std::uint8_t* buffer, std::int16_t forkRefNum);
bool RKWriteForkFrame(std::int32_t index, const std::uint8_t* buffer, std::int16_t forkRefNum);
void RKCloseFork(std::int16_t forkRefNum);

bool RKDVMovieIsWidescreen(Media media);

std::uint32_t RKDVRecordingDateToSeconds(const RKDVFrameMetadata* record);
// Date forms: 0 short, 1 long, 2 abbreviated. The buffer holds 256 bytes.
void RKFormatRecordingDateString(std::uint32_t seconds, std::int16_t dateForm, char* text);
void RKFormatDVRecordingDate(const RKDVFrameMetadata* record, char* text);

RKSceneDetector* RKNewSceneDetector();
void RKResetSceneDetector(RKSceneDetector* detector);
void RKDisposeSceneDetector(RKSceneDetector** detector);
bool RKDVFrameStartsNewScene(RKSceneDetector* detector, const std::uint8_t* frame);
