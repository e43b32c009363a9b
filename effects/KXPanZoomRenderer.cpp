/*
 * Turns a still clip's pan-and-zoom move into a video clip in the background and puts that clip in
 * the still's place. A request sets up a renderer and queues it; each step then draws and writes
 * one frame, driven by a run loop timer in OpenGL mode and by a detached thread in processor mode.
 * After the last frame the clean-up runs on the main thread and either swaps the new clip in or
 * discards it. Renderers whose clip has left the project's lists are parked and looked up again by
 * identifier. The two renderer lists are shared under one recursive lock, which the render thread
 * holds for a whole step.
 */
#include "effects/KXPanZoomRenderer.h"

#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKCoreState.h"
#include "core/RKEditSurgery.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKOpenGLCapability.h"
#include "media/RKDVDrawPort.h"
#include "media/RKDVFrameMetadata.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/PictureFiles.h"
#include "platform/gl/GLImageQuad.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPanZoomModule = "LoomSources/Images/KXPanZoomRenderer";
// Bits tested in the flags that RKGetClipTransitionSides fills in, so both sides can be set at
// once.
constexpr std::uint32_t kPanZoomTransitionBefore = 1;
constexpr std::uint32_t kPanZoomTransitionAfter = 4;
// The picture is stretched to this square whatever its shape; the fitted rectangle it is drawn
// into restores the proportions.
constexpr int kPanZoomTextureSide = 1024;
// Pictures are read no larger than this on a side: the render resamples to
// at most the frame times the largest zoom (4), and a photo of tens of
// megapixels read whole would pass the image reader's memory limit.
constexpr int kPanZoomPictureMaxSide = 4096;

// These formats are written as bare frames straight into the clip's fork; the others go through a
// movie. 5 and 6 also get the widescreen mark.
bool IsPanZoomDVFormat(std::uint8_t id) { return id == 1 || id == 2 || id == 5 || id == 6; }

// The picture file's pixels as 0xAARRGGBB words, upright as the photo
// library and the still import show it; empty when unreadable.
KXPanZoomPixels ReadPanZoomPicture(const std::string& path)
{
    KXPanZoomPixels pixels;
    GfxPicture picture;
    std::string error;
    if (!GfxReadPicture(path, &picture, kPanZoomPictureMaxSide, &error)) {
        std::fprintf(stderr, "pan-and-zoom picture %s not read: %s\n", path.c_str(), error.c_str());
        return pixels;
    }
    pixels.width = picture.width;
    pixels.height = picture.height;
    pixels.words = std::move(picture.words);
    return pixels;
}

_RKClip* PanZoomClipAfter(_RKClip* clip) { return static_cast<_RKClip*>(clip->next); }
_RKClip* PanZoomClipBefore(_RKClip* clip) { return static_cast<_RKClip*>(clip->prev); }

// Takes null, so a neighbour can be passed in unchecked at either end of the list.
bool IsPluginTransition(const _RKClip* clip)
{
    return clip && clip->kind == kRKTransitionClip && clip->effect != nullptr;
}

} // namespace

// The lock guards the two lists and threadRunning. The timers and the retired clips are reached
// without it, so they must stay with the thread that runs the timers.
struct KXPanZoomRenderer::Shared {
    // Recursive because it is taken again while held: parking in busyCheckTick calls the list
    // methods under it, and so does a step on the render thread.
    std::recursive_mutex lock;
    // The front one is stepped until it ends, so renders finish one after another rather than side
    // by side.
    std::vector<LMRef<KXPanZoomRenderer>> active;
    // Parked renders, which may be half done or, with mEnding set, finished and waiting to be
    // swapped in.
    std::vector<LMRef<KXPanZoomRenderer>> inactive;
    Mode mode = Mode::Undecided;
    LMRef<LMTimer> renderTimer;   // OpenGL mode: one frame a tick
    LMRef<LMTimer> checkTimer;    // membership, waking and the busy flag
    bool threadRunning = false;
    // Written by the check timer and read by the render thread without the lock, hence atomic.
    std::atomic<bool> busy{false};
    std::atomic<int> waiting{0}; // others waiting for the lock the render thread holds per step
    std::function<bool()> busyTest;
    std::function<void()> selectedClipReplaced;
    std::function<void(std::int32_t)> frameStep;
    // Still clips a render replaced: out of every list, but an import may
    // still hold one, so they are freed with the project.
    std::vector<_RKClip*> retired;
};

KXPanZoomRenderer::Shared& KXPanZoomRenderer::shared()
{
    static Shared* state = new Shared; // the render thread may outlive static destruction
    return *state;
}

namespace {

// The lock of the lists, taken so that the render thread, which takes it
// again straight after each step, lets the taker in first.
class PanZoomListLock {
public:
    explicit PanZoomListLock(std::recursive_mutex& lock, std::atomic<int>& waiting) : mLock(lock)
    {
        // Raised before blocking, so the render thread sees the taker when it looks after its
        // unlock. Lowered once the lock is held, when the render thread has to block on the lock
        // itself.
        ++waiting;
        mLock.lock();
        --waiting;
    }
    ~PanZoomListLock() { mLock.unlock(); }
    PanZoomListLock(const PanZoomListLock&) = delete;
    PanZoomListLock& operator=(const PanZoomListLock&) = delete;

private:
    std::recursive_mutex& mLock;
};

} // namespace

KXPanZoomRenderer::KXPanZoomRenderer(_RKClip* clip, std::int32_t originalDuration, std::string path,
                                     bool isFromSnapvault)
    : mRKClip(clip), mPath(std::move(path)), mIsFromSnapvault(isFromSnapvault), mOriginalDuration(originalDuration)
{
}

KXPanZoomRenderer::~KXPanZoomRenderer()
{
    if (mFramePort) {
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        // The current port and device are read first and set again afterwards, so the caller goes
        // on drawing where it was, whatever ending the frame port selects.
        GetGWorld(&port, &device);
        RKEndDVDrawPort(&mFramePort, nullptr, mCodec);
        SetGWorld(port, device);
    }
    finishMovie(false);
}

std::string KXPanZoomRenderer::description() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<PZR %p> clip:%p", static_cast<const void*>(this),
                  static_cast<const void*>(mRKClip));
    return text;
}

// ---- Class operations ----

KXPanZoomRenderer::Mode KXPanZoomRenderer::mode() { return shared().mode; }

// The mode is changed before the timers go and the thread is waited for, because the thread leaves
// only when it sees another mode or finds nothing to render.
void KXPanZoomRenderer::setModeForTesting(Mode mode)
{
    Shared& s = shared();
    {
        PanZoomListLock guard(s.lock, s.waiting);
        s.mode = mode;
    }
    for (LMRef<LMTimer>* timer : {&s.renderTimer, &s.checkTimer}) {
        if (*timer)
            (*timer)->invalidate();
        *timer = nullptr;
    }
    // A render thread of the former mode leaves at its next look.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The lock is let go between looks, as the thread needs it to notice the new mode. The thread
    // sleeps while the busy flag is up, so the wait is bounded and ends in an exception.
    for (;;) {
        {
            PanZoomListLock guard(s.lock, s.waiting);
            if (!s.threadRunning)
                return;
        }
        if (std::chrono::steady_clock::now() > limit)
            throw std::runtime_error("the render thread did not leave");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// While a step is set, frames go to it instead of being drawn and written. In processor mode it is
// called on the render thread with the lock held.
void KXPanZoomRenderer::setFrameStepForTesting(std::function<void(std::int32_t)> step)
{
    shared().frameStep = std::move(step);
}

// Asked together with RKIsAppBusy from the timers' ticks, so it runs on their thread and not on
// the render thread.
void KXPanZoomRenderer::setBusyTest(std::function<bool()> test) { shared().busyTest = std::move(test); }
void KXPanZoomRenderer::setSelectedClipReplacedHook(std::function<void()> hook)
{
    shared().selectedClipReplaced = std::move(hook);
}

// True means the render is queued, not done. The mode is decided by the first request and then
// kept, since the set-up prepares either a texture or a resampled image for it.
bool KXPanZoomRenderer::applyPanZoomInBackground(_RKClip* clip, std::int32_t originalDuration,
                                                 const std::string& imagePath, bool isFromSnapvault)
{
    Shared& s = shared();
    if (s.mode == Mode::Undecided) {
        std::uint32_t video = 0, texture = 16 * 1024 * 1024;
        if (RKCanUseOpenGLEffects(&video, &texture)) {
            s.mode = Mode::OpenGL;
        } else {
            s.mode = Mode::Processor;
            std::fprintf(stderr, "not enough OpenGL memory, or no hardware acceleration; Pansweep rendering will "
                                 "use Kestrel.\n");
        }
    }
    LMRef<KXPanZoomRenderer> renderer = LMMake<KXPanZoomRenderer>(clip, originalDuration, imagePath, isFromSnapvault);
    // The earlier render of this clip must end before the set-up, because its clean-up clears the
    // rendering flag that the set-up raises. Passing true keeps that clean-up from taking the
    // still out of its list.
    if (clip && (clip->runtimeState.flags & kRKClipRendering) &&
        (clip->kind == kRKPanZoomClip || clip->kind == kRKStillClip))
        cancelRenderForClip(clip, true);
    // A failed set-up has already undone its own work, so the renderer can simply be dropped.
    if (!renderer->setupRender())
        return false;
    addActiveRenderer(renderer.get());
    return true;
}

// A render leaves this list before its clean-up runs, so in processor mode zero does not yet mean
// that the last rendered clip is in place.
std::int32_t KXPanZoomRenderer::rendersInProgress()
{
    PanZoomListLock guard(shared().lock, shared().waiting);
    return static_cast<std::int32_t>(shared().active.size());
}

std::int32_t KXPanZoomRenderer::parkedRenders()
{
    PanZoomListLock guard(shared().lock, shared().waiting);
    return static_cast<std::int32_t>(shared().inactive.size());
}

// Can be called at any time: what is already running is left alone, and what the mode needs and
// lacks is started.
void KXPanZoomRenderer::ensureStepping()
{
    Shared& s = shared();
    if (!s.checkTimer || !s.checkTimer->isValid()) {
        s.checkTimer = LMTimer::timerWithTimeInterval(
            s.mode == Mode::OpenGL ? 1.0 : 0.25, [](LMTimer*) { busyCheckTick(); }, true);
        // Added for both run loop modes, so the checks go on while a modal panel is up.
        LMRunLoop::currentRunLoop().addTimer(s.checkTimer.get(), LMDefaultRunLoopMode);
        LMRunLoop::currentRunLoop().addTimer(s.checkTimer.get(), LMModalPanelRunLoopMode);
    }
    if (s.mode == Mode::OpenGL) {
        if (!s.renderTimer || !s.renderTimer->isValid()) {
            // The interval is far shorter than a frame takes, so frames follow one another as fast
            // as the run loop allows, with events handled in between.
            s.renderTimer = LMTimer::timerWithTimeInterval(0.001, [](LMTimer*) { renderTick(); }, true);
            LMRunLoop::currentRunLoop().addTimer(s.renderTimer.get(), LMDefaultRunLoopMode);
            LMRunLoop::currentRunLoop().addTimer(s.renderTimer.get(), LMModalPanelRunLoopMode);
        }
        return;
    }
    PanZoomListLock guard(s.lock, s.waiting);
    if (s.threadRunning || s.active.empty())
        return;
    // Set under the same lock as the test above and before the thread starts, so a second caller
    // cannot start a second thread.
    s.threadRunning = true;
    std::thread(renderThreadBody).detach();
}

// The renderer has to be in the list before the stepping is started, as no thread is started for
// an empty list.
void KXPanZoomRenderer::addActiveRenderer(KXPanZoomRenderer* renderer)
{
    if (!renderer)
        return;
    {
        PanZoomListLock guard(shared().lock, shared().waiting);
        shared().active.emplace_back(renderer);
    }
    ensureStepping();
}

// This may drop the last reference, so a caller that goes on using the renderer must hold one of
// its own.
void KXPanZoomRenderer::removeActiveRenderer(KXPanZoomRenderer* renderer)
{
    PanZoomListLock guard(shared().lock, shared().waiting);
    auto& list = shared().active;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == renderer; }),
               list.end());
}

void KXPanZoomRenderer::addInactiveRenderer(KXPanZoomRenderer* renderer)
{
    PanZoomListLock guard(shared().lock, shared().waiting);
    shared().inactive.emplace_back(renderer);
}

void KXPanZoomRenderer::removeInactiveRenderer(KXPanZoomRenderer* renderer)
{
    PanZoomListLock guard(shared().lock, shared().waiting);
    auto& list = shared().inactive;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == renderer; }),
               list.end());
}

// One frame of the front render for each tick. While the application is busy the tick does
// nothing, and the timer stays.
void KXPanZoomRenderer::renderTick()
{
    Shared& s = shared();
    if (RKIsAppBusy() || (s.busyTest && s.busyTest()))
        return;
    // Held by reference because the step may take the renderer out of the list.
    LMRef<KXPanZoomRenderer> first;
    {
        PanZoomListLock guard(s.lock, s.waiting);
        if (!s.active.empty())
            first = s.active.front();
    }
    // With nothing left to render the timer ends itself; the next renderer added makes a new one.
    if (!first || s.mode != Mode::OpenGL) {
        if (s.renderTimer)
            s.renderTimer->invalidate();
        s.renderTimer = nullptr;
        return;
    }
    first->doRender();
}

// The main thread's look at the renders every check: the busy flag the
// render thread reads, renders whose clip left the lists parked, parked
// renders whose clip came back woken. The timer goes with the last render.
void KXPanZoomRenderer::busyCheckTick()
{
    Shared& s = shared();
    s.busy = RKIsAppBusy() || (s.busyTest && s.busyTest());
    if (s.mode == Mode::Processor) {
        // A copy is walked, since parking changes the list. OpenGL renders need no look here
        // because doRender parks them itself.
        std::vector<LMRef<KXPanZoomRenderer>> active;
        {
            PanZoomListLock guard(s.lock, s.waiting);
            active = s.active;
        }
        for (auto& renderer : active) {
            if (!renderer->mEnding && !renderer->isInClipList()) {
                PanZoomListLock guard(s.lock, s.waiting);
                // The thread may have finished it meanwhile; a finished
                // render parks at its clean-up instead.
                if (!renderer->mEnding) {
                    // Parked before it is removed, so the renderer is in at least one list
                    // throughout.
                    addInactiveRenderer(renderer.get());
                    removeActiveRenderer(renderer.get());
                }
            }
        }
    }
    // Comes after the parking, so a clip that was replaced by a copy with the same identifier is
    // picked up again in the same tick.
    checkInactive();
    PanZoomListLock guard(s.lock, s.waiting);
    if (s.active.empty() && s.inactive.empty() && s.checkTimer) {
        s.checkTimer->invalidate();
        s.checkTimer = nullptr;
    }
}

// Does one tick's work by hand. In processor mode the frames still come from the render thread;
// only the checks are run here.
void KXPanZoomRenderer::runTimersForTesting()
{
    Shared& s = shared();
    if (s.mode == Mode::OpenGL)
        renderTick();
    busyCheckTick();
}

void KXPanZoomRenderer::checkInactive()
{
    std::vector<LMRef<KXPanZoomRenderer>> parked;
    {
        PanZoomListLock guard(shared().lock, shared().waiting);
        parked = shared().inactive;
    }
    // Walks a copy, because both outcomes change the lists. A successful look-up has already
    // pointed the renderer at the clip it found, which may be another record than before.
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
        KXPanZoomRenderer* renderer = it->get();
        if (!renderer->foundClipByUniqueID())
            continue;
        removeInactiveRenderer(renderer);
        if (renderer->mEnding)
            renderer->reallyCleanupRender(); // finished while its clip was away
        else
            addActiveRenderer(renderer);
    }
}

// Runs until no render is left or the mode changes. The lists' references keep the renderers
// alive, as nobody joins this thread.
void KXPanZoomRenderer::renderThreadBody()
{
    Shared& s = shared();
    for (;;) {
        // Looked at without the lock, so a pause does not hold up the other threads.
        if (s.busy) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        std::unique_lock guard(s.lock);
        LMRef<KXPanZoomRenderer> first;
        for (auto& renderer : s.active)
            if (!renderer->mEnding) {
                first = renderer;
                break;
            }
        if (!first || s.mode != Mode::Processor) {
            // Decided under the lock, so a renderer added meanwhile either is
            // seen here or starts a thread of its own.
            s.threadRunning = false;
            return;
        }
        // The lock is held for the whole frame, so a renderer cannot be cancelled or parked
        // halfway through drawing. Whoever wants the lock waits for one frame at most.
        first->doRender();
        guard.unlock();
        // Unlocking alone does not hand a mutex to a waiting thread, and this loop could take it
        // straight back. It therefore holds off until the waiting ones have had the lock.
        while (s.waiting > 0)
            std::this_thread::yield();
    }
}

// Ends the active renders and leaves the parked ones alone. keepStills clears the mark that would
// make the clean-up take a still out of its list.
void KXPanZoomRenderer::cancelAllRenders(bool keepStills)
{
    Shared& s = shared();
    std::vector<LMRef<KXPanZoomRenderer>> ended;
    {
        PanZoomListLock guard(s.lock, s.waiting);
        if (s.active.empty())
            return;
        // Taken out under the lock, so no frame is being drawn at this point and the render thread
        // finds nothing more to step.
        ended.assign(s.active.rbegin(), s.active.rend());
        s.active.clear();
    }
    if (keepStills)
        for (auto& renderer : ended)
            renderer->mIsFromSnapvault = false;
    for (auto& renderer : ended)
        renderer->reallyCleanupRender();
    if (s.mode == Mode::OpenGL && s.renderTimer) {
        s.renderTimer->invalidate();
        s.renderTimer = nullptr;
    }
    if (RKIsProjectOpen())
        RKMediaLayer().updateMainMovie();
}

// Looks among the active renders by clip record. A clip that is not being rendered, or whose
// render is parked, changes nothing.
void KXPanZoomRenderer::cancelRenderForClip(_RKClip* clip, bool willReuse)
{
    Shared& s = shared();
    LMRef<KXPanZoomRenderer> found;
    {
        PanZoomListLock guard(s.lock, s.waiting);
        for (auto it = s.active.rbegin(); it != s.active.rend(); ++it)
            if ((*it)->mRKClip == clip) {
                found = *it;
                break;
            }
        if (!found)
            return;
        if (willReuse)
            found->mIsFromSnapvault = false;
        removeActiveRenderer(found.get());
    }
    found->reallyCleanupRender();
}

void KXPanZoomRenderer::abandonAllRenders()
{
    Shared& s = shared();
    std::vector<LMRef<KXPanZoomRenderer>> parked;
    {
        PanZoomListLock guard(s.lock, s.waiting);
        parked.swap(s.inactive);
    }
    for (auto& renderer : parked) {
        // The clip of a parked render is in no list and may be gone with
        // the undo steps: only the render's own things are freed.
        renderer->mRKClip = nullptr;
        renderer->mCell = nullptr;
        // A parked render may have drawn its last frame; a count past the end keeps the clean-up
        // from taking it as complete.
        renderer->mCurrentFrame = renderer->mDuration + 1;
        renderer->reallyCleanupRender();
    }
    cancelAllRenders();
    std::vector<_RKClip*> retired;
    // Emptied before the clips are freed, so none can be freed twice. They go last, after the
    // renders have let go.
    retired.swap(s.retired);
    for (_RKClip* clip : retired)
        DisposeClip(clip);
}

namespace {

// Carries the question into the list walk and the answer out. found is only ever raised, so the
// order of the walk does not matter.
struct FileUse {
    const _RKClip* clip;
    const _RKClipFileRef* ref;
    bool found = false;
};

void NoteFileUse(_RKListBaseItem* item, bool, void* reference)
{
    auto* use = static_cast<FileUse*>(reference);
    const auto* clip = static_cast<const _RKClip*>(item);
    // Clips are told apart by address, so a copy of the same clip in an undo step counts as
    // another user of the file.
    if (clip != use->clip && clip->clipFileRef == use->ref)
        use->found = true;
}

bool FileKeptByAnotherClip(_RKClip* clip, _RKClipFileRef* ref)
{
    if (RKIsFileUsedByOtherClip(clip, ref))
        return true;
    FileUse use{clip, ref};
    RKForEachClipEverywhere(NoteFileUse, false, &use);
    return use.found;
}

} // namespace

// Gives the rendered clip the move and the names of the still's image, so the same move can be
// read from it again. The move is copied even when either clip has no file record; the names need
// both.
void KXPanZoomRenderer::handStillOver(_RKClip* from, _RKClip* to)
{
    to->stillStartX = from->stillStartX;
    to->stillStartY = from->stillStartY;
    to->stillEndX = from->stillEndX;
    to->stillEndY = from->stillEndY;
    to->stillStartZoom = from->stillStartZoom;
    to->stillEndZoom = from->stillEndZoom;
    if (!from->clipFileRef || !to->clipFileRef)
        return;
    // Retained before the old name is released, because both may be the same object. A null name
    // just clears the slot.
    auto keep = [](LMString*& slot, LMString* name) {
        if (name)
            name->retain();
        if (slot)
            slot->release();
        slot = name;
    };
    keep(to->clipFileRef->stillImageName, from->clipFileRef->stillImageName);
    keep(to->clipFileRef->stillThumbName, from->clipFileRef->stillThumbName);
    // The old record lets go of the names unless another clip shares its
    // file, in the lists or in an undo step that may bring the still back.
    if (!FileKeptByAnotherClip(from, from->clipFileRef)) {
        keep(from->clipFileRef->stillImageName, nullptr);
        keep(from->clipFileRef->stillThumbName, nullptr);
    }
}

// The caller must have taken the clip out of its list already and must hand it over once, since
// each entry is freed in abandonAllRenders.
void KXPanZoomRenderer::retireReplacedClip(_RKClip* clip)
{
    if (clip)
        shared().retired.push_back(clip);
}

// ---- The set-up ----

bool KXPanZoomRenderer::isInClipList() const
{
    // Asks for this very record. A copy with the same identifier does not count here;
    // foundClipByUniqueID is what finds that.
    if (!mRKClip || !RKIsProjectOpen())
        return false;
    _RKProject* project = RKGetProject();
    return RKListContainsItem(project->timelineClips, mRKClip) || RKListContainsItem(project->shelfClips, mRKClip);
}

// An undo or redo can bring the clip back as another record, so the identifier given at the set-up
// is looked for, in the timeline first. The old pointer stays when nothing is found.
bool KXPanZoomRenderer::foundClipByUniqueID()
{
    if (!RKIsProjectOpen())
        return false;
    _RKProject* project = RKGetProject();
    _RKClip* found = RKFindClipByUniqueID(project->timelineClips, mUniqueID);
    if (!found)
        found = RKFindClipByUniqueID(project->shelfClips, mUniqueID);
    if (found)
        mRKClip = found;
    return found != nullptr;
}

// The picture file and the duration are checked before anything is made or marked. A failure
// thrown later on ends in undoSetup, which takes back as much as had been done.
bool KXPanZoomRenderer::setupRender()
{
    if (!mRKClip || !RKIsProjectOpen())
        return false;
    try {
        FLRef image{};
        Boolean folder = false;
        if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(mPath.c_str()), &image, &folder) != noErr ||
            !KXFLRefExists(&image))
            return false;
        // Fixed here for the whole render: it sets the easing, the number of frames and the space
        // reserved, so a later change to the clip's length does not reach it.
        mDuration = static_cast<std::int32_t>(RKGetClipPlaybackDuration(mRKClip) & 0xFFFFFFFF);
        if (mDuration < 1)
            return false;
        mImage = ReadPanZoomPicture(mPath);
        if (mImage.words.empty())
            RKThrowFailure(kRKBadArgumentFailure, 0, "the picture cannot be read", kPanZoomModule, __LINE__);

        // Kept until the clean-up, which has the transitions rendered again when either side is
        // set.
        RKGetClipTransitionSides(mRKClip, &mRerenderFlags);
        _RKProject* project = RKGetProject();
        if (mRerenderFlags & kPanZoomTransitionAfter) {
            _RKClip* t = PanZoomClipAfter(mRKClip);
            if (IsPluginTransition(t) && RKTransitionNeedsClipBefore(t)) {
                t->runtimeState.flags |= kRKClipPiecesRestored;
                if (RKTransitionNeedsClipAfter(t)) {
                    RKRestoreReplacedClips(&project->timelineClips, t, true, false);
                    // Restoring can put another clip between this one and the transition. That one
                    // is removed, so this clip stays the transition's neighbour.
                    if (_RKClip* before = PanZoomClipBefore(t); before && before != mRKClip)
                        RKRemoveClipFromList(&project->timelineClips, before);
                }
            }
        }
        if (mRerenderFlags & kPanZoomTransitionBefore) {
            _RKClip* t = PanZoomClipBefore(mRKClip);
            if (IsPluginTransition(t) && RKTransitionNeedsClipAfter(t)) {
                t->runtimeState.flags |= kRKClipPiecesRestored;
                if (RKTransitionNeedsClipBefore(t)) {
                    // On this side the transition's neighbour is some other clip, so it is
                    // remembered first, and afterwards only a newcomer in its place is removed.
                    _RKClip* before = PanZoomClipBefore(t);
                    RKRestoreReplacedClips(&project->timelineClips, t, true, false);
                    if (_RKClip* now = PanZoomClipBefore(t); now && now != before)
                        RKRemoveClipFromList(&project->timelineClips, now);
                }
            }
        }

        RKMediaLayerServices& media = RKMediaLayer();
        // Size, format and codec are read once, so all frames of the clip agree even if the
        // project's settings change during the render.
        mWidth = media.KXGetVideoWidth();
        mHeight = media.KXGetVideoHeight();
        mFormatId = media.KXGetVideoFormatId();
        mCodec = media.KXGetVideoCodecType();
        mFrameSize = media.KXGetFrameBufferSize();
        mWritesDV = IsPanZoomDVFormat(mFormatId);
        mWidescreen = mFormatId == 5 || mFormatId == 6;
        const double par = media.KXGetPixelAspectRatio();
        mMove = KXPanZoomMoveOfClip(mRKClip);
        mFit = KXPanZoomFitImage(mImage.width, mImage.height, par, mWidth, mHeight);

        mNewClip = media.KXCreateClip(1);
        if (!mNewClip)
            return false;
        RKSetClipName(RKGetClipName(mRKClip), mNewClip);
        OSType creator = FourCC("Qlmk");
        OSType fileType = FourCC("dvc!");
        KXGetMovieFileTypeAndCreator(&creator, &fileType);
        RKMakeMediaFileForName(KXLocalizedString("baseClipNameVideo").get(), &mNewFile, creator, fileType);
        // Raised only after the file exists, so undoSetup never removes a file that this render
        // did not make.
        mMadeFile = true;
        RKSetClipFileFromFLRef(mNewClip, &mNewFile);
        RKShell().KXMarkFileRefAsMachineGenerated(&mNewFile);
        if (!mNewClip->clipFileRef)
            RKThrowFailure(kRKBadArgumentFailure, 0, "the rendered clip has no file", kPanZoomModule, __LINE__);
        mNewClip->clipFileRef->fileType = fileType;
        if (mWritesDV) {
            if (!RKOpenClipMedia(mNewClip, 4, false))
                RKThrowFailure(kRKBadArgumentFailure, 0, "the rendered clip's file cannot be opened", kPanZoomModule,
                               __LINE__);
            // The fork belongs to the clip's file record and is closed through it; this is only a
            // copy of its number.
            mFork = mNewClip->clipFileRef->forkRefNum;
            // Room for the whole clip at once, in one piece where the disk allows.
            std::uint64_t reserved = 0;
            // Multiplied in 64 bits: 40000 frames of 120000 bytes are 4.8 billion, more than 32
            // bits hold. A failed reservation is no error, as writing extends the fork.
            if (FLAllocateFork(mFork, kFLAllocContiguousMask, fsFromStart, 0,
                               static_cast<std::uint64_t>(mDuration) * static_cast<std::uint64_t>(mFrameSize),
                               &reserved) == noErr)
                FLSetForkPosition(mFork, fsFromStart, 0);
        }

        mRKClip->runtimeState.flags |= kRKClipRendering;
        RKNoteClipRenderProgress(mRKClip, 0);
        // The new identifier is how a parked render finds its clip again. Stored in the renderer,
        // it also tells undoSetup that the still has been marked.
        mRKClip->uniqueID = RKNextUniqueID(project);
        mUniqueID = mRKClip->uniqueID;

        if (shared().mode == Mode::OpenGL) {
            // The whole picture stretched over the texture's square.
            const KXPanZoomPixels square = KXPanZoomResample(mImage, kPanZoomTextureSide, kPanZoomTextureSide);
            std::string reason;
            mQuad = GLImageQuad::create(mWidth, mHeight, square.words.data(), kPanZoomTextureSide, &reason);
            if (!mQuad)
                RKThrowFailure(kRKBadArgumentFailure, 0, reason.c_str(), kPanZoomModule, __LINE__);
        } else {
            // Resampled once to the largest size the move shows it at.
            const double zoom = std::max({1.0, double(mMove.startZoom), double(mMove.endZoom)});
            // For a picture fitted to 640 × 480 and a largest zoom of 2 this is 1280 × 960. The
            // picture is replaced only when that is smaller both ways, so it is never enlarged
            // here.
            const int w = static_cast<int>(std::ceil((mFit.maxX - mFit.minX) * zoom));
            const int h = static_cast<int>(std::ceil((mFit.maxY - mFit.minY) * zoom));
            if (w < mImage.width && h < mImage.height)
                mImage = KXPanZoomResample(mImage, w, h);
        }
        if (mWritesDV)
            mFrameBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(mFrameSize));
        else
            allocateCompressionBuffer();
        // Kept for the progress updates and handed to the rendered clip at the end.
        mCell = mRKClip->clipCell;
        return true;
    } catch (const RKException& failure) {
        std::fprintf(stderr, "pan-and-zoom render not started: %s\n",
                     failure.errorMessage ? failure.errorMessage : "failure");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pan-and-zoom render not started: %s\n", failure.what());
    }
    undoSetup();
    return false;
}

// A set-up that failed takes back what it did: the new clip and its file,
// and the still clip's render mark.
void KXPanZoomRenderer::undoSetup()
{
    mQuad.reset();
    finishMovie(false);
    if (mNewClip) {
        // The media is closed while the clip still has its file record, and the file is removed
        // after that.
        if (mNewClip->clipFileRef && mNewClip->clipFileRef->forkRefNum)
            RKCloseClipMedia(mNewClip);
        DisposeClip(mNewClip);
        mNewClip = nullptr;
    }
    mFork = 0;
    if (mMadeFile) {
        mMadeFile = false;
        std::uint8_t path[4096];
        if (FLRefMakePath(&mNewFile, path, sizeof path) == noErr)
            std::remove(reinterpret_cast<const char*>(path));
    }
    // Zero when the failure came before the still was marked; the clip is then left as it is.
    if (mUniqueID) {
        mRKClip->runtimeState.flags &= ~kRKClipRendering;
        RKNoteClipRenderProgress(mRKClip, 0);
    }
}

// ---- The steps ----

void KXPanZoomRenderer::doRender()
{
    // One step: the next frame, its progress and, after the last frame, the way to the clean-up.
    // Processor mode runs it on the render thread under the lock, OpenGL mode in the timer's tick.
    Shared& s = shared();
    // Only OpenGL mode looks at the project's lists here. In processor mode this is the render
    // thread, and busyCheckTick does the looking on the main one.
    if (s.mode == Mode::OpenGL && !isInClipList()) {
        LMRef<KXPanZoomRenderer> self(this);
        addInactiveRenderer(this);
        removeActiveRenderer(this);
        return;
    }
    // The count stays with the renderer, so a render that was parked goes on with the frame after
    // its last one.
    const std::int32_t n = ++mCurrentFrame;
    try {
        drawAndWriteFrame(n);
    } catch (const RKException& failure) {
        std::fprintf(stderr, "pan-and-zoom frame %d failed: %s\n", n,
                     failure.errorMessage ? failure.errorMessage : "failure");
        // One past the end stops the render without passing for success. With 100 frames, 99 means
        // complete and 101 means failed.
        mCurrentFrame = mDuration + 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pan-and-zoom frame %d failed: %s\n", n, failure.what());
        mCurrentFrame = mDuration + 1;
    } catch (...) {
        // Nothing may escape from here, since an exception that leaves a thread's function ends
        // the program.
        mCurrentFrame = mDuration + 1;
    }
    noteProgress(n);
    if (mCurrentFrame < mDuration - 1)
        return;
    // The frame port's saved port is this thread's.
    if (mFramePort)
        RKEndDVDrawPort(&mFramePort, nullptr, mCodec);
    // Removal drops the list's reference, so this one keeps the renderer alive until the main
    // thread has run the clean-up.
    LMRef<KXPanZoomRenderer> self(this);
    // Raised before the removal, so a check on the main thread that copied the list earlier does
    // not park a finished render.
    mEnding = true;
    removeActiveRenderer(this);
    if (s.mode == Mode::Processor)
        LMPerformOnMainThread([self] { self->finishOnMainThread(); }, false);
    else
        finishOnMainThread();
}

// Leaves exactly one more frame in the clip's file or movie, or throws. Frames are appended, so
// they must come in order.
void KXPanZoomRenderer::drawAndWriteFrame(std::int32_t n)
{
    Shared& s = shared();
    if (s.frameStep) {
        s.frameStep(n);
        return;
    }
    // The port is made by the thread that draws the first frame and then reused, being selected
    // again for each later frame.
    if (!mFramePort)
        mFramePort = RKBeginDVDrawPort(mFormatId, static_cast<std::int16_t>(mWidth), static_cast<std::int16_t>(mHeight));
    else
        SetGWorld(mFramePort->world, nullptr);
    PixMapHandle pixels = GetGWorldPixMap(mFramePort->world);
    if (!pixels)
        RKThrowFailure(kRKBadArgumentFailure, 0, "GetGWorldPixMap failed", kPanZoomModule, __LINE__);
    auto* base = reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels));
    // The stride is given in 32-bit pixels: 2880 bytes make 720 words. It may be larger than the
    // width.
    const std::size_t rowWords = static_cast<std::size_t>(GetPixRowBytes(pixels)) / 4;
    const KXPanZoomFramePlace place = KXPanZoomPlaceAt(mMove, n, mDuration);
    if (mQuad) {
        std::string error;
        if (!mQuad->draw(mFit.minX, mFit.minY, mFit.maxX, mFit.maxY, place.zoom, place.x, place.y, base, rowWords,
                         &error))
            RKThrowFailure(kRKBadArgumentFailure, 0, error.c_str(), kPanZoomModule, __LINE__);
    } else {
        KXPanZoomDrawFrame(mImage, KXPanZoomImageRectIn(mFit, place, mWidth, mHeight), base, mWidth, mHeight,
                           rowWords);
    }
    if (!mWritesDV) {
        writeMovieFrame();
        return;
    }
    RKCompressDVDrawPort(&mFramePort, mFrameBuffer.get(), mCodec);
    // The caller's port is selected again after each frame, because in OpenGL mode other drawing
    // on this thread comes between the steps.
    SetGWorld(mFramePort->savedPort, mFramePort->savedDevice);
    // The mark is set in the compressed bytes, so it has to follow the compression and come before
    // the write.
    RKSetDVFrameWidescreen(mFrameBuffer.get(), mWidescreen);
    // Exactly one DV frame, whatever a compressor's bound would allow.
    ByteCount written = 0;
    // Written at the fork's mark, not at a place worked out from n. With frames of 120000 bytes,
    // frame 10 therefore starts at byte 1200000 only if the ten before it were written whole.
    const OSErr status = FLWriteFork(mFork, fsAtMark, 0, static_cast<ByteCount>(mFrameSize), mFrameBuffer.get(),
                                     &written);
    RKThrowIfOSErr(status, kPanZoomModule, __LINE__, nullptr);
}

// The drawn frame, compressed with the project's codec, as the next sample
// of the new clip's movie; the movie and its storage are made with the
// first frame.
void KXPanZoomRenderer::writeMovieFrame()
{
    if (!mCompressed)
        RKThrowFailure(kRKBadArgumentFailure, 0, "no buffer for the compressed frame", kPanZoomModule, __LINE__);
    // Uses the movie's codec, which differs from the project's when allocateCompressionBuffer has
    // fallen back to uncompressed pixels.
    RKCompressDVDrawPort(&mFramePort, reinterpret_cast<std::uint8_t*>(mCompressed), mMovieCodec);
    SetGWorld(mFramePort->savedPort, mFramePort->savedDevice);
    // The movie, storage, track and media stay in the renderer between frames, so later calls add
    // to what the first one made.
    const OSErr status = KXCreateMovieFromFrames(mNewClip, &mMovie, &mMovieStorage, &mVideoTrack, &mVideoMedia,
                                                 mCompressed, mFramePort->imageDescription);
    RKThrowIfOSErr(status, kPanZoomModule, __LINE__, nullptr);
}

// Room for one frame in the movie's coding: the project's codec where it
// codes single pictures, else uncompressed pixels, as the media layer keeps
// stills (a codec that needs a stream of frames, MPEG-4, codes none).
void KXPanZoomRenderer::allocateCompressionBuffer()
{
    // A Rect is top, left, bottom, right, hence the height before the width.
    const Rect bounds{0, 0, static_cast<std::int16_t>(mHeight), static_cast<std::int16_t>(mWidth)};
    long size = 0;
    mMovieCodec = mCodec;
    OSErr status = GetMaxCompressionSize(nullptr, &bounds, 0, codecMaxQuality, mMovieCodec, anyCodec, &size);
    // Only a missing codec leads to the fallback; any other error ends the set-up below.
    if (status == noCodecErr) {
        mMovieCodec = kRawCodecType;
        status = GetMaxCompressionSize(nullptr, &bounds, 0, codecMaxQuality, mMovieCodec, anyCodec, &size);
    }
    if (status != noErr || size <= 0)
        RKThrowFailure(kRKOSStatusFailure, status, "the project's codec cannot compress the frame", kPanZoomModule,
                       __LINE__);
    // Sized for the largest result the codec may give, so one buffer serves all frames.
    // finishMovie frees it.
    mCompressed = NewPtr(size);
    if (!mCompressed)
        RKThrowFailure(kRKOSStatusFailure, memFullErr, "no memory for the compressed frame", kPanZoomModule, __LINE__);
}

// Ends the new clip's movie: kept, its samples go into its track and the
// movie into its file (false when that fails); otherwise it goes unwritten.
// Either way the movie, its storage and the compression buffer go.
bool KXPanZoomRenderer::finishMovie(bool keep)
{
    OSErr status = noErr;
    if (keep) {
        // A movie to be kept that lacks any of its parts counts as a failure, so the still is not
        // replaced by an empty clip.
        if (!mMovie || !mVideoTrack || !mVideoMedia || !mMovieStorage)
            status = paramErr;
        // The whole media goes in at the track's start at normal speed. This comes before the
        // movie is written, so the stored movie includes it.
        if (status == noErr)
            status = InsertMediaIntoTrack(mVideoTrack, 0, 0, GetMediaDuration(mVideoMedia), kFixed1);
        if (status == noErr)
            status = UpdateMovieInStorage(mMovie, mMovieStorage);
    }
    if (mMovieStorage) {
        const OSErr closed = CloseMovieStorage(mMovieStorage);
        // The storage is closed even after a failure, but the first error is the one reported.
        if (status == noErr)
            status = closed;
    }
    if (mMovie)
        DisposeMovie(mMovie);
    if (mCompressed)
        DisposePtr(mCompressed);
    // Cleared so that a second call, such as the destructor's after a clean-up, frees nothing
    // twice.
    mMovieStorage = nullptr;
    mMovie = nullptr;
    mVideoTrack = nullptr;
    mVideoMedia = nullptr;
    mCompressed = nullptr;
    if (status != noErr)
        std::fprintf(stderr, "pan-and-zoom movie not written: %d\n", status);
    return status == noErr;
}

void KXPanZoomRenderer::noteProgress(std::int32_t n)
{
    auto note = [](KXPanZoomRenderer* renderer, std::int32_t frame) {
        // The clip may have left the lists since the frame was drawn, and its record is then not
        // touched.
        if (!renderer->isInClipList())
            return;
        RKNoteClipRenderProgress(renderer->mRKClip, frame);
        // The cell is refreshed on even frames, which halves the redrawing.
        if (frame % 2 == 0 && renderer->mCell)
            KXPostVideoClipCellDidUpdate(renderer->mCell.get());
    };
    if (shared().mode == Mode::Processor) {
        // The posted call holds a reference, as the render may have ended by the time it runs.
        LMRef<KXPanZoomRenderer> self(this);
        LMPerformOnMainThread([self, n, note] { note(self.get(), n); }, false);
    } else {
        note(this, n);
    }
}

void KXPanZoomRenderer::finishOnMainThread()
{
    // A render that finished while its clip was away waits for the clip.
    if (mCurrentFrame == mDuration - 1 && !isInClipList()) {
        // The check timer may have stopped by now, and without it the clip's return would go
        // unnoticed. A failed render does not wait and goes straight to the clean-up.
        addInactiveRenderer(this);
        ensureStepping();
        return;
    }
    reallyCleanupRender();
}

// The common end of finished, failed, cancelled and abandoned renders. The new clip replaces the
// still if all frames were written and the still is in a list; otherwise it is discarded and the
// still is set back or removed.
void KXPanZoomRenderer::reallyCleanupRender()
{
    LMRef<KXPanZoomRenderer> self(this);
    if (mFramePort) {
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        RKEndDVDrawPort(&mFramePort, nullptr, mCodec);
        SetGWorld(port, device);
    }
    mQuad.reset();
    const bool inList = isInClipList();
    // A cancelled render stops short of this count and a failed one is set past it.
    bool complete = mCurrentFrame == mDuration - 1;
    // A movie that never reached its file leaves the still in place.
    if (!mWritesDV)
        complete = finishMovie(complete && inList) && complete;
    // Closed before the clip is either disposed of or put into the project's list.
    if (mNewClip && mNewClip->clipFileRef && mNewClip->clipFileRef->forkRefNum)
        RKCloseClipMedia(mNewClip);
    mFork = 0;
    if (!complete || !inList) {
        if (mNewClip)
            DisposeClip(mNewClip);
        mNewClip = nullptr;
        // A still that is in neither list is not touched, since its record may no longer exist.
        if (inList) {
            mRKClip->runtimeState.flags &= ~kRKClipRendering;
            RKNoteClipRenderProgress(mRKClip, 0);
            _RKProject* project = RKGetProject();
            // A still with this mark leaves its list when its render does not succeed. Callers
            // that want to keep it clear the mark beforehand.
            if (mIsFromSnapvault) {
                _RKClip** list = RKListContainsItem(project->timelineClips, mRKClip) ? &project->timelineClips
                                                                                   : &project->shelfClips;
                RKRemoveListItem(list, mRKClip);
                KXNotifyListChanged(list);
            } else {
                // Zero means there is no earlier duration to go back to.
                if (mOriginalDuration != 0) {
                    RKSetClipMediaFrameCount(mRKClip, mOriginalDuration);
                    RKChangeClipInOutPoints(mRKClip, 0, mOriginalDuration);
                    RKTimeline().updateVideoTrack();
                }
                if (mCell)
                    KXPostVideoClipCellDidUpdate(mCell.get());
            }
        }
    } else {
        _RKProject* project = RKGetProject();
        _RKClip* still = mRKClip;
        // Found while the still is in its list, as it is taken out further down.
        _RKClip** list =
            RKListContainsItem(project->timelineClips, still) ? &project->timelineClips : &project->shelfClips;
        still->runtimeState.flags &= ~kRKClipRendering;
        RKNoteClipRenderProgress(still, mDuration);
        LMString* name = RKGetClipName(still);
        LMString* newName = RKGetClipName(mNewClip);
        // The new clip got its name at the set-up; the still may have been renamed since.
        if (name && !(newName && newName->isEqualToString(name)))
            RKSetClipName(name, mNewClip);
        if (mCell)
            KXPostVideoClipCellDidUpdate(mCell.get());
        _RKClip* rendered = mNewClip;
        // The list takes the clip over, so the renderer must not dispose of it any more.
        mNewClip = nullptr;
        // Inserted behind the still before the still is removed, which gives the new clip the same
        // place in the order.
        RKInsertListItemAfter(list, rendered, still);
        RKRemoveClipFromList(list, still);
        RKSetClipMediaFrameCount(rendered, mDuration);
        RKChangeClipInOutPoints(rendered, 0, mDuration);
        rendered->kind = kRKPanZoomClip;
        rendered->shelfX = still->shelfX;
        rendered->shelfY = still->shelfY;
        rendered->selected = still->selected;
        rendered->clipSpeed = still->clipSpeed;
        handStillOver(still, rendered);
        // Undo steps taken during the render hold copies of the still under
        // the identifier the render gave it; they take the rendered clip too,
        // so an undo never brings back a still marked as rendering that no
        // render will finish.
        RKReplaceClipInAllLists(mUniqueID, rendered);
        if (mCell) {
            // The cell's movie was the still's, so it is dropped before the cell passes to the new
            // clip.
            RKTimeline().setCellMovie(mCell.get(), nullptr);
            KXSetCellForClip(mCell.get(), rendered);
        }
        // The retired record must not go on sharing the cell.
        still->clipCell = nullptr;
        RKShell().KXForgetClipThumbnail(rendered);
        RKShell().KXMakeClipThumbnailFromPoster(rendered);
        KXNotifyListChanged(list);
        if (list == &project->timelineClips && rendered->selected && shared().selectedClipReplaced)
            shared().selectedClipReplaced();
        // Transitions beside the clip were made from the still's frames and need the rendered
        // ones.
        if (mRerenderFlags != 0) {
            RKEffects().RKRerenderInvalidTransitions();
            RKEffects().renderPlugins();
        }
        KXResetClipMovie(rendered);
        // Not freed yet: the record is kept until the project's renders are abandoned.
        shared().retired.push_back(still);
        mRKClip = rendered;
    }
    mCell = nullptr;
    // Does nothing when the renderer has left the list already, as after a cancel or the last
    // frame.
    removeActiveRenderer(this);
    if (RKIsProjectOpen())
        RKMediaLayer().updateMainMovie();
}
