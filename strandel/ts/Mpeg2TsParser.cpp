/*
 * Runs one thread that pulls chunks of transport packets from the packet manager and pushes each
 * packet through the demultiplexer, whose callbacks bring back finished PES packets on that same
 * thread. Those are tagged with a clip number and queued per stream, either directly or by way of
 * clip assignment, and getNextAccessUnit() hands them to the decoding threads. A bound on the
 * payload queued in both streams together makes the parser thread wait, which in turn holds back
 * reading. Audio state is guarded by audioMutex and video state by videoMutex. start() must come
 * before access units can be had, and it works once per object.
 */
#include "strandel/ts/Mpeg2TsParser.h"

#include "platform/tapelink/StringLogger.h"
#include "platform/tapelink/TSDemuxer.h"
#include "strandel/common/TSLog.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/ElementaryStreamManager.h"
#include "strandel/ts/PesPacketObject.h"
#include "strandel/ts/TransportStreamPacketManager.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// Bound on the payload bytes queued for audio and video together; start() puts it in place of the
// member's initial value.
constexpr int32_t kParserStreamBytesAfterStart = 1849344; // 0x1C3800
constexpr size_t kParserPacketSize = MpegSystemsDecoderObject::TransportStreamPacketSize;
constexpr int kParserNullPid = 0x1FFF;

uint32_t parserReadBE32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

// The shift register starts at 0, so a payload opening with 01 B3 counts too.
bool Mpeg2TsParser::payloadHasSequenceOrGopHeader(const uint8_t* data, int32_t length)
{
    // Holds the last four bytes, so a start code is found at any offset: 47 00 00 01 B8 gives
    // 0x47000001 after four bytes and 0x000001B8, a group-of-pictures header, after five. An empty
    // payload gives false.
    uint32_t reg = 0;
    for (int32_t i = 0; i < length; ++i) {
        reg = (reg << 8) | data[i];
        if (reg == 0x000001B3u || reg == 0x000001B8u)
            return true;
    }
    return false;
}

Mpeg2TsParser::Mpeg2TsParser(bool isoch, const char* inputName, const char* outputName, const char* cacheDir,
                             const char* prefix, const char* extension)
    : isochInput(isoch)
{
    if (inputName != nullptr && !isochInput) {
        inputFileName = inputName;
        hasInputFileName = true;
    }
    // An output name counts only when no input name was given, even for live input, where the
    // input name itself is ignored. The has flags let start() pass null for whatever was left out.
    if (outputName != nullptr && inputName == nullptr) {
        outputFileName = outputName;
        hasOutputFileName = true;
    }
    if (cacheDir != nullptr) {
        cacheDirectory = cacheDir;
        hasCacheDirectory = true;
    }
    if (prefix != nullptr) {
        filePrefix = prefix;
        hasFilePrefix = true;
    }
    if (extension != nullptr) {
        fileExtension = extension;
        hasFileExtension = true;
    }
    stringLogger = std::make_unique<Tapelink::StringLogger>(PrintLogMessage);
}

Mpeg2TsParser::~Mpeg2TsParser()
{
    // The parser thread may be waiting for space that no consumer will make
    // any more: the input stops, the waits are let go, and the thread ends.
    if (tspManager)
        tspManager->stopInput();
    {
        // The queueing methods test destroying under one of these mutexes just before they wait.
        // Holding both here means the parser thread either sees the flag or is already waiting
        // when the signals below go out.
        std::scoped_lock lock(audioMutex, videoMutex);
        destroying = true;
    }
    audioSpaceCond.notify_all();
    videoSpaceCond.notify_all();
    // Not joinable when start() was never called or could not create the thread.
    if (mtpThread.joinable())
        mtpThread.join();

    TSLogImpl("Number of TS packets processed by Mpeg2TsParser: %lld\n", static_cast<long long>(numTsPacketsProcessed));
    TSLogImpl("Number of audio PES packets processed by Mpeg2TsParser: %d\n", numAudioPesPackets);
    TSLogImpl("Number of video PES packets processed by Mpeg2TsParser: %d\n", numVideoPesPackets);
    // One packet is 188 * 8 = 1504 bits, so about 13138 packets make one second at this rate.
    TSLogImpl("Equivalent capture time at 19.76 Mbps: %f seconds\n",
              static_cast<double>(numTsPacketsProcessed) * 188.0 * 8.0 / 19760000.0);
    // Queued packets give their buffers back before the demultiplexer goes.
    for (PesPacketObject* object : audioClipAssignmentQueue)
        delete object;
    for (PesPacketObject* object : videoClipAssignmentQueue)
        delete object;
    audioClipAssignmentQueue.clear();
    videoClipAssignmentQueue.clear();
    aesManager.reset();
    vesManager.reset();
    tsDemuxer.reset();
    tspManager.reset();
}

int Mpeg2TsParser::start()
{
    // tspManager stays set until the destructor, so a second call fails even after the stream has
    // ended or the thread could not be created.
    if (mtpThread.joinable() || tspManager)
        return -1;
    numTsPacketsProcessed = 0;
    numAudioPesPackets = 0;
    numVideoPesPackets = 0;
    tspManager = std::make_unique<TransportStreamPacketManager>(
        hasInputFileName ? inputFileName.c_str() : nullptr, hasOutputFileName ? outputFileName.c_str() : nullptr,
        hasCacheDirectory ? cacheDirectory.c_str() : nullptr, hasFilePrefix ? filePrefix.c_str() : nullptr,
        hasFileExtension ? fileExtension.c_str() : nullptr, stringLogger.get());
    tsDemuxer = std::make_unique<Tapelink::TSDemuxer>(PESCallbackFunction, this, PSICallbackFunction, nullptr, 1u,
                                                      1048576u, 65536u, 5u, 5u, stringLogger.get());
    tsDemuxer->InstallHDV2VAuxCallback(HDV2VAUXCallbackFunction, this);
    aesManager = std::make_unique<AudioElementaryStreamManager>();
    vesManager = std::make_unique<VideoElementaryStreamManager>();
    {
        // Set before the thread exists: a decoding thread that asks early then waits instead of
        // taking the empty queue for the end, and the STOPPED of a very short input cannot be
        // overwritten.
        std::scoped_lock lock(audioMutex, videoMutex);
        state = RUNNING;
    }
    maxElementaryStreamBytes = kParserStreamBytesAfterStart;
    // A manager that did not start simply yields no chunks.
    tspManager->start();
    try {
        mtpThread = std::thread(mtpThreadFunction, this);
    } catch (const std::system_error& e) {
        TSLogImpl("Mpeg2TsParser.cpp:%d: std::thread(mtpThreadFunction) failed (%ld)\n", __LINE__,
                  static_cast<long>(e.code().value()));
        // Without a parser thread nobody else would set STOPPED, and getNextAccessUnit() would
        // wait for ever.
        threadFunctionFinished();
        // An error code of 0 becomes -1, so that a failure never looks like success.
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    return 0;
}

int Mpeg2TsParser::stopInput() { return tspManager ? tspManager->stopInput() : -1; }

int Mpeg2TsParser::cleanUp() { return tspManager ? tspManager->cleanUp() : -1; }

int Mpeg2TsParser::getInputStatus() { return tspManager ? tspManager->getStatus() : 0; }

int64_t Mpeg2TsParser::getNumBytesSkipped() { return tspManager ? tspManager->numBytesSkipped.load() : 0; }

int Mpeg2TsParser::getNumDclOverrun() { return TransportStreamPacketManager::numDclOverrun.load(); }

void Mpeg2TsParser::setNumDclOverrun(int value) { TransportStreamPacketManager::numDclOverrun = value; }

int32_t Mpeg2TsParser::getState()
{
    std::lock_guard lock(audioMutex);
    return state;
}

int64_t Mpeg2TsParser::getElementaryStreamBytes()
{
    // Takes only the managers' own mutexes, one after the other, so it may be called with
    // audioMutex or videoMutex held. The sum is no exact snapshot while other threads add or take.
    int64_t bytes = 0;
    if (aesManager)
        bytes += aesManager->getNumPesPacketDataBytesInQueue();
    if (vesManager)
        bytes += vesManager->getNumPesPacketDataBytesInQueue();
    return bytes;
}

int64_t Mpeg2TsParser::getNumTspBytesInTspManager()
{
    if (!tspManager)
        return 0;
    // Live input counts packets received but not yet read. A file counts what is left of its size:
    // 1880000 bytes with 376 skipped and 4000 packets of 188 bytes read leave 1127624.
    if (tspManager->isochInput)
        return static_cast<int64_t>(tspManager->numTspReceived.load() - tspManager->numTspRead.load()) *
               static_cast<int64_t>(kParserPacketSize);
    return tspManager->inputFileSize - tspManager->numBytesSkipped.load() -
           static_cast<int64_t>(tspManager->numTspRead.load()) * static_cast<int64_t>(kParserPacketSize);
}

int64_t Mpeg2TsParser::getNumTspReceived()
{
    return tspManager ? static_cast<int64_t>(tspManager->numTspReceived.load()) : -1;
}

int Mpeg2TsParser::mtpThreadFunction(Mpeg2TsParser* parser)
{
    TransportStreamPacketManager& manager = *parser->tspManager;
    while (manager.moreTspChunksToCome() == 1) {
        // The chunk is freed at the end of each round. A null chunk is not the end of the input;
        // only moreTspChunksToCome() decides that.
        std::unique_ptr<TransportStreamPacketChunk> chunk(manager.getTspChunk());
        if (!chunk)
            continue;
        parser->numTsPacketsProcessed += chunk->numPackets;
        // Must precede the chunk's packets, since the demultiplexer numbers them from here.
        parser->tsDemuxer->setNextPacketNumber(chunk->firstPacketNumber);
        int64_t programPackets = 0;
        for (int32_t i = 0; i < chunk->numPackets; ++i) {
            uint8_t* packet = chunk->dataBytes.get() + static_cast<size_t>(i) * kParserPacketSize;
            // The PID is the low five bits of byte 1 followed by byte 2: 0x48 0x10 gives 0x0810.
            // Null packets are left out of the count but still go to the demultiplexer.
            if (((packet[1] & 0x1F) << 8 | packet[2]) != kParserNullPid)
                ++programPackets;
            parser->tsDemuxer->nextTSPacket(packet, 0xFFFFFFFFu);
        }
        parser->numProgramPacketsProcessed += programPackets;
    }
    // A file that has ended hands on what is still being assembled (a video
    // PES of length 0 ends only where the next begins, so the last picture
    // would be lost); a live capture that was stopped mid-stream may drop
    // its incomplete packets.
    if (!manager.isochInput)
        parser->tsDemuxer->flush();
    parser->threadFunctionFinished();
    TSLogImpl("Mpeg2TsParser stopped\n");
    return 0;
}

void Mpeg2TsParser::threadFunctionFinished()
{
    // Packets held for clip assignment go on before the state changes: after STOPPED,
    // getNextAccessUnit() no longer waits, and an empty queue reads as the end of the stream.
    flushClipAssignmentQueues();
    {
        std::lock_guard lock(audioMutex);
        state = STOPPED;
        audioAvailableCond.notify_all();
    }
    {
        // The state is written again under videoMutex, because a video thread between its test and
        // its wait would otherwise miss the signal.
        std::lock_guard lock(videoMutex);
        state = STOPPED;
        videoAvailableCond.notify_all();
    }
}

int Mpeg2TsParser::PESCallbackFunction(unsigned message, Tapelink::PESPacketBuf* pesBuf, void* refCon)
{
    auto* parser = static_cast<Mpeg2TsParser*>(refCon);
    // The mode is settled by the first PES packet and then kept. If the program descriptors show
    // no registration by then, the stream counts as plain MPEG2_TS.
    if (parser->mode == MODE_UNSPECIFIED)
        parser->detectStreamMode();
    if (parser->mode == MODE_UNSPECIFIED)
        parser->mode = MPEG2_TS;
    if (parser->mode == HDV_SONY && parser->recordTimeBasedShotDetection)
        parser->addOnePesPacketToClipAssignmentQueue(message, pesBuf);
    else
        parser->processOnePesPacket(message, pesBuf);
    return 0;
}

void Mpeg2TsParser::detectStreamMode()
{
    const uint32_t length = tsDemuxer->pmtProgramDescriptorsLength();
    const uint8_t* descriptors = tsDemuxer->pmtProgramDescriptors();
    if (length == 0 || descriptors == nullptr)
        return;
    TSLogImpl("PMT Program Descriptors Length: %d\n", static_cast<int>(length));
    // Each descriptor is tag, length and body; one that would run past the
    // end is cut off at the end.
    uint32_t at = 0;
    while (at + 2 <= length) {
        const uint8_t tag = descriptors[at];
        uint32_t bodyLength = descriptors[at + 1];
        const uint8_t* body = descriptors + at + 2;
        uint32_t available = std::min<uint32_t>(bodyLength, length - at - 2);
        TSLogImpl("    Descriptor --> Tag: %d Len: %d ", tag, static_cast<int>(bodyLength));
        if (available == 0) {
            TSLogImpl("\n");
        } else {
            TSLogImpl("( ");
            for (uint32_t i = 0; i < available; ++i)
                TSLogImpl("%02X ", body[i]);
            TSLogImpl(")\n");
        }
        // Six bytes 05 04 54 53 48 56 give a format of 0x54534856, "TSHV", and at moves to 6,
        // which ends the loop. With several registration descriptors the last one decides.
        if (tag == 5 && available >= 4) {
            const uint32_t format = parserReadBE32(body);
            TSLogImpl("        Found: registration_descriptor. Format Identifier = 0x%08X\n", format);
            if (format == parserReadBE32(reinterpret_cast<const uint8_t*>("MTRM")))
                mode = HDV_JVC;
            else if (format == parserReadBE32(reinterpret_cast<const uint8_t*>("TSHV")))
                mode = HDV_SONY;
            else
                mode = MPEG2_TS;
        }
        // Advances by the stated length, not the available one, so a descriptor that was cut off
        // also ends the loop.
        at += 2 + bodyLength;
    }
}

// Sections are not used; detectStreamMode() asks the demultiplexer for the program descriptors
// instead.
int Mpeg2TsParser::PSICallbackFunction(uint8_t* section, void* refCon) { return 0; }

void Mpeg2TsParser::HDV2VAUXCallbackFunction(Tapelink::HDV2VideoFramePack* pack, void* refCon)
{
    auto* parser = static_cast<Mpeg2TsParser*>(refCon);
    if (parser->recordTimeBasedShotDetection)
        parser->processOneHdv2AuxiliaryVideoFramePack(pack);
}

void Mpeg2TsParser::PrintLogMessage(char* text) { TSLogImpl("%s", text); }

void Mpeg2TsParser::queueAudioPacket(PesPacketObject* object, SpaceWait rule)
{
    std::unique_lock lock(audioMutex);
    // The sound is taken only once a picture has started the sequence: a
    // queue full of sound and no picture waits for nobody. Its oldest sound
    // goes (it lies long before any picture still to come, so the decoder
    // would drop it anyway) and the input goes on to its end.
    if (!audioTaken && vesManager->getNumAccessUnits() == 0) {
        int dropped = 0;
        // Stops as soon as the total is below the bound or no sound is left. The bytes are summed
        // anew each time, as every drop lowers them.
        while (getElementaryStreamBytes() >= maxElementaryStreamBytes && aesManager->dropOldest())
            ++dropped;
        if (dropped > 0)
            TSLogImpl("%d audio PES packets dropped: no picture has come to start the sound\n", dropped);
    }
    // Measured again after the dropping. A wait also needs sound in the queue: with none, the
    // audio thread could be waiting for the very packet held here, and neither side would move.
    const bool full = getElementaryStreamBytes() >= maxElementaryStreamBytes;
    const bool audioQueued = aesManager->getNumAccessUnits() > 0;
    // WhenBothStreamsQueued asks for queued video too, so the parser thread does not stop for
    // audio space while the video thread has nothing to take.
    const bool videoQueued = rule == SpaceWait::WhenOwnStreamQueued || vesManager->getNumAccessUnits() > 0;
    // A single wait: once signalled the packet goes in even if the bound is
    // still exceeded.
    if (full && audioQueued && videoQueued && !destroying)
        audioSpaceCond.wait(lock);
    ++numAudioPesPackets;
    aesManager->addOnePesPacketObject(object);
    audioAvailableCond.notify_all();
}

void Mpeg2TsParser::queueVideoPacket(PesPacketObject* object)
{
    // Marks only the first video packet after a loss. The flag starts out true, so the first
    // packet of the stream is marked as well.
    object->followsGap = videoGap ? 1 : 0;
    videoGap = false;
    std::unique_lock lock(videoMutex);
    // An empty video queue takes the packet whatever the total is, because the video thread may be
    // waiting for it while sound alone fills the bound.
    if (getElementaryStreamBytes() >= maxElementaryStreamBytes && vesManager->getNumAccessUnits() > 0 && !destroying)
        videoSpaceCond.wait(lock);
    ++numVideoPesPackets;
    vesManager->addOnePesPacketObject(object);
    videoAvailableCond.notify_all();
}

void Mpeg2TsParser::processOnePesPacket(unsigned message, Tapelink::PESPacketBuf* pesBuf)
{
    // Built before any check, so that a damaged packet is also given back simply by deleting the
    // object. Each path below either queues the object, which passes ownership on, or deletes it.
    auto* object = new PesPacketObject(tsDemuxer.get(), pesBuf);
    if (message != 0)
        TSLogImpl("tsdMessage (%d) is not kTSDemuxerPESReveived. See TSDemuxer.h for its meaning.\n",
                  static_cast<int>(message));
    if (message == 0 && !object->bad) {
        // Stream types here are 0 for video and 1 for audio, the reverse of VIDEO_STREAM and
        // AUDIO_STREAM.
        const int streamType = object->getStreamType();
        if (streamType == 1) {
            object->clipNumber = clipNumber;
            queueAudioPacket(object, SpaceWait::WhenOwnStreamQueued);
            return;
        }
        if (streamType == 0) {
            if (!videoMayGoOn(object, false)) {
                delete object;
                return;
            }
            object->clipNumber = clipNumber;
            queueVideoPacket(object);
            return;
        }
        TSLogImpl("PES packet of stream type %d is not processed\n", streamType);
        delete object;
        return;
    }
    if (object->bad)
        TSLogImpl("bad PES packet object\n");
    // The next video packet to be queued will carry followsGap = 1; damaged sound leaves the
    // pictures unmarked.
    if (object->getStreamType() == 0)
        videoGap = true;
    ++numDamagedPesPackets;
    delete object;
    // A damaged packet starts a new clip, whose video waits for the next
    // sequence or group-of-pictures header.
    if (firstIFrameFound == 1) {
        // Clearing the flag makes a run of damaged packets count once: in clip 2, three in a row
        // lead to clip 3, not 5. Damaged sound has the same effect as damaged video.
        firstIFrameFound = 0;
        ++clipNumber;
    }
}

AccessUnit* Mpeg2TsParser::getNextAccessUnit(double* progress, unsigned stream)
{
    if (!aesManager || !vesManager) {
        if (progress != nullptr)
            *progress = calculateProgress();
        return nullptr;
    }
    AccessUnit* unit = nullptr;
    if (stream == AUDIO_STREAM) {
        std::unique_lock lock(audioMutex);
        // Ends the dropping of old sound in queueAudioPacket() for good; it is set before the
        // wait, so sound arriving meanwhile is kept.
        audioTaken = true;
        // After STOPPED the wait returns at once, but packets still queued are handed out one per
        // call until the queue is empty.
        audioAvailableCond.wait(lock, [&] { return state != RUNNING || aesManager->getNumAccessUnits() > 0; });
        unit = aesManager->getNextAccessUnit();
        // Mirrors the test in queueAudioPacket(): the parser thread is let go when there is room
        // again or when the audio queue has run dry.
        if (getElementaryStreamBytes() < maxElementaryStreamBytes || aesManager->getNumAccessUnits() == 0)
            audioSpaceCond.notify_all();
    } else if (stream == VIDEO_STREAM) {
        std::unique_lock lock(videoMutex);
        videoAvailableCond.wait(lock, [&] { return state != RUNNING || vesManager->getNumAccessUnits() > 0; });
        unit = vesManager->getNextAccessUnit();
        if (getElementaryStreamBytes() < maxElementaryStreamBytes || vesManager->getNumAccessUnits() == 0) {
            // Video bytes count against the same bound, so taking a picture may make room for
            // sound. videoMutex is let go first, so that this thread never holds one stream's
            // mutex while waiting for the other's.
            lock.unlock();
            {
                std::lock_guard audio(audioMutex);
                audioSpaceCond.notify_all();
            }
            // Locked again so that the signal cannot fall between the test and the wait in
            // queueVideoPacket().
            lock.lock();
            videoSpaceCond.notify_all();
        }
    } else {
        TSLogImpl("Requested stream type not supported\n.");
        return nullptr;
    }
    // The stream's mutex is free by here, which matters because calculateProgress() may sleep on
    // live input.
    if (progress != nullptr) {
        *progress = calculateProgress();
        TSLogImpl("getNextAccessUnit(%s): progress %f\n", stream == AUDIO_STREAM ? "audio" : "video", *progress);
    }
    return unit;
}

double Mpeg2TsParser::calculateProgress()
{
    if (!tspManager)
        return 1.0;
    const TransportStreamPacketManager& m = *tspManager;
    int64_t bytes = getElementaryStreamBytes();
    if (!m.isochInput) {
        // An empty file counts as finished, which also avoids dividing by zero.
        if (m.inputFileSize == 0)
            return 1.0;
        // Payload still queued counts as not yet done: in a file of 18800000 bytes, 50000 packets
        // read, none skipped and 940000 bytes queued give (9400000 - 940000) / 18800000 = 0.45.
        return (static_cast<double>(m.numTspRead.load()) * 188.0 + static_cast<double>(m.numBytesSkipped.load()) -
                static_cast<double>(bytes)) /
               static_cast<double>(m.inputFileSize);
    }
    if (m.numTspExamined.load() == 0)
        return 1.0;
    // With nothing queued but examined packets still unread, the caller sleeps in steps of 100 ms
    // until payload arrives or reading catches up. This relies on the parser thread running on.
    while (bytes == 0 && m.numTspExamined.load() != m.numTspRead.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TSLogImpl("Less than 100 %% could have happened if not for the fix: %d\n",
                  m.numTspExamined.load() - m.numTspRead.load());
        bytes = getElementaryStreamBytes();
    }
    TSLogImpl("retrieved: %d   elementaryStreamBytes: %d   received: %d\n", m.numTspRead.load(),
              static_cast<int>(bytes), m.numTspReceived.load());
    // With payload queued the measure is all packets received: 8000 read, 188000 bytes queued and
    // 10000 received give (8000 - 1000) / 10000 = 0.7. With none queued, the loop above ended with
    // examined equal to read, so the result comes to 1.0 if the counts have not moved since.
    const double received = bytes != 0 ? m.numTspReceived.load() : m.numTspExamined.load();
    return (static_cast<double>(m.numTspRead.load()) - static_cast<double>(bytes) / 188.0) / received;
}
