#pragma once
// A run of consecutive transport-stream packets as the packet manager hands
// them to the parser. While the capture cache holds it, its packets live in
// a file (`fileName` at `fileOffset`) and `dataBytes` is null.

#include "strandel/common/MpegSystemsDecoderObject.h"

#include <cstdint>
#include <memory>
#include <string>

class TransportStreamPacketChunk : private MpegSystemsDecoderObject {
public:
    explicit TransportStreamPacketChunk(int firstPacketNumber);
    virtual ~TransportStreamPacketChunk();
    TransportStreamPacketChunk(const TransportStreamPacketChunk&) = delete;
    TransportStreamPacketChunk& operator=(const TransportStreamPacketChunk&) = delete;

    // 0, or -1 when the memory could not be had.
    int allocateDataBytes(int numPackets);
    void deleteDataBytes();
    // Copies one 188-byte packet behind the others; -1 when the chunk is full.
    int addTsPacketBytes(const uint8_t* packet);
    // Takes over a buffer of `numPackets` whole packets (file input).
    void adoptDataBytes(std::unique_ptr<uint8_t[]> bytes, int numPackets);

    void setFileName(const char* name);
    void setFileOffset(int64_t offset) { fileOffset = offset; }
    void setTemporaryFileFlag(bool temporary) { temporaryFile = temporary; }

    // Brings the packets back from the cache; 0, or -1 when nothing could be
    // read (then `dataBytes` stays null). A short read keeps only the whole
    // packets that were read.
    int recoverFromFile();
    void deleteTemporaryFile();

    void show() const;

    int32_t firstPacketNumber = 0;
    int32_t numPackets = 0;
    int32_t maxNumPackets = 0;
    std::unique_ptr<uint8_t[]> dataBytes;
    std::unique_ptr<char[]> fileName;
    int64_t fileOffset = 0;
    bool temporaryFile = false;
    TransportStreamPacketChunk* nextChunk = nullptr;
};
