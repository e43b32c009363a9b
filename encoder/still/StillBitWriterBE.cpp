#include "encoder/still/StillBitWriterBE.h"

namespace M2V {

StillBitWriterBE::StillBitWriterBE(uint8_t* buffer, size_t capacity, bool isExternal)
    : external(isExternal ? 1 : 0),
      base(buffer),
      end(buffer + (capacity & ~size_t{3})),
      writePos(buffer) {}

void StillBitWriterBE::storeWord(uint32_t word) {
    // The writers used to trust the caller's sizing; a detailed picture at a
    // fine scale can outgrow the buffer, so the store is refused instead.
    if (end - writePos < 4) {
        overflow = true;
        return;
    }
    StoreWordBE(writePos, word);
    writePos += 4;
}

void StillBitWriterBE::put(uint32_t value, int n) {
    const int f = freeBits - n;
    if (f > 0) {
        accumulator |= value << f;
        freeBits = f;
        return;
    }
    // Shifts of 32 are undefined in C++; f == 0 leaves an empty word.
    storeWord(accumulator | (f == 0 ? value : value >> -f));
    accumulator = (f == 0) ? 0 : value << (32 + f);
    freeBits = 32 + f;
}

void StillBitWriterBE::align() {
    if (freeBits % 8 == 0) return;
    freeBits -= freeBits % 8;
    if (freeBits == 0) {
        storeWord(accumulator);
        accumulator = 0;
        freeBits = 32;
    }
}

void StillBitWriterBE::flush() {
    if (freeBits == 32) return;
    if (end - writePos < 4) {
        overflow = true;
        return;
    }
    StoreWordBE(writePos, accumulator);
}

}  // namespace M2V
