#pragma once
// The HDV video auxiliary frame pack: what a camcorder of the "TSHV" kind
// (and the HDV export) sends beside its video about each I and P picture:
// the run of video frames it covers, its decoding time, frame rate, time
// code and recording date and time.
//
// It travels as the 59-byte payload of a private_stream_2 PES packet on the
// program's video-pack PID (PMT stream type 0xA1; the 17-byte audio packs go
// on stream type 0xA0 and are not read here). Numbers inside the pack are
// little-endian, dates and times two BCD digits a byte:
//   0 0x44, 1 0x39 (57 bytes follow), 5 number of video frames,
//   10..13 and bit 0 of 14 the decoding time stamp (33 bits),
//   21 aspect ratio (high nibble) and frame-rate code (low nibble),
//   31..34 time code frames, seconds, minutes, hours,
//   35..38 recording time zone, day, month, year (two digits),
//   39..42 recording frames, seconds, minutes, hours.
// Marker bits above the digits are ignored; a date or time whose digits are
// not decimal or out of range (all 0xFF, or the zero date an export writes
// when it knows none) is not valid.

#include <cstddef>
#include <cstdint>

namespace Tapelink {

struct HDV2VideoFramePack {
    uint8_t vfpNumberOfVideoFrames = 0;
    uint8_t frameRateCode = 0;            // 3: 25 frames/s, 4: 30 (29.97) frames/s
    int64_t decodingTimeStamp = -1;       // 90 kHz
    bool timeCodeValid = false;
    uint8_t timeCode[4] = {0, 0, 0, 0};   // hours, minutes, seconds, frames
    bool recordDateValid = false;
    uint8_t recordDate[3] = {0, 0, 0};    // year (two digits), month 1-12, day
    bool recordTimeValid = false;
    uint8_t recordTime[4] = {0, 0, 0, 0}; // hours, minutes, seconds, frames
};

inline constexpr uint8_t kHDV2VideoFramePackId = 0x44;
inline constexpr size_t kHDV2VideoFramePackSize = 59;

// Reads one frame pack from an auxiliary PES payload; false when the bytes do
// not hold a whole video frame pack.
bool ReadHDV2VideoFramePack(const uint8_t* bytes, size_t length, HDV2VideoFramePack* pack);

} // namespace Tapelink
