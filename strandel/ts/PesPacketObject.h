#pragma once
// One PES packet of the program's video or audio stream, as the demultiplexer
// delivered it. The header is parsed once at construction; the buffer goes
// back to the demultiplexer when the object is destroyed.

#include "strandel/common/MpegSystemsDecoderObject.h"

#include <cstdint>

namespace Tapelink {
class TSDemuxer;
struct PESPacketBuf;
} // namespace Tapelink

class PesPacketObject : private MpegSystemsDecoderObject {
public:
    PesPacketObject(Tapelink::TSDemuxer* tsd, Tapelink::PESPacketBuf* pesPacketBuf);
    virtual ~PesPacketObject();
    PesPacketObject(const PesPacketObject&) = delete;
    PesPacketObject& operator=(const PesPacketObject&) = delete;

    int getPesPacketSize() const;
    uint8_t* getPesPacketByte() const;
    int getStreamType() const;
    int getNumPesPacketDataBytes() const { return numPesPacketDataBytes; }

    void analyze();
    void show(int audioPacketNumber, int videoPacketNumber) const;

    Tapelink::TSDemuxer* tsd;
    Tapelink::PESPacketBuf* pesPacketBuf;
    int32_t numPesPacketDataBytes = 0;
    uint8_t* data = nullptr;
    int32_t dsmTrickModeFlag = 0;
    int64_t dts = -1;
    int64_t pts = -1;
    int32_t bad = 0;
    int32_t clipNumber = 0;
    // The input's number of the transport packet that began the packet; -1
    // when not known.
    int64_t firstInputPacket = -1;
    // The first video packet after pictures were lost (the stream's start,
    // damage, video dropped while waiting for a header, another PID): the
    // pictures before it are not those its pictures refer to.
    int32_t followsGap = 0;
    int32_t recordDate[3] = {-1, -1, -1};
    int32_t recordTime[4] = {-1, -1, -1, -1};
};
