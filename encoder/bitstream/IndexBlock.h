#pragma once
// The index user data: per GOP one word describing the GOP and one word per
// picture in coded order (picture counts, field counts, byte sizes, header
// positions), big-endian like the stream. The multiplexing client reads it
// GOP by GOP; a whole-stream copy with a trailer can go to the client at the
// end of a run.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace M2X {

class IndexBlock {
public:
    // Room for a + b words plus the start code and the trailer; perGop
    // restarts the block at every GOP.
    IndexBlock(uint32_t a, uint32_t b, bool perGop);

    // GOP start: (per GOP) back to the start; the GOP word is reserved with
    // the picture count in its top five bits.
    void startGop(uint32_t pictureCount);
    // A picture fetched: its word is reserved; the GOP's field sum grows.
    void addPicture(uint32_t fieldCount, bool firstInDisplayOrder, uint32_t codedIndex);
    // A picture coded: its size runs from its header to the GOP's bit position.
    void completePicture(uint64_t gopBitPosition);
    // The GOP ended: its last picture reaches to the end of the GOP's bytes.
    void completeGop(uint32_t gopBytes);
    // Bytes of the coded stream handed to the client (not in a first pass).
    void addStreamBytes(uint32_t bytes) { streamPosition += bytes; }
    // A GOP coded again starts over from its GOP word.
    void rewindGop() { writePosition = gopWordMark; }
    // The 32-byte trailer of a whole-stream block.
    void appendTrailer();

    // Notes of the header writers; offsets are within the GOP's output.
    void noteSequenceHeader(size_t bytesAfterHeader);
    void noteGopHeader(size_t offset, bool closed);
    void notePictureHeader(size_t offset, uint32_t temporalReference, uint32_t pictureCodingType);
    void notePictureExtension(uint32_t pictureStructure, uint32_t repeatFirstField);

    const uint8_t* data() const { return buffer.data(); }
    size_t length() const { return writePosition; }
    size_t capacity() const { return buffer.size(); }
    // The current GOP's word and the address just after it, where its picture words follow.
    const uint32_t* gopWordAddress() const;
    const uint32_t* pictureWordsAddress() const { return gopWordAddress() + 1; }
    uint32_t gopWord() const { return wordAt(gopWordMark); }
    uint32_t pictureWord() const { return wordAt(pictureWordMark); }
    int64_t streamBytes() const { return streamPosition; }
    uint32_t pictureHeaderPosition = 0;

private:
    size_t reserveWord();
    void grow();
    uint32_t wordAt(size_t offset) const;
    void setWordAt(size_t offset, uint32_t value);

    bool perGop;
    std::vector<uint8_t> buffer;
    size_t writePosition = 0;
    size_t gopWordMark = 0;
    size_t pictureWordMark = 0;
    int64_t streamPosition = 0;
};

// An index word as the client receives it (the block is big-endian).
uint32_t ReadIndexWord(const uint32_t* word);

}  // namespace M2X
