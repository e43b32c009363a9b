/*
 * Fills the tags that travel with output frames, reads a picture's type from its raw bytes, and
 * runs the video decoding thread. That thread pulls each frame from the decoder front and hands it
 * back to the front for decoding, so pictures go through one at a time in delivery order. A null
 * frame ends the loop.
 */
#include "strandel/decoder/MP2Dec_QueueObject.h"

#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/ts/AccessUnit.h"

#include <algorithm>

void MP2Dec_OutputFrame::copyTags(const AccessUnit* unit)
{
    timeStamp = unit ? unit->pts : 0;
    clip = unit ? unit->clipNumber : 0;
    for (int i = 0; i < 3; ++i)
        recordDate[i] = unit ? unit->recordDate[i] : -1;
    for (int i = 0; i < 4; ++i)
        recordTime[i] = unit ? unit->recordTime[i] : -1;
    trickModeFlag = unit ? unit->dsmTrickModeFlag : 0;
    firstInputPacket = unit ? unit->firstInputPacket : -1;
}

void MP2Dec_OutputFrame::copyTags(const MP2Dec_OutputFrame& other)
{
    timeStamp = other.timeStamp;
    clip = other.clip;
    std::copy(std::begin(other.recordDate), std::end(other.recordDate), recordDate);
    std::copy(std::begin(other.recordTime), std::end(other.recordTime), recordTime);
    trickModeFlag = other.trickModeFlag;
    firstInputPacket = other.firstInputPacket;
}

MP2Dec_VideoFrame::MP2Dec_VideoFrame(AccessUnit* unit, int index, EFrameType type)
    : MP2Dec_QueueObject(index), frameType(type), accessUnit(unit)
{
}

// Defined here because the header only forward-declares AccessUnit, and the unique_ptr needs the
// complete type to delete it.
MP2Dec_VideoFrame::~MP2Dec_VideoFrame() = default;

int MP2Dec_VideoFrame::GetPictureCodingTypeFromAccessUnit()
{
    pictureCodingType = -1;
    if (!accessUnit || !accessUnit->data)
        return pictureCodingType;
    const uint8_t* bytes = accessUnit->data;
    const int32_t count = accessUnit->numDataBytes;
    for (int32_t i = 0; i + 5 < count; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0x00) {
            // The mask removes the last two bits of the temporal reference above the type: 0x50 >>
            // 3 is 10, and 10 & 7 gives 2, a P picture.
            pictureCodingType = (bytes[i + 5] >> 3) & 0x07;
            break;
        }
    }
    return pictureCodingType;
}

void MP2Dec_VideoFrame::Reset()
{
    frameType = 3;
    index = -1;
    m_used = 0;
    accessUnit.reset();
}

MP2Dec_VideoDecoderThread::~MP2Dec_VideoDecoderThread() { m_thread.join(); }

bool MP2Dec_VideoDecoderThread::start()
{
    TSLogImpl("MP2Dec_VideoDecoderThread::start Video Decoder thread started\n");
    return m_thread.start("MP2Dec_VideoDecoderThread", {524288, 50}, [this] { run(); });
}

void MP2Dec_VideoDecoderThread::run()
{
    while (MP2Dec_VideoFrame* frame = m_front->GetNextVideoFrame())
        m_front->DecodeVideo(frame);
    // Reached only after the last DecodeVideo call has returned.
    m_front->SequenceEnd();
}
