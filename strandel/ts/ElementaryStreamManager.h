#pragma once
// One queue of PES packets per elementary stream, between the parser thread
// (which adds) and that stream's decoding thread (which takes access units).
// The payload bytes it holds drive the parser's flow control.

#include "strandel/common/MpegSystemsDecoderObject.h"

#include <cstdint>
#include <deque>
#include <mutex>

class AccessUnit;
class PesPacketObject;

class ElementaryStreamManager : private MpegSystemsDecoderObject {
public:
    ElementaryStreamManager() = default;
    virtual ~ElementaryStreamManager();
    ElementaryStreamManager(const ElementaryStreamManager&) = delete;
    ElementaryStreamManager& operator=(const ElementaryStreamManager&) = delete;

    // Takes the packet over; it must carry at least one payload byte.
    void addOnePesPacketObject(PesPacketObject* pesPacketObject);
    // The head packet as an access unit (the caller owns it), or null at once
    // when nothing is queued.
    virtual AccessUnit* getNextAccessUnit();
    int getNumAccessUnits();
    // Lets the head packet go unread; false when nothing is queued.
    bool dropOldest();
    int32_t getNumPesPacketDataBytesInQueue();
    int64_t getNumPesPacketDataBytesAdded();

protected:
    int64_t numPesPacketDataBytesAdded = 0;
    int32_t numPesPacketDataBytesInQueue = 0;
    std::deque<PesPacketObject*> pesPacketObjectQueue;
    std::mutex esmMutex;
};

class AudioElementaryStreamManager : public ElementaryStreamManager {
public:
    ~AudioElementaryStreamManager() override;
};

class VideoElementaryStreamManager : public ElementaryStreamManager {
public:
    ~VideoElementaryStreamManager() override;
};
