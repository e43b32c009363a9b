#pragma once
// The decoder library's face to the application: what a capture (or a
// transport-stream file) is decoded with, the call-backs it reports
// through, and the records those call-backs carry. One decoder is made per
// stream; `Start` returns once the whole stream has been decoded, shown and
// written.

#include <cstdint>

class MP2Dec_Output;
class MP2Dec_OutputFrame;

enum EInputType : int32_t {
    eInputFile = 1,  // the transport-stream file named by the input path
    eInputIsoch = 2, // live from an IEEE 1394 device, cached in files meanwhile
};

enum EOutputType : int32_t {
    eOutputDisplay = 0,         // video: display only
    eOutputMovie = 9,           // video: Tweencode into the movie, no display; audio: PCM into the movie
    eOutputDisplayAndMovie = 10, // video: display and movie; audio: PCM into the movie
    // Any other value: the stages pass frames through without showing or writing them.
};

inline bool MP2DecOutputWritesMovie(EOutputType type) { return type == eOutputMovie || type == eOutputDisplayAndMovie; }
inline bool MP2DecOutputDisplays(EOutputType type) { return type == eOutputDisplay || type == eOutputDisplayAndMovie; }

enum EFrameType : int32_t {
    eFrameAudio = 1, // 16-bit big-endian stereo PCM
    eFrameVideo = 2, // one Tweencode-compressed picture
};

enum EOutputCallBackReason : int32_t {
    eOutputAllStagesDone = 1,     // from the movie output to the decoder: the buffer may be used again
    eOutputAudioDone = 2,         // the audio stage is done with a frame
    eOutputVideoDone = 3,         // the display or the encoder is done with a frame
    eOutputImageDescription = 4,  // a new image description for the movie writer
    eOutputWriteSample = 5,       // a sample is ready to be written
};

// What a stage hands to its owner's call-back.
struct OutputCallBackStruct_ {
    MP2Dec_OutputFrame* frame = nullptr;
    void* client = nullptr;
};
using MP2Dec_OutputCallBack = void (*)(OutputCallBackStruct_* record, EOutputCallBackReason reason);

// Filled by the movie output for every sample before it is written.
struct _WillWriteCallbackInfo {
    EFrameType frameType;
    int64_t timeStamp;     // presentation time stamp, 90 kHz
    int32_t clip;          // the scene, from 0
    int32_t recordDate[3]; // year, month, day; -1 when unknown
    int32_t recordTime[4]; // hours, minutes, seconds, frames; -1 when unknown
    int32_t trickModeFlag;
    // The input's number of the transport packet that began the sample's
    // PES packet (packets counted as received, from 0); -1 when not known.
    int64_t firstInputPacket;
};

using MP2Dec_ProgressCallBack = void (*)(double progress, void* refcon);
// A non-zero answer lets the output write the sample into its current
// movie writer; zero skips it.
using MP2Dec_WillWriteCallBack = unsigned char (*)(MP2Dec_Output* output, unsigned char* bytes, int size,
                                                   _WillWriteCallbackInfo* info, void* refcon);

// Results of MP2Dec_AudioVideoDecoder::Start.
inline constexpr int kMP2DecStarted = 0;
// The stream was decoded to its end, but its input was damaged: bytes were
// skipped to find the packet rhythm again, damaged packets were dropped, or
// the capture cache failed (the decoder's input damage tells how much).
inline constexpr int kMP2DecInputDamaged = 1;
inline constexpr int kMP2DecQuickvaneTooOld = -1;
inline constexpr int kMP2DecQuickvaneNotLoadable = -2;
inline constexpr int kMP2DecQuickvaneEntryMissing = -3;
inline constexpr int kMP2DecQuickvaneMissing = -4;

class MP2Dec_AudioVideoDecoder_API {
public:
    virtual ~MP2Dec_AudioVideoDecoder_API() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int throwAwayCachedData() = 0;
    virtual void SetTargetImageSize(int width, int height) = 0;
};

class MP2Dec_Output_API {
public:
    virtual ~MP2Dec_Output_API() = default;
    // The picture buffers and the stream's values, when the sequence
    // starts; opens the movie when the output writes one. Answers the
    // movie writer's result.
    virtual int SetTargetImageInfoAndOpenKS(void** targetBytes, int width, int height, int rowBytes, int numBuffers,
                                            int frameRateCode, int frameDuration, int aspectRatioInformation,
                                            bool progressiveSequence, bool topFieldFirst, int videoFormat,
                                            int colourPrimaries, int transferCharacteristics, int matrixCoefficients,
                                            int displayHorizontalSize, int displayVerticalSize) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int ProcessOutputFrame(MP2Dec_OutputFrame* frame) = 0;
    virtual void setAudioTrackStart(int audioTrackStart) = 0;
};

extern "C" {
extern const double StrandelVersionNumber;
extern const char StrandelVersionString[];
}
