/*
 * Wraps each coded GOP and its sound into a system stream and passes the result to the wrapped
 * client. A GOP arrives in two calls that must come in this order: writeOutput notes the block,
 * then receiveGopIndex cuts it into pictures, codes the sound the multiplexer asks for,
 * multiplexes both and writes the output. The two calls share only the block pointer, size,
 * chapter marker and bit rate. The sound counters and the multiplexer carry state from one GOP to
 * the next, so GOPs must be fed in stream order. Failures leave as exceptions.
 */
#include "encoder/muxing/MuxingClient.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/IndexBlock.h"
#include "encoder/context/EncoderContext.h"
#include "hdvexport/mux/ElementaryStreamReaders.h"
#include "hdvexport/mux/Mpeg1Multiplexer.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

namespace M2V {

namespace {

using torvel::mux::MuxCondition;
using torvel::mux::MuxLogLevel;

// Room set aside in audioOut for each wanted audio unit; a coded unit larger than this would break
// the sizing in codeAudioForGroup.
constexpr int32_t kMaxAudioFrameBytes = 1728;
// The MPEG video sequence_end_code; receiveGopIndex takes a block ending in it as the last GOP and
// drains the multiplexer.
constexpr uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};

}  // namespace

// The GOP word holds the picture count in its top five bits and the length of the headers ahead of
// the GOP header in bits 1 to 15. A picture word holds the byte count in its upper 20 bits and the
// coding type in bits 3 and 4. For example 0x1000002C means 2 pictures and 22 bytes; with a first
// picture word of 0x01388008 (5000 bytes, type 1), sizes[0] is 22 + 8 + 5000 = 5030.
GopAccessUnits CutGopIntoAccessUnits(const uint32_t* gopWord, const uint32_t* pictureWords) {
    GopAccessUnits units;
    const uint32_t header = M2X::ReadIndexWord(gopWord);
    const uint32_t count = header >> 27;
    const int32_t before = static_cast<int32_t>((header >> 1) & 0x7FFF);
    units.sizes.resize(count);
    units.types.resize(count + 1);
    units.headerSizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = M2X::ReadIndexWord(pictureWords + i);
        const int32_t pictureBytes = static_cast<int32_t>(entry >> 12);
        units.sizes[i] = i == 0 ? before + 8 + pictureBytes : pictureBytes;
        // Picture 0 starts 8 bytes after the leading headers and its start code takes 4 more,
        // hence before + 12; the other units begin with their own start code, hence 4.
        units.headerSizes[i] = i == 0 ? before + 12 : 4;
        units.types[i] = static_cast<uint8_t>((entry >> 3) & 3);
        units.totalBytes += units.sizes[i];
    }
    // One entry more than there are pictures, so types[i + 1] is valid for the last picture too.
    units.types[count] = 1;
    return units;
}

// The constructor relies on 0 meaning "no transport stream": such a type is accepted only if it is
// the MPEG-1 system stream.
int32_t TransportModeOf(uint32_t streamType) {
    switch (streamType) {
        case 3: return 1;
        case 6: return 3;
        case 8: return 4;
        default: return 0;
    }
}

// pcmBytes is one Layer II frame of 16-bit sound, 1152 samples of 2 bytes per channel, so stereo
// gives 4608; zero channels switches sound off everywhere below. audioFrameDuration_ counts 1/49
// of a 27 MHz tick, which makes 44100 Hz come out whole (34560000); the product is formed in
// double because it exceeds 32 bits. The bit rate and VBV size are scaled from the MPEG-2 header
// units of 400 bit/s and 16384 bits.
MuxingClient::MuxingClient(MPEG2EncoderClient* caller, const EncoderSettings& settings,
                           const M2X::EncoderContext& c)
    : wrapped(caller),
      forwardGopIndex((settings.features & 0x20000) != 0),
      pcmBytes(static_cast<int32_t>(settings.audioChannels) * 2304),
      audioBitRate(static_cast<int32_t>(settings.audioBitRate)),
      audioFrameDuration_(settings.audioSampleRate
                              ? static_cast<int32_t>(27000000.0 * 1152 * 49 / settings.audioSampleRate)
                              : 0),
      videoBitRate(static_cast<int32_t>(c.bitRateValue * 400)),
      vbvBufferBits(static_cast<int32_t>(c.vbvBufferSize * 16384)),
      frameRateCode(static_cast<uint8_t>(c.frameRateCode)),
      profileAndLevel(static_cast<uint8_t>(c.profile << 4 | c.level)),
      chromaFormat(static_cast<uint8_t>(c.chromaFormat)),
      videoFramePeriod_(torvel::mux::framePeriod27M(nullptr, static_cast<int32_t>(c.frameRateCode), 1, 0, 0)),
      muxMode_(TransportModeOf(settings.streamType)) {
    if (pcmBytes > 0) {
        pcmBuffer.resize(static_cast<size_t>(pcmBytes) / 2);
        // audioEnded starts out true, so sound is requested only once this branch has cleared it.
        audioEnded = false;
        const int32_t status = mp2enc::MP2EncoderInit(
            static_cast<int32_t>(settings.audioSampleRate), static_cast<int32_t>(settings.audioChannels),
            static_cast<int32_t>(settings.audioBitRate / 1000), 0, 0x400, &encoderState);
        if (status != 0) throw Exception("MP2EncoderInit returned " + std::to_string(status));
    }
    // The sink captures this, which stays valid because the client can be neither copied nor
    // assigned. Passing the line through "%s" keeps percent signs in it from being read as format
    // codes.
    auto sink = [this](MuxLogLevel level, const std::string& line) {
        if (level == MuxLogLevel::Detail) return;
        wrapped->log(level == MuxLogLevel::Warning ? 1 : 2, "%s", line.c_str());
    };
    // Exactly one of the two multiplexers is created; setUpMultiplexer later chooses its branch by
    // whether tsMultiplexer is set.
    if (settings.streamType == 1) {
        mpeg1Multiplexer = std::make_unique<torvel::mux::Mpeg1Multiplexer>();
        mpeg1Multiplexer->muxLog.setSink(sink);
    } else if (muxMode_ != 0) {
        tsMultiplexer = std::make_unique<torvel::mux::Mpeg2TsMultiplexer>();
        tsMultiplexer->muxLog.setSink(sink);
    } else {
        throw Exception("MuxingClient: stream type " + std::to_string(settings.streamType) +
                        " has no system layer");
    }
}

MuxingClient::~MuxingClient() {
    // The same condition as in the constructor, so the encoder state is released only if it was
    // initialised.
    if (pcmBytes > 0) mp2enc::MP2EncoderRelease(&encoderState);
}

int MuxingClient::reportProgress(uint32_t done, uint32_t total) { return wrapped->reportProgress(done, total); }
int MuxingClient::prepareFrame(uint32_t frame) { return wrapped->prepareFrame(frame); }
int MuxingClient::getFrame(uint32_t frame, FrameDescriptor* descriptor) { return wrapped->getFrame(frame, descriptor); }
int MuxingClient::releaseFrame(uint32_t frame) { return wrapped->releaseFrame(frame); }
int MuxingClient::getAudioSamples(AudioRequest* request) { return wrapped->getAudioSamples(request); }
void MuxingClient::writeIndexInfo(uint32_t byteCount, const void* data) { wrapped->writeIndexInfo(byteCount, data); }
void MuxingClient::writeMarkerInfo(uint32_t byteCount, const void* data) { wrapped->writeMarkerInfo(byteCount, data); }
void* MuxingClient::allocate(uint32_t byteCount) { return wrapped->allocate(byteCount); }
void MuxingClient::release(void* block) { wrapped->release(block); }

// A variadic call cannot be forwarded as it stands, so the text is formatted here and passed on as
// a plain string.
void MuxingClient::log(int level, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    wrapped->log(level, "%s", text);
}

// Only the pointer is kept, not the bytes, so the caller must leave the block's data in place
// until receiveGopIndex has run. A second call before that replaces the first block.
int MuxingClient::writeOutput(const OutputBlock* block) {
    blockData = block->data;
    blockBytes = block->byteCount;
    blockChapterMarker = block->chapterMarker;
    blockBitRate = block->bitRate;
    return 0;
}

// Runs for the first GOP and sets activeMultiplexer, which codeAudioForGroup and runMultiplexer
// use without a null test. In both branches the rates and durations are assigned before prepare or
// reset is called.
void MuxingClient::setUpMultiplexer() {
    if (tsMultiplexer) {
        torvel::mux::Mpeg2TsMultiplexer& m = *tsMultiplexer;
        m.setMode(muxMode_);
        m.programCount = 1;
        m.audioBitRate = audioBitRate;
        m.videoBitRate = videoBitRate;
        m.audioFrameDuration = audioFrameDuration_;
        m.videoFramePeriod = videoFramePeriod_;
        m.computeTspDuration(muxMode_ == 3 ? 49400 : 0);
        m.audioBufferSize = 3584;
        // The VBV size is in bits and the buffer size in bytes: a header value of 112 gives
        // 1835008 bits, hence 229376 bytes.
        m.videoBufferSize = vbvBufferBits / 8;
        m.audioTransportRate = 2000000;
        m.audioStartOffset = videoFramePeriod_;
        torvel::mux::VideoSequenceInfo info;
        info.frameRateCode = frameRateCode;
        info.profileAndLevel = profileAndLevel;
        info.chromaFormat = chromaFormat;
        // With both extension values 0 the MPEG-2 factor (n + 1) / (d + 1) is 1, so the frame rate
        // is the one frameRateCode names.
        info.frameRateExtensionN = 0;
        info.frameRateExtensionD = 0;
        m.prepare(&info);
        activeMultiplexer = &m;
    } else {
        torvel::mux::Mpeg1Multiplexer& m = *mpeg1Multiplexer;
        m.audioBitRate = audioBitRate;
        m.videoBitRate = videoBitRate;
        m.audioFrameDuration = audioFrameDuration_;
        m.videoFramePeriod = videoFramePeriod_;
        m.audioBufferSize = 4096;
        m.videoBufferSize = vbvBufferBits / 8;
        m.muxLog.print(MuxLogLevel::Note, "audio track start (in 90 KHz): %d\n", 0);
        m.audioStartOffset = videoFramePeriod_;
        m.reset();
        m.setMuxRate(0);
        activeMultiplexer = &m;
    }
}

// Codes as many audio units as the multiplexer wants for this many pictures and leaves them packed
// in audioOut. Fresh sound is coded until the source ends; after that the frames still held in the
// encoder are flushed. Once the sound has run out, audioUnitCount can be lower than the number
// wanted.
void MuxingClient::codeAudioForGroup(int32_t pictureCount) {
    audioUnitCount = 0;
    if (pcmBytes == 0) return;
    // A negative answer is clamped to 0, as it would turn into a huge size in the casts below.
    const int32_t wanted = std::max(0, activeMultiplexer->audioUnitsNeeded(pictureCount));
    if (audioOut.size() < static_cast<size_t>(wanted) * kMaxAudioFrameBytes)
        audioOut.resize(static_cast<size_t>(wanted) * kMaxAudioFrameBytes);
    if (audioOffsets.size() < static_cast<size_t>(wanted) + 1) audioOffsets.resize(static_cast<size_t>(wanted) + 1);
    if (audioSizes.size() < static_cast<size_t>(wanted)) audioSizes.resize(static_cast<size_t>(wanted));
    audioOffsets[0] = 0;

    int32_t coded = 0;
    // Units lie back to back: sizes of 1152 and 1152 give offsets 0, 1152 and 2304, which is why
    // audioOffsets needs one entry more than audioSizes.
    auto take = [&](uint32_t bytes) {
        audioSizes[coded] = static_cast<int32_t>(bytes);
        audioOffsets[coded + 1] = audioOffsets[coded] + static_cast<int32_t>(bytes);
        ++coded;
    };
    while (coded < wanted && !audioEnded) {
        AudioRequest request;
        // Positions count samples per channel: the fourth request starts at 3 * 1152 = 3456.
        request.firstSample = static_cast<uint32_t>(audioFramesRequested_) * static_cast<uint32_t>(samplesPerFrame);
        request.sampleCount = static_cast<uint32_t>(samplesPerFrame);
        request.buffer = pcmBuffer.data();
        request.bufferBytes = static_cast<uint32_t>(pcmBytes);
        request.bytesDelivered = 0;
        wrapped->getAudioSamples(&request);
        ++audioFramesRequested_;
        // A short delivery marks the end of the sound for this and all later GOPs. The rest of the
        // frame is filled with silence and still coded, even if nothing at all was delivered.
        if (request.bytesDelivered < request.bufferBytes) {
            std::memset(reinterpret_cast<uint8_t*>(pcmBuffer.data()) + request.bytesDelivered, 0,
                        request.bufferBytes - request.bytesDelivered);
            audioEnded = true;
        }
        uint32_t bytes = 0;
        const int32_t status =
            mp2enc::MP2EncoderEncode16bAudioFrame(pcmBuffer.data(), audioOut.data() + audioOffsets[coded], &bytes,
                                                  &encoderState);
        if (status != 0) throw Exception("MP2EncoderEncode16bAudioFrame returned " + std::to_string(status));
        // The encoder may take a frame without giving one back yet; the requested count then runs
        // ahead of the produced count, and the flush below makes up the difference.
        if (bytes == 0) continue;
        if (bytes != 1152) log(2, "audio access unit %d has a size of %u bytes\n", audioFramesProduced_, bytes);
        ++audioFramesProduced_;
        take(bytes);
    }
    // Reached with units still wanted only after the sound has ended. With 10 frames requested and
    // 8 produced it makes at most two calls; what this GOP does not need waits for the next one.
    while (coded < wanted && audioFramesProduced_ < audioFramesRequested_) {
        uint32_t bytes = 0;
        const int32_t status = mp2enc::MP2EncoderFinalMP2Frames(audioOut.data() + audioOffsets[coded], &bytes,
                                                                &encoderState);
        if (status != 0) throw Exception("MP2EncoderFinalMP2Frames returned " + std::to_string(status));
        ++audioFramesProduced_;
        take(bytes);
    }
    audioUnitCount = coded;
}

// With units it feeds a GOP and its sound; with a null units it passes no input, which drains what
// the multiplexer still holds. The return value is the number of bytes valid in muxOut, a buffer
// that only grows and is overwritten by the next call.
int32_t MuxingClient::runMultiplexer(int32_t pictureCount, const uint8_t* const* pictures,
                                     const GopAccessUnits* units) {
    const int32_t capacity = activeMultiplexer->maxOutputSize(pictureCount);
    if (capacity < 0) throw Exception("input video elementary stream underflow");
    if (muxOut.size() < static_cast<size_t>(capacity)) muxOut.resize(static_cast<size_t>(capacity));
    std::vector<const uint8_t*> audio;
    if (units) {
        audio.resize(static_cast<size_t>(audioUnitCount));
        // The pointers are taken only now, when audioOut has its final size for this GOP; a resize
        // could move the data.
        for (int32_t i = 0; i < audioUnitCount; ++i) audio[i] = audioOut.data() + audioOffsets[i];
    }
    int32_t n = 0;
    try {
        n = units ? activeMultiplexer->multiplex(muxOut.data(), capacity, audio.data(), audioUnitCount,
                                                 audioSizes.data(), pictures, pictureCount, units->sizes.data(),
                                                 units->types.data(), units->headerSizes.data())
                  : activeMultiplexer->multiplex(muxOut.data(), capacity, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                 nullptr, nullptr);
    } catch (const std::exception& e) {
        throw Exception(std::string("multiplexer: ") + e.what());
    }
    if (n < 0) throw Exception("input video elementary stream underflow");
    // A decoder buffer that runs dry means the stream's rate cannot carry
    // what it was given: the stream would not play, so the encode fails
    // after the one warning the multiplexer has logged.
    const torvel::mux::MuxLog& muxLog = activeMultiplexer->muxLog;
    if (muxLog.occurrences(MuxCondition::VideoUnderflow) > 0 || muxLog.occurrences(MuxCondition::AudioUnderflow) > 0)
        throw Exception("the multiplexed stream's rate cannot carry its video and audio (decoder buffer underflow)");
    return n;
}

// Gives the output the chapter marker and bit rate of the last kept block, for drained data as
// well.
void MuxingClient::writeMuxed(int32_t bytes) {
    OutputBlock block;
    block.byteCount = static_cast<uint32_t>(bytes);
    block.data = muxOut.data();
    block.chapterMarker = blockChapterMarker;
    block.bitRate = blockBitRate;
    wrapped->writeOutput(&block);
}

void MuxingClient::receiveGopIndex(const uint32_t* gopWord, const uint32_t* pictureWords) {
    if (!gopWord || !pictureWords || !blockData) throw Exception("MuxingClient: a GOP index without its GOP");
    const GopAccessUnits units = CutGopIntoAccessUnits(gopWord, pictureWords);
    const auto pictureCount = static_cast<int32_t>(units.sizes.size());
    // The pictures are found by adding up these sizes, so a mismatch would cut the block at wrong
    // places or run past its end.
    if (units.totalBytes != static_cast<int64_t>(blockBytes))
        throw Exception("MuxingClient: the GOP index does not describe the GOP's bytes");
    // Must precede codeAudioForGroup, which asks the active multiplexer how much sound it needs.
    if (firstGroup) setUpMultiplexer();
    codeAudioForGroup(pictureCount);

    std::vector<const uint8_t*> pictures(static_cast<size_t>(pictureCount));
    int64_t at = 0;
    for (int32_t i = 0; i < pictureCount; ++i) {
        pictures[i] = blockData + at;
        at += units.sizes[i];
    }
    writeMuxed(runMultiplexer(pictureCount, pictures.data(), &units));
    // The words go on unchanged, so their sizes still describe the video bytes and not the
    // multiplexed output.
    if (forwardGopIndex) wrapped->receiveGopIndex(gopWord, pictureWords);

    if (blockBytes >= 4 && std::memcmp(blockData + blockBytes - 4, kSequenceEndCode, 4) == 0) {
        // Drains until a pass yields nothing; that last empty block is also written to the caller
        // before the loop ends.
        for (;;) {
            const int32_t n = runMultiplexer(0, nullptr, nullptr);
            log(2, "number of output bytes %d\n", n);
            writeMuxed(n);
            if (n == 0) break;
        }
    }
    firstGroup = false;
}

}  // namespace M2V
