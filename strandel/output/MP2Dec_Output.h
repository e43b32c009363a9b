#pragma once
// The back end of the decoder: every decoded frame, in display order, fans
// out to the output's stages (the display and the Tweencode encoder for
// pictures, the audio stage for PCM), each on a thread of its own. The
// output counts the stages still holding a frame and tells the decoder when
// the last is done. Samples ready for the movie come back to it: it asks
// the application's will-write call-back about each and writes it into its
// current movie writer, which it also opens and closes with the stream's
// parameters.

#include "strandel/decoder/MP2Dec_API.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KSMovieWriter;
class MP2Dec_AudioPlayback;
class MP2Dec_TweencodeEnc;
class MP2Dec_VideoDisplay;
struct ImageDescription;

class MP2Dec_Output : public MP2Dec_Output_API {
public:
    // client is the decoder front, called back with eOutputAllStagesDone;
    // moviePath (may be null) is opened at the first sequence header when
    // the video output writes a movie; spare is not kept.
    MP2Dec_Output(EOutputType audioOutput, EOutputType videoOutput, int pacing, const char* spare,
                  const char* moviePath, MP2Dec_OutputCallBack callBack, void* client);
    // Closes the current writer (when the video output writes a movie) and
    // deletes it with the stages.
    ~MP2Dec_Output() override;
    MP2Dec_Output(const MP2Dec_Output&) = delete;
    MP2Dec_Output& operator=(const MP2Dec_Output&) = delete;

    int SetTargetImageInfoAndOpenKS(void** targetBytes, int width, int height, int rowBytes, int numBuffers,
                                    int frameRateCode, int frameDuration, int aspectRatioInformation,
                                    bool progressiveSequence, bool topFieldFirst, int videoFormat, int colourPrimaries,
                                    int transferCharacteristics, int matrixCoefficients, int displayHorizontalSize,
                                    int displayVerticalSize) override;
    // Starts the display, the audio stage and the encoder.
    int Start() override;
    // Stops them in the same order, each after it handled every frame it holds.
    int Stop() override;
    int ProcessOutputFrame(MP2Dec_OutputFrame* frame) override;
    void setAudioTrackStart(int audioTrackStart) override;

    // Opens the current writer on path with the encoder's picture values and
    // the fixed audio values; answers the writer's result (0 when there is
    // no writer or no path: nothing to open).
    int OpenKS(const char* path);
    // Gives the writer the encoder's image description and closes it;
    // answers the writer's result.
    int CloseKS();
    ImageDescription** getIDHFromCompressor();
    // Asks the will-write call-back and writes the sample (reason 5).
    void WriteKSData(unsigned char* data, EFrameType frameType, int size, int64_t timeStamp, int clip,
                     const int32_t recordDate[3], const int32_t recordTime[4], int trickModeFlag,
                     int64_t firstInputPacket = -1);
    // The writer samples go to. The output owns the writer that is current
    // when it is deleted; one replaced by SetKSMovieWriter is the caller's.
    // Both may be called from inside the will-write call-back.
    KSMovieWriter* GetKSMovieWriter();
    void SetKSMovieWriter(KSMovieWriter* writer);
    // Takes the current writer when it is open (it is the caller's then, and
    // no sample goes to it any more); null, leaving the output as it was,
    // when there is none or it is not open.
    KSMovieWriter* TakeOpenKSMovieWriter();
    // The current writer's first failed write (0 without one), or 0 when
    // the output is busy writing a sample (asked again later).
    int PeekKSMovieWriterError();
    void setWillWriteKSDataCallback(MP2Dec_WillWriteCallBack callBack, void* refcon);

    unsigned long long getNumTspBytesInTspManager();
    int getAudioTrackStart(int clip);

    void HandleCallBack(OutputCallBackStruct_* record, EOutputCallBackReason reason);

private:
    EOutputType m_audioOutputType;
    EOutputType m_videoOutputType;
    MP2Dec_OutputCallBack m_frontCallBack;
    void* m_frontClient;
    std::unique_ptr<MP2Dec_VideoDisplay> m_display;
    std::unique_ptr<MP2Dec_AudioPlayback> m_audioPlayback;
    std::unique_ptr<MP2Dec_TweencodeEnc> m_encoder;
    std::optional<std::string> m_moviePath;
    KSMovieWriter* m_writer = nullptr; // owned while current
    // One mutex for every frame's use count, the call-back and the writes;
    // the call-back may call back in, so it is recursive.
    std::recursive_mutex m_mutex;
    OutputCallBackStruct_ m_frontRecord;
    MP2Dec_WillWriteCallBack m_willWrite = nullptr;
    void* m_willWriteRefcon = nullptr;
};

// The stages' call-back: their record's client is the output.
void ToOutputCallBackFunction(OutputCallBackStruct_* record, EOutputCallBackReason reason);
