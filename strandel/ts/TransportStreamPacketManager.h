#pragma once
// The input end of the decoder: takes transport-stream packets from the IEEE
// 1394 receiver (live capture) or from a file and hands them to the parser in
// chunks. During live capture the receiver is never held up: chunks pile up
// in a list, and a caching thread moves them into cache files once more than
// `MaxNumTsPacketsInOutputQueueMemory` examined packets sit in memory; the
// parser's reads bring them back.

#include "strandel/common/MpegSystemsDecoderObject.h"
#include "strandel/ts/TransportStreamFileReader.h"
#include "strandel/ts/TransportStreamPacketChunk.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tapelink {
class MPEG2Receiver;
class StringLogger;
} // namespace Tapelink

class TransportStreamPacketManager : private MpegSystemsDecoderObject {
public:
    static constexpr int32_t UNINITIALIZED = 0;
    static constexpr int32_t INITIALIZED = 1;
    static constexpr int32_t RUNNING = 2;
    static constexpr int32_t INPUT_STOPPED = 3;
    static constexpr int32_t DefaultTspChunkSize = 400;
    static constexpr int32_t MaxNumTsPacketsInInputQueueMemory = 10000;
    static constexpr int32_t MaxNumTsPacketsInOutputQueueMemory = 10000;

    // IEEE 1394 receive overruns of every manager of the process.
    static std::atomic<int32_t> numDclOverrun;

    // A non-null input file name selects file input; null the IEEE 1394 receiver.
    TransportStreamPacketManager(const char* inputFileName, const char* outputFileName, const char* cacheDirectory,
                                 const char* filePrefix, const char* fileExtension,
                                 Tapelink::StringLogger* stringLogger);
    virtual ~TransportStreamPacketManager();
    TransportStreamPacketManager(const TransportStreamPacketManager&) = delete;
    TransportStreamPacketManager& operator=(const TransportStreamPacketManager&) = delete;

    int start();
    int stopInput();
    int cleanUp();
    // The next chunk for the parser, its packets in memory, or null; the
    // caller owns it.
    TransportStreamPacketChunk* getTspChunk();
    int moreTspChunksToCome();
    int getState();
    // 0 while the capture cache and the raw copy work; -1 once a write or a
    // cache file failed (receiving then stopped, and what was received
    // still reaches the parser).
    int getStatus() const { return failed.load() ? -1 : 0; }

    static int MpegReceiveCallback(unsigned long numPackets, uint8_t** packets, void* refCon);
    static void MessageReceivedProc(unsigned long message, unsigned long param1, unsigned long param2, void* refCon);
    static int tspmThreadFunction(TransportStreamPacketManager* manager);

    int processMpegReceiveCallback(unsigned long numPackets, uint8_t** packets);
    int examinesMiddleTspChunkForDiskCaching();

    // Read by the parser for its progress figures.
    std::atomic<int32_t> numTspReceived{0};
    std::atomic<int32_t> numTspExamined{0};
    std::atomic<int32_t> numTspRead{0};
    int64_t inputFileSize = 0;
    int32_t isochInput = 0;
    // File input: bytes passed over to find packet sync again.
    std::atomic<int64_t> numBytesSkipped{0};
    // Packets of examined chunks still in memory.
    std::atomic<int32_t> numTspInOutputQueueMemory{0};
    // The folder of the cache files ("" until known).
    std::string cacheDirectoryPath() const;

private:
    void stopMpeg2Receiver();
    void failCapture();
    bool spillChunk(TransportStreamPacketChunk* chunk);
    bool makePrivateCacheDirectory();
    void deleteChunkList();

    Tapelink::MPEG2Receiver* mpeg2Receiver = nullptr;
    int32_t state = UNINITIALIZED;
    std::atomic<TransportStreamPacketChunk*> lastTspChunk{nullptr};
    std::atomic<TransportStreamPacketChunk*> middleTspChunk{nullptr};
    TransportStreamPacketChunk* firstTspChunk = nullptr;
    std::FILE* inputFile = nullptr;
    std::unique_ptr<TransportStreamFileReader> inputReader;
    std::string outputFileName;
    std::FILE* outputFile = nullptr;
    std::string filePrefix;
    std::string fileExtension;
    std::string cacheDirectory;
    bool cacheDirectoryKnown = false;
    bool cacheDirectoryIsPrivate = false;
    int32_t cacheDirectoryLength = 0;
    int32_t fileNameLength = 0;
    int32_t tspChunkCounter = 0;
    int32_t isochChannel = 63;
    Tapelink::StringLogger* stringLogger = nullptr;
    std::atomic<bool> failed{false};

    mutable std::mutex stateMutex;
    std::mutex queueMutex;
    std::mutex cachingMutex;
    std::mutex readerMutex;
    std::condition_variable newChunkCond;
    std::condition_variable readerCond;
    std::thread tspmThread;
};
