/*
 * Plays a movie against a steady clock and shows it through an off-screen picture. start() notes
 * the start frame and time, then a repeating timer calls tick(), which works out the frame from
 * the time elapsed instead of counting ticks, so a late tick skips frames and the speed holds.
 * Playing or stopped, frames go through showCurrentFrame(), which renders the movie's current time
 * into the picture that drawRect() paints. Sound is mixed a little ahead of the clock and topped
 * up on each tick, while a shared counter tells how many buffers have been played. A non-null
 * mTimer is what counts as playing.
 */
#include "timeline/KXMovieView.h"

#include "timeline/KXTimelineView.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXMainMovie.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "platform/gfx/LMImageWorld.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMDragging.h"
#include "shell/KXAppController.h"
#include "shell/KXDebugFactory.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSSoundMix.h"
#include "platform/sound/SoundBuffers.h"
#include "shell/KXMonitorPlayback.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/PlayControlView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Movie times are in units of the movie's time scale, a hundred to a frame: at scale 2500 the
// movie runs at 25 frames a second and frame 12 starts at time 1200.
constexpr int32_t kUnitsPerFrame = 100;
constexpr double kSoundRate = 48000.0;
// Sound is kept this far ahead of the clock, in buffers of a tenth of a
// second.
constexpr int64_t kSoundChunk = 4800;
// Four buffers of 4800 samples at 48000 a second keep at most 0.4 seconds of sound waiting.
constexpr int64_t kSoundLead = 4;
// A file specification dragged from the desktop, passed on to the importer
// unread.
constexpr std::string_view kFileSpecificationFlavour = "CorePasteboardFlavorType 0x4870666C";

// The channel's callback: param2 carries the address of the view's played counter, which
// feedSound() handed over with the buffer. It only adds one, and the counter is atomic so that it
// may run outside the main thread; buffers are released later, in feedSound().
void soundPlayed(SndChannelPtr, SndCommand* command)
{
    reinterpret_cast<std::atomic<int64_t>*>(command->param2)->fetch_add(1);
}

} // namespace

KXMovieView::KXMovieView(LMRect frame) : LMView(frame), mBuffersPlayed(std::make_shared<std::atomic<int64_t>>(0))
{
    // One context for all movie views: views made again and again (full
    // screen, previews) would otherwise fill the Debug menu without end.
    static const uint32_t context = KXDebugFactory::registerContext(LMString::string("movie view").get());
    mDebugContext = context;
    KXDebugLog("awakeFromLayout", this, mDebugContext);
    // The manager keeps a bare pointer, so the destructor has to take the view out again.
    KXPlayHeadMgr::addObserver(this);
    registerForDraggedTypes({std::string(LMFilenamesPboardType), std::string(kFileSpecificationFlavour)});
}

KXMovieView::~KXMovieView()
{
    KXPlayHeadMgr::removeObserver(this);
    // The timer's closure holds a bare pointer to this view and must not fire once it is gone.
    // stop() is not used here, so a view destroyed while playing neither moves the play head nor
    // announces a stop.
    if (mTimer)
        mTimer->invalidate();
    stopSound();
}

// The time scale over a hundred: 2997 gives 29.97. The fallback of 25 also covers a scale of zero,
// so scheduleTimer() never divides by zero.
double KXMovieView::frameRate() const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    const TimeScale scale = movie ? GetMovieTimeScale(movie) : 0;
    return scale > 0 ? static_cast<double>(scale) / kUnitsPerFrame : 25.0;
}

// Division drops the part of a frame already passed: time 1250 is still frame 12.
int32_t KXMovieView::currentFrame() const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    return movie ? static_cast<int32_t>(GetMovieTime(movie, nullptr) / kUnitsPerFrame) : 0;
}

void KXMovieView::setMovie(KXKSMovie* movie)
{
    KXDebugLog("start setMovie", movie, mDebugContext);
    // Stopping comes before the new movie is taken, because stop() puts the play head at the time
    // of the movie that was playing. Setting the same movie again lets it play on.
    if (isPlaying() && movie != mMovie.get())
        stop(this);
    mMovie = movie;
    if (mMovie && mMovie->KSMovie())
        SetMovieVolume(mMovie->KSMovie(), static_cast<short>(std::lround(mVolume * 256)));
    showCurrentFrame();
    KXDebugLog("end setMovie", movie, mDebugContext);
}

// The movie takes its volume as a fixed-point number with 256 as full level, so 0.5 becomes 128.
// The value is kept in mVolume as well, since setMovie() applies it to the next movie.
void KXMovieView::setVolume(float volume)
{
    mVolume = std::clamp(volume, 0.0f, 1.0f);
    // The movie's volume scales the sound as it is mixed; the channel
    // stays at its full level, so the volume counts once.
    if (mMovie && mMovie->KSMovie())
        SetMovieVolume(mMovie->KSMovie(), static_cast<short>(std::lround(mVolume * 256)));
}

void KXMovieView::setFrame(LMRect frame)
{
    // The picture is made to the size of the bounds, so a new frame needs a new drawing even when
    // the movie's time has not changed.
    LMView::setFrame(frame);
    showCurrentFrame();
}

// Borrows the movie for one drawing: its graphics world and box are saved, pointed at the picture
// and put back, so whatever else uses the movie finds them as they were. With no movie, or a view
// under one point in either direction, the picture is dropped and the view shows black.
void KXMovieView::showCurrentFrame()
{
    const LMSize size = bounds().size;
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie || size.width < 1 || size.height < 1) {
        mPicture = nullptr;
        setNeedsDisplay(true);
        return;
    }
    // The picture is reused from frame to frame and made anew only when the size changes. The
    // comparison uses whole points, so a view 320.6 wide keeps its picture 320 wide.
    if (!mPicture || mPicture->size().width != std::floor(size.width) ||
        mPicture->size().height != std::floor(size.height))
        mPicture = LMImageWithWorld(size);
    if (!mPicture) {
        setNeedsDisplay(true);
        return;
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetMovieGWorld(movie, &savedPort, &savedDevice);
    Rect savedBox;
    GetMovieBox(movie, &savedBox);
    // A Rect is ordered top, left, bottom, right, hence the height before the width.
    const Rect box{0, 0, static_cast<int16_t>(mPicture->size().height), static_cast<int16_t>(mPicture->size().width)};
    SetMovieGWorld(movie, LMImageWorld(mPicture.get()), nullptr);
    SetMovieBox(movie, &box);
    // The movie gets its time to draw while world and box point at the picture; both are restored
    // only after this.
    MoviesTask(movie, 0);
    SetMovieBox(movie, &savedBox);
    SetMovieGWorld(movie, savedPort, savedDevice);
    setNeedsDisplay(true);
}

LMDragOperation KXMovieView::draggingEntered(LMDraggingInfo* info)
{
    LMPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board)
        return LMDragOperationNone;
    const bool media =
        !board->availableTypeFromArray({std::string(LMFilenamesPboardType), std::string(kFileSpecificationFlavour)})
             .empty();
    // info needs no check of its own here, as a pasteboard can only have come from a non-null one.
    // All four conditions have to hold: a known file type, a drag from outside the program, a
    // source that allows copying and no sound files.
    if (!media || KXPasteboardUtil::didDragComeFromTorvel(info) ||
        !(info->draggingSourceOperationMask() & LMDragOperationCopy) || KXPasteboardUtil::audioFilesOnPasteboard(board))
        return LMDragOperationNone;
    return LMDragOperationCopy;
}

bool KXMovieView::performDragOperation(LMDraggingInfo* info)
{
    LMPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board)
        return false;
    _RKProject* project = RKGetProject();
    const std::vector<std::string> types = board->types();
    const auto carries = [&](std::string_view type) { return std::find(types.begin(), types.end(), type) != types.end(); };
    // File names take precedence over a file specification: once they are on the pasteboard the
    // result is settled in this branch, and an empty list refuses the drop without trying the
    // other type.
    if (carries(LMFilenamesPboardType)) {
        if (KXPasteboardUtil::didDragComeFromTorvel(info))
            return false;
        std::vector<std::string> names;
        const LMRef<LMObject> plist = board->propertyListForType(LMFilenamesPboardType);
        // Whatever is not an array of strings is passed over by the casts, so unexpected contents
        // leave the list empty instead of failing.
        if (auto* list = dynamic_cast<LMArray*>(plist.get()))
            for (const LMRef<LMObject>& item : *list)
                if (auto* name = dynamic_cast<LMString*>(item.get()))
                    names.push_back(name->utf8());
        if (names.empty())
            return false;
        DynamicMatrixNeighbour().importFiles(names, &project->shelfClips, &project->audioClips, LMMakePoint(-1, -1),
                                             true);
        return true;
    }
    if (carries(kFileSpecificationFlavour)) {
        LMRef<LMData> data = board->dataForType(kFileSpecificationFlavour);
        if (!data)
            return false;
        DynamicMatrixNeighbour().importFileSpecification(data.get(), &project->shelfClips, LMMakePoint(-1, -1));
        return true;
    }
    return false;
}

void KXMovieView::drawRect(LMRect)
{
    KXDebugLog("enter KXMovieView drawRect", this, mDebugContext);
    // The view calls itself opaque and so has to cover all of its bounds; the black fill does that
    // even when there is no picture.
    LMColor::blackColor()->set();
    LMRectFill(bounds());
    if (mPicture)
        mPicture->drawInRect(bounds(), LMZeroRect, LMCompositeCopy, 1.0f);
    KXDebugLog("exit KXMovieView drawRect", this, mDebugContext);
}

// Does nothing while already playing. The counts of shown and dropped frames start afresh here and
// stay readable after stop().
void KXMovieView::start(LMObject*)
{
    if (isPlaying())
        return;
    mFramesShown = 0;
    mFramesDropped = 0;
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (movie) {
        int32_t first = 0, last = 0;
        playableFrames(first, last);
        // A movie standing outside the playable range starts at the range's first frame: with
        // frames 10 to 19 selected and the movie at 25, it begins at 10.
        if (currentFrame() < first || currentFrame() > last) {
            SetMovieTimeValue(movie, static_cast<TimeValue>(first) * kUnitsPerFrame);
            showCurrentFrame();
        }
        mStartFrame = currentFrame();
        mLastShown = mStartFrame;
        if (mRate == 1.0f)
            startSound(mStartFrame);
        // The clock starts once the sound output has answered (a sound
        // server that does not answer keeps it for its time-out), so the
        // picture starts at the start frame instead of jumping that time.
        mStartTime = std::chrono::steady_clock::now();
        // The play head follows at the machine's pace: a slow machine or a
        // movie with many sound tracks moves it less often, and a slow
        // machine exporting to a camera not at all.
        mPlayHeadInterval = KXPlayHeadTimerInterval(RKIsMidSpeedMachine(), RKGetCPUClockRate(),
                                                    mMovie->simultaneousSoundTracks(), RKIsExportingToCamera());
        // Counting from the start time makes the first move of the play head wait a full interval.
        // An interval of zero keeps tick() from moving it at all.
        mLastPlayHeadMove = mStartTime;
        scheduleTimer();
    } else {
        // Nothing to play: the view still counts as started until stopped,
        // as the play button shows; no timer runs.
        mTimer = LMTimer::timerWithTimeInterval(1, [](LMTimer*) {}, false);
    }
    if (mPlayingObserver)
        mPlayingObserver(true);
    else
        LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewBeganPlayingNotification, this);
}

void KXMovieView::scheduleTimer()
{
    if (mTimer)
        mTimer->invalidate();
    // Held (rate 0) or slower than normal, the clock still looks once a
    // frame so that a new rate takes effect at once.
    const double interval = 1.0 / (frameRate() * std::max(1.0, std::fabs(static_cast<double>(mRate))));
    mTimer = LMTimer::timerWithTimeInterval(interval, [this](LMTimer*) { tick(); }, true);
    LMRunLoop::currentRunLoop().addTimer(mTimer.get(), LMRunLoopCommonModes);
}

// A rate that is not finite, or no change, is ignored. While stopped the rate is only stored, and
// start() picks it up.
void KXMovieView::setRate(float rate)
{
    if (!std::isfinite(rate) || rate == mRate)
        return;
    const bool wasNormal = mRate == 1.0f;
    mRate = rate;
    if (!isPlaying() || !mMovie || !mMovie->KSMovie())
        return;
    // The clock goes on from the frame shown at the new rate.
    mStartFrame = mLastShown;
    // Frame and time are taken anew together, because tick() multiplies all the time since
    // mStartTime by the current rate. Without this, going to rate 2 after ten seconds at 25 frames
    // a second would jump from frame 250 to 500.
    mStartTime = std::chrono::steady_clock::now();
    if (wasNormal)
        stopSound();
    if (mRate == 1.0f)
        startSound(mStartFrame);
    scheduleTimer();
}

void KXMovieView::stop(LMObject*)
{
    if (!isPlaying())
        return;
    // The timer goes first, so the view no longer counts as playing when the play head moves and
    // observers are told; an observer may then call start() again.
    mTimer->invalidate();
    mTimer = nullptr;
    stopSound();
    // The play head lands on the frame shown last, unless it was left
    // where it was for the whole play.
    if (mFollowsPlayHead && mPlayHeadInterval > 0 && mMovie && mMovie->KSMovie() && mFramesShown > 0)
        setPlayHeadFromMovieTime();
    if (mFramesDropped > 0)
        std::fprintf(stderr, "Torvel: the %s dropped %lld of %lld frames\n", mLogName, static_cast<long long>(mFramesDropped),
                     static_cast<long long>(mFramesDropped + mFramesShown));
    if (mPlayingObserver)
        mPlayingObserver(false);
    else
        LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewStoppedPlayingNotification, this);
}

// Shows the frame that the clock has reached, moves the play head if its interval is over, tops up
// the sound and stops at the end when not looping.
void KXMovieView::tick()
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie) {
        stop(this);
        return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStartTime).count();
    int32_t firstFrame = 0, lastFrame = 0;
    playableFrames(firstFrame, lastFrame);
    // Half a second at 25 frames a second is 12.5 frames, cut to 12: from start frame 100 the
    // target is 112, and at rate -1 it is 88.
    const int64_t advance = static_cast<int64_t>(std::trunc(elapsed * frameRate() * mRate));
    int64_t target = mStartFrame + advance;
    bool atEnd = false;
    if (target > lastFrame || target < firstFrame) {
        const int64_t span = int64_t(lastFrame) - firstFrame + 1;
        if (mLoopMode != 0 && span > 1) {
            // The second remainder brings negative values back into range when playing backwards.
            // With frames 10 to 19, target 21 wraps to 11, and target 8 gives -2, then 8, and so
            // frame 18.
            target = firstFrame + (((target - firstFrame) % span) + span) % span;
        } else {
            target = std::clamp<int64_t>(target, firstFrame, lastFrame);
            // Under varispeed the movie holds at its end until the rate
            // turns it round.
            atEnd = !mVarispeeding;
        }
    }
    // The same frame needs no new drawing, but the sound still has to be fed. At the end the tick
    // goes on, so that it reaches the stop below.
    if (target == mLastShown && !atEnd) {
        feedSound();
        return;
    }
    const int64_t step = std::llabs(target - mLastShown);
    // Going from frame 12 to 15 counts two dropped frames. Looping is left out, as a wrap would
    // look like a large step.
    if (step > 1 && mLoopMode == 0)
        mFramesDropped += step - 1;
    mLastShown = static_cast<int32_t>(target);
    SetMovieTimeValue(movie, static_cast<TimeValue>(target) * kUnitsPerFrame);
    showCurrentFrame();
    ++mFramesShown;
    const auto now = std::chrono::steady_clock::now();
    if (mFollowsPlayHead && mPlayHeadInterval > 0 &&
        std::chrono::duration<double>(now - mLastPlayHeadMove).count() >= mPlayHeadInterval) {
        mLastPlayHeadMove = now;
        // setPlayHead() calls its observers before it returns, this view among them; the flag
        // makes playHeadWasChangedBySender() ignore the view's own move.
        mMovingPlayHead = true;
        const int32_t before = KXPlayHeadMgr::playHead();
        KXPlayHeadMgr::setPlayHead(KXPlayHeadForMovieTime(static_cast<int64_t>(mLastShown) * kUnitsPerFrame, mPlayHeadOffset),
                                   this, KXPlayHeadFlagIncremental);
        mMovingPlayHead = false;
        // The timeline follows the play head while the movie plays.
        if (KXPlayHeadMgr::playHead() != before)
            if (KXTimelineView* timeline = KXTimelineView::instance())
                timeline->scrollToPlayHeadDuringPlayback();
    }
    feedSound();
    if (atEnd)
        stop(this);
}

// Gives an inclusive range. A duration of 1000 is frames 0 to 9; a selection starting at 200 and
// lasting 300 is frames 2 to 4. The clamps keep first at or below last, and no movie or an empty
// one yields 0 to 0.
void KXMovieView::playableFrames(int32_t& first, int32_t& last) const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    const int32_t frames = movie ? static_cast<int32_t>(GetMovieDuration(movie) / kUnitsPerFrame) : 0;
    first = 0;
    last = std::max<int32_t>(0, frames - 1);
    if (!mPlaysSelectionOnly || !movie)
        return;
    TimeValue start = 0, duration = 0;
    GetMovieSelection(movie, &start, &duration);
    if (duration <= 0)
        return;
    first = std::clamp<int32_t>(static_cast<int32_t>(start / kUnitsPerFrame), 0, last);
    last = std::clamp<int32_t>(static_cast<int32_t>((start + duration) / kUnitsPerFrame) - 1, first, last);
}

// Moves only the movie; a caller that wants the play head to follow calls
// setPlayHeadFromMovieTime() afterwards.
void KXMovieView::stepForward(LMObject*)
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie)
        return;
    KXSetMovieTimeClamped(movie, GetMovieTime(movie, nullptr) + kUnitsPerFrame);
    showCurrentFrame();
}

void KXMovieView::setPlayHeadFromMovieTime()
{
    mMovingPlayHead = true;
    KXPlayHeadMgr::setPlayHead(
        KXPlayHeadForMovieTime(static_cast<int64_t>(currentFrame()) * kUnitsPerFrame, mPlayHeadOffset), this, 0);
    mMovingPlayHead = false;
}

// Follows moves made by others, and only while stopped: during playback the clock decides the
// frame, and the next tick would override the time set here.
void KXMovieView::playHeadWasChangedBySender(LMObject* sender)
{
    // The chooser puts the movie's time and the play head in step itself.
    if (!mFollowsPlayHead || mMovingPlayHead || sender == this || isPlaying() ||
        (sender && sender == KXMainMovie::instance()))
        return;
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie)
        return;
    KXSetMovieTimeClamped(movie, static_cast<TimeValue>(KXMovieTimeForPlayHead(KXPlayHeadMgr::playHead(), mPlayHeadOffset,
                                                                               GetMovieDuration(movie))));
    showCurrentFrame();
}

void KXMovieView::startSound(int32_t frame)
{
    stopSound();
    if (SndNewChannel(&mChannel, sampledSynth, initStereo, &soundPlayed) != noErr) {
        // No sound output: the picture plays on its own, as the log says.
        std::fprintf(stderr, "Torvel: the %s found no sound output; the picture plays without sound\n", mLogName);
        mChannel = nullptr;
        return;
    }
    // Both counts restart together, since feedSound() takes their difference as the number of
    // buffers still waiting. mStartFrame is the point from which sound positions are reckoned.
    mBuffersPlayed->store(0);
    mBuffersQueued = 0;
    mSoundFramesQueued = 0;
    mStartFrame = frame;
    setVolume(mVolume);
    feedSound();
}

void KXMovieView::feedSound()
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!mChannel || !movie)
        return;
    // Buffers already played are let go.
    const int64_t played = mBuffersPlayed->load();
    // The oldest buffer held has the number queued minus held. With 10 queued and 4 held that is
    // 6; once 7 are played, number 6 is released and number 7 stays.
    while (!mSoundBuffers.empty() && mBuffersQueued - static_cast<int64_t>(mSoundBuffers.size()) < played)
        mSoundBuffers.pop_front();
    const double framesPerSecond = frameRate();
    const TimeValue startTime = static_cast<TimeValue>(mStartFrame) * kUnitsPerFrame;
    const TimeValue duration = GetMovieDuration(movie);
    while (mBuffersQueued - played < kSoundLead) {
        const double unitsPerSample = framesPerSecond * kUnitsPerFrame / kSoundRate;
        // The position comes from the total of samples queued, so rounding does not add up from
        // buffer to buffer. At 25 frames a second each buffer covers 250 units, or two and a half
        // frames.
        const TimeValue at = startTime + static_cast<TimeValue>(std::llround(mSoundFramesQueued * unitsPerSample));
        if (at >= duration)
            return;
        std::vector<float> mix(kSoundChunk * 2);
        KSMixMovieSound(movie, at, kSoundChunk, kSoundRate, 2, mix.data());
        auto buffer = SndMakeQueuedBuffer(mix.data(), kSoundChunk, 2, kSoundRate);
        // A buffer the channel refuses is not counted, so the next tick mixes the same stretch
        // again.
        if (!SndQueueBuffer(mChannel, *buffer, mBuffersPlayed.get()))
            return;
        mSoundBuffers.push_back(std::move(buffer));
        ++mBuffersQueued;
        mSoundFramesQueued += kSoundChunk;
    }
}

// The channel is disposed of before the buffers are freed, as it may still be playing from them;
// true silences it at once. The queued totals stay, so that soundFramesQueued() can be read after
// playback.
void KXMovieView::stopSound()
{
    if (mChannel) {
        SndDisposeChannel(mChannel, true);
        mChannel = nullptr;
    }
    mSoundBuffers.clear();
}

// Searches depth first, the view itself before its subviews, and returns the first match; null is
// accepted and finds nothing.
KXMovieView* KXMovieView::findIn(LMView* view)
{
    if (!view)
        return nullptr;
    if (auto* movie = dynamic_cast<KXMovieView*>(view))
        return movie;
    for (const LMRef<LMView>& sub : view->subviews())
        if (KXMovieView* movie = findIn(sub.get()))
            return movie;
    return nullptr;
}

KXMovieView* KXMovieView::monitor()
{
    KXAppController* controller = KXAppController::sharedInstance();
    return controller ? findIn(controller->movieView()) : nullptr;
}
