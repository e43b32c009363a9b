#pragma once
// The auxiliary packs an HDV 1080i camcorder expects beside audio and video:
// a 17-byte audio pack and a 59-byte video pack, each carried in its own
// private_stream_2 PES packet. Unlike the rest of the stream, the numbers
// inside the packs are little-endian.

#include "hdvexport/mux/MpegSystemsObject.h"

#include <array>
#include <cstdint>

namespace torvel::mux {

class AudioFramePack : public MpegSystemsObject {
public:
    static constexpr int32_t Size = 17;
    static constexpr uint8_t Id = 0x40;

    void serialize();

    std::array<uint8_t, Size> buffer{};
    uint32_t etn = 0;
    uint32_t reservedNibble = 0;
    uint32_t audioFrameCount = 0;
    uint64_t pts = 0;
    uint32_t reservedWord = 0;
    uint8_t bitRateIndex = 0;
    uint8_t samplingFrequency = 0;
    uint8_t constant0 = 2;
    uint8_t constant1 = 0;
    uint8_t constant2 = 0;
    uint8_t constant3 = 0;
};

class VideoFramePack : public MpegSystemsObject {
public:
    static constexpr int32_t Size = 59;
    static constexpr uint8_t Id = 0x44;

    void serialize();

    std::array<uint8_t, Size> buffer{};
    uint32_t etn = 0;
    uint8_t numberOfVideoFrames = 0;
    uint8_t dataH = 0;
    uint32_t vbvDelay = 0;
    uint8_t headerSize = 0;
    uint64_t dts = 0;
    uint8_t byte16 = 0;
    uint8_t searchDataMode = 0;
    uint32_t horizontalSize = 0;
    uint32_t verticalSize = 0;
    uint8_t aspectRatio = 0;
    uint8_t frameRate = 0;
    uint32_t bitRate = 0;  // units of 400 bit/s
    uint32_t vbvBufferSize = 0;
    uint8_t profile = 0;
    uint8_t level = 0;
    uint8_t videoFormat = 0;
    uint8_t chroma = 0;
    int8_t gopN = 0;
    int8_t gopM = 0;
    uint8_t byte31 = 0;
    uint8_t bf = 0;
    uint8_t dropFrame = 0;
    int8_t ttcFrames = 0;
    int8_t ttcSeconds = 0;
    int8_t ttcMinutes = 0;
    int8_t ttcHours = 0;
    uint8_t recDateDs = 0;
    uint8_t recDateTm = 0;
    int8_t recTimeZone = 0;
    int8_t recDay = 0;
    int8_t recWeek = 0;
    int8_t recMonth = 0;
    int8_t recYear = 0;
    int8_t recFrame = 0;
    int8_t recSecond = 0;
    int8_t recMinute = 0;
    int8_t recHour = 0;
    uint8_t cgms = 0;
};

}  // namespace torvel::mux
