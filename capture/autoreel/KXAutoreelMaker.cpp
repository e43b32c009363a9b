/*
 * Runs the automatic movie from the set-up panel to the final hand-over. The steps answer yes or
 * no, and runAfterSetup turns a no into an exception, so that one catch block stops the camera and
 * one clean-up object puts the modes back. The waits poll the host's clock, deck state and frame
 * counter while letting the progress sheet handle events, which is how Cancel gets noticed. Two
 * things recorded before capture steer what follows: the last clip already on the timeline, which
 * marks where the new clips begin, and the modes to restore.
 */
#include "capture/autoreel/KXAutoreelMaker.h"

#include "capture/DVDeckStateChecker.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/loom/foundation/LMException.h"

#include <exception>

namespace {

namespace R = KXAutoreelRules;

// A step that answers no ends the run with this reason (never shown).
void throwIfNot(bool condition, const char* reason)
{
    // The condition is evaluated by the caller first, so a step has already run, and shown its own
    // alerts, by the time this throws. The reason ends up only in the log.
    if (!condition)
        throw LMException("KXAutoreelStepFailed", reason);
}

// The run's clean-up on every way out of it, also when stopping the camera
// after a failure fails in turn.
class CleanupOnExit {
public:
    explicit CleanupOnExit(KXAutoreelMaker& maker, KXAutoreelHost& host) : mMaker(maker), mHost(host) {}
    // A copy would run the clean-up twice.
    CleanupOnExit(const CleanupOnExit&) = delete;
    CleanupOnExit& operator=(const CleanupOnExit&) = delete;
    // Destructors are noexcept by default; without noexcept(false) the rethrow below would end the
    // program.
    ~CleanupOnExit() noexcept(false)
    {
        // Compares with the count taken at construction, not with zero, so the answer stays right
        // if the run was itself started during unwinding. With 0 at the start, a normal exit sees
        // 0 and may rethrow; an exit by exception sees 1, and a clean-up failure is then only
        // logged.
        const bool unwinding = std::uncaught_exceptions() > mExceptionsAtStart;
        // The movie is updated even when putting the modes back failed; the
        // first failure goes on once both have run.
        std::exception_ptr first = guarded([this] { mMaker.doCleanup(); });
        std::exception_ptr second = guarded([this] { mHost.updateMainMovie(); });
        if (!first)
            first = second;
        if (first && !unwinding)
            std::rethrow_exception(first);
    }

private:
    // Runs one part and returns its failure instead of throwing, so the destructor can go on to
    // the next part; null means it succeeded.
    template <typename Part> std::exception_ptr guarded(Part&& part)
    {
        try {
            part();
        } catch (const std::exception& e) {
            mHost.log(std::string("automatic movie: clean-up failed: ") + e.what());
            return std::current_exception();
        } catch (const RKException& failure) {
            // The editing core's record is no framework exception: caught
            // here too, as a second failure while one is on its way would
            // end the program.
            mHost.log(std::string("automatic movie: clean-up failed: the editing core failed (") +
                      RKFailureModeName(failure) + ")");
            return std::current_exception();
        }
        return nullptr;
    }

    KXAutoreelMaker& mMaker;
    KXAutoreelHost& mHost;
    int mExceptionsAtStart = std::uncaught_exceptions();
};

} // namespace

// The flag lives in the core, so code without a maker at hand can ask. runAfterSetup sets it and
// doCleanup clears it.
bool KXAutoreelMaker::autoreelMakerIsRunning()
{
    return RKAutoreelMakerIsRunning();
}

_RKClip* KXAutoreelMaker::firstNewClip() const
{
    // Looked up afresh on each call, so the answer follows clips being added or trashed. Null
    // means the run has no clip of its own; with no earlier clip recorded, the whole timeline
    // counts as new.
    if (mInsertAfterClip)
        return static_cast<_RKClip*>(mInsertAfterClip->next);
    return RKGetProject()->timelineClips;
}

void KXAutoreelMaker::makeAutoreel()
{
    mHost.selectClipsTab();
    // Leaving here, or at the failed save below, needs no clean-up: the modes, the sheet and the
    // running flag are still untouched.
    std::optional<KXAutoreelChoices> chosen = mHost.runSetupPanel();
    if (!chosen)
        return;
    mChoices = std::move(*chosen);
    if (!mHost.saveProject())
        return;
    std::optional<RKException> coreFailure;
    try {
        // The reference carries out a core failure that runAfterSetup catches itself. If the
        // clean-up then fails in the core too, the later failure replaces it, and one alert is
        // shown.
        runAfterSetup(coreFailure);
    } catch (const RKException& failure) {
        // A failure of the core in the clean-up itself.
        coreFailure = failure;
    }
    // The editing core's failure is told once the sheet is gone and the
    // modes are back.
    if (coreFailure)
        mHost.showFailure(*coreFailure);
}

void KXAutoreelMaker::runAfterSetup(std::optional<RKException>& coreFailure)
{
    // Has to come before the mode changes below, or the run's own settings would be recorded as
    // the user's.
    recordStateForCleanup();
    mInsertAfterClip = static_cast<_RKClip*>(RKGetLastListItem(RKGetProject()->timelineClips));

    mHost.showProgress(true, !mChoices.playlist.empty(), mChoices.sendToDiscAuthoring);
    RKSetAutoreelMakerRunning(true);
    mHost.log("automatic movie: started");
    // Declared outside the try block, so it is destroyed after the catch handlers: the camera is
    // stopped first, and only then are the modes put back and the sheet closed.
    CleanupOnExit cleanup(*this, mHost);
    mHost.setStage(KXAutoreelStage::kStarting);
    mHost.setCameraMode(true);
    mHost.setImportToTimeline(true);
    mHost.showClipViewer();
    waitForSeconds(R::kViewModePauseSeconds);

    try {
        // The pause above runs its full length even when Cancel is pressed, so the request is
        // picked up here.
        throwIfNot(!cancelRequested(), "User cancelled");
        throwIfNot(warnIfNotEnoughDiskSpace(diskSpaceRequiredForDuration(R::kMinimumMovieSeconds)),
                   "Not enough disk space");
        throwIfNot(findAcceptableCamera(), "findAcceptableCamera failed");
        throwIfNot(rewind(), "rewind failed");
        throwIfNot(playAndStartCapture(), "playAndStartCapture failed");
        throwIfNot(idleCapture(), "idleCapture failed");
        throwIfNot(saveProject(), "saveProject failed");
        mHost.setCameraMode(false);
        RKDeselectTimelineClips(false);
        // Comes before the check for new clips, because dropping the tiny ones may leave the run
        // with none.
        moveTinyClipsToTrash();
        // Without a scene of its own the run would dress the clips the
        // project had before it: it ends, and says why.
        if (!firstNewClip())
            mHost.runAlert("autoreel-NothingCapturedAlert-Title", "autoreel-NothingCapturedAlert-Message", "", "");
        throwIfNot(firstNewClip() != nullptr, "no scene long enough was captured");
        throwIfNot(addTitle(), "addTitle failed");
        throwIfNot(addTransitions(), "addTransitions failed");
        mHost.deselectEverything();
        mHost.setPlayHead(0, 0);
        throwIfNot(saveProject(), "saveProject failed");
        throwIfNot(addMusic(), "addMusic failed");
        throwIfNot(adjustVolume(), "adjustVolume failed");
        throwIfNot(addChapterMarkers(), "addChapterMarkers failed");
        mHost.showClipViewer();
        waitForSeconds(R::kViewModePauseSeconds);
        throwIfNot(saveProject(), "saveProject failed");
        throwIfNot(doSharing(), "doSharing failed");
        mHost.log("automatic movie: finished");
    } catch (const LMException& failure) {
        mHost.log(std::string("automatic movie: ended: ") + failure.what());
        // A failure of the stop goes on to the caller, after the clean-up.
        mHost.cameraStop();
    } catch (const RKException& failure) {
        // The editing core failed under a step: the run ends as on any
        // failed step, and the failure is shown after the clean-up.
        mHost.log(std::string("automatic movie: ended: the editing core failed (") +
                  RKFailureModeName(failure) + ")");
        coreFailure = failure;
        mHost.cameraStop();
    }
}

bool KXAutoreelMaker::findAcceptableCamera()
{
    // The deck is asked for first; the camera's state is judged only when there is a deck.
    auto acceptable = [this] { return mHost.hasCurrentDeck() && R::isAcceptableCameraState(mHost.cameraState()); };
    bool first = true;
    bool gaveUp = false;
    bool toldRecordingMode = false;
    double reference = mHost.secondsSinceStartup();
    while (!acceptable() && !cancelRequested() && !gaveUp) {
        if (first) {
            mHost.setUpperText("autoreel-lookingForCamera");
            first = false;
        }
        if (mHost.secondsSinceStartup() - reference > R::kCameraSearchSeconds) {
            mHost.beep();
            // The default button means try again, so a true answer keeps the search going.
            gaveUp = !mHost.runAlert("autoreel-NoCameraAlert-Title", "autoreel-NoCameraAlert-Message",
                                     "autoreel-NoCameraAlert-TryAgain", "Cancel");
            // Restarting the clock after the alert keeps the time it stood open from counting
            // towards the next search period.
            reference = mHost.secondsSinceStartup();
        }
        mHost.processEvents();
        const int32_t state = mHost.cameraState();
        // Told once per search; the loop then goes on waiting for the user to switch the camera
        // over.
        if (!toldRecordingMode && mHost.hasCurrentDeck() && R::isRecordingModeState(state)) {
            toldRecordingMode = true;
            mHost.runAlert("autoreel-BadCameraModeAlert-Title", "autoreel-BadCameraModeAlert-Message", "", "");
            reference = mHost.secondsSinceStartup();
        }
    }
    return !cancelRequested() && !gaveUp;
}

// Callers start $since at -1 and pass the same variable on every poll. A deck that comes back
// resets it, so only one unbroken absence counts: gone first seen at 100 s, the answer turns true
// once the clock passes 100 plus kCameraSearchSeconds.
bool KXAutoreelMaker::deckGoneTooLong(double& since)
{
    if (mHost.hasCurrentDeck()) {
        since = -1;
        return false;
    }
    const double now = mHost.secondsSinceStartup();
    if (since < 0)
        since = now;
    if (now - since <= R::kCameraSearchSeconds)
        return false;
    mHost.log("automatic movie: the camera went away");
    return true;
}

bool KXAutoreelMaker::rewind()
{
    mHost.cameraStop();
    mHost.cameraReverse();
    mHost.setUpperText("autoreel-rewinding");
    // Taken once for both loops below, so kRewindLimitSeconds bounds the whole rewind and not each
    // half.
    const double start = mHost.secondsSinceStartup();
    double lastReverse = start;
    double gone = -1;
    // A deck that never gets to (or out of) rewinding ends the run as a
    // camera that went away does.
    auto tooLong = [&] {
        if (mHost.secondsSinceStartup() - start <= R::kRewindLimitSeconds)
            return false;
        mHost.log("automatic movie: the camera did not finish rewinding");
        return true;
    };
    // Waits for the reverse command to take effect (state 6); the second loop then waits for state
    // 2, which ends the rewind.
    while (mHost.cameraState() != 6 && !cancelRequested()) {
        mHost.processEvents();
        if (deckGoneTooLong(gone) || tooLong())
            return false;
        const double now = mHost.secondsSinceStartup();
        // A tape with nothing to rewind may never report state 6. State 2 is believed only after
        // kRewoundAfterStopSeconds, since just after the commands it can still be the stop from
        // above; the second loop then ends at once.
        if (mHost.cameraState() == 2 && now - start > R::kRewoundAfterStopSeconds)
            break;
        // Repeats the command in case the deck did not take it.
        if (now - lastReverse > R::kReverseRepeatSeconds) {
            mHost.cameraReverse();
            lastReverse = now;
        }
    }
    if (cancelRequested())
        return false;
    while (mHost.cameraState() != 2 && !cancelRequested()) {
        mHost.setLowerText(mHost.currentTimeCode());
        mHost.processEvents();
        if (deckGoneTooLong(gone) || tooLong())
            return false;
    }
    mHost.setLowerText("");
    return !cancelRequested();
}

bool KXAutoreelMaker::playAndStartCapture()
{
    // Read before play is sent, so that the first picture shows up as a changed count.
    const uint32_t frames = mHost.previewFrameCount();
    uint32_t lastPlay = mHost.ticks();
    mHost.cameraPlay();
    mHost.setUpperText("autoreel-lookingForVideo");
    double gone = -1;
    while (mHost.cameraState() != 3 && !cancelRequested()) {
        mHost.processEvents();
        if (deckGoneTooLong(gone))
            return false;
        // Unsigned subtraction stays right when the tick counter wraps: 5 - 4294967294 gives 7.
        // The other tick waits rely on this too.
        if (mHost.ticks() - lastPlay > R::kPlayRepeatTicks) {
            mHost.cameraPlay();
            lastPlay = mHost.ticks();
        }
    }
    if (cancelRequested())
        return false;
    // A blank tape plays on without a picture: the wait for the first one
    // ends as the capture's wait for a new one does.
    bool noPicture = false;
    const uint32_t waitStart = mHost.ticks();
    while (mHost.previewFrameCount() == frames && mHost.cameraState() == 3 && !cancelRequested()) {
        mHost.processEvents();
        if (mHost.ticks() - waitStart > R::kNoNewFrameTicks) {
            mHost.log("automatic movie: the deck plays without a picture");
            noPicture = true;
            break;
        }
    }
    if (cancelRequested()) {
        mStartRetried = false;
        return false;
    }
    // One retry, made by calling itself: the flag is set first, so the inner call falls through to
    // the failure return instead of trying a third time. It is cleared afterwards, so a later run
    // gets its own retry.
    if ((mHost.cameraState() != 3 || noPicture) && !mStartRetried) {
        mHost.log("Initial attempt to start capture failed. Trying one more time...");
        mStartRetried = true;
        mHost.cameraStop();
        waitTicks(R::kPlayRetryPauseTicks);
        const bool started = playAndStartCapture();
        mStartRetried = false;
        return started;
    }
    mStartRetried = false;
    if (mHost.cameraState() != 3 || noPicture)
        return false;
    // The host only offers a toggle, so the state is checked first; toggling a capture already
    // recording would stop it. idleCapture does the reverse check when it ends.
    if (!mHost.captureRecording())
        mHost.toggleCapture();
    mHost.setStage(KXAutoreelStage::kCapturing);
    return true;
}

bool KXAutoreelMaker::idleCapture()
{
    uint32_t frames = mHost.previewFrameCount();
    uint32_t frameTick = mHost.ticks();
    // Baseline for counting this capture's clips: with 3 before and 8 now, 5 were added.
    const int64_t clipsAtStart = RKCountListItems(RKGetProject()->timelineClips);
    bool enoughSpace = true;
    double lastCheck = mHost.secondsSinceStartup();
    while (mHost.cameraState() == 3 && !cancelRequested() && enoughSpace) {
        waitForSeconds(R::kCapturePollSeconds);
        mHost.processEvents();
        const uint32_t now = mHost.previewFrameCount();
        // Any change counts as a new frame, also a counter that starts again from a lower value.
        if (now != frames) {
            frames = now;
            frameTick = mHost.ticks();
        } else if (mHost.ticks() - frameTick > R::kNoNewFrameTicks) {
            break;
        }
        // Free space is checked at this interval, not on each poll. The need is worked out again
        // each time, as it depends on the number of clips added so far.
        if (mHost.secondsSinceStartup() - lastCheck >= R::kFreeSpaceCheckSeconds) {
            lastCheck = mHost.secondsSinceStartup();
            const int64_t added = RKCountListItems(RKGetProject()->timelineClips) - clipsAtStart;
            const double needed = diskSpaceRequiredForDuration(R::neededSeconds(mChoices.addTransitions, added));
            if (mHost.freeBytes() < needed)
                enoughSpace = false;
        }
    }
    // Ends the recording before the deck is stopped.
    if (!mHost.captureIdle())
        mHost.toggleCapture();
    mHost.cameraStop();
    if (cancelRequested())
        return false;
    // A full disk ends the capture but not the run: after the alert the answer is still yes, and
    // the movie is made from what was captured. A cancel returns above without this alert.
    if (!enoughSpace) {
        mHost.beep();
        mHost.runAlert("kAlertDiskFull", "kAlertDiskFullExplain", "", "");
    }
    return true;
}

bool KXAutoreelMaker::saveProject()
{
    mHost.setUpperText("autoreel-savingProject");
    if (mHost.saveProject())
        return true;
    mHost.runAlert("autoreel-CantSaveAlert-Title", "autoreel-CantSaveAlert-Message", "", "");
    return false;
}

double KXAutoreelMaker::diskSpaceRequiredForDuration(double seconds)
{
    return mHost.bytesPerSecond() * seconds;
}

bool KXAutoreelMaker::warnIfNotEnoughDiskSpace(double bytes)
{
    // True means enough space, exactly the needed amount included; the alert comes only with
    // false.
    if (mHost.freeBytes() >= bytes)
        return true;
    mHost.beep();
    mHost.runAlert("kAlertDiskFull", "kAlertDiskFullExplain", "", "");
    return false;
}

void KXAutoreelMaker::recordStateForCleanup()
{
    mStartedInCameraMode = mHost.isInCameraMode();
    // Stored inverted: true means imports did not go to the timeline, which is the case doCleanup
    // has to put back.
    mStartedWithCaptureToShelfPref = !mHost.importsToTimeline();
}

void KXAutoreelMaker::doCleanup()
{
    // Each part runs even when one before it fails; the first failure is
    // passed on afterwards.
    std::exception_ptr failure;
    auto guarded = [&failure](auto&& part) {
        try {
            part();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    guarded([this] {
        if (!mStartedInCameraMode)
            mHost.setCameraMode(false);
    });
    guarded([this] {
        if (mStartedWithCaptureToShelfPref)
            mHost.setImportToTimeline(false);
    });
    guarded([this] { mHost.closeProgress(); });
    // Outside the guarded parts and before the rethrow, so the flag is cleared whatever failed
    // above; otherwise the program would go on believing a run was up.
    RKSetAutoreelMakerRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Does not stop on Cancel; callers check for it afterwards.
void KXAutoreelMaker::waitForSeconds(double seconds)
{
    const double end = mHost.secondsSinceStartup() + seconds;
    while (mHost.secondsSinceStartup() < end)
        mHost.processEvents();
}

void KXAutoreelMaker::waitTicks(uint32_t count)
{
    const uint32_t start = mHost.ticks();
    while (mHost.ticks() - start < count)
        mHost.processEvents();
}
