// Clip assignment for HDV streams of the "TSHV" kind: PES packets wait in two
// queues until the next video auxiliary pack tells on which side of a scene
// break they lie, and leave them tagged with their clip number and the
// clip's recording date and time.

#include "strandel/ts/Mpeg2TsParser.h"

#include "platform/tapelink/HDV2VideoFramePack.h"
#include "platform/tapelink/TSDemuxer.h"
#include "strandel/common/TSLog.h"
#include "strandel/ts/PesPacketObject.h"
#include "strandel/ts/SceneBreakContinuity.h"

namespace {

constexpr size_t kClipAssignmentQueueLimit = 12; // a queue holding more waits for no pack any longer

void clipCopy(int32_t* to, const int32_t* from, int n)
{
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

void clipFill(int32_t* to, int n)
{
    for (int i = 0; i < n; ++i)
        to[i] = -1;
}

} // namespace

void Mpeg2TsParser::addOnePesPacketToClipAssignmentQueue(unsigned message, Tapelink::PESPacketBuf* pesBuf)
{
    auto* object = new PesPacketObject(tsDemuxer.get(), pesBuf);
    if (message == 0 && !object->bad) {
        const int streamType = object->getStreamType();
        if (streamType != 0 && streamType != 1) {
            TSLogImpl("PES packet of stream type %d is not processed\n", streamType);
            delete object;
            return;
        }
        // A queue that is full means the packs stopped coming (a camcorder
        // that sends none, or a stream cut after them): what waits goes on
        // untagged by date, in order, and this packet queues behind it. The
        // clip goes on; nothing is lost.
        if (audioClipAssignmentQueue.size() > kClipAssignmentQueueLimit ||
            videoClipAssignmentQueue.size() > kClipAssignmentQueueLimit) {
            TSLogImpl("no video frame pack for %zu audio and %zu video packets: they go on without one\n",
                      audioClipAssignmentQueue.size(), videoClipAssignmentQueue.size());
            flushClipAssignmentQueues();
        }
        std::deque<PesPacketObject*>& queue = streamType == 1 ? audioClipAssignmentQueue : videoClipAssignmentQueue;
        TSLogImpl(streamType == 1 ? "audio packet DTS and PTS: %10lld %10lld    queue size: %d\n"
                                  : "video packet DTS and PTS: %10lld %10lld    queue size: %d\n",
                  static_cast<long long>(object->dts), static_cast<long long>(object->pts),
                  static_cast<int>(queue.size()));
        queue.push_back(object);
        return;
    }
    if (message != 0)
        TSLogImpl("tsdMessage (%d) is not kTSDemuxerPESReveived. See TSDemuxer.h for its meaning.\n",
                  static_cast<int>(message));
    if (object->bad)
        TSLogImpl("bad PES packet object in addOnePesPacketToClipAssignmentQueue().\n");
    if (object->getStreamType() == 0)
        videoGap = true;
    ++numDamagedPesPackets;
    delete object;
    TSLogImpl("pesPacketObject deleted\n");
    flushClipAssignmentQueues();
    if (firstIFrameFound == 1)
        resetClipAfterError();
}

bool Mpeg2TsParser::videoMayGoOn(PesPacketObject* object, bool logDts)
{
    // Video on another PID is another stream: its pictures wait for a
    // header of their own and refer to none of the old stream's.
    const int pid = object->pesPacketBuf != nullptr ? static_cast<int>(object->pesPacketBuf->pid) : -1;
    if (lastVideoPid >= 0 && pid != lastVideoPid) {
        TSLogImpl("video PID changed from %d to %d\n", lastVideoPid, pid);
        firstIFrameFound = 0;
        videoGap = true;
    }
    lastVideoPid = pid;
    if (firstIFrameFound == 0 && payloadHasSequenceOrGopHeader(object->data, object->numPesPacketDataBytes)) {
        if (logDts)
            TSLogImpl("Found First I-Frame with DTS: %10lld\n", static_cast<long long>(object->dts));
        else
            TSLogImpl("Found First I-Frame\n");
        firstIFrameFound = 1;
    }
    if (firstIFrameFound == 0)
        videoGap = true; // the caller drops this packet
    return firstIFrameFound == 1;
}

void Mpeg2TsParser::resetClipAfterError()
{
    firstIFrameFound = 0;
    ++clipNumber;
    clipCopy(previousClipRecordDate, clipRecordDate, 3);
    clipCopy(previousClipRecordTime, clipRecordTime, 4);
    clipStartPts = -1;
    clipStartDts = -1;
    lastPackRecordSeconds = -1;
    clipFill(clipRecordDate, 3);
    clipFill(clipRecordTime, 4);
    clipFill(lastPackRecordDate, 3);
    pendingSceneBreak.waiting = false;
}

void Mpeg2TsParser::takePendingSceneBreak()
{
    PendingSceneBreak& pending = pendingSceneBreak;
    const bool breaks = pending.waiting;
    pending.waiting = false;
    if (breaks && firstIFrameFound == 1) {
        firstIFrameFound = 0;
        ++clipNumber;
        clipCopy(previousClipRecordDate, clipRecordDate, 3);
        clipCopy(previousClipRecordTime, clipRecordTime, 4);
        clipCopy(clipRecordDate, pending.recordDate, 3);
        clipCopy(clipRecordTime, pending.recordTime, 4);
        clipStartPts = pending.packDts + pending.frameDuration;
        clipStartDts = pending.packDts;
    }
    lastPackRecordSeconds = pending.recordSeconds;
    clipCopy(lastPackRecordDate, pending.recordDate, 3);
    lastPackTimeCode = pending.timeCode;
    lastPackNumberOfVideoFrames = pending.numberOfVideoFrames;
}

void Mpeg2TsParser::tagByClipStart(PesPacketObject* object, bool withDateAndTime)
{
    const bool currentClip = clipStartPts < 0 || object->pts >= clipStartPts;
    object->clipNumber = currentClip ? clipNumber : clipNumber - 1;
    if (withDateAndTime) {
        clipCopy(object->recordDate, currentClip ? clipRecordDate : previousClipRecordDate, 3);
        clipCopy(object->recordTime, currentClip ? clipRecordTime : previousClipRecordTime, 4);
    }
}

bool Mpeg2TsParser::endsPreviousRecording(const PesPacketObject* object) const
{
    const int64_t decodingTime = object->dts >= 0 ? object->dts : object->pts;
    return clipStartDts >= 0 && decodingTime >= 0 && decodingTime < clipStartDts;
}

void Mpeg2TsParser::tagAsPreviousRecording(PesPacketObject* object, bool withDateAndTime)
{
    object->clipNumber = clipNumber - 1;
    if (withDateAndTime) {
        clipCopy(object->recordDate, previousClipRecordDate, 3);
        clipCopy(object->recordTime, previousClipRecordTime, 4);
    }
}

void Mpeg2TsParser::processOneHdv2AuxiliaryVideoFramePack(Tapelink::HDV2VideoFramePack* pack)
{
    if (pack == nullptr)
        return;
    int32_t timeCode[4] = {-1, -1, -1, -1};
    int32_t recordDate[3] = {-1, -1, -1};
    int32_t recordTime[4] = {-1, -1, -1, -1};
    if (pack->timeCodeValid)
        for (int i = 0; i < 4; ++i)
            timeCode[i] = pack->timeCode[i];
    if (pack->recordDateValid)
        for (int i = 0; i < 3; ++i)
            recordDate[i] = pack->recordDate[i];
    if (pack->recordTimeValid)
        for (int i = 0; i < 4; ++i)
            recordTime[i] = pack->recordTime[i];

    int64_t frameDuration = 0;
    int32_t framesPerSecond = 0;
    if (pack->frameRateCode == 3) {
        frameDuration = 3600;
        framesPerSecond = 25;
    } else if (pack->frameRateCode == 4) {
        frameDuration = 3003;
        framesPerSecond = 30;
    } else {
        // A rate this stream cannot have: the pack says nothing reliable, so
        // the queues wait for the next one (or for their limit).
        TSLogImpl("video frame pack with frame rate code %d ignored\n", pack->frameRateCode);
        return;
    }

    if (clipRecordDate[0] == -1)
        clipCopy(clipRecordDate, recordDate, 3);
    if (clipRecordTime[0] == -1)
        clipCopy(clipRecordTime, recordTime, 4);

    const int64_t packDts = pack->decodingTimeStamp;
    const int32_t seconds = (recordTime[0] * 60 + recordTime[1]) * 60 + recordTime[2];
    const int32_t timeCodeFrames = ((timeCode[0] * 60 + timeCode[1]) * 60 + timeCode[2]) * framesPerSecond + timeCode[3];
    if (pendingSceneBreak.waiting) {
        // The pack before broke the scene. When this one goes on from the
        // pack before that (the time code as if the odd pack had the one it
        // should), the odd pack was damage and no scene begins; otherwise
        // the break is taken where that pack put it, before the packets
        // after it are told their clip.
        const bool damagedPack =
            lastPackRecordSeconds >= 0
                ? recordDateTimeContinues(recordDate, seconds, lastPackRecordDate, lastPackRecordSeconds)
                : timeCodeContinues(timeCodeFrames, lastPackTimeCode + lastPackNumberOfVideoFrames,
                                    pendingSceneBreak.numberOfVideoFrames);
        if (damagedPack) {
            TSLogImpl("video frame pack DTS %lld broke no scene: the pack after it goes on from the one before\n",
                      static_cast<long long>(pendingSceneBreak.packDts));
            pendingSceneBreak.waiting = false;
            if (lastPackTimeCode >= 0)
                lastPackTimeCode += lastPackNumberOfVideoFrames;
            lastPackNumberOfVideoFrames = pendingSceneBreak.numberOfVideoFrames;
        } else {
            takePendingSceneBreak();
        }
    }
    while (!audioClipAssignmentQueue.empty() && audioClipAssignmentQueue.front()->pts < packDts + frameDuration) {
        PesPacketObject* object = audioClipAssignmentQueue.front();
        audioClipAssignmentQueue.pop_front();
        tagByClipStart(object, true);
        TSLogImpl("audio %10lld (PTS) %4d %4d%4d%4d%4d%4d%4d%4d\n", static_cast<long long>(object->pts),
                  object->clipNumber, object->recordDate[0], object->recordDate[1], object->recordDate[2],
                  object->recordTime[0], object->recordTime[1], object->recordTime[2], object->recordTime[3]);
        queueAudioPacket(object, SpaceWait::WhenBothStreamsQueued);
    }
    while (!videoClipAssignmentQueue.empty() && videoClipAssignmentQueue.front()->dts < packDts) {
        PesPacketObject* object = videoClipAssignmentQueue.front();
        videoClipAssignmentQueue.pop_front();
        if (endsPreviousRecording(object)) {
            tagAsPreviousRecording(object, true);
        } else if (!videoMayGoOn(object, true)) {
            TSLogImpl("video pesPacketObject (DTS: %lld) deleted because the first Intra frame has not been found\n",
                      static_cast<long long>(object->dts));
            delete object;
            continue;
        } else {
            tagByClipStart(object, true);
        }
        TSLogImpl("video %10lld (PTS) %4d %4d%4d%4d%4d%4d%4d%4d\n", static_cast<long long>(object->pts),
                  object->clipNumber, object->recordDate[0], object->recordDate[1], object->recordDate[2],
                  object->recordTime[0], object->recordTime[1], object->recordTime[2], object->recordTime[3]);
        queueVideoPacket(object);
    }

    const bool recordContinues = recordDateTimeContinues(recordDate, seconds, lastPackRecordDate, lastPackRecordSeconds);
    const bool timeCodeContinuous = timeCodeContinues(timeCodeFrames, lastPackTimeCode, lastPackNumberOfVideoFrames);
    if (timeCodeFrames != lastPackTimeCode + lastPackNumberOfVideoFrames)
        TSLogImpl("current TCC: %d previous TTC: %d vfpNumberOfVideoFrames: %d\n", timeCodeFrames, lastPackTimeCode,
                  lastPackNumberOfVideoFrames);

    bool sceneBreak = false;
    if (lastPackRecordSeconds >= 0) {
        sceneBreak = !recordContinues;
        if (sceneBreak)
            TSLogImpl("Scene break by record date and time discontinuity. video frame pack DTS: %lld\n",
                      static_cast<long long>(packDts));
    } else if (lastPackTimeCode >= 0) {
        sceneBreak = !timeCodeContinuous;
        if (sceneBreak)
            TSLogImpl("Scene break by time code discontinuity. video frame pack DTS: %lld\n",
                      static_cast<long long>(packDts));
    }
    PendingSceneBreak& pending = pendingSceneBreak;
    clipCopy(pending.recordDate, recordDate, 3);
    clipCopy(pending.recordTime, recordTime, 4);
    pending.recordSeconds = seconds;
    pending.timeCode = timeCodeFrames;
    pending.numberOfVideoFrames = pack->vfpNumberOfVideoFrames;
    pending.packDts = packDts;
    pending.frameDuration = frameDuration;
    // The last pack stays the one before a break until the next pack tells
    // whether the break is believed.
    pending.waiting = sceneBreak && firstIFrameFound == 1;
    if (!pending.waiting)
        takePendingSceneBreak();
}

void Mpeg2TsParser::flushClipAssignmentQueues()
{
    while (!audioClipAssignmentQueue.empty()) {
        PesPacketObject* object = audioClipAssignmentQueue.front();
        audioClipAssignmentQueue.pop_front();
        tagByClipStart(object, false);
        TSLogImpl("audio %10lld %4d\n", static_cast<long long>(object->pts), object->clipNumber);
        queueAudioPacket(object, SpaceWait::WhenOwnStreamQueued);
    }
    // Video flushed before its clip showed a header is looked at for one,
    // as the direct path and the pack path do: a capture whose packs stop
    // (or that stops) must not end with sound and no picture.
    while (!videoClipAssignmentQueue.empty()) {
        PesPacketObject* object = videoClipAssignmentQueue.front();
        videoClipAssignmentQueue.pop_front();
        if (endsPreviousRecording(object)) {
            tagAsPreviousRecording(object, false);
            TSLogImpl("video %10lld %4d\n", static_cast<long long>(object->pts), object->clipNumber);
            queueVideoPacket(object);
        } else if (videoMayGoOn(object, true)) {
            tagByClipStart(object, false);
            TSLogImpl("video %10lld %4d\n", static_cast<long long>(object->pts), object->clipNumber);
            queueVideoPacket(object);
        } else {
            delete object;
        }
    }
}
