#pragma once
// The encoder's bit writer: fields are packed into 32-bit words stored most
// significant byte first, so the bytes are the stream in transmission order
// on any host. The context's main writer works on the run's output buffer;
// other writers work on private buffers. A word that would land past the end
// of the buffer throws M2V::Exception instead of being written.

#include <cstddef>
#include <cstdint>

namespace M2X {

struct BitWriter {
    int32_t owned = 0;           // 1 when the buffer was supplied by a caller
    uint8_t* outStart = nullptr;
    uint8_t* outEnd = nullptr;   // start + capacity rounded down to a multiple of 4
    uint8_t* outPtr = nullptr;   // next word to store
    uint32_t bitWord = 0;        // pending word
    int32_t bitsLeft = 32;       // free bits in the pending word (32 = empty)

    // Starts writing at the beginning of buffer.
    void reset(uint8_t* buffer, size_t capacity);
    // Starts again at outStart with an empty word (the buffer is kept).
    void rewind();

    // The low n bits of value (1 <= n <= 32); higher bits are ignored.
    void putBits(uint32_t value, int n);
    // Zero bits up to the next byte boundary.
    void alignToByte();
    // Stores the pending word without advancing (its unused low bits are zero).
    void flush();
    // Stores the pending word with zero padding and starts a new one; no-op when empty.
    void padToWord();

    // Bits written so far, the pending ones included.
    uint64_t bitPosition() const {
        return static_cast<uint64_t>(outPtr - outStart) * 8 + 32 - static_cast<uint32_t>(bitsLeft);
    }
    // Whole bytes after flush(): every started byte counts.
    size_t byteCount() const { return static_cast<size_t>((bitPosition() + 7) / 8); }

    void storeWord(uint32_t word);
};

// Start codes of the stream.
constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kSequenceEndCode = 0x000001B7;
constexpr uint32_t kGroupStartCode = 0x000001B8;

// One big-endian 32-bit word.
inline void StoreBE32(uint8_t* p, uint32_t word) {
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace M2X
