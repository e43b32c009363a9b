#pragma once
// The bit writer of the single-picture path: fields are packed into 32-bit
// words stored most significant byte first, so the byte stream is the bit
// stream in transmission order on any host.

#include <cstddef>
#include <cstdint>

namespace M2V {

class StillBitWriterBE {
public:
    struct State {
        uint8_t* writePos;
        uint32_t accumulator;
        int32_t freeBits;
        bool overflow;
    };

    StillBitWriterBE() = default;
    // capacity is cut down to a multiple of 4.
    StillBitWriterBE(uint8_t* buffer, size_t capacity, bool external);

    // Appends the low n bits of value (1 <= n <= 32); the bits above must be zero.
    void put(uint32_t value, int n);
    // Zero bits up to the next byte boundary.
    void align();
    // Stores the partly filled word without advancing, so the length counts it.
    void flush();
    // Every started byte counts.
    size_t byteLength() const {
        return (static_cast<size_t>(writePos - base) * 8 - freeBits + 39) / 8;
    }
    // A word that would have landed past the end was dropped; the stream is
    // then incomplete and must not be used.
    bool overflowed() const { return overflow; }

    State save() const { return {writePos, accumulator, freeBits, overflow}; }
    void restore(const State& s) {
        writePos = s.writePos;
        accumulator = s.accumulator;
        freeBits = s.freeBits;
        overflow = s.overflow;
    }

    int32_t external = 0;
    uint8_t* base = nullptr;
    uint8_t* end = nullptr;
    uint8_t* writePos = nullptr;
    uint32_t accumulator = 0;
    int32_t freeBits = 32;

private:
    void storeWord(uint32_t word);

    bool overflow = false;
};

using StillBitWriter = StillBitWriterBE;

// Stores one 32-bit word most significant byte first.
inline void StoreWordBE(uint8_t* p, uint32_t word) {
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
}

}  // namespace M2V
