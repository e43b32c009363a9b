/*
 * Builds the index by reserving big-endian words and patching their bit fields as coding proceeds.
 * startGop and addPicture reserve a word and remember its offset; the header notes and the
 * complete calls then fill in fields through those offsets. Only the latest GOP and picture words
 * can be reached, so a picture's notes and size must arrive before the next addPicture.
 */
#include "encoder/bitstream/IndexBlock.h"

#include <cstring>

#include "encoder/bitstream/BitWriter.h"

namespace M2X {

namespace {
constexpr uint32_t kSizeMask = 0xFFFFF;  // bits 31..12 of a picture word
}  // namespace

// The 36 extra bytes are 4 for the start code and 32 for the trailer.
IndexBlock::IndexBlock(uint32_t a, uint32_t b, bool perGopBlock)
    : perGop(perGopBlock), buffer((static_cast<size_t>(a) + b) * 4 + 36) {
    StoreBE32(buffer.data(), kUserDataStartCode);
    writePosition = 4;
}

uint32_t IndexBlock::wordAt(size_t offset) const { return LoadBE32(buffer.data() + offset); }
void IndexBlock::setWordAt(size_t offset, uint32_t value) { StoreBE32(buffer.data() + offset, value); }

// The pointer goes stale when the buffer grows, so it has to be fetched again after words are
// added.
const uint32_t* IndexBlock::gopWordAddress() const {
    return reinterpret_cast<const uint32_t*>(buffer.data() + gopWordMark);
}

void IndexBlock::grow() { buffer.resize(buffer.size() * 2); }

size_t IndexBlock::reserveWord() {
    const size_t mark = writePosition;
    writePosition += 4;
    while (writePosition > buffer.size()) grow();
    setWordAt(mark, 0);
    // Marks are offsets rather than pointers because growing may move the buffer.
    return mark;
}

void IndexBlock::startGop(uint32_t pictureCount) {
    // The restart also overwrites the start code, so a per-GOP block begins with the GOP word.
    if (perGop) writePosition = 0;
    gopWordMark = reserveWord();
    // GOP word from the top: 5 bits of picture count, 7 of field sum, 2 for the coded index of the
    // first displayed picture, 2 of sequence header code, 15 of GOP header offset, 1 closed flag.
    setWordAt(gopWordMark, pictureCount << 27);
}

void IndexBlock::addPicture(uint32_t fieldCount, bool firstInDisplayOrder, uint32_t codedIndex) {
    pictureWordMark = reserveWord();
    uint32_t gop = wordAt(gopWordMark);
    const uint32_t fields = ((gop >> 20) + fieldCount) & 0x7F;
    gop = (gop & ~(0x7Fu << 20)) | fields << 20;
    if (firstInDisplayOrder) gop = (gop & ~(3u << 18)) | (codedIndex & 3) << 18;
    setWordAt(gopWordMark, gop);
    setWordAt(pictureWordMark, (fieldCount & 3) << 10);
}

void IndexBlock::completePicture(uint64_t gopBitPosition) {
    // The end is rounded up to a byte: a header at byte 150 and a position of 8003 bits give 1001
    // - 150 = 851.
    const uint32_t size = static_cast<uint32_t>((gopBitPosition + 7) / 8) - pictureHeaderPosition;
    setWordAt(pictureWordMark, (wordAt(pictureWordMark) & 0xFFF) | (size & kSizeMask) << 12);
}

void IndexBlock::completeGop(uint32_t gopBytes) {
    // Replaces the size from completePicture, so bytes that follow the last picture in the GOP
    // count as its own.
    const uint32_t size = gopBytes - pictureHeaderPosition;
    setWordAt(pictureWordMark, (wordAt(pictureWordMark) & 0xFFF) | (size & kSizeMask) << 12);
}

void IndexBlock::appendTrailer() {
    const size_t at = writePosition;
    writePosition += 32;
    while (writePosition > buffer.size()) grow();
    const uint64_t total = static_cast<uint64_t>(streamPosition) + writePosition;
    const uint32_t length = static_cast<uint32_t>(writePosition);
    const uint16_t halves[8] = {
        static_cast<uint16_t>(total >> 48), static_cast<uint16_t>(total >> 32),
        static_cast<uint16_t>(total >> 16), static_cast<uint16_t>(total),
        static_cast<uint16_t>(length >> 16), static_cast<uint16_t>(length), 2, 0};
    // Each half follows 0xFFFF, so the numbers cannot form a start code prefix whatever their
    // value.
    for (int i = 0; i < 7; ++i) setWordAt(at + 4 * i, 0xFFFF0000u | halves[i]);
    std::memcpy(buffer.data() + at + 28, "INDX", 4);
}

void IndexBlock::noteSequenceHeader(size_t bytesAfterHeader) {
    uint32_t code = 0;
    if (bytesAfterHeader == 12) code = 1;
    else if (bytesAfterHeader == 76) code = 2;
    else if (bytesAfterHeader == 140) code = 3;
    setWordAt(gopWordMark, (wordAt(gopWordMark) & ~(3u << 16)) | code << 16);
}

void IndexBlock::noteGopHeader(size_t offset, bool closed) {
    const uint32_t bits = static_cast<uint32_t>(offset & 0x7FFF) << 1 | (closed ? 1u : 0u);
    setWordAt(gopWordMark, (wordAt(gopWordMark) & ~0xFFFFu) | bits);
}

void IndexBlock::notePictureHeader(size_t offset, uint32_t temporalReference, uint32_t pictureCodingType) {
    pictureHeaderPosition = static_cast<uint32_t>(offset);
    const uint32_t bits = (temporalReference & 0x1F) << 5 | (pictureCodingType & 3) << 3;
    setWordAt(pictureWordMark, (wordAt(pictureWordMark) & ~(0x3Fu << 3)) | bits);
}

void IndexBlock::notePictureExtension(uint32_t pictureStructure, uint32_t repeatFirstField) {
    const uint32_t bits = (pictureStructure & 3) << 1 | (repeatFirstField ? 1u : 0u);
    setWordAt(pictureWordMark, (wordAt(pictureWordMark) & ~7u) | bits);
}

uint32_t ReadIndexWord(const uint32_t* word) { return LoadBE32(reinterpret_cast<const uint8_t*>(word)); }

}  // namespace M2X
