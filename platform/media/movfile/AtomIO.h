#pragma once
// Big-endian atom writing and bounded atom reading. The reader never reads
// past its bytes: a short read raises a flag that stays raised and answers
// zeros, so a parser checks once after a run of fields.
#include "platform/flint/FourCharCode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksmov {

class AtomWriter {
public:
    // Starts an atom; answers its position for End.
    std::size_t Begin(OSType type);
    void End(std::size_t start);
    void U8(std::uint8_t v) { mBytes.push_back(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void U64(std::uint64_t v);
    void Zeros(std::size_t count) { mBytes.insert(mBytes.end(), count, 0); }
    void Bytes(const std::uint8_t* data, std::size_t count) { mBytes.insert(mBytes.end(), data, data + count); }
    void FullHeader(std::uint8_t version, std::uint32_t flags) { U32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF)); }
    std::size_t Size() const { return mBytes.size(); }
    const std::vector<std::uint8_t>& Data() const { return mBytes; }

private:
    std::vector<std::uint8_t> mBytes;
};

class AtomReader {
public:
    AtomReader(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    void Skip(std::size_t count);
    // Points at count bytes inside the reader (NULL and the flag raised when short).
    const std::uint8_t* Take(std::size_t count);
    std::size_t Remaining() const { return mSize - mPos; }
    bool Failed() const { return mFailed; }
    void Fail() { mFailed = true; }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
    bool mFailed = false;
};

struct Atom {
    OSType type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0; // payload bytes
};

// Reads the next atom header from the reader and takes its payload; false
// at the end or on a malformed header (the reader's flag then tells which).
bool NextAtom(AtomReader& reader, Atom* atom);

} // namespace ksmov
