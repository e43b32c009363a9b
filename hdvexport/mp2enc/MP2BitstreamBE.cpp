/*
 * Packs bit fields into bytes and hands them to the caller's memory in chunks. The buffer fills
 * from its highest index down, so a flush reverses the bytes through staging before copying them
 * out. Open must come before any write, and an output must be set before the first flush that has
 * bytes to deliver.
 */
#include "hdvexport/mp2enc/MP2BitstreamBE.h"

#include <cstring>
#include <new>

namespace mp2enc {

const uint32_t kMP2BitMasks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

void MP2BitstreamSetOutput(MP2Bitstream& bitstream, uint8_t* output, size_t capacity) {
    bitstream.output = output;
    // A null output gets no room. The delivered count is left alone, and later chunks land at
    // output + delivered.
    bitstream.outputCapacity = output ? capacity : 0;
}

bool MP2BitstreamOpen(MP2Bitstream& bitstream) {
    // Allocated without clearing: only the byte being filled must start clear.
    bitstream.buffer.reset(new (std::nothrow) MP2BitBuffer);
    if (!bitstream.buffer) return false;
    MP2BitBuffer& b = *bitstream.buffer;
    b.capacity = kBitBufferBytes;
    b.byteIndex = kBitBufferBytes - 1;
    b.freeBits = 8;
    b.bytes[b.byteIndex] = 0;
    return true;
}

namespace {

// Moves to the next byte once the current one is full, flushing when the
// buffer runs out.
inline void AdvanceByte(MP2Bitstream& bitstream, MP2BitBuffer& b) {
    b.freeBits = 8;
    // At this point all 1536 bytes are full; the flush sends 1532 and sets byteIndex to 1531,
    // below the four kept.
    if (--b.byteIndex < 0) MP2BitstreamFlush(bitstream, kBitBufferKeep);
    b.bytes[b.byteIndex] = 0;
}

}  // namespace

void MP2BitstreamWrite(MP2Bitstream& bitstream, uint32_t value, uint16_t count) {
    MP2BitBuffer& b = *bitstream.buffer;
    int remaining = count;
    while (remaining > 0) {
        const int k = remaining < b.freeBits ? remaining : b.freeBits;
        const int shift = remaining - k;
        // Shifting a 32-bit value by 32 or more is undefined, so such leading bits are supplied as
        // zero.
        const uint32_t piece = shift >= 32 ? 0u : (value >> shift) & kMP2BitMasks[k];
        b.bytes[b.byteIndex] = static_cast<uint8_t>(b.bytes[b.byteIndex] | (piece << (b.freeBits - k)));
        b.freeBits -= k;
        if (b.freeBits == 0) AdvanceByte(bitstream, b);
        remaining -= k;
    }
}

void MP2BitstreamFlush(MP2Bitstream& bitstream, int32_t keep) {
    MP2BitBuffer& b = *bitstream.buffer;
    if (keep <= b.capacity - 1) {
        const int32_t count = b.capacity - keep;
        const size_t room = bitstream.outputCapacity - static_cast<size_t>(bitstream.delivered);
        // A refused chunk is still dropped from the buffer below, and overflowed stays set.
        if (!bitstream.output || static_cast<size_t>(count) > room) {
            bitstream.overflowed = true;
        } else {
            for (int32_t i = 0; i < count; ++i) bitstream.staging[i] = b.bytes[b.capacity - 1 - i];
            std::memcpy(bitstream.output + bitstream.delivered, bitstream.staging, static_cast<size_t>(count));
            bitstream.delivered += count;
        }
    }
    // The kept bytes become the oldest of the next chunk, in the same order.
    std::memmove(b.bytes + b.capacity - keep, b.bytes, static_cast<size_t>(keep));
    b.byteIndex = b.capacity - 1 - keep;
    b.freeBits = 8;
}

void MP2BitstreamClose(MP2Bitstream& bitstream) {
    MP2BitBuffer& b = *bitstream.buffer;
    while (b.freeBits != 8) MP2BitstreamWrite(bitstream, 0, 1);
    // Bytes 0 to byteIndex are not filled yet, so keeping that many delivers exactly the finished
    // ones. With nothing written, keep is 1536 and nothing is sent.
    MP2BitstreamFlush(bitstream, b.byteIndex + 1);
    bitstream.buffer.reset();
}

}  // namespace mp2enc
