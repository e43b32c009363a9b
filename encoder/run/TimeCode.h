#pragma once
// The running time code of an encode: it starts at the settings' start time
// code and moves on by the fields of every GOP the run codes; the GOP header
// and the encoder's status carry it packed into the 25-bit time_code.

#include <cstdint>

#include "encoder/EncoderSettings.h"

namespace M2V {

struct RunningTimeCode {
    uint32_t dropFrame = 0;
    uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    uint32_t halfFrame = 0;  // 0 or 1: a field left over
    uint32_t rate = 30;      // counting rate, frames per second

    // Starts at start with the counting rate of frameRate (drop-frame
    // counting only where the rate is not a whole number).
    void begin(const TimeCode& start, double frameRate);
};

// Moves the time code on by `fields` fields (two per frame).
void advanceTimeCode(RunningTimeCode& timeCode, uint32_t fields);
// drop << 24 | hours << 19 | minutes << 13 | 1 << 12 | seconds << 6 | frames.
uint32_t packTimeCode(const RunningTimeCode& timeCode);

}  // namespace M2V
