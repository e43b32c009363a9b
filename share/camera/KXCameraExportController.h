#pragma once
// Recording the edited movie onto a DV camcorder's tape: the deck is
// checked (a recordable tape, the camcorder in VCR mode), black leader and
// trailer are put around the movie, the deck goes into record pause and
// record, and the movie plays out through the DV output on a thread of its
// own while the main thread shows the progress panel and moves the play
// head; at the end the deck stops and the editor gets its movie back.
//
// The class also owns the one DV output of the process (KXCameraDVOutput.cpp):
// play-through to the camera when the preference asks for it, and always
// while an export records.
//
// Subclasses (the HDV export) may replace the steps; the base calls them
// through the instance in this order: setPreroll, exportMovieToCamera:
// activateDCI(true), cameraCheckForExport, prepareForExportToCamera,
// startExportToCamera (record pause, record, the playback thread,
// idleDialog, endExportToCamera, which ends with closeWindow),
// activateDCI(false).
#include "platform/media/KSTypes.h"
#include "shell/KXMainWindow.h"
#include "shell/KXProgressPanelController.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CRKVideoOutput;
class KXKSMovie;
class LMView;
namespace Tapelink {
class AVCDevice;
class AVCDeviceCommandInterface;
}

// What the program answers for the camera export: the monitor, the play
// head, the selection and the camera/edit switch. Installed at start-up.
class KXCameraExportServices {
public:
    virtual ~KXCameraExportServices() = default;
    virtual void stopMonitor() = 0;
    // A fresh movie of the whole timeline, put into the monitor; none when
    // the timeline is empty.
    virtual LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) = 0;
    // The monitor's current movie object, and putting one back.
    virtual LMRef<KXKSMovie> monitorMovie() = 0;
    virtual void setMonitorMovie(KXKSMovie* movie) = 0;
    virtual void displayMovieView() = 0;
    virtual void setCameraMode(bool on) = 0;
    virtual void gotoBeginning() = 0;
    virtual void setPlayHead(int32_t frame) = 0;
    virtual void setPlayHeadAtFirstSelectedClip() = 0;
    // The first selected clip's frame in the movie.
    virtual int32_t offsetFromFirstClip() = 0;
    // The monitor's movie made again from the current clips.
    virtual void updateMainMovie() = 0;
    // An informational alert of localized texts by key (no second button
    // without its key): 1 for the default button, 2 for the other.
    virtual int32_t runAlert(const char* titleKey, const char* messageKey, const char* defaultKey,
                             const char* alternateKey) = 0;
    // The same with the message's text already formatted from its key.
    virtual int32_t runAlertWithMessage(const char* titleKey, const char* messageKey, const std::string& message,
                                        const char* defaultKey, const char* alternateKey)
    {
        (void)message;
        return runAlert(titleKey, messageKey, defaultKey, alternateKey);
    }
};

class KXCameraExportController : public KXProgressPanelController, public LMWindowDelegate, public KXSheetPlacement {
public:
    // The longest black leader or trailer, in seconds, and a typed number of
    // seconds held to 0 … that.
    static constexpr int32_t kMaxRollSeconds = 600;
    static constexpr int32_t clampedRollSeconds(int32_t seconds) { return std::clamp(seconds, 0, kMaxRollSeconds); }
    // Option bits of an export.
    static constexpr uint32_t kOptionFromFile = 1;
    static constexpr uint32_t kOptionToFile = 2;
    static constexpr uint32_t kOptionToHDTV = 4;
    // Deck states this class adds to the deck layer's: the deck does not
    // report its state.
    static constexpr int32_t kDeckStateNotReported = 16;

    static void setServices(KXCameraExportServices* services);
    static KXCameraExportServices* services();
    // How a frame of black goes into the movie for the leader and trailer
    // (the editor's segment insert; another one in tests, none for it back).
    using SegmentInserter = OSErr (*)(Movie source, Movie destination, TimeValue sourceStart,
                                      TimeValue sourceDuration, TimeValue destinationTime);
    static void setSegmentInserter(SegmentInserter inserter);

    // The share tab's entry: the whole export runs inside this call. HDV
    // projects (the intermediate codec) go to the HDV export's shared
    // controller, which drops the HDTV option unless a stream file is saved.
    static void exportMovieToCamera(LMObject* sender, int32_t preroll, int32_t postroll, bool selectionOnly,
                                    KXKSMovie* usingMovie, uint32_t options);
    // The shared instance (made on first use), or none yet.
    static KXCameraExportController* sharedInstance(bool make);
    // At quit: the shared instance and its panel go while the windows can.
    static void releaseSharedInstance();

    KXCameraExportController();
    ~KXCameraExportController() override;
    bool init();
    virtual void setPreroll(int32_t preroll, int32_t postroll, bool selectionOnly, KXKSMovie* usingMovie,
                            uint32_t options);
    virtual void exportMovieToCamera(LMObject* sender);
    virtual bool cameraCheckForExport(int32_t deckState, int32_t* err1, int32_t* err2);
    virtual bool prepareForExportToCamera();
    virtual void startExportToCamera();
    // Null device: through the command interface.
    virtual bool putDeckInRecordPauseWithWait(Tapelink::AVCDevice* device);
    virtual bool putDeckInRecordWithWait(Tapelink::AVCDevice* device);
    virtual void idleMovie();
    virtual void idleDialog();
    virtual void endExportToCamera();
    bool cancelHasBeenRequested() const override;
    void cancel(LMObject* sender) override;
    void closeWindow() override;
    virtual int32_t activateDCI(bool activate);
    void setLostCameraConnection(bool lost);
    // The progress sheet drops from under the scrubber bar.
    bool wantsSheetUnderScrubber() override { return true; }

    // ---- DV output to the camera (main thread) ----
    static bool DVOutIsOpen();
    static void updateDVOut(Movie movie);
    static void updateDVOut(Movie movie, bool forceUpdate);
    // Sender: the device manager after a bus reset, else none.
    static void closeDVOut(LMObject* sender);
    static void closeDVOutAfterBusReset();
    static void didLoseCameraConnection();
    // Forces the output on while an export records.
    static void setDVOutExportFlag(bool on);
    static bool DVOutIsReady();
    // The output (none while closed); the export's playback thread keeps
    // its own reference while it reads the output's clock.
    static std::shared_ptr<CRKVideoOutput> currentDVOut();

    // What the last export left for tests and the log: the frames of black
    // put before and after the movie.
    int32_t leaderFrames() const { return mLeaderFrames; }
    int32_t trailerFrames() const { return mTrailerFrames; }
    bool lostCameraConnection() const { return mLostCameraConnection.load(); }
    bool usingConverterBox() const { return mUsingConverterBox; }

protected:
    // After a failure thrown out of the export: everything it held let go.
    void abandonExport();
    // An export that ends before the deck records: the panel's state as
    // before it began.
    void endBeforeRecording();
    int32_t roundedFrameRate() const;
    // The deck's transport state as the waits read it: 16 for a time-out
    // or the response code 8 (a command the deck lacks), the deck-state
    // number otherwise; false when the deck is still in transition.
    bool pollDeckState(Tapelink::AVCDevice* device, int32_t* state);

    int32_t mPrerollSecs = 0;
    int32_t mPostrollSecs = 0;
    bool mExportToFile = false;
    bool mExportFromFile = false;
    bool mExportToHDTV = false;
    bool mUsingConverterBox = false;
    std::atomic<bool> mLostCameraConnection{false};
    std::atomic<bool> mStopRequested{false};
    bool mSelectionOnly = false;
    LMRef<KXKSMovie> mLastMovie;
    Movie mMovie = nullptr;
    std::atomic<int32_t> mLastMovieTime{0};
    std::atomic<bool> mPlaying{false};
    std::unique_ptr<Tapelink::AVCDeviceCommandInterface> mDci;
    std::thread mPlaybackThread;
    int32_t mLeaderFrames = 0;
    int32_t mTrailerFrames = 0;
};
