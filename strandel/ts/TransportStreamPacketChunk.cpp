/*
 * Keeps a run of packets in one buffer and can bring them back from a file after that buffer was
 * dropped. Packets come one at a time into allocated room, or all at once with an adopted buffer
 * that is then full. Name, offset and temporary flag must be set before recoverFromFile(), which
 * works once per name because it forgets the name on its way out.
 */
#include "strandel/ts/TransportStreamPacketChunk.h"

#include "strandel/common/TSLog.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
constexpr size_t kChunkPacketSize = MpegSystemsDecoderObject::TransportStreamPacketSize;
}

TransportStreamPacketChunk::TransportStreamPacketChunk(int first) : firstPacketNumber(first) {}

// Frees memory only: a temporary file stays on disk unless recoverFromFile() or
// deleteTemporaryFile() ran before.
TransportStreamPacketChunk::~TransportStreamPacketChunk() = default;

int TransportStreamPacketChunk::allocateDataBytes(int count)
{
    maxNumPackets = count;
    dataBytes.reset(count > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(count) * kChunkPacketSize] : nullptr);
    return dataBytes ? 0 : -1;
}

void TransportStreamPacketChunk::deleteDataBytes() { dataBytes.reset(); }

int TransportStreamPacketChunk::addTsPacketBytes(const uint8_t* packet)
{
    if (numPackets >= maxNumPackets || !dataBytes)
        return -1;
    // The packet count doubles as the write position: with 2 packets held, the third goes to byte
    // 376.
    std::memcpy(dataBytes.get() + static_cast<size_t>(numPackets) * kChunkPacketSize, packet, kChunkPacketSize);
    ++numPackets;
    return 0;
}

void TransportStreamPacketChunk::adoptDataBytes(std::unique_ptr<uint8_t[]> bytes, int count)
{
    dataBytes = std::move(bytes);
    numPackets = count;
    maxNumPackets = count;
}

void TransportStreamPacketChunk::setFileName(const char* name)
{
    if (name == nullptr) {
        fileName.reset();
        return;
    }
    size_t length = std::strlen(name);
    fileName = std::make_unique<char[]>(length + 1);
    std::memcpy(fileName.get(), name, length + 1);
}

int TransportStreamPacketChunk::recoverFromFile()
{
    maxNumPackets = numPackets;
    int result = -1;
    if (fileName) {
        if (std::FILE* file = std::fopen(fileName.get(), "rb")) {
            size_t expected = static_cast<size_t>(numPackets) * kChunkPacketSize;
            if (fseeko(file, static_cast<off_t>(fileOffset), SEEK_SET) == 0) {
                // At least one byte, so that an empty chunk also comes back with non-null
                // dataBytes.
                dataBytes.reset(new (std::nothrow) uint8_t[expected > 0 ? expected : 1]);
                if (dataBytes) {
                    size_t got = std::fread(dataBytes.get(), 1, expected, file);
                    // Of 400 packets (75200 bytes), a read that ends after 1000 bytes leaves 5.
                    if (got != expected) {
                        TSLogImpl("fread warning: %d %d\n", static_cast<int>(got), static_cast<int>(expected));
                        // Only whole packets go on to the parser.
                        numPackets = static_cast<int32_t>(got / kChunkPacketSize);
                    }
                    result = (got > 0 || expected == 0) ? 0 : -1;
                    if (result != 0)
                        dataBytes.reset();
                }
            }
            std::fclose(file);
        }
    }
    // Runs on failure too, so a lost chunk leaves no cache file behind.
    deleteTemporaryFile();
    return result;
}

void TransportStreamPacketChunk::deleteTemporaryFile()
{
    // The raw copy is not flagged temporary and survives; only its name is dropped here.
    if (temporaryFile && fileName)
        std::remove(fileName.get());
    fileName.reset();
}

void TransportStreamPacketChunk::show() const
{
    TSLogImpl("firstPacketNumber:%4d  numPackets:%4d  dataBytes:%4d  fileName: %s  fileOffset: %lld\n",
              firstPacketNumber, numPackets, dataBytes ? 1 : 0, fileName ? fileName.get() : "(null)",
              static_cast<long long>(fileOffset));
}
