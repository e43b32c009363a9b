#pragma once
// The centre of the decoder library: it owns the transport-stream parser,
// the video header parser, the audio decoder and both decoding threads and
// the movie output; it binds the hardware picture decoder Quickvane at
// `Start`, sets everything up when the first sequence header arrives,
// decodes each picture into one of five shared picture buffers and each
// audio unit into one of five PCM buffers, and hands them on in display
// order. Use counts say when a buffer may be decoded into again: once the
// decoder, the display, the encoder and the reference-picture logic are
// all done with it.
//
// Per scene (clip) it notes when the first picture is shown and how long
// after it the first kept audio sample starts: audio before the first
// picture is dropped, and the rest of the offset becomes the clip's audio
// track start.

#include "platform/quickvane/Quickvane.h"
#include "strandel/decoder/MP2Dec_API.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AccessUnit;
class MP2Dec_AudioDecoder;
class MP2Dec_AudioDecoderThread;
class MP2Dec_AudioFrame;
class MP2Dec_Output;
class MP2Dec_OutputFrame;
class MP2Dec_Parser;
class MP2Dec_VideoDecoderThread;
class MP2Dec_VideoFrame;
class Mpeg2TsParser;

class MP2Dec_AudioVideoDecoder : public MP2Dec_AudioVideoDecoder_API {
public:
    static constexpr int kNumBuffers = 5;

    // Builds everything; no thread runs until Start. The cache strings may
    // be null (file input); `spare` is not used.
    MP2Dec_AudioVideoDecoder(EInputType input, EOutputType videoOutput, EOutputType audioOutput, int pacing,
                             const char* inputPath, const char* moviePath, const char* spare,
                             MP2Dec_ProgressCallBack progress, void* progressRefcon, const char* cacheFolder,
                             const char* cachePrefix, const char* cacheExtension);
    // Start must have returned.
    ~MP2Dec_AudioVideoDecoder() override;
    MP2Dec_AudioVideoDecoder(const MP2Dec_AudioVideoDecoder&) = delete;
    MP2Dec_AudioVideoDecoder& operator=(const MP2Dec_AudioVideoDecoder&) = delete;

    // Binds Quickvane, starts the parser and the video thread and waits
    // until the sequence has ended and every stage has finished. Answers
    // kMP2DecStarted (or kMP2DecInputDamaged) after reporting progress 1.0,
    // or, starting nothing, one of the kMP2DecQuickvane... results.
    int Start() override;
    // Ends a live input (0); -1 for a file input or one already stopped.
    int Stop() override;
    // After the input stopped: drops what the packet manager still holds.
    int throwAwayCachedData() override;
    void SetTargetImageSize(int width, int height) override;

    MP2Dec_Output* GetMP2Output();
    void ResetDCLOverrunCount();
    int GetDCLOverrunCount();
    void IncrementDCLOverrunCount();
    void setRecordTimeBasedShotDetection(bool on);
    unsigned long long getNumTspBytesInTspManager();
    // Transport packets received so far: a sample whose will-write record
    // names an input packet at or above this count was received later. -1
    // before the input exists.
    int64_t GetInputPacketsReceived();
    // The clip's audio track start in 90 kHz units; -1 for a negative clip
    // or one without a value yet.
    int getAudioTrackStart(int clip);
    void SetTimeOut(int timeOut) { m_timeOut = timeOut; }

    // What was wrong with the input (after Start returned).
    struct InputDamage {
        int64_t bytesSkipped = 0;     // bytes passed over to find the packet rhythm again
        int32_t damagedPackets = 0;   // PES packets dropped as damaged
        int32_t picturesSkipped = 0;  // video units whose headers do not parse
        bool cacheFailed = false;     // the capture cache or raw copy failed
        // A program came (packets other than null packets) but no MPEG-2
        // video sequence began: no program table, or video of another kind.
        bool noVideo = false;
    };
    InputDamage getInputDamage();

    // Frame intake, by the decoding threads.
    virtual MP2Dec_VideoFrame* GetNextVideoFrame();
    virtual MP2Dec_AudioFrame* GetNextAudioFrame();

    // The work of the threads.
    void SequenceStart(int width, int height);
    void SequenceEnd();
    int DecodeVideo(MP2Dec_VideoFrame* frame);
    int DecodeAudio(MP2Dec_AudioFrame* frame);
    void ScheduleFrameForOutput(MP2Dec_OutputFrame* frame);
    void ProcessCallBackFromOutput(OutputCallBackStruct_* record, EOutputCallBackReason reason);
    void ReleaseInputVideoFrame(MP2Dec_VideoFrame* frame);
    void ReleaseInputAudioFrame(MP2Dec_AudioFrame* frame);
    void ProgressUpdate(double progress);

private:
    struct Quickvane {
        QVFWKSInitLibraryProc initLibrary = nullptr;
        QVFWKSDecodePictureProc decodePicture = nullptr;
        QVFWKSInitDecoderProc initDecoder = nullptr;
        QVFWKSGetTargetImageInfoProc getTargetImageInfo = nullptr;
        QVFWKSCloseDecoderProc closeDecoder = nullptr;
        QVFWKSTerminateLibraryProc terminateLibrary = nullptr;
    };
    int bindQuickvane();

    void SetupVideoFrame(MP2Dec_VideoFrame* frame);
    void ProcessVideoFrame(MP2Dec_VideoFrame* frame);
    void VideoDecodeDone(MP2Dec_VideoFrame* frame);
    void VideoOutputDone(MP2Dec_OutputFrame* frame);
    bool SetupAudioFrame(MP2Dec_AudioFrame* frame);
    void ProcessAudioFrame(MP2Dec_AudioFrame* frame);
    void AudioDecodeDone(MP2Dec_AudioFrame* frame);
    void AudioOutputDone(MP2Dec_OutputFrame* frame);
    void releaseBufferUse(int32_t* counts, int index);
    // Audio of a clip before its first picture is dropped; answers the unit
    // to decode next (null at the end).
    AccessUnit* firstAudioOfClip(AccessUnit* unit, int clip, double* progress);
    void appendEarliestVideoTime(int clip, int64_t time);

    // Owned parts.
    std::unique_ptr<MP2Dec_AudioDecoder> m_audioDecoder;
    std::unique_ptr<MP2Dec_AudioDecoderThread> m_audioThread;
    std::unique_ptr<Mpeg2TsParser> m_parser;
    std::unique_ptr<MP2Dec_Output> m_output;
    std::unique_ptr<MP2Dec_VideoDecoderThread> m_videoThread;
    std::unique_ptr<MP2Dec_Parser> m_headerParser;
    std::unique_ptr<MP2Dec_OutputFrame> m_videoOutputFrames[kNumBuffers];
    std::unique_ptr<MP2Dec_OutputFrame> m_audioOutputFrames[kNumBuffers];

    MP2Dec_ProgressCallBack m_progress;
    void* m_progressRefcon;
    EOutputType m_videoOutputType;
    EOutputType m_audioOutputType;
    std::string m_cacheFolder, m_cachePrefix, m_cacheExtension;
    int m_timeOut = 65535;

    Quickvane m_qv;
    QVDecoder m_qvDecoder = nullptr;

    // Sequence state.
    bool m_sequenceStarted = false;
    bool m_decoderFailed = false;
    int m_sequenceEnded = -1; // -1 built, 0 from Start, 1 ended
    bool m_endComplete = false;

    // Target picture information.
    int m_targetRowBytes = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    void* m_targetBytes[kNumBuffers] = {};
    short* m_pcmBuffers[kNumBuffers] = {};

    // Picture buffers, under m_MPBufferAvailableMutex.
    int32_t m_videoBufferUse[kNumBuffers] = {};
    int8_t m_lastAllocated = -1;
    int8_t m_forwardReference = 0;
    int8_t m_backwardReference = 0;
    int32_t m_currentPictureCodingType = 0;
    int m_lastOutput = -1;
    MP2Dec_OutputFrame* m_pendingReference = nullptr;

    // PCM buffers, under m_audioBufferAvailableMutex.
    int32_t m_audioBufferUse[kNumBuffers] = {};

    // Per clip, under m_clipMutex: the earliest video time (90 kHz) and the
    // audio track start.
    std::mutex m_clipMutex;
    std::vector<int64_t> m_earliestVideoTime;
    std::vector<int32_t> m_audioTrackStart;
    int32_t m_frameDuration = 0; // 27 MHz
    // Video thread: reference pictures since the last gap in the pictures
    // (the stream's start, damage, another PID), at most 2.
    int m_referencesSinceGap = 0;
    std::atomic<bool> m_videoStreamEnded{false};
    // Video units skipped because their headers do not parse (or give
    // another picture size).
    std::atomic<int32_t> m_picturesSkipped{0};

    std::mutex m_videoMutex;
    std::condition_variable m_videoSeqendCond;
    std::mutex m_MPBufferAvailableMutex;
    std::condition_variable m_MPBufferAvailableCond;
    std::mutex m_audioBufferAvailableMutex;
    std::condition_variable m_audioBufferAvailableCond;
};

// The duration of one frame in 27 MHz units for a sequence header's
// frame_rate_code (900900, logged, for a code outside 1 to 8).
int32_t MP2DecFrameDurationForRateCode(int frameRateCode);

// The movie output's call-back into the front (its client pointer).
void HandleCallBackFromOutput(OutputCallBackStruct_* record, EOutputCallBackReason reason);
