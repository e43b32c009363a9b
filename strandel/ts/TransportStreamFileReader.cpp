/*
 * Cuts a byte stream into whole 188-byte transport packets and finds its way back into step after
 * damage. read() asks fill() for enough bytes to look ahead, copies packets while sync bytes stand
 * where they should, and otherwise searches with syncAt(). Unread data starts at mPosition, and
 * mBufferOffset is the input position of the buffer's first byte.
 */
#include "strandel/ts/TransportStreamFileReader.h"

#include "strandel/common/TSLog.h"

#include <cstring>

namespace {

constexpr size_t kReaderPacket = 188;
constexpr uint8_t kReaderSyncByte = 0x47;
constexpr size_t kReaderBlock = 64 * 1024;

} // namespace

size_t TransportStreamFileReader::fill(size_t count)
{
    while (mBuffer.size() - mPosition < count && !mEnd) {
        // Dropping consumed bytes before reading keeps the buffer from growing with the file. It
        // moves the data, so callers may keep offsets from mPosition across a call, but no
        // pointers.
        if (mPosition > 0) {
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mPosition));
            mBufferOffset += static_cast<int64_t>(mPosition);
            mPosition = 0;
        }
        const size_t have = mBuffer.size();
        mBuffer.resize(have + kReaderBlock);
        const size_t got = mFile ? std::fread(mBuffer.data() + have, 1, kReaderBlock, mFile) : 0;
        mBuffer.resize(have + got);
        if (got == 0)
            mEnd = true;
    }
    // May be more than was asked for; it is less only at the end of the input.
    return mBuffer.size() - mPosition;
}

// Sync bytes at `at` and, as far as the data reaches, one and two packets on.
bool TransportStreamFileReader::syncAt(size_t at, size_t available) const
{
    for (size_t k = 0; k < 3; ++k) {
        const size_t offset = at + k * kReaderPacket;
        if (offset >= available)
            break;
        if (mBuffer[mPosition + offset] != kReaderSyncByte)
            return false;
    }
    return true;
}

int TransportStreamFileReader::read(uint8_t* out, int maxPackets)
{
    int count = 0;
    while (count < maxPackets) {
        // The extra byte is the sync byte of the following packet. Exactly 188 bytes available
        // means the input ends with this packet, so there is none to check.
        size_t available = fill(kReaderPacket + 1);
        if (available < kReaderPacket) {
            if (available > 0) {
                TSLogImpl("%zu bytes after the last whole TS packet at byte %lld left\n", available,
                          static_cast<long long>(mBufferOffset + static_cast<int64_t>(mPosition)));
                mSkipped += static_cast<int64_t>(available);
                // Consuming the remainder keeps a further call from counting it again.
                mPosition = mBuffer.size();
            }
            break;
        }
        const bool nextInStep = available == kReaderPacket || mBuffer[mPosition + kReaderPacket] == kReaderSyncByte;
        if (mBuffer[mPosition] == kReaderSyncByte && nextInStep) {
            std::memcpy(out + static_cast<size_t>(count) * kReaderPacket, mBuffer.data() + mPosition, kReaderPacket);
            mPosition += kReaderPacket;
            ++count;
            continue;
        }
        // Out of step: the next place with three sync bytes in a row.
        size_t skip = 1;
        for (;; ++skip) {
            // Reaches the third sync byte, 376 bytes beyond the candidate. Near the end syncAt()
            // settles for those that exist. Starting at 1 guarantees progress.
            available = fill(skip + 2 * kReaderPacket + 1);
            if (skip >= available || syncAt(skip, available))
                break;
        }
        skip = std::min(skip, available);
        TSLogImpl("TS packet sync lost at byte %lld: %zu bytes skipped\n",
                  static_cast<long long>(mBufferOffset + static_cast<int64_t>(mPosition)), skip);
        mSkipped += static_cast<int64_t>(skip);
        mPosition += skip;
    }
    return count;
}
