/*
 * Queues live packets between the receiver's callback, a caching thread and the parser, or reads
 * them straight from a file when an input name was given. The live queue is one linked list:
 * chunks before middleTspChunk are examined and ready for the parser, those from there on wait for
 * the caching thread, and lastTspChunk is the tail still being filled. Stopping sets lastTspChunk
 * to null, which lets the caching thread run through the tail and end. Where locks nest, the order
 * is stateMutex, queueMutex, readerMutex, cachingMutex. start() must come before getTspChunk(),
 * and cleanUp() refuses while the state is RUNNING.
 */
#include "strandel/ts/TransportStreamPacketManager.h"

#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/StringLogger.h"
#include "strandel/common/TSLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kManagerPacketSize = MpegSystemsDecoderObject::TransportStreamPacketSize;

// Writes all of `length` bytes; false on any failure.
bool managerWriteAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        // One call may take only part: of 75200 bytes it may accept 65536, and the loop goes on
        // with the other 9664. A result of zero counts as failure, since retrying without progress
        // could loop for ever.
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::atomic<int32_t> TransportStreamPacketManager::numDclOverrun{0};

TransportStreamPacketManager::TransportStreamPacketManager(const char* inputFileName, const char* outputFileName_,
                                                           const char* cacheDirectory_, const char* filePrefix_,
                                                           const char* fileExtension_,
                                                           Tapelink::StringLogger* logger)
    : stringLogger(logger)
{
    if (inputFileName != nullptr) {
        inputFile = std::fopen(inputFileName, "rb");
        if (inputFile != nullptr) {
            fseeko(inputFile, 0, SEEK_END);
            inputFileSize = static_cast<int64_t>(ftello(inputFile));
            fseeko(inputFile, 0, SEEK_SET);
            inputReader = std::make_unique<TransportStreamFileReader>(inputFile);
        } else {
            TSLogImpl("Unable to open input file: %s\n", inputFileName);
        }
    } else {
        isochInput = 1;
    }
    if (outputFileName_ != nullptr) {
        outputFileName = outputFileName_;
        // Private to its owner (0600), like the cache files: it holds the user's recording.
        const int fd = ::open(outputFileName_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        outputFile = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        // fdopen() takes over the descriptor only on success, so otherwise it is closed here.
        if (fd >= 0 && outputFile == nullptr)
            ::close(fd);
        if (outputFile == nullptr)
            TSLogImpl("Unable to open output file: %s\n", outputFileName_);
    }
    // An input file that cannot be opened leaves the state UNINITIALIZED, and start() then answers
    // -1. Without an output file the capture still runs, just with no raw copy.
    if (isochInput || inputFile != nullptr)
        state = INITIALIZED;
    filePrefix = filePrefix_ != nullptr ? filePrefix_ : "HDVCaptureCache_";
    fileExtension = fileExtension_ != nullptr ? fileExtension_ : "m2t";
    if (cacheDirectory_ != nullptr) {
        cacheDirectory = cacheDirectory_;
        cacheDirectoryKnown = true;
        cacheDirectoryLength = static_cast<int32_t>(cacheDirectory.size());
        // The 10 covers the slash, eight counter digits and the dot that spillChunk() adds. A
        // 4-character folder, the default 16-character prefix and "m2t" give 4 + 16 + 3 + 10 = 33.
        fileNameLength = std::max(cacheDirectoryLength, 4) + static_cast<int32_t>(filePrefix.size()) +
                         static_cast<int32_t>(fileExtension.size()) + 10;
    }
}

TransportStreamPacketManager::~TransportStreamPacketManager()
{
    TSLogImpl("Number of TSPs received by TSP Manager: %d\n", numTspReceived.load());
    TSLogImpl("Number of TSPs read from TSP Manager: %d\n", numTspRead.load());
    TSLogImpl("Number of TSPs in output queue memory: %d\n", numTspInOutputQueueMemory.load());
    TSLogImpl("Number of DCL Overruns: %d\n", numDclOverrun.load());
    // Receiver and caching thread must be gone before the chunk list is deleted, as both work on
    // its chunks.
    stopInput();
    if (tspmThread.joinable())
        tspmThread.join();
    deleteChunkList();
    if (inputFile != nullptr)
        std::fclose(inputFile);
    if (outputFile != nullptr)
        std::fclose(outputFile);
    // rmdir() removes only an empty folder, so it comes after deleteChunkList() has removed the
    // cache files. A folder named by the caller stays.
    if (cacheDirectoryIsPrivate)
        ::rmdir(cacheDirectory.c_str());
}

void TransportStreamPacketManager::deleteChunkList()
{
    // Chunks the parser never took: their cache files go with them.
    TransportStreamPacketChunk* chunk = firstTspChunk;
    firstTspChunk = nullptr;
    while (chunk != nullptr) {
        TransportStreamPacketChunk* next = chunk->nextChunk;
        chunk->deleteTemporaryFile();
        delete chunk;
        chunk = next;
    }
}

std::string TransportStreamPacketManager::cacheDirectoryPath() const
{
    std::lock_guard lock(stateMutex);
    return cacheDirectory;
}

int TransportStreamPacketManager::getState()
{
    std::lock_guard lock(stateMutex);
    return state;
}

// Live input is built up in the order first chunk, receiver, caching thread. The state turns
// RUNNING only when all three exist, so start() may be called again after a failure.
int TransportStreamPacketManager::start()
{
    std::lock_guard lock(stateMutex);
    if (state != INITIALIZED)
        return -1;
    if (!isochInput) {
        state = RUNNING;
        return 0;
    }
    // The callback drops packets while lastTspChunk is null, so a chunk must be in place before
    // startReceive(). One left from an earlier failed start is used again.
    if (firstTspChunk == nullptr) {
        auto chunk = std::make_unique<TransportStreamPacketChunk>(numTspReceived.load());
        if (chunk->allocateDataBytes(DefaultTspChunkSize) != 0)
            return -1;
        firstTspChunk = chunk.release();
        middleTspChunk = firstTspChunk;
        lastTspChunk = firstTspChunk;
    }
    int error = Tapelink::CreateMPEG2Receiver(&mpeg2Receiver, MpegReceiveCallback, this, MessageReceivedProc,
                                              nullptr, stringLogger, nullptr, 2000, 3, false);
    if (error == Tapelink::kIOReturnSuccess && mpeg2Receiver != nullptr) {
        error = mpeg2Receiver->setReceiveIsochChannel(static_cast<unsigned>(isochChannel));
        if (error == Tapelink::kIOReturnSuccess)
            error = mpeg2Receiver->setReceiveIsochSpeed(Tapelink::kFWSpeed100MBit);
        if (error == Tapelink::kIOReturnSuccess)
            error = mpeg2Receiver->startReceive();
        if (error != Tapelink::kIOReturnSuccess) {
            Tapelink::DestroyMPEG2Receiver(mpeg2Receiver);
            mpeg2Receiver = nullptr;
        }
    }
    if (error != Tapelink::kIOReturnSuccess || mpeg2Receiver == nullptr) {
        TSLogImpl("Error creating MPEG2Receiver object: %d\n", error);
        return -1;
    }
    TSLogImpl("Mpeg receive on channel: %d\n", isochChannel);
    try {
        tspmThread = std::thread(tspmThreadFunction, this);
    } catch (const std::system_error& e) {
        TSLogImpl("TransportStreamPacketManager.cpp:%d: std::thread(tspmThreadFunction) failed (%ld)\n", __LINE__,
                  static_cast<long>(e.code().value()));
        // The receiver is already running here and must not go on filling a list that no caching
        // thread works through.
        stopMpeg2Receiver();
        return -1;
    }
    state = RUNNING;
    return 0;
}

// Callers hold stateMutex. A second call finds a null pointer and does nothing.
void TransportStreamPacketManager::stopMpeg2Receiver()
{
    if (mpeg2Receiver == nullptr)
        return;
    if (mpeg2Receiver->transportState == 1)
        mpeg2Receiver->stopReceive();
    Tapelink::DestroyMPEG2Receiver(mpeg2Receiver);
    mpeg2Receiver = nullptr;
    TSLogImpl("MPEG2Receiver stopped by stopMpeg2Receiver()\n");
}

int TransportStreamPacketManager::stopInput()
{
    int result = -1;
    {
        std::lock_guard lock(stateMutex);
        if (state == RUNNING) {
            if (!isochInput) {
                state = INPUT_STOPPED;
            } else {
                // The receiver is gone before the tail is let go, so that no
                // callback fills a chunk the caching thread already passed.
                stopMpeg2Receiver();
                TSLogImpl("Input stopped by calling TransportStreamPacketManager::stopInput().\n");
                {
                    std::lock_guard caching(cachingMutex);
                    TransportStreamPacketChunk* last = lastTspChunk.load();
                    // The tail has no successor, so this stores null. middleTspChunk then differs
                    // from lastTspChunk even at the tail, and the caching thread examines that
                    // chunk too; after it both are null and the thread ends.
                    lastTspChunk = last != nullptr ? last->nextChunk : nullptr;
                }
                newChunkCond.notify_all();
                state = INPUT_STOPPED;
                result = 0;
            }
        }
    }
    // Joined without stateMutex, because the caching thread takes it in failCapture() and
    // makePrivateCacheDirectory(). The join is also due when the capture had failed before and the
    // state was no longer RUNNING.
    if (isochInput && tspmThread.joinable() && tspmThread.get_id() != std::this_thread::get_id())
        tspmThread.join();
    return result;
}

// Runs on the caching thread, which holds no lock when it calls this. It lets go of the tail as
// stopInput() does but cannot join itself, so the thread goes on through the remaining chunks and
// then ends.
void TransportStreamPacketManager::failCapture()
{
    // A failed cache or raw-copy write must not cost the rest of the
    // capture: receiving stops, nothing more is spilled or copied, and what
    // was received still goes to the parser, which then ends.
    {
        std::lock_guard lock(stateMutex);
        if (state == RUNNING && isochInput) {
            stopMpeg2Receiver();
            TSLogImpl("Input stopped after a capture cache failure.\n");
            {
                std::lock_guard caching(cachingMutex);
                TransportStreamPacketChunk* last = lastTspChunk.load();
                lastTspChunk = last != nullptr ? last->nextChunk : nullptr;
            }
            newChunkCond.notify_all();
            state = INPUT_STOPPED;
        }
    }
    failed = true;
}

// Drops the chunks before middleTspChunk and counts them as read. Once the caching thread has
// ended, that pointer is null and the whole list goes; until then, unexamined chunks stay for the
// destructor.
int TransportStreamPacketManager::cleanUp()
{
    std::lock_guard lock(stateMutex);
    if (state == RUNNING)
        return -1;
    int result = -1;
    if (isochInput) {
        TSLogImpl("Throwing away data in TransportStreamPacketManager\n");
        std::lock_guard queue(queueMutex);
        TransportStreamPacketChunk* middle = middleTspChunk.load();
        while (firstTspChunk != nullptr && firstTspChunk != middle) {
            TransportStreamPacketChunk* chunk = firstTspChunk;
            firstTspChunk = chunk->nextChunk;
            // Only chunks kept in memory were added to this count; a spilled one may have a cache
            // file to remove instead.
            if (chunk->dataBytes)
                numTspInOutputQueueMemory -= chunk->numPackets;
            else
                chunk->deleteTemporaryFile();
            numTspRead += chunk->numPackets;
            TSLogImpl("cleanUp: %d %d\n", numTspRead.load(), chunk->firstPacketNumber);
            delete chunk;
        }
        result = 0;
    }
    state = UNINITIALIZED;
    return result;
}

int TransportStreamPacketManager::moreTspChunksToCome()
{
    std::lock_guard lock(stateMutex);
    if (state == RUNNING)
        return 1;
    // Unexamined chunks count too, so the answer stays 1 until the list is empty.
    if (isochInput && state == INPUT_STOPPED) {
        std::lock_guard queue(queueMutex);
        return firstTspChunk != nullptr ? 1 : 0;
    }
    return 0;
}

TransportStreamPacketChunk* TransportStreamPacketManager::getTspChunk()
{
    {
        // Released before the wait below, since the caching thread may need stateMutex to get on.
        std::lock_guard lock(stateMutex);
        if (state != RUNNING && state != INPUT_STOPPED)
            return nullptr;
        if (!isochInput) {
            constexpr size_t kReadBytes = static_cast<size_t>(DefaultTspChunkSize) * kManagerPacketSize;
            std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kReadBytes]);
            // Whole packets in step with their sync bytes: a lost byte costs
            // the packet it was in, not the rest of the file.
            int count = bytes ? inputReader->read(bytes.get(), DefaultTspChunkSize) : 0;
            numBytesSkipped = inputReader->bytesSkipped();
            // A buffer that could not be allocated ends the input in the same way as the end of
            // the file.
            if (count < 1) {
                state = INPUT_STOPPED;
                return nullptr;
            }
            auto chunk = std::make_unique<TransportStreamPacketChunk>(numTspReceived.load());
            chunk->adoptDataBytes(std::move(bytes), count);
            numTspReceived += count;
            numTspRead += count;
            return chunk.release();
        }
    }
    std::unique_lock queue(queueMutex);
    for (;;) {
        {
            std::unique_lock reader(readerMutex);
            // Waits until a chunk lies before middleTspChunk or the list has run out, and also
            // while more than 10000 received packets still await the caching thread.
            readerCond.wait(reader, [&] {
                bool nothingExamined = firstTspChunk != nullptr && firstTspChunk == middleTspChunk.load();
                bool cachingLags = numTspReceived.load() - numTspExamined.load() > MaxNumTsPacketsInInputQueueMemory;
                return !nothingExamined && !cachingLags;
            });
        }
        // Equal here means both null: the caching thread has passed the last chunk and nothing is
        // left.
        if (firstTspChunk == middleTspChunk.load())
            return nullptr;
        TransportStreamPacketChunk* chunk = firstTspChunk;
        firstTspChunk = chunk->nextChunk;
        // No list pointer reaches the chunk any more, so the slow read from the file can go on
        // without queueMutex.
        chunk->nextChunk = nullptr;
        queue.unlock();
        // Noted before recoverFromFile(), which lowers numPackets on a short read: with 400
        // packets received and 5 read back, numTspRead still rises by 400.
        int32_t packets = chunk->numPackets;
        if (chunk->dataBytes) {
            numTspInOutputQueueMemory -= packets;
        } else if (chunk->recoverFromFile() != 0) {
            // A chunk that cannot be read back is lost; the ones behind it still count.
            TSLogImpl("Unable to read back TS packets %d to %d from the capture cache\n", chunk->firstPacketNumber,
                      chunk->firstPacketNumber + packets - 1);
            numTspRead += packets;
            delete chunk;
            queue.lock();
            continue;
        }
        numTspRead += packets;
        return chunk;
    }
}

int TransportStreamPacketManager::MpegReceiveCallback(unsigned long numPackets, uint8_t** packets, void* refCon)
{
    static_cast<TransportStreamPacketManager*>(refCon)->processMpegReceiveCallback(numPackets, packets);
    return 0;
}

int TransportStreamPacketManager::processMpegReceiveCallback(unsigned long numPackets, uint8_t** packets)
{
    if (numPackets == 0 || packets == nullptr)
        return 0;
    TransportStreamPacketChunk* last = lastTspChunk.load();
    if (last == nullptr)
        return 0;
    // The packets of one call stay together. With 300 of 400 places taken, 150 more do not fit, so
    // a new chunk with room for 550 is made and the old one keeps 100 places unused.
    if (numPackets > static_cast<unsigned long>(last->maxNumPackets - last->numPackets)) {
        auto chunk = std::make_unique<TransportStreamPacketChunk>(numTspReceived.load());
        if (chunk->allocateDataBytes(static_cast<int>(numPackets) + DefaultTspChunkSize) != 0) {
            TSLogImpl("Unable to allocate a chunk for %lu TS packets: packets lost\n", numPackets);
            return 0;
        }
        // The new chunk is filled before it is published, so the caching
        // thread never sees it half-written once it is no longer the tail.
        for (unsigned long i = 0; i < numPackets; ++i)
            chunk->addTsPacketBytes(packets[i]);
        numTspReceived += static_cast<int32_t>(numPackets);
        {
            // The tail changes under the mutex of the caching thread's wait, so the thread cannot
            // miss the wake-up between its check and its sleep.
            std::lock_guard caching(cachingMutex);
            last->nextChunk = chunk.get();
            lastTspChunk = chunk.release();
        }
        newChunkCond.notify_all();
        return 0;
    }
    // No lock is needed to add here, because the caching thread leaves a chunk alone while
    // lastTspChunk points to it.
    for (unsigned long i = 0; i < numPackets; ++i)
        last->addTsPacketBytes(packets[i]);
    numTspReceived += static_cast<int32_t>(numPackets);
    return 0;
}

void TransportStreamPacketManager::MessageReceivedProc(unsigned long message, unsigned long param1,
                                                       unsigned long param2, void* refCon)
{
    TSLogImpl("Message from MPEG Receiver: %d\n", static_cast<int>(message));
    switch (message) {
    case 0:
        TSLogImpl("kMpeg2ReceiverReceivedBadPacket\n");
        break;
    case 1:
        // refCon is not used here; overruns go into the static counter, and the number logged is
        // the one before this overrun.
        TSLogImpl("kMpeg2ReceiverDCLOverrun: %d\n", numDclOverrun.load());
        ++numDclOverrun;
        break;
    case 2:
        TSLogImpl("kMpeg2ReceiverAllocateIsochPort\n");
        TSLogImpl("Channel: %d, Speed %d\n", static_cast<int>(param1), static_cast<int>(param2));
        break;
    case 3:
        TSLogImpl("kMpeg2ReceiverReleaseIsochPort\n");
        break;
    default:
        TSLogImpl("unknown message\n");
        break;
    }
}

int TransportStreamPacketManager::tspmThreadFunction(TransportStreamPacketManager* manager)
{
    // The answer turns 0 once middleTspChunk is null, which happens only after the input was
    // stopped.
    while (manager->examinesMiddleTspChunkForDiskCaching() == 1) {
    }
    return 0;
}

bool TransportStreamPacketManager::makePrivateCacheDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/StrandelCache.XXXXXX";
    // mkdtemp() writes the chosen name over the six X characters, so it needs a writable,
    // terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        TSLogImpl("Unable to create a private cache directory from %s\n", pattern.c_str());
        return false;
    }
    // cacheDirectoryPath() may read the name from another thread. The caller must not hold
    // stateMutex already.
    std::lock_guard lock(stateMutex);
    cacheDirectory = name.data();
    cacheDirectoryKnown = true;
    cacheDirectoryIsPrivate = true;
    cacheDirectoryLength = static_cast<int32_t>(cacheDirectory.size());
    fileNameLength = std::max(cacheDirectoryLength, 4) + static_cast<int32_t>(filePrefix.size()) +
                     static_cast<int32_t>(fileExtension.size()) + 10;
    return true;
}

// On false the chunk keeps its dataBytes and still reaches the parser from memory; the buffer is
// dropped only once the packets are in a file.
bool TransportStreamPacketManager::spillChunk(TransportStreamPacketChunk* chunk)
{
    if (outputFile != nullptr) {
        // The packets are already in the raw copy: point there.
        chunk->setFileName(outputFileName.c_str());
        // numTspExamined does not include this chunk yet, so it counts the packets ahead of it in
        // the raw copy: after 800 of them the chunk starts at byte 150400.
        chunk->setFileOffset(static_cast<int64_t>(numTspExamined.load()) * static_cast<int64_t>(kManagerPacketSize));
        chunk->setTemporaryFileFlag(false);
        chunk->deleteDataBytes();
        return true;
    }
    if (!cacheDirectoryKnown && !makePrivateCacheDirectory())
        return false;
    std::vector<char> name(static_cast<size_t>(fileNameLength) + 1);
    int needed = std::snprintf(name.data(), name.size(), "%s/%s%.8d.%s", cacheDirectory.c_str(), filePrefix.c_str(),
                               tspChunkCounter, fileExtension.c_str());
    // Eight digits are a minimum, not a limit: a longer counter needs more room, and snprintf()
    // has answered how much.
    if (needed < 0 || static_cast<size_t>(needed) >= name.size()) {
        name.resize(static_cast<size_t>(std::max(needed, 0)) + 1);
        std::snprintf(name.data(), name.size(), "%s/%s%.8d.%s", cacheDirectory.c_str(), filePrefix.c_str(),
                      tspChunkCounter, fileExtension.c_str());
    }
    // A file of that name that already exists is not ours to overwrite.
    int fd = ::open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        TSLogImpl("Unable to open temporary file: %s\n", name.data());
        return false;
    }
    bool written = managerWriteAll(fd, chunk->dataBytes.get(),
                                   static_cast<size_t>(chunk->numPackets) * kManagerPacketSize);
    // close() can report an error that write() did not, so its result counts as well.
    bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        TSLogImpl("Error writing TS packets to temporary file %s.\n", name.data());
        ::unlink(name.data());
        return false;
    }
    chunk->setFileName(name.data());
    chunk->setFileOffset(0);
    chunk->setTemporaryFileFlag(true);
    chunk->deleteDataBytes();
    return true;
}

int TransportStreamPacketManager::examinesMiddleTspChunkForDiskCaching()
{
    TransportStreamPacketChunk* chunk = nullptr;
    {
        std::unique_lock caching(cachingMutex);
        // Sleeps while the next chunk is the tail, since the receiver may still add to it. A null
        // middleTspChunk ends the wait too and is the sign to finish.
        newChunkCond.wait(caching, [&] {
            TransportStreamPacketChunk* middle = middleTspChunk.load();
            return !(middle == lastTspChunk.load() && middle != nullptr);
        });
        chunk = middleTspChunk.load();
    }
    if (chunk == nullptr) {
        {
            // Taking readerMutex for a moment makes sure that a reader which has just checked its
            // condition is asleep and gets the notification.
            std::lock_guard reader(readerMutex);
        }
        readerCond.notify_all();
        TSLogImpl("Number of TSPs in input queue memory after examinesMiddleTspChunkForDiskCaching() finishes with "
                  "the current tspChunk: %d\n",
                  numTspReceived.load() - numTspExamined.load());
        return 0;
    }

    if (outputFile != nullptr && !failed) {
        size_t bytes = static_cast<size_t>(chunk->numPackets) * kManagerPacketSize;
        size_t written = bytes > 0 ? std::fwrite(chunk->dataBytes.get(), 1, bytes, outputFile) : 0;
        // The flush brings the bytes to the file before spillChunk() points the chunk there, as
        // recoverFromFile() opens that file separately.
        if (std::fflush(outputFile) != 0 || written < bytes) {
            TSLogImpl("Error writing TS packets to output file %s.\n", outputFileName.c_str());
            failCapture();
        }
    }
    // If the parser takes nothing, 25 chunks of 400 make 10000, not yet above the limit; the 26th
    // stays in memory too, and at 10400 the 27th is spilled. Once lastTspChunk is null no more
    // packets come in, and the remaining chunks stay in memory.
    if (!failed && numTspInOutputQueueMemory.load() > MaxNumTsPacketsInOutputQueueMemory &&
        lastTspChunk.load() != nullptr) {
        if (!spillChunk(chunk))
            failCapture();
    }

    // Counts kept chunks as well as spilled ones, so the numbers in cache file names may have
    // gaps.
    ++tspChunkCounter;
    // Both values are read before middleTspChunk moves on: after that, getTspChunk() may hand the
    // chunk out and its new owner delete it.
    int32_t packets = chunk->numPackets;
    bool inMemory = static_cast<bool>(chunk->dataBytes);
    {
        std::lock_guard reader(readerMutex);
        numTspExamined += packets;
        // Added before the chunk can be taken, so that getTspChunk() does not subtract first.
        if (inMemory)
            numTspInOutputQueueMemory += packets;
        std::lock_guard caching(cachingMutex);
        middleTspChunk = chunk->nextChunk;
    }
    if (numTspReceived.load() - numTspExamined.load() <= MaxNumTsPacketsInInputQueueMemory - 1)
        readerCond.notify_all();
    return 1;
}
