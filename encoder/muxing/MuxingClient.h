#pragma once
// The client the encoder puts in front of its caller's client for the stream
// types with a system layer (MPEG-1 system stream, MPEG-2 transport stream
// and the two HDV transport layouts). It passes frames, memory, sound
// requests and side information straight through; it keeps each coded GOP,
// cuts it into one access unit per picture, pulls the matching sound from
// the caller's client, codes it as MPEG-1 Layer II, multiplexes both and
// hands the caller the system stream as ordinary output blocks.

#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/EncoderSettings.h"
#include "encoder/MPEG2EncoderClient.h"
#include "hdvexport/mp2enc/MP2Encoder.h"

namespace M2X {
struct EncoderContext;
}

namespace torvel::mux {
class Multiplexer;
class Mpeg1Multiplexer;
class Mpeg2TsMultiplexer;
}  // namespace torvel::mux

namespace M2V {

// The access units of one coded GOP, from its index words (the words as the
// client receives them, big-endian in memory).
struct GopAccessUnits {
    std::vector<int32_t> sizes;        // bytes of each picture's unit; picture 0 carries the headers before it
    std::vector<uint8_t> types;        // picture_coding_type of each picture, then a final 1
    std::vector<int32_t> headerSizes;  // offset of each picture header's first byte after its start code
    int64_t totalBytes = 0;
};
GopAccessUnits CutGopIntoAccessUnits(const uint32_t* gopWord, const uint32_t* pictureWords);

// The multiplexer's transport-stream mode for an encoder stream type: 1 for
// "MPEG-2 Transport", 3 for "JVC HDV Transport", 4 for "SONY HDV Transport";
// 0 for the others.
int32_t TransportModeOf(uint32_t streamType);

class MuxingClient : public MPEG2EncoderClient {
public:
    // Reads the video values from the engine context as the run's set-up
    // left them; throws M2V::Exception when the Layer II encoder refuses the
    // sound settings.
    MuxingClient(MPEG2EncoderClient* wrapped, const EncoderSettings& settings, const M2X::EncoderContext& context);
    ~MuxingClient() override;
    MuxingClient(const MuxingClient&) = delete;
    MuxingClient& operator=(const MuxingClient&) = delete;

    int reportProgress(uint32_t done, uint32_t total) override;
    int prepareFrame(uint32_t frame) override;
    int getFrame(uint32_t frame, FrameDescriptor* descriptor) override;
    int releaseFrame(uint32_t frame) override;
    // Keeps the GOP's block until its index arrives; writes nothing.
    int writeOutput(const OutputBlock* block) override;
    int getAudioSamples(AudioRequest* request) override;
    void writeIndexInfo(uint32_t byteCount, const void* data) override;
    // Multiplexes the kept GOP (and, after the last, drains the multiplexer).
    void receiveGopIndex(const uint32_t* gopWord, const uint32_t* pictureWords) override;
    void writeMarkerInfo(uint32_t byteCount, const void* data) override;
    void* allocate(uint32_t byteCount) override;
    void release(void* block) override;
    // Formats into 256 bytes (longer text is cut) and hands the text on.
    __attribute__((format(printf, 3, 4))) void log(int level, const char* format, ...) override;

    int32_t audioFrameDuration() const { return audioFrameDuration_; }
    int32_t videoFramePeriod() const { return videoFramePeriod_; }
    int32_t muxMode() const { return muxMode_; }
    int32_t audioFramesRequested() const { return audioFramesRequested_; }
    int32_t audioFramesProduced() const { return audioFramesProduced_; }

private:
    void setUpMultiplexer();
    void codeAudioForGroup(int32_t pictureCount);
    int32_t runMultiplexer(int32_t pictureCount, const uint8_t* const* pictures, const GopAccessUnits* units);
    void writeMuxed(int32_t bytes);

    MPEG2EncoderClient* wrapped;
    bool forwardGopIndex;
    bool firstGroup = true;
    uint32_t blockChapterMarker = 0;
    uint32_t blockBitRate = 0;
    const int32_t samplesPerFrame = 1152;
    int32_t audioFramesRequested_ = 0;
    int32_t audioFramesProduced_ = 0;
    bool audioEnded = true;
    std::vector<int16_t> pcmBuffer;
    int32_t pcmBytes;
    mp2enc::MP2EncoderState encoderState;
    std::vector<uint8_t> audioOut;
    int32_t audioUnitCount = 0;
    std::vector<int32_t> audioOffsets;
    std::vector<int32_t> audioSizes;
    int32_t audioBitRate;
    int32_t audioFrameDuration_;
    const uint8_t* blockData = nullptr;
    uint32_t blockBytes = 0;
    int32_t videoBitRate;
    int32_t vbvBufferBits;
    uint8_t frameRateCode;
    uint8_t profileAndLevel;
    uint8_t chromaFormat;
    int32_t videoFramePeriod_;
    torvel::mux::Multiplexer* activeMultiplexer = nullptr;
    std::unique_ptr<torvel::mux::Mpeg1Multiplexer> mpeg1Multiplexer;
    std::unique_ptr<torvel::mux::Mpeg2TsMultiplexer> tsMultiplexer;
    int32_t muxMode_ = 0;
    std::vector<uint8_t> muxOut;
};

}  // namespace M2V
