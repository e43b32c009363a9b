#pragma once
// The HDV video auxiliary frame pack: what a camcorder of the "TSHV" kind
// sends beside its video about a run of video frames (their first decoding
// time, frame rate, time code and recording date and time).
//
// On the simulated tape it travels as the payload of a private_stream_2 PES
// packet on the program's auxiliary-video PID (PMT stream type 0xA0):
//   0x00 (frame pack id), number of video frames, frame-rate code (low four
//   bits), decoding time stamp in the five-byte PES time-stamp layout;
//   then any number of five-byte DV-style packs, id and four BCD bytes:
//   0x13 time code (frames, seconds, minutes, hours), 0x62 recording date
//   (time zone, day, month, two-digit year), 0x63 recording time (frames,
//   seconds, minutes, hours). Four 0xFF bytes mark a pack without value;
//   packs of other ids are skipped.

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

inline constexpr uint8_t kHDV2VideoFramePackId = 0x00;
inline constexpr size_t kHDV2VideoFramePackHeaderSize = 8;
inline constexpr size_t kHDV2VideoFramePackMaxSize = kHDV2VideoFramePackHeaderSize + 3 * 5;

// Reads one frame pack from an auxiliary PES payload; false when the bytes do
// not start with a whole frame pack header.
bool ReadHDV2VideoFramePackBE(const uint8_t* bytes, size_t length, HDV2VideoFramePack* pack);

// Writes the pack (header and the three DV-style packs) into `out`; returns
// the bytes written, or 0 when `capacity` is too small.
size_t WriteHDV2VideoFramePackBE(const HDV2VideoFramePack& pack, uint8_t* out, size_t capacity);

} // namespace Tapelink
