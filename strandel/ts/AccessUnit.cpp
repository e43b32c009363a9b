/*
 * Copies a PES packet's payload pointer, time stamps and clip tags into plain fields and takes the
 * packet over, so data stays valid only while the unit lives; a null packet leaves the defaults.
 */
#include "strandel/ts/AccessUnit.h"

#include "strandel/ts/PesPacketObject.h"

AccessUnit::AccessUnit(PesPacketObject* object) : pesPacketObject(object)
{
    if (object == nullptr)
        return;
    data = object->data;
    numDataBytes = object->numPesPacketDataBytes;
    dsmTrickModeFlag = object->dsmTrickModeFlag;
    dts = object->dts;
    pts = object->pts;
    clipNumber = object->clipNumber;
    firstInputPacket = object->firstInputPacket;
    followsGap = object->followsGap;
    for (int i = 0; i < 3; ++i)
        recordDate[i] = object->recordDate[i];
    for (int i = 0; i < 4; ++i)
        recordTime[i] = object->recordTime[i];
}

AccessUnit::~AccessUnit()
{
    data = nullptr;
    pesPacketObject.reset();
}
