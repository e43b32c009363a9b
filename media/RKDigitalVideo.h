#pragma once
// Start and stop of the DV layer and its small format utilities.
#include "platform/flint/FLFiles.h"

#include <cstdint>

void RKInitDigitalVideo();
void RKTermDigitalVideo();

std::int32_t RKGetDIFSequenceCount(std::uint8_t formatId);
double RKGetVideoBytesPerSecond();
std::int32_t RKGetMaxFramesForFormat(std::uint8_t formatId);
std::int32_t RKCompareToRange(std::int32_t value, std::int32_t low, std::int32_t high);
// 0 unknown, 1 525/60, 2 625/50, from the DSF flag of the file's first frame.
std::int16_t RKGetDVFileVideoStandard(const FLRef* file);
