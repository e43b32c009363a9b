#pragma once
// The continuity rules by which clip assignment tells a scene break: the
// recording date and time of consecutive HDV auxiliary packs, and their time
// codes.

#include <cstdint>

// Whether a pack recorded on `date` (year, month, day) at `seconds` of the day
// continues the last one (recorded on `lastDate` at `lastSeconds`): the same
// second or the next one, also across midnight, a month's end or a year's end.
bool recordDateTimeContinues(const int32_t date[3], int32_t seconds, const int32_t lastDate[3], int32_t lastSeconds);

// Whether time code `timeCode` (a frame count) continues `lastTimeCode` of a
// pack that covered `lastNumberOfVideoFrames` frames: the same, the next
// frame after the pack, or two more (the skip of a drop-frame time code).
bool timeCodeContinues(int32_t timeCode, int32_t lastTimeCode, int32_t lastNumberOfVideoFrames);
