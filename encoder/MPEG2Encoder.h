#pragma once
// The encoder: a caller makes one MPEG2Encoder with its client, sets the
// stream through the setters, may hand it chapter markers and a saved engine
// state, and calls encode once per pass. The client supplies the frames (or
// the sound) and receives the coded stream. Only one encoder may exist in
// the process at a time. Every refusal throws M2V::Exception with its
// message; a client's exceptions pass through after the run's clean-up.

#include <cstdint>
#include <memory>

#include "encoder/EncoderSettings.h"
#include "encoder/MPEG2EncoderClient.h"
#include "encoder/bitstream/ChapterMarkers.h"

namespace M2V {

class MPEG2EncoderImpl;

using ChapterMarkerRecord = M2X::ChapterMarkerRecord;

struct AudioParams {
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    uint32_t bitRate = 128000;
};

struct EncoderStatus {
    uint32_t codedFrames = 0;
    uint32_t timeCode = 0;  // the running time code, packed as the GOP header's time_code
};

// The pass argument of encode.
constexpr int kSinglePass = 0;
constexpr int kFirstOfTwoPasses = 1;
constexpr int kSecondOfTwoPasses = 2;

class MPEG2Encoder {
public:
    // Throws "Concurrent encoder instances are not permitted\n" while another exists.
    explicit MPEG2Encoder(MPEG2EncoderClient* client);
    virtual ~MPEG2Encoder();
    MPEG2Encoder(const MPEG2Encoder&) = delete;
    MPEG2Encoder& operator=(const MPEG2Encoder&) = delete;

    void setVideoFormat(uint32_t code);
    void setFrameDimensions(uint32_t width, uint32_t height);
    void setFrameRate(uint32_t index);
    void setPulldown(uint32_t fromRateIndex, uint32_t phase);
    void setAspectRatio(uint32_t index);
    void setStartTimeCode(const TimeCode& timeCode);
    void setPartialSequence(uint32_t flag);
    void setStreamType(uint32_t type);
    void setProgressive(uint32_t flag);
    void setQScaleMode(uint32_t mode);
    // Both rounded up to a multiple of 400; an average above the maximum throws.
    void setBitRate(uint32_t average, uint32_t maximum);
    // The maximum is 9000000 up to an average of 8999999, else 60000000.
    void setBitRate(uint32_t average);
    void setBitRateAccuracy(double accuracy);
    void setGOP(uint32_t size, uint32_t anchorSpacing, uint32_t closed, uint32_t leadingB);
    void setMotionEstimation(int32_t e, int32_t bigE, uint32_t flags);
    void setRateControlMode(int32_t mode);
    void setFilter(uint32_t enable, int32_t a, int32_t b);
    void setFeatures(uint32_t mask);
    void setAudioParams(const AudioParams& params);
    void setChapterMarkers(const ChapterMarkerRecord* records, uint32_t count);
    // A 224-byte engine state record from getState; the next run starts from it.
    void setState(const void* data, uint32_t size);
    // The engine's state now; the pointer stays valid until the next call or destruction.
    void getState(const void** data, uint32_t* size);
    void getStatus(EncoderStatus* status) const;

    // numSamples frames (sample frames for the audio stream type) in pass
    // kSinglePass, kFirstOfTwoPasses (which hands the analysis block out
    // through *analysis and its size through *analysisBytes) or
    // kSecondOfTwoPasses (which takes the block from *analysis and gives it
    // back through the client's release). 0; -1 for no samples; -50 for a
    // run of 0 or 1 frames after the single-picture case; for one frame the
    // single-picture result; for sound the Layer II encoder's failure.
    int encode(int64_t numSamples, int pass, void** analysis, uint32_t* analysisBytes);

    // The settings as the setters left them.
    const EncoderSettings& settings() const;

private:
    std::unique_ptr<MPEG2EncoderImpl> impl;
};

}  // namespace M2V
