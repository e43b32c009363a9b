#pragma once
// What the decoders receive: one PES packet's payload with its time stamps
// (90 kHz, -1 when absent) and its clip tags. The unit owns the PES packet
// object, so deleting the unit gives the buffer back to the demultiplexer.

#include "strandel/common/MpegSystemsDecoderObject.h"

#include <cstdint>
#include <memory>

class PesPacketObject;

class AccessUnit : private MpegSystemsDecoderObject {
public:
    explicit AccessUnit(PesPacketObject* pesPacketObject);
    virtual ~AccessUnit();
    AccessUnit(const AccessUnit&) = delete;
    AccessUnit& operator=(const AccessUnit&) = delete;

    std::unique_ptr<PesPacketObject> pesPacketObject;
    uint8_t* data = nullptr;
    int32_t numDataBytes = 0;
    int32_t dsmTrickModeFlag = 0;
    int64_t dts = -1;
    int64_t pts = -1;
    int32_t clipNumber = 0;
    int64_t firstInputPacket = -1; // see PesPacketObject
    int32_t followsGap = 0; // see PesPacketObject
    int32_t recordDate[3] = {-1, -1, -1};
    int32_t recordTime[4] = {-1, -1, -1, -1};
};
