/*
 * Packs bit fields from the top of a 32-bit word downwards and stores each full word into a
 * bounded buffer. A stream starts with reset or rewind and grows through putBits and alignToByte.
 * At its end, flush or padToWord brings the last partial word into the buffer.
 */
#include "encoder/bitstream/BitWriter.h"

#include "encoder/Exceptions.h"

namespace M2X {

void BitWriter::reset(uint8_t* buffer, size_t capacity) {
    outStart = buffer;
    outEnd = buffer + (capacity & ~size_t{3});
    rewind();
}

void BitWriter::rewind() {
    outPtr = outStart;
    bitWord = 0;
    bitsLeft = 32;
}

void BitWriter::storeWord(uint32_t word) {
    if (outEnd - outPtr < 4) throw M2V::Exception("Output buffer overflow");
    StoreBE32(outPtr, word);
    outPtr += 4;
}

void BitWriter::putBits(uint32_t value, int n) {
    if (n < 32) value &= (uint32_t{1} << n) - 1;
    // With 5 bits left and n = 8, free is -3: value >> 3 fills this word and the low 3 bits open
    // the next one, leaving 29 free.
    const int free = bitsLeft - n;
    if (free > 0) {
        bitWord |= value << free;
        bitsLeft = free;
        return;
    }
    // A shift by 32 gives 0 here, as the word format wants.
    storeWord(bitWord | (free == 0 ? value : value >> -free));
    bitWord = free == 0 ? 0 : value << (32 + free);
    bitsLeft = 32 + free;
}

void BitWriter::alignToByte() {
    if (bitsLeft % 8 == 0) return;
    bitsLeft -= bitsLeft % 8;
    if (bitsLeft == 0) {
        storeWord(bitWord);
        bitWord = 0;
        bitsLeft = 32;
    }
}

void BitWriter::flush() {
    if (bitsLeft == 32) return;
    if (outEnd - outPtr < 4) throw M2V::Exception("Output buffer overflow");
    StoreBE32(outPtr, bitWord);
}

void BitWriter::padToWord() {
    if (bitsLeft == 32) return;
    storeWord(bitWord);
    bitWord = 0;
    bitsLeft = 32;
}

}  // namespace M2X
