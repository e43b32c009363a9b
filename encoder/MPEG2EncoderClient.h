#pragma once
// The callback interface through which the encoder gets its frames and sound
// and hands back coded bytes, side information and log lines. The encoder
// never touches files or media itself; it does not own its client.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace M2V {

struct FrameDescriptor {
    const uint8_t* pixels = nullptr;  // 8-bit 4:2:2, byte order Cb Y0 Cr Y1
    uint32_t rowBytes = 0;            // multiple of 16
    uint32_t reserved2 = 0;           // not read by the encoder
    uint32_t reserved3 = 0;           // first byte is a client flag; not read by the encoder
    uint32_t fieldCount = 2;          // 3 when the first field is repeated
    uint32_t progressiveFrame = 0;
    uint32_t topFieldFirst = 0;
};

struct OutputBlock {
    uint32_t byteCount = 0;
    const uint8_t* data = nullptr;  // valid only during writeOutput
    uint32_t chapterMarker = 0;     // 1 when the block is a GOP that starts at a chapter marker
    uint32_t bitRate = 0;           // bytes * 8 * frame rate / pictures, truncated; 0 for audio and stills
    const uint32_t* gopIndexWord = nullptr;     // with group indexing on, else null
    const uint32_t* pictureIndexWords = nullptr;
};

struct AudioRequest {
    uint32_t firstSample = 0;
    uint32_t sampleCount = 0;   // at most 23040 sample frames
    int16_t* buffer = nullptr;  // interleaved, native byte order
    uint32_t bufferBytes = 0;   // sampleCount * channels * 2
    uint32_t bytesDelivered = 0;  // set by the client; fewer than asked: the sound ended
};

class MPEG2EncoderClient {
public:
    virtual ~MPEG2EncoderClient() = default;

    virtual int reportProgress(uint32_t done, uint32_t total);
    virtual int prepareFrame(uint32_t frame) = 0;
    // The pixels must stay valid until releaseFrame for the same number.
    virtual int getFrame(uint32_t frame, FrameDescriptor* descriptor) = 0;
    virtual int releaseFrame(uint32_t frame) = 0;
    virtual int writeOutput(const OutputBlock* block) = 0;
    virtual int getAudioSamples(AudioRequest* request);
    virtual void writeIndexInfo(uint32_t byteCount, const void* data);
    virtual void receiveGopIndex(const uint32_t* gopWord, const uint32_t* pictureWords);
    virtual void writeMarkerInfo(uint32_t byteCount, const void* data);
    // A zero-filled block, null when none is available; release(nullptr) does nothing.
    virtual void* allocate(uint32_t byteCount);
    virtual void release(void* block);
    // Levels: 0 errors and always-shown notes, 1 warnings, 2 settings dump.
    virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

protected:
    // The body of the base log, for overrides that want the same output.
    static void logToStandardError(const char* format, va_list arguments);
};

// After each getFrame the encoder takes the client's row length: a change to
// a length that is not a multiple of 16 ends the encode, any other change is
// adopted and logged. rowBytesInUse is updated in place.
void CheckClientRowBytes(MPEG2EncoderClient& client, uint32_t& rowBytesInUse,
                         const FrameDescriptor& descriptor, uint32_t frame);

}  // namespace M2V
