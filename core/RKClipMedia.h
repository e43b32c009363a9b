#pragma once
// A clip's media file: binding, opening, reading frames, recording dates and
// the sample rate of its sound.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

FLRef* RKGetClipFLRef(_RKClip* clip);
int64_t RKGetMovieFileFrameCount(const FLRef* file);
void RKSetClipFileFromFLRef(_RKClip* clip, const FLRef* file);
void RKAttachNewClipFile(_RKClip* clip, const FLRef* file, OSType fileType, bool addToList);
void RKDeleteClipMediaFile(_RKClip* clip);
bool RKOpenClipMedia(_RKClip* clip, int8_t permission, bool mark);
void RKCloseClipMedia(_RKClip* clip);
void RKSetClipFileFlag4(_RKClip* clip, bool set);
bool RKGetClipFileFlag4(_RKClip* clip);
// Both forks; 64 bits, as DV files pass 4 GiB after 19 minutes.
uint64_t RKGetClipFileSize(_RKClip* clip);
bool ReadDVFrameFromClip(_RKClip* clip, int32_t clipFrame, Ptr buffer, int32_t* byteCount, uint8_t* format,
                         bool noMapping);
bool RKReadClipFrame(_RKClip* clip, int32_t clipFrame, Ptr buffer, int32_t* byteCount, uint8_t* format);
uint32_t RKGetClipRecordingDate(_RKClip* clip, int32_t clipFrame, int16_t dateForm, char* text);
uint32_t RKGetClipAudioSampleRate(_RKClip* clip);
