#pragma once
// The decoder's systems layer: owns the packet manager, feeds every
// transport-stream packet to the demultiplexer, and queues the PES packets of
// the program's video and audio streams in one elementary-stream manager
// each, from which the decoding threads take access units. Streams of the
// kind registered as "TSHV" first pass clip assignment, which tags each
// packet with its clip number and the camcorder's recording date and time.

#include "strandel/common/MpegSystemsDecoderObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tapelink {
class StringLogger;
class TSDemuxer;
struct PESPacketBuf;
struct HDV2VideoFramePack;
} // namespace Tapelink

class AccessUnit;
class AudioElementaryStreamManager;
class PesPacketObject;
class TransportStreamPacketManager;
class VideoElementaryStreamManager;

class Mpeg2TsParser : public MpegSystemsDecoderObject {
public:
    static constexpr int32_t RUNNING = 0;
    static constexpr int32_t STOPPED = 1;
    static constexpr unsigned AUDIO_STREAM = 0;
    static constexpr unsigned VIDEO_STREAM = 1;

    Mpeg2TsParser(bool isochInput, const char* inputFileName, const char* outputFileName, const char* cacheDirectory,
                  const char* filePrefix, const char* fileExtension);
    virtual ~Mpeg2TsParser();
    Mpeg2TsParser(const Mpeg2TsParser&) = delete;
    Mpeg2TsParser& operator=(const Mpeg2TsParser&) = delete;

    int start();
    int stopInput();
    int cleanUp();
    // The next access unit of AUDIO_STREAM or VIDEO_STREAM (the caller owns
    // it), or null once that stream has ended. Waits while the parser runs
    // and nothing is queued.
    AccessUnit* getNextAccessUnit(double* progress, unsigned stream);
    double calculateProgress();
    int64_t getNumTspBytesInTspManager();
    // Transport packets the input has received so far (the numbers the
    // packets carry into the PES packets); -1 before the input exists.
    int64_t getNumTspReceived();
    static int getNumDclOverrun();
    static void setNumDclOverrun(int value);
    // 0, or -1 once the capture cache failed (see TransportStreamPacketManager::getStatus).
    int getInputStatus();
    // File input: bytes passed over to find packet sync again.
    int64_t getNumBytesSkipped();

    static int PESCallbackFunction(unsigned message, Tapelink::PESPacketBuf* pesBuf, void* refCon);
    static int PSICallbackFunction(uint8_t* section, void* refCon);
    static void HDV2VAUXCallbackFunction(Tapelink::HDV2VideoFramePack* pack, void* refCon);
    static void PrintLogMessage(char* text);
    static int mtpThreadFunction(Mpeg2TsParser* parser);
    void threadFunctionFinished();

    void processOnePesPacket(unsigned message, Tapelink::PESPacketBuf* pesBuf);
    // Clip assignment of "TSHV" streams.
    void addOnePesPacketToClipAssignmentQueue(unsigned message, Tapelink::PESPacketBuf* pesBuf);
    void processOneHdv2AuxiliaryVideoFramePack(Tapelink::HDV2VideoFramePack* pack);
    void flushClipAssignmentQueues();

    int32_t getMode() const { return mode; }
    int32_t getState();
    TransportStreamPacketManager* getTspManager() const { return tspManager.get(); }
    Tapelink::TSDemuxer* getTsDemuxer() const { return tsDemuxer.get(); }
    int32_t getMaxElementaryStreamBytes() const { return maxElementaryStreamBytes; }
    // Payload bytes queued in both managers together.
    int64_t getElementaryStreamBytes();

    // Turned off only through the decoder front.
    int32_t recordTimeBasedShotDetection = 1;

    int64_t numTsPacketsProcessed = 0;
    int32_t numAudioPesPackets = 0;
    int32_t numVideoPesPackets = 0;
    // PES packets dropped because the demultiplexer or their header said
    // they were damaged.
    std::atomic<int32_t> numDamagedPesPackets{0};
    // Transport packets on any PID but the null packets' (filling that
    // carries no program).
    std::atomic<int64_t> numProgramPacketsProcessed{0};

    // Clip assignment state (-1: unknown).
    int32_t firstIFrameFound = 0;
    int32_t clipNumber = 0;
    int32_t clipRecordDate[3] = {-1, -1, -1};
    int32_t clipRecordTime[4] = {-1, -1, -1, -1};
    int32_t previousClipRecordDate[3] = {-1, -1, -1};
    int32_t previousClipRecordTime[4] = {-1, -1, -1, -1};
    int32_t lastPackRecordDate[3] = {-1, -1, -1};
    int32_t lastPackRecordSeconds = -1;
    int32_t lastPackTimeCode = -1;
    int32_t lastPackNumberOfVideoFrames = -1;
    int64_t clipStartPts = -1;
    // Decoding time of the first picture of the recording that began at the
    // last break; -1 when no break has happened since the last reset. Video
    // decoded before it is the end of the previous recording.
    int64_t clipStartDts = -1;
    // A pack that breaks the scene is believed once the pack after it does
    // not go on from the pack before it: a single pack with a damaged date
    // or time code breaks no scene. Until then the break waits here.
    struct PendingSceneBreak {
        bool waiting = false;
        int32_t recordDate[3] = {-1, -1, -1};
        int32_t recordTime[4] = {-1, -1, -1, -1};
        int32_t recordSeconds = -1;
        int32_t timeCode = -1;
        int32_t numberOfVideoFrames = -1;
        int64_t packDts = -1;
        int64_t frameDuration = 0;
    } pendingSceneBreak;
    std::deque<PesPacketObject*> audioClipAssignmentQueue;
    std::deque<PesPacketObject*> videoClipAssignmentQueue;

    // Whether a video payload shows a sequence header or a group-of-pictures header.
    static bool payloadHasSequenceOrGopHeader(const uint8_t* data, int32_t length);

private:
    enum class SpaceWait { WhenOwnStreamQueued, WhenBothStreamsQueued };
    void queueAudioPacket(PesPacketObject* object, SpaceWait rule);
    void queueVideoPacket(PesPacketObject* object);
    void resetClipAfterError();
    void takePendingSceneBreak();
    // Video held by clip assignment (or flushed from it) goes on once its
    // clip has shown a sequence or group-of-pictures header.
    bool videoMayGoOn(PesPacketObject* object, bool logDts);
    void tagByClipStart(PesPacketObject* object, bool withDateAndTime);
    // Video decoded before the last break's first picture: the end of the
    // previous recording, whose header was shown long before. Its last
    // packet is complete only once the next picture begins, after the pack
    // that broke the clip, so it is released after the break.
    bool endsPreviousRecording(const PesPacketObject* object) const;
    void tagAsPreviousRecording(PesPacketObject* object, bool withDateAndTime);
    void detectStreamMode();

    int32_t mode = MODE_UNSPECIFIED;
    std::atomic<int32_t> state{STOPPED};
    std::unique_ptr<TransportStreamPacketManager> tspManager;
    std::unique_ptr<Tapelink::TSDemuxer> tsDemuxer;
    int32_t maxElementaryStreamBytes = 1000000;
    bool videoGap = true;   // parser thread: pictures were lost before the next video packet
    int lastVideoPid = -1;  // parser thread
    bool audioTaken = false; // under audioMutex: the audio thread has asked for sound
    std::unique_ptr<AudioElementaryStreamManager> aesManager;
    std::unique_ptr<VideoElementaryStreamManager> vesManager;
    bool isochInput;
    std::string inputFileName;
    std::string outputFileName;
    std::string cacheDirectory;
    std::string filePrefix;
    std::string fileExtension;
    bool hasInputFileName = false;
    bool hasOutputFileName = false;
    bool hasCacheDirectory = false;
    bool hasFilePrefix = false;
    bool hasFileExtension = false;
    std::unique_ptr<Tapelink::StringLogger> stringLogger;
    bool destroying = false;

    std::thread mtpThread;
    std::mutex audioMutex;
    std::mutex videoMutex;
    std::condition_variable audioAvailableCond;
    std::condition_variable videoAvailableCond;
    std::condition_variable audioSpaceCond;
    std::condition_variable videoSpaceCond;
};
