#pragma once

// Big-endian (most significant bit first) bit writer of the Layer II encoder.
// Bytes collect in a fixed 1536-byte buffer and leave it in chunks of 1532
// bytes, with no relation to frame boundaries; the encoder's API layer cuts
// frames out of the chunks.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mp2enc {

inline constexpr int32_t kBitBufferBytes = 1536;
// Bytes carried over when the buffer overflows, so a delivery is 1532 bytes.
inline constexpr int32_t kBitBufferKeep = 4;

// The stream is written from the last element towards the first.
struct MP2BitBuffer {
    uint8_t bytes[kBitBufferBytes];
    int32_t capacity;
    int32_t byteIndex;  // the byte being filled
    int32_t freeBits;   // 8 when it is empty, down to 1
};

struct MP2Bitstream {
    uint8_t* output = nullptr;  // where delivered bytes go
    int32_t delivered = 0;      // bytes delivered at output since last cleared
    std::unique_ptr<MP2BitBuffer> buffer;
    uint8_t staging[kBitBufferBytes] = {};
    // Room at output. A delivery that would pass it is refused and sets
    // overflowed: the bytes stay undelivered rather than land past the end.
    size_t outputCapacity = 0;
    bool overflowed = false;
};

// Points the writer at the caller's destination for the next step.
void MP2BitstreamSetOutput(MP2Bitstream& bitstream, uint8_t* output, size_t capacity);

// False when the buffer cannot be allocated.
bool MP2BitstreamOpen(MP2Bitstream& bitstream);

// Appends the low `count` bits of value, most significant first; bits above
// bit 31 read as zero, so a count above 32 writes leading zeros.
void MP2BitstreamWrite(MP2Bitstream& bitstream, uint32_t value, uint16_t count);

// Delivers every complete byte except the `keep` newest, which are carried over.
void MP2BitstreamFlush(MP2Bitstream& bitstream, int32_t keep);

// Pads to a byte boundary, delivers the rest and releases the buffer.
void MP2BitstreamClose(MP2Bitstream& bitstream);

// Masks of the k low-order bits, k = 0..8.
extern const uint32_t kMP2BitMasks[9];

}  // namespace mp2enc
