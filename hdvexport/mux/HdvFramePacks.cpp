/*
 * Turns the fields of the audio and video packs into their fixed byte layouts. Each serialize call
 * rewrites the whole buffer from the current fields, so the caller sets the fields first and
 * copies the buffer out before reusing the object. Values wider than their place lose their high
 * bits.
 */
#include "hdvexport/mux/HdvFramePacks.h"

#include "hdvexport/mux/ByteWriters.h"

#include <cstring>

namespace torvel::mux {

namespace {

// Two BCD digits: the tens in the bits above `tensShift`, units in bits 3..0.
uint8_t bcdPair(int32_t value, int32_t tensShift = 4) {
    // 59 becomes 0x59. The value has to lie between 0 and 99, and below 40 where flags share bits
    // 7 and 6.
    return static_cast<uint8_t>((value / 10) << tensShift | (value % 10));
}

}  // namespace

void AudioFramePack::serialize() {
    uint8_t* b = buffer.data();
    b[0] = Id;
    b[1] = 0x0F;
    writeLE24(b + 2, etn);
    b[5] = static_cast<uint8_t>(reservedNibble << 4 | (audioFrameCount & 15));
    // The 33-bit time stamp goes out as its low 32 bits, lowest byte first, then bit 32 alone in
    // the next byte.
    writeLE32(b + 6, static_cast<uint32_t>(pts));
    b[10] = static_cast<uint8_t>((pts >> 32) & 1);
    writeLE16(b + 11, reservedWord);
    b[13] = static_cast<uint8_t>(bitRateIndex << 4 | (samplingFrequency & 7));
    b[14] = 0x20;
    b[15] = 0x00;
    b[16] = 0x00;
}

void VideoFramePack::serialize() {
    uint8_t* b = buffer.data();
    b[0] = Id;
    b[1] = 0x39;
    writeLE24(b + 2, etn);
    b[5] = numberOfVideoFrames;
    b[6] = static_cast<uint8_t>(dataH & 15);
    writeLE16(b + 7, vbvDelay);
    b[9] = headerSize;
    writeLE32(b + 10, static_cast<uint32_t>(dts));
    b[14] = static_cast<uint8_t>((dts >> 32) & 1);
    b[15] = byte16;
    b[16] = searchDataMode;
    // Sizes keep 12 bits, low byte first: 1440 is 0x5A0 and is stored as A0 05.
    b[17] = static_cast<uint8_t>(horizontalSize);
    b[18] = static_cast<uint8_t>((horizontalSize >> 8) & 15);
    b[19] = static_cast<uint8_t>(verticalSize);
    b[20] = static_cast<uint8_t>((verticalSize >> 8) & 15);
    b[21] = static_cast<uint8_t>(aspectRatio << 4 | (frameRate & 15));
    writeLE24(b + 22, bitRate);
    writeLE16(b + 25, vbvBufferSize);
    b[27] = static_cast<uint8_t>(((profile << 4) & 0x70) | (level & 15));
    b[28] = static_cast<uint8_t>(videoFormat << 4 | ((chroma << 2) & 0x0C));
    // Five bits hold gopN and three hold gopM, so 15 and 3 give 0x7B.
    b[29] = static_cast<uint8_t>(gopN << 3 | (gopM & 7));
    b[30] = byte31;
    // Frame numbers stay below 40, so their tens digit fits bits 5 and 4 under the two flags.
    b[31] = static_cast<uint8_t>(bf << 7 | dropFrame << 6 | bcdPair(ttcFrames));
    b[32] = static_cast<uint8_t>(0x80 | bcdPair(ttcSeconds));
    b[33] = static_cast<uint8_t>(0x80 | bcdPair(ttcMinutes));
    b[34] = static_cast<uint8_t>(0xC0 | bcdPair(ttcHours));
    b[35] = static_cast<uint8_t>(recDateDs << 7 | recDateTm << 6 | bcdPair(recTimeZone));
    b[36] = static_cast<uint8_t>(0xC0 | bcdPair(recDay));
    b[37] = static_cast<uint8_t>(recWeek << 5 | bcdPair(recMonth));
    b[38] = bcdPair(recYear);
    b[39] = static_cast<uint8_t>(0xC0 | bcdPair(recFrame));
    b[40] = static_cast<uint8_t>(0x80 | bcdPair(recSecond));
    b[41] = static_cast<uint8_t>(0x80 | bcdPair(recMinute));
    b[42] = static_cast<uint8_t>(0xC0 | bcdPair(recHour));
    b[43] = static_cast<uint8_t>(cgms << 6);
    // Bytes 44 to 58 carry no field and are filled with ones.
    std::memset(b + 44, 0xFF, Size - 44);
}

}  // namespace torvel::mux
