#pragma once
// Recording an HDV project onto an HDV camcorder's tape: the free disk
// space is checked, the DV export's checks and black leader and trailer
// are reused, then up to three phases run on the main thread: the export
// movie's sound is mixed down to "HDVExportAudio.aiff", the movie and that
// sound are encoded into one HDV transport stream ("HDVExport.mpv" in the
// project's cache folder), and the stream's packets are played to the
// camcorder while it records, through Tapelink's MPEG-2 transmit stream
// (KXHDVTransmitFeed.cpp feeds it on the stream's thread). Saving a stream
// file stops after the encode and keeps the file the user chose; sending a
// stream file transmits a file the user picks. After a recording the user
// may record further copies of the same stream.
#include "share/camera/KXCameraExportController.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace Tapelink {
struct AVCDeviceStream;
}

class KXHDVCameraExportController : public KXCameraExportController {
public:
    // The shared instance (made on first use), or none yet.
    static KXHDVCameraExportController* sharedHDVInstance(bool make);
    // Replaces the shared instance (tests give a subclass); none releases it.
    static void setSharedHDVInstance(LMRef<KXHDVCameraExportController> controller);

    KXHDVCameraExportController();
    ~KXHDVCameraExportController() override;

    void setPreroll(int32_t preroll, int32_t postroll, bool selectionOnly, KXKSMovie* usingMovie,
                    uint32_t options) override;
    void exportMovieToCamera(LMObject* sender) override;
    bool preflightDiskSpace();
    // The bytes the stream of a movie of that length needs on disk (one
    // second more than its length at the format's data rate); 0 for a
    // format that is not HDV.
    static uint64_t bytesNeededForStream(int32_t formatId, TimeValue duration, double frameRate);
    void startExportToCamera() override;
    void continueStartExportToCamera();
    int16_t openCamera();
    int16_t mixdownAudio();
    int16_t encodeMovie();
    int16_t transferToAVCDevice();
    void idleExport(bool fromTransmit = false);
    void updatePlayhead();
    void setPercentComplete(double phasePercent);
    double percentComplete() const { return mPercentComplete.load(); }
    void endExportToCamera() override;
    bool wantsSheetUnderScrubber() override { return !mIsPresentingFilePickerSheet; }
    // The open panel's filter: folders, and stream files whose first four
    // packets start with the sync byte.
    static bool shouldShowFilename(const std::string& path);

    // ---- What the transmit feed reads and writes (any thread) ----
    std::FILE* inputFile() const { return mInFile; }
    uint8_t* packetBuffer() { return mTsPacketBuf; }
    uint64_t tspFilesize() const { return mTSPFilesize; }
    void setIsTransmitDone(bool done) { mTransmitDone = done; }
    bool isTransmitDone() const { return mTransmitDone.load(); }
    void setTransmitterFlushMode(bool on) { mXmitterFlushMode = on; }
    bool transmitterFlushMode() const { return mXmitterFlushMode.load(); }
    void setTransmitterFlushCount(uint32_t count) { mXmitterFlushCnt = count; }
    uint32_t transmitterFlushCount() const { return mXmitterFlushCnt.load(); }

    // What the last run left, for tests and the log.
    const std::string& streamPath() const { return mTSPPath; }
    const std::string& mixdownPath() const { return mMixdownPath; }
    uint32_t totalPhases() const { return mTotalPhases; }
    int32_t lastError() const { return mLastError; }
    int32_t copiesMade() const { return mCopiesMade; }

protected:
    // The free bytes of the volume that holds the project.
    virtual uint64_t projectVolumeFreeBytes();
    // The stream file the user picks (sending) or names (saving); none when
    // the panel was cancelled.
    virtual std::optional<std::string> chooseStreamFile(bool saving);
    // The path of a file in the project's cache folder.
    virtual std::string cachePath(const char* name);
    // The format's id and frame rate.
    virtual int32_t formatId() const;
    virtual double formatFrameRate() const;

    // The feed's side of the stream file; the controller opens and closes it.
    std::FILE* mInFile = nullptr;
    uint64_t mTSPFilesize = 0;
    uint32_t mTotalPhases = 3;
    uint32_t mWhichPhase = 0;

private:
    void deleteTemporaryFiles();
    void restoreEditorMovie();

    std::atomic<double> mPercentComplete{0.0};
    std::string mMixdownPath;
    std::string mTSPPath;
    Movie mAudioMovie = nullptr;
    int32_t mLastEncodedFrameNumber = 0;
    DataHandler mAudioDataHandler = nullptr;
    std::atomic<bool> mTransmitDone{false};
    std::atomic<bool> mXmitterFlushMode{false};
    std::atomic<uint32_t> mXmitterFlushCnt{0};
    bool mIsPresentingFilePickerSheet = false;
    uint8_t mTsPacketBuf[188] = {};
    Tapelink::AVCDevice* mDVHSDevice = nullptr;
    Tapelink::AVCDeviceStream* mAVCDeviceStream = nullptr;
    LMRef<KXKSMovie> mExportMovie; // keeps mMovie for the length of a run
    // The movie's length in time units as handed in, before leader and
    // trailer.
    TimeValue mHandedInDuration = 0;
    int32_t mLastError = 0;
    int32_t mCopiesMade = 0;
    bool mFailedToStart = false;
};
