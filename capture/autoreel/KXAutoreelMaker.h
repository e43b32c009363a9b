#pragma once
// The automatic movie: in one call on the main thread, after the set-up
// panel, the maker switches to camera mode, waits for a usable camera,
// rewinds the tape, plays and captures it to its end, saves, drops the tiny
// clips, puts a title in front, adds the fades and transitions, saves, lays
// the music under the movie with its volume and a chapter at every scene,
// and saves again. Every wait lets the progress sheet process events, so
// its Cancel button and the camera-mode view's timers keep running.
//
// What the run reaches outside the core (the camera, the panes, the views,
// the clock, the alerts) goes through KXAutoreelHost; the program's host is
// made by KXMakeProgramAutoreelHost, tests bring their own.
#include "capture/autoreel/KXAutoreelRules.h"
#include "core/RKException.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _RKClip;

// What the user chose in the set-up panel.
struct KXAutoreelChoices {
    std::string title;
    bool addTransitions = false;
    bool randomTransitions = false;
    std::string transitionName;               // the pop-up's item
    std::vector<std::string> offeredTransitions; // menu names the random pick draws from
    std::vector<KXAutoreelSong> playlist;
    float volume = 1.0f;
    bool sendToDiscAuthoring = false;
};

// The steps of the progress sheet.
enum class KXAutoreelStage { kStarting, kCapturing, kAddingTitle, kAddingTransitions, kAddingMusic, kSending };

class KXAutoreelHost {
public:
    virtual ~KXAutoreelHost() = default;

    // Clock.
    virtual double secondsSinceStartup() = 0;
    virtual uint32_t ticks() = 0;
    virtual void sleepMilliseconds(int milliseconds) = 0;

    // The set-up panel: the choices, or none when the user cancelled.
    virtual std::optional<KXAutoreelChoices> runSetupPanel() = 0;
    // The random pick among the offered transitions.
    virtual std::string randomTransition(const KXAutoreelChoices& choices) = 0;

    // The progress sheet.
    virtual void showProgress(bool transitions, bool music, bool sending) = 0;
    virtual void setStage(KXAutoreelStage stage) = 0;
    virtual void setUpperText(const std::string& key) = 0;
    virtual void setLowerText(const std::string& text) = 0;
    // Lets the sheet process events (its Cancel, the camera's timers).
    virtual void processEvents() = 0;
    virtual bool cancelRequested() = 0;
    virtual void closeProgress() = 0;

    // Camera mode and the deck.
    virtual bool isInCameraMode() = 0;
    virtual void setCameraMode(bool on) = 0;
    virtual bool hasCurrentDeck() = 0;
    virtual int32_t cameraState() = 0;
    virtual std::string currentTimeCode() = 0;
    virtual uint32_t previewFrameCount() = 0;
    virtual void cameraStop() = 0;
    virtual void cameraReverse() = 0;
    virtual void cameraPlay() = 0;
    virtual void toggleCapture() = 0;
    virtual bool captureRecording() = 0;
    virtual bool captureIdle() = 0;

    // Preferences, project and disk.
    virtual bool importsToTimeline() = 0;
    virtual void setImportToTimeline(bool on) = 0;
    virtual bool saveProject() = 0;
    virtual double freeBytes() = 0;
    virtual double bytesPerSecond() = 0;
    virtual double frameRate() = 0;

    // Alerts: the answer is true for the default button.
    virtual void beep() = 0;
    virtual bool runAlert(const std::string& titleKey, const std::string& messageKey, const std::string& defaultKey,
                          const std::string& alternateKey) = 0;
    virtual void log(const std::string& line) = 0;
    // The alert for a failure of the editing core that ended the run.
    virtual void showFailure(const RKException& failure) = 0;

    // Views.
    virtual void selectClipsTab() = 0;
    virtual void showClipViewer() = 0;
    virtual void showTimeline() = 0;
    virtual void deselectEverything() = 0;
    virtual void setPlayHead(int32_t frame, uint32_t flags) = 0;
    virtual void updateMainMovie() = 0;

    // Effects.
    virtual bool hasPlugin(const std::string& programmerName) = 0;
    // Applies the named title to the timeline at the index with its own
    // undo step and starts its render.
    virtual void applyTitle(const std::string& programmerName, const std::string& text, int32_t index) = 0;
    // The transitions pane applies the transition (by programmer name, else
    // by menu name) to the selected timeline clips.
    virtual void applyTransition(const std::string& programmerName, const std::string& menuName, float speed) = 0;
    virtual bool rendersInProgress() = 0;

    // Music and volume.
    virtual int64_t timelineMovieMilliseconds() = 0;
    virtual void importSongs(const std::vector<KXAutoreelSong>& songs) = 0;
    virtual void fadeOutAudioClip(int32_t frames) = 0;
    virtual void beginVolumeDrag(bool deselectTracksFirst) = 0;
    virtual void dragVolume(float value) = 0;
    virtual void endVolumeDrag(float value) = 0;

    // Chapters: the frames of all the project's chapters (those of the
    // timeline's clips and of the audio clips), and a chapter at the clip's
    // start titled by the scene number.
    virtual std::vector<int32_t> chapterFrames() = 0;
    virtual void addChapter(_RKClip* clip, int scene) = 0;

    // Hands the finished movie to the disc-authoring application without
    // the share sheet: the sheet's bar and text lines show the export, and
    // `progress` answers for the export's modal session each time it moves
    // (LMRunContinuesResponse to go on). False when it was not handed over.
    virtual bool sendToDiscAuthoring(std::function<int32_t()> progress) = 0;
};

class KXAutoreelMaker {
public:
    explicit KXAutoreelMaker(KXAutoreelHost& host) : mHost(host) {}

    // Whether a run's sheet is up (the camera menu, the deck state checker
    // and the DV captor's preview ask).
    static bool autoreelMakerIsRunning();

    // The whole run. A failed step ends it with the camera stopped, the
    // modes put back and the sheet closed; what was made stays.
    void makeAutoreel();

    // The run's steps, in the order the run takes them.
    bool findAcceptableCamera();
    bool rewind();
    bool playAndStartCapture();
    // True once the deck has been gone for the camera search's limit (a
    // deck unplugged or a tape taken out while the run waits on it); $since
    // keeps when it went, negative while it is there.
    bool deckGoneTooLong(double& since);
    bool idleCapture();
    bool saveProject();
    void moveTinyClipsToTrash();
    bool addTitle();
    bool addTransitions();
    bool addMusic();
    bool adjustVolume();
    bool addChapterMarkers();
    bool doSharing();
    // The export's progress during the send: counts the calls, shows the
    // count, lets the sheet process events and answers the modal session's
    // code (aborted once Cancel was pressed, else continue).
    int32_t handleShareProgress();
    // Calls of handleShareProgress in this process.
    static int shareProgressCalls();

    double diskSpaceRequiredForDuration(double seconds);
    bool warnIfNotEnoughDiskSpace(double bytes);
    void recordStateForCleanup();
    void doCleanup();
    bool cancelRequested() { return mHost.cancelRequested(); }
    void waitForSeconds(double seconds);

    void setChoices(KXAutoreelChoices choices) { mChoices = std::move(choices); }
    const KXAutoreelChoices& choices() const noexcept { return mChoices; }
    void setInsertAfterClip(_RKClip* clip) { mInsertAfterClip = clip; }
    // The clips the run added: those after the last clip of the timeline
    // before the run, or all of them.
    _RKClip* firstNewClip() const;

private:
    // The run after the set-up panel and the first save; a core failure
    // that ended it is kept in $coreFailure, to be shown once the run is
    // cleaned up.
    void runAfterSetup(std::optional<RKException>& coreFailure);
    bool addFadeInTransition();
    bool addBetweenTransitions();
    bool addFadeOutTransition();
    void doRendering();
    void waitTicks(uint32_t ticks);

    KXAutoreelHost& mHost;
    KXAutoreelChoices mChoices;
    bool mStartedInCameraMode = false;
    bool mStartedWithCaptureToShelfPref = false;
    _RKClip* mInsertAfterClip = nullptr;
    bool mStartRetried = false;
};

