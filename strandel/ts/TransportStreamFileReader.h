#pragma once
// Reads whole transport-stream packets from a file in step with their sync
// bytes. A packet is taken when its sync byte is there and the next packet's
// is too (or the file ends after it); where that fails (a lost or added
// byte, junk between recordings) the reader looks for three sync bytes 188
// bytes apart and goes on from there, counting what it passed over. The
// bytes after the last whole packet count as passed over too.

#include <cstdint>
#include <cstdio>
#include <vector>

class TransportStreamFileReader {
public:
    explicit TransportStreamFileReader(std::FILE* file) : mFile(file) {}

    // Up to maxPackets packets into out (188 bytes each); answers how many,
    // 0 at the end of the file.
    int read(uint8_t* out, int maxPackets);
    int64_t bytesSkipped() const { return mSkipped; }

private:
    // Makes at least `count` bytes from mPosition available, unless the
    // file ends first; answers the bytes available.
    size_t fill(size_t count);
    bool syncAt(size_t at, size_t available) const;

    std::FILE* mFile;
    std::vector<uint8_t> mBuffer;
    size_t mPosition = 0;
    int64_t mBufferOffset = 0; // file offset of mBuffer[0]
    bool mEnd = false;
    int64_t mSkipped = 0;
};
