#pragma once
// The first half of the audio path: access units of the MPEG audio stream
// decoded, on a thread of their own, into five PCM buffers that the decoder
// front hands to the output. Every frame of a unit is decoded (a unit may
// carry several), a frame that does not decode becomes a frame of silence,
// and the PCM is made 48 kHz stereo, big-endian 16-bit ('twos'), the form
// the movie writer records.

#include "strandel/common/StrandelThread.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/decoder/PCMStereo48k.h"

#include <atomic>
#include <cstdint>
#include <memory>

class AccessUnit;
class MP2Dec_AudioVideoDecoder;
struct MP2Decoder;

enum EAudioDecoderMode : int32_t {
    eAudioDecoderCopy = 0,  // the unit's bytes go into the buffer unchanged
    eAudioDecoderMPEG = 1,  // decoded as MPEG audio
};

// One audio access unit queued for decoding.
class MP2Dec_AudioFrame : public MP2Dec_QueueObject {
public:
    MP2Dec_AudioFrame(AccessUnit* accessUnit, int index);
    ~MP2Dec_AudioFrame() override;

    // The unit's presentation time stamp (90 kHz, -1 when it had none); 0 without a unit.
    int64_t GetPTS() const;

    std::unique_ptr<AccessUnit> accessUnit;
    const uint8_t* data = nullptr;
    int32_t numDataBytes = 0;
    int32_t pcmBufferIndex = -1;
};

class MP2Dec_AudioDecoder {
public:
    static constexpr int kMaxBuffers = 5;

    MP2Dec_AudioDecoder();
    ~MP2Dec_AudioDecoder();
    MP2Dec_AudioDecoder(const MP2Dec_AudioDecoder&) = delete;
    MP2Dec_AudioDecoder& operator=(const MP2Dec_AudioDecoder&) = delete;

    // count buffers (at most five) of `samples` 16-bit samples each.
    void SetPCMBufferSize(int count, int samples);
    void GetPCMBufferInfo(int count, short** out) const;
    // 0, or -108 when the decoder's memory is not to be had.
    int InitMP2Decoder();
    void SetAudioDecoderMode(EAudioDecoderMode mode) { m_mode = mode; }
    // Fills buffer `index` from the frame; answers the bytes it holds now.
    int DecodeAudio(MP2Dec_AudioFrame* frame, int index);
    int DecodeMP2Frame(MP2Dec_AudioFrame* frame, int index);

private:
    // One frame of silence in the last layout seen (1152 samples at 48 kHz
    // before any), converted into out; answers the pairs written.
    int silence(int16_t* out, int capacity);

    std::unique_ptr<short[]> m_buffers[kMaxBuffers];
    int m_numBuffers = 0;
    int m_bufferSamples = 0;
    EAudioDecoderMode m_mode = eAudioDecoderMPEG;
    std::unique_ptr<MP2Decoder> m_decoderRecord;
    MP2Decoder* m_decoder = nullptr;
    PCMStereo48k m_converter;
    int m_lastFrames = 1152;
    int m_lastChannels = 2;
    int m_lastRate = PCMStereo48k::kOutputRate;
};

// Asks the front for audio frames and has them decoded until the audio
// stream ends.
class MP2Dec_AudioDecoderThread {
public:
    MP2Dec_AudioDecoderThread(MP2Dec_AudioVideoDecoder* front, int unused) : m_front(front), m_unused(unused) {}
    ~MP2Dec_AudioDecoderThread();
    MP2Dec_AudioDecoderThread(const MP2Dec_AudioDecoderThread&) = delete;
    MP2Dec_AudioDecoderThread& operator=(const MP2Dec_AudioDecoderThread&) = delete;

    bool Start();
    // Sets the stop flag; the thread itself ends when the front has no more frames.
    void Stop() { m_stop = true; }
    // Waits for the thread (nothing when it never started).
    void Join() { m_thread.join(); }

private:
    void MP2Dec_AudioDecoderThreadFunction();

    MP2Dec_AudioVideoDecoder* m_front;
    int m_unused;
    std::atomic<bool> m_stop{false};
    StrandelThread m_thread;
};
