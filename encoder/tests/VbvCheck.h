#pragma once
// An independent check of an MPEG-2 video elementary stream against the
// video buffering verifier of ISO/IEC 13818-2 Annex C, from the stream's
// own fields alone: the bit rate and buffer size of the sequence header and
// each picture's vbv_delay. A picture's bits are those from the first
// header before it (sequence, GOP, user data) up to the next picture's
// first header, so stuffing after a picture leaves the buffer with it.

#include <cstdint>
#include <string>
#include <vector>

namespace EncoderTest {

struct StreamPicture {
    size_t firstByte = 0;      // the first header of the picture
    size_t startCodeEnd = 0;   // the byte after the picture start code
    size_t endByte = 0;        // where the next picture's headers begin
    uint32_t type = 0;         // 1 I, 2 P, 3 B
    uint32_t temporalReference = 0;
    uint32_t vbvDelay = 0;
    uint32_t repeatFirstField = 0;
    uint32_t topFieldFirst = 0;
    uint32_t pictureStructure = 3;  // 1 top field, 2 bottom field, 3 frame
    uint32_t alternateScan = 0;
    uint32_t closedGop = 0;    // of the GOP header before it, if any
    bool gopStart = false;
};

struct StreamLayout {
    bool ok = false;
    std::string error;
    double bitRate = 0;          // bit/s
    uint64_t vbvBufferBits = 0;
    double frameRate = 0;
    bool progressiveSequence = false;
    uint32_t width = 0, height = 0;
    std::vector<StreamPicture> pictures;  // in coded order
};

StreamLayout ParseStream(const std::vector<uint8_t>& stream);

struct VbvReport {
    bool ok = false;
    std::string error;
    bool constantRate = false;  // vbv_delay given (else 0xFFFF: the variable-rate model)
    double lowestFullness = 0;  // bits, just after a picture leaves the buffer
    double highestFullness = 0; // bits, just before a picture leaves it
};

// One picture as the buffer sees it, positions in bits from the stream's start.
struct BufferPicture {
    uint64_t firstBit = 0;      // its first header
    uint64_t startCodeEnd = 0;  // just after its picture start code
    uint64_t endBit = 0;        // where the next picture's headers begin
    uint32_t vbvDelay = 0;      // as coded
    uint32_t halves = 2;        // display duration in half frame periods
    bool anchor = false;        // I or P
};

// Constant rate: bits arrive at the rate from the first bit on. The first
// picture leaves at the arrival of its start code plus its vbv_delay; each
// later one leaves the display step of the picture before it later (a B
// picture's own duration, an anchor's the anchor before it), counted from the
// picture count alone, never from the later vbv_delays. Each coded vbv_delay
// must then agree with these times within a tick, no picture may leave before
// its last bit arrived, and the buffer may never hold more than its size.
VbvReport CheckConstantRate(const std::vector<BufferPicture>& pictures, double bitRate, double bufferBits,
                            double frameRate, uint64_t streamBits);

// The constant-rate model above when the stream's pictures carry vbv_delays.
// Variable rate (every vbv_delay 0xFFFF): bits arrive at the header's rate
// while the buffer is not full; the first picture leaves when the buffer is
// full, the others a frame period apart; none may leave before its last bit.
VbvReport CheckVbv(const std::vector<uint8_t>& stream);

}  // namespace EncoderTest
