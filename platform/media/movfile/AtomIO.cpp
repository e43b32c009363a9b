// Big-endian atom writing and bounded reading.
#include "platform/media/movfile/AtomIO.h"
#include "platform/media/KSBigEndian.h"

namespace ksmov {

std::size_t AtomWriter::Begin(OSType type)
{
    const std::size_t start = mBytes.size();
    // A placeholder for the size, which is unknown until End overwrites these four bytes.
    U32(0);
    U32(type);
    return start;
}

void AtomWriter::End(std::size_t start)
{
    // The size counts the 8 header bytes too, so an atom with 4 payload bytes gets 12. Nested
    // atoms must be complete before the outer one ends, or its size misses them.
    KSWriteBE32(mBytes.data() + start, static_cast<std::uint32_t>(mBytes.size() - start));
}

void AtomWriter::U16(std::uint16_t v)
{
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
}

void AtomWriter::U32(std::uint32_t v)
{
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
}

void AtomWriter::U64(std::uint64_t v)
{
    U32(static_cast<std::uint32_t>(v >> 32));
    U32(static_cast<std::uint32_t>(v));
}

const std::uint8_t* AtomReader::Take(std::size_t count)
{
    // mPos never passes mSize, so the subtraction can't wrap, whereas mPos + count could with a
    // huge count.
    if (mFailed || count > mSize - mPos) {
        mFailed = true;
        // Leaves Remaining() at 0, so loops that run while bytes remain also stop.
        mPos = mSize;
        return nullptr;
    }
    const std::uint8_t* at = mData + mPos;
    mPos += count;
    return at;
}

std::uint8_t AtomReader::U8()
{
    const std::uint8_t* p = Take(1);
    return p ? p[0] : 0;
}

std::uint16_t AtomReader::U16()
{
    const std::uint8_t* p = Take(2);
    return p ? KSReadBE16(p) : 0;
}

std::uint32_t AtomReader::U32()
{
    const std::uint8_t* p = Take(4);
    return p ? KSReadBE32(p) : 0;
}

std::uint64_t AtomReader::U64()
{
    const std::uint8_t* p = Take(8);
    return p ? KSReadBE64(p) : 0;
}

void AtomReader::Skip(std::size_t count) { Take(count); }

bool NextAtom(AtomReader& reader, Atom* atom)
{
    // Fewer than 8 leftover bytes count as a plain end and don't raise the flag.
    if (reader.Failed() || reader.Remaining() < 8)
        return false;
    std::uint64_t size = reader.U32();
    atom->type = reader.U32();
    std::uint64_t header = 8;
    if (size == 1) {
        size = reader.U64();
        header = 16;
    } else if (size == 0) {
        size = reader.Remaining() + header; // to the end of the enclosing atom
    }
    // Testing size < header first keeps size - header from wrapping; a stated size of 5 fails
    // here.
    if (reader.Failed() || size < header || size - header > reader.Remaining()) {
        reader.Fail();
        return false;
    }
    atom->size = static_cast<std::size_t>(size - header);
    atom->payload = reader.Take(atom->size);
    return !reader.Failed();
}

} // namespace ksmov
