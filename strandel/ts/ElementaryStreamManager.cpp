/*
 * Keeps PES packets in arrival order between a thread that adds and a thread that takes, with a
 * running total of their payload bytes. The queue owns its raw pointers: a packet leaves either
 * inside an access unit, which then owns it, or through dropOldest(), which deletes it. Queue and
 * byte counts change together under esmMutex. No method waits for a packet, so blocking is left to
 * the parser.
 */
#include "strandel/ts/ElementaryStreamManager.h"

#include "strandel/common/TSLog.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/PesPacketObject.h"

#include <new>

ElementaryStreamManager::~ElementaryStreamManager()
{
    // Packets still queued give their buffers back to the demultiplexer,
    // which outlives the managers.
    for (PesPacketObject* object : pesPacketObjectQueue)
        delete object;
}

void ElementaryStreamManager::addOnePesPacketObject(PesPacketObject* object)
{
    if (object == nullptr)
        return;
    std::lock_guard lock(esmMutex);
    numPesPacketDataBytesAdded += object->getNumPesPacketDataBytes();
    numPesPacketDataBytesInQueue += object->getNumPesPacketDataBytes();
    pesPacketObjectQueue.push_back(object);
}

AccessUnit* ElementaryStreamManager::getNextAccessUnit()
{
    std::lock_guard lock(esmMutex);
    if (numPesPacketDataBytesInQueue <= 0 || pesPacketObjectQueue.empty())
        return nullptr;
    PesPacketObject* object = pesPacketObjectQueue.front();
    auto* unit = new (std::nothrow) AccessUnit(object);
    if (unit == nullptr)
        return nullptr; // stays queued for the next call
    pesPacketObjectQueue.pop_front();
    // The packet now belongs to the unit but is still alive, so its size can be read here; once
    // the unit is handed out, the caller may delete both.
    numPesPacketDataBytesInQueue -= object->getNumPesPacketDataBytes();
    return unit;
}

bool ElementaryStreamManager::dropOldest()
{
    std::lock_guard lock(esmMutex);
    if (pesPacketObjectQueue.empty())
        return false;
    PesPacketObject* object = pesPacketObjectQueue.front();
    pesPacketObjectQueue.pop_front();
    // The size has to be taken off before the delete below, since it is read from the packet
    // itself.
    numPesPacketDataBytesInQueue -= object->getNumPesPacketDataBytes();
    delete object;
    return true;
}

int ElementaryStreamManager::getNumAccessUnits()
{
    std::lock_guard lock(esmMutex);
    return static_cast<int>(pesPacketObjectQueue.size());
}

int32_t ElementaryStreamManager::getNumPesPacketDataBytesInQueue()
{
    std::lock_guard lock(esmMutex);
    return numPesPacketDataBytesInQueue;
}

int64_t ElementaryStreamManager::getNumPesPacketDataBytesAdded()
{
    std::lock_guard lock(esmMutex);
    return numPesPacketDataBytesAdded;
}

AudioElementaryStreamManager::~AudioElementaryStreamManager()
{
    // This runs before the base destructor empties the queue, so the figure is the payload that
    // was never taken.
    TSLogImpl("number of PES packet data bytes in aesManager when being deleted: %d\n",
              getNumPesPacketDataBytesInQueue());
}

VideoElementaryStreamManager::~VideoElementaryStreamManager()
{
    TSLogImpl("number of PES packet data bytes in vesManager when being deleted: %d\n",
              getNumPesPacketDataBytesInQueue());
}
