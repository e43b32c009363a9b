#pragma once
// The frame reader of the HDV captor. It hands no frames to its captor:
// EnableReading runs a whole HDV capture on the HDV capture thread. It
// makes the decoder with a live IEEE 1394 input, which caches the transport
// stream in the project's Cache folder, decodes and shows the pictures and
// compresses them with the intermediate codec; before each compressed
// picture or PCM block is written, the decoder calls the will-write
// call-back, which decides which clip's movie takes the sample: one movie
// writer per captured clip, the previous clip's writer kept open for late
// samples, finished writers closed on threads of their own, each clip
// record's frame count, out point, file and record date kept current while
// its file grows, its thumbnail made from its first picture, the capture
// stopped when the camera plays in trick mode, and the capture's frame rate
// measured for the status line. While the session does not record there is
// no capturing clip and no sample is written: the pictures are only shown.
#include "capture/RKFrameReader.h"
#include "core/RKException.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct _RKClip;
struct _WillWriteCallbackInfo;
struct ImageDescription;
class HDVCapturingClip;
class KSMovieWriter;
class MP2Dec_AudioVideoDecoder;
class MP2Dec_Output;
class RKHDVCaptor;

// The failure mode of a clip movie's write or close status: a full disk is
// the not-enough-disk failure, anything else a file failure.
RKFailureMode RKHDVWriteFailureMode(int32_t status);
// Claims the report of a failed write of the running HDV capture's clip
// movies: true only the first time for a capture, so that a close failing
// the same way after the write is not told again.
bool RKHDVClaimWriteFailureReport();
// For the tests: each picture written into a clip's movie takes this many
// milliseconds longer, as on a slow disk (TORVEL_HDV_SLOW_WRITE_MS sets it
// at start); 0 for none.
void RKHDVSetSlowWriteMilliseconds(int milliseconds);

class CRKHDVPacketReader final : public RKFrameReader {
public:
    CRKHDVPacketReader();
    ~CRKHDVPacketReader() override;

    void SetSceneLimits(uint64_t minimum, uint64_t maximum) override;
    void ResetSceneCounter() override;
    // Runs the capture; returns when the decoder's stream has ended.
    void EnableReading(Tapelink::AVCDevice* device, uint8_t formatId) override;
    // Stops the capture (normally from the main thread while
    // EnableReading still runs).
    void DisableReading() override;
    // Ends the live input, keeping the capturing clip: what was received is
    // decoded and written before EnableReading returns.
    void StopInput();
    // Frames are not pulled from this reader: 3, no frame.
    int32_t ReadFrame(Tapelink::DVFrame** frame, uint32_t* size, uint8_t* flag) override;
    int32_t ReleaseFrame(Tapelink::DVFrame*) override { return 0; }
    bool CheckFrame(const uint8_t*, uint32_t, uint8_t*) override { return false; }
    // Transport packets the last capture lost on the bus (overruns).
    uint64_t FramesLost() const override;

    // The clip the next samples go to: a new recording's (which ends the
    // last one's end point), none once recording stops, or the next scene's
    // within the same recording (`sceneOfRecording`), which keeps it.
    void SetNextClip(_RKClip* clip, bool sceneOfRecording = false);
    // Main thread, when the user ends the recording while the tape plays
    // and the decoder is behind: the recording's end point is what the
    // input has received so far. The clip's movie goes on taking the
    // samples received before it; from the first picture (and the first
    // sound) received after it on, nothing more goes in, so the movie ends
    // with the last picture that shows in order. The point stays until the
    // next recording's clip is set.
    void MarkRecordingEnd();
    // Whether the decoder has reached the end point (a picture received
    // after it, and a sound block unless none came, were left out), or no
    // point is set or can be.
    bool RecordingEndReached();
    // The end point, for the tests: input packets received when it was
    // marked; -1 for none.
    int64_t RecordingEndPacket()
    {
        std::lock_guard lock(mClipLock);
        return mEndPacket;
    }
    // Main thread, once recording has stopped (SetNextClip with none): the
    // movie being written is finished now rather than when the next sample
    // comes, which a held or stopped tape may never send.
    void CloseStoppedClip();
    // Main thread, at the capture's idle step: a clip movie whose writes
    // failed (a full disk) is reported to the captor even when no sample
    // comes after the failure.
    void CheckWriteFailure();
    void SetCaptor(RKHDVCaptor* captor) { mCaptor = captor; }
    uint64_t GetBytesAccepted() const { return mBytesAccepted.load(); }
    // Where the capture cache goes ("HDVCache_*.m2t"); set before reading.
    void SetCacheFolder(std::string folder) { mCacheFolder = std::move(folder); }
    // Without a device, a transport-stream file read as the input (tests
    // and debugging); with neither, reading fails.
    void SetInputFile(std::string path) { mInputFile = std::move(path); }

    // What the last capture's input lost, read after EnableReading returned.
    struct CaptureDamage {
        int startResult = 0;       // the decoder's Start result
        int32_t overruns = 0;      // packets the reception lost
        int64_t bytesSkipped = 0;  // bytes passed over to find the packets again
        int32_t damagedPackets = 0; // PES packets dropped as damaged
        int32_t picturesSkipped = 0; // pictures whose headers did not parse
        bool cacheFailed = false;
        bool noVideo = false; // the stream brought no MPEG-2 video to decode
        bool any() const
        {
            return startResult != 0 || overruns != 0 || bytesSkipped != 0 || damagedPackets != 0 || picturesSkipped != 0 ||
                   cacheFailed || noVideo;
        }
        // Whole pictures went: packets the reception could not take,
        // damaged packets the decoder dropped, pictures it could not read (a
        // picture that only lost bytes is kept, damaged).
        bool picturesLost() const { return overruns > 0 || damagedPackets > 0 || picturesSkipped > 0; }
    };
    CaptureDamage LastCaptureDamage() const;

    // Overruns of the running capture; 0 when none runs.
    static uint32_t GetDCLOverrunCount();

    static unsigned char RKHDVWillWriteProc(MP2Dec_Output* output, unsigned char* data, int size,
                                            _WillWriteCallbackInfo* info, void* reader);
    static void RKHDVProgressProc(double fraction, void* client);

    // Rate meter, exposed for the tests: the rate last handed to the
    // status line.
    uint32_t LastMeasuredRate() const { return mLastRate.load(); }

private:
    unsigned char WillWrite(MP2Dec_Output* output, unsigned char* data, int size, _WillWriteCallbackInfo* info);
    void MeasureFrameRate();
    void MakeThumbnail(const unsigned char* data, int32_t size, ImageDescription** desc, _RKClip* clip);
    void HandOver(std::unique_ptr<KSMovieWriter> writer, MP2Dec_Output* output, _RKClip* clip);

    uint64_t mMinFramesForScene = 0;
    uint64_t mMaxFramesForScene = 0;
    uint64_t mFrameCount = 0;

    MP2Dec_AudioVideoDecoder* mDecoder = nullptr; // owned; under mDecoderLock
    bool mNewClipPending = false;
    uint32_t mFramesInClip = 0;
    // A clip's movie was closed and no picture has come since (traced).
    bool mClipClosed = false;
    // Trick play reached the clip: the stop has been asked for.
    bool mTrickStopAsked = false;
    uint32_t mTrickPicturesInRow = 0; // pictures flagged as trick play since the last one played at speed
    int32_t mClipNumber = 0;
    // The recording's end point (input packets received when it was
    // marked), -1 for none; and whether pictures and sound reached it.
    int64_t mEndPacket = -1;
    bool mEndVideoReached = false;
    bool mEndAudioReached = false;
    bool mAudioInClip = false; // a sound block went into the current clip
    _RKClip* mCurrentClip = nullptr;
    std::unique_ptr<KSMovieWriter> mPreviousWriter;
    int32_t mPreviousClipNumber = 0;
    _RKClip* mPreviousClip = nullptr;
    std::atomic<uint64_t> mBytesAccepted{0};
    std::mutex mDecoderLock;
    // Around the call-back's clip handling and the steps of DisableReading
    // and SetNextClip that touch the same fields (recursive: the call-back
    // asks the captor for the next clip, which sets it here).
    std::recursive_mutex mClipLock;
    uint32_t mRateStartTick = 0;
    uint8_t mRateWriteIndex = 0;
    uint8_t mRateReadIndex = 0;
    uint32_t mRateTicks[256] = {};
    std::atomic<uint32_t> mLastRate{0};
    std::unique_ptr<HDVCapturingClip> mCapturingClip;
    RKHDVCaptor* mCaptor = nullptr;
    std::string mCacheFolder;
    std::string mInputFile;
    CaptureDamage mLastDamage;
    mutable std::mutex mDamageLock;
};
