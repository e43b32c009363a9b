// Clip thumbnails: which media frame a clip's picture shows, drawing it
// when the cache has none, and preview frames of clips whose media an
// effect, title or transition is still rendering.
#include "core/RKClipThumbnails.h"

#include "core/KXObjectBridge.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"

#include <mutex>

namespace {

// The sides are top, left, bottom, right, so a thumbnail is 80 wide and 60 high.
constexpr Rect kThumbnailRect{0, 0, 60, 80};
constexpr int16_t kThumbnailDepth = 32;
constexpr int32_t kPreviewMode = 7;
constexpr int32_t kLowMemoryResult = 4;
// The value joins bits 1 (speed) and 2 (reverse) of the options that RKClipFrameToMediaFrameEx
// tests. Bit 4 stays out, so a forward clip whose frame lands exactly on the out point gives the
// frame before it: with out point 200, 200 becomes 199.
constexpr int32_t kOptionsSpeedAndReverse = 3;

// The rendering test of the thumbnail: a still or pan-and-zoom clip with
// the flag set is rendering only until its file exists.
bool showsRenderingPreview(const _RKClip* clip)
{
    if (clip == nullptr || (clip->runtimeState.flags & kRKClipRendering) == 0)
        return false;
    return (clip->kind != kRKPanZoomClip && clip->kind != kRKStillClip) || clip->clipFileRef == nullptr;
}

// The media frame that the clip's thumbnail shows. Looking the picture up
// and drawing it use this one mapping, so that a drawn picture is found
// again for clips with a speed or played backwards.
int32_t thumbnailMediaFrame(_RKClip* clip)
{
    return RKClipFrameToMediaFrameEx(clip, clip->thumb, kOptionsSpeedAndReverse);
}

// Clearing the pointer makes a second call harmless and tells the other functions that the clip
// has no world.
void disposeThumbnailWorld(_RKClip* clip)
{
    if (clip->thumbnailWorld != nullptr)
        RKMediaLayer().DisposeGWorld(clip->thumbnailWorld);
    clip->thumbnailWorld = nullptr;
}

// The clip must not hold a world yet, as the pointer is overwritten without disposing the old one.
// It is set only after success, so a failure throws with the clip unchanged.
void newThumbnailWorld(_RKClip* clip)
{
    GWorldPtr world = nullptr;
    if (RKMediaLayer().newGWorld(&world, kThumbnailDepth, &kThumbnailRect) != noErr || world == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, nullptr);
    clip->thumbnailWorld = world;
}

// The current port and device, put back however the drawing ends.
class SavedPort {
public:
    SavedPort() { RKMediaLayer().currentGWorld(&mPort, &mDevice); }
    ~SavedPort() { RKMediaLayer().setGWorld(mPort, mDevice); }
    SavedPort(const SavedPort&) = delete;
    SavedPort& operator=(const SavedPort&) = delete;
    GWorldPtr port() const { return mPort; }

private:
    GWorldPtr mPort = nullptr;
    GDHandle mDevice = nullptr;
};

// A world's pixels locked, their previous state put back afterwards.
class LockedPixels {
public:
    explicit LockedPixels(GWorldPtr world) : mWorld(world)
    {
        // A null world is accepted and makes both the lock and the restore do nothing, so callers
        // can pass an optional destination.
        if (mWorld == nullptr)
            return;
        // The state is read before locking, so pixels that were already locked stay locked
        // afterwards.
        mState = RKMediaLayer().pixelsState(mWorld);
        RKMediaLayer().lockPixels(mWorld);
    }
    ~LockedPixels()
    {
        if (mWorld != nullptr)
            RKMediaLayer().setPixelsState(mWorld, mState);
    }
    LockedPixels(const LockedPixels&) = delete;
    LockedPixels& operator=(const LockedPixels&) = delete;

private:
    GWorldPtr mWorld;
    uint32_t mState = 0;
};

// The current port's clip region, put back afterwards.
class SavedClipRegion {
public:
    SavedClipRegion() : mRegion(RKMediaLayer().newRegion())
    {
        // Without a region nothing is saved, and the destructor then leaves the port's clipping
        // alone.
        if (mRegion != nullptr)
            RKMediaLayer().getClipRegion(mRegion);
    }
    ~SavedClipRegion()
    {
        if (mRegion == nullptr)
            return;
        RKMediaLayer().setClipRegion(mRegion);
        RKMediaLayer().disposeRegion(mRegion);
    }
    SavedClipRegion(const SavedClipRegion&) = delete;
    SavedClipRegion& operator=(const SavedClipRegion&) = delete;

private:
    RgnHandle mRegion;
};

// The port's text and colour state, pushed for the preview and popped
// however it ends.
class PushedTextState {
public:
    PushedTextState() { RKPushPortTextState(); }
    ~PushedTextState() { RKPopPortTextState(); }
    PushedTextState(const PushedTextState&) = delete;
    PushedTextState& operator=(const PushedTextState&) = delete;
};

// Draws the clip that lies under the frame in the effect's source list as
// the preview's background; the background stays when none does.
void drawSourceBackground(_RKClip* sources, int32_t frame, GWorldPtr world)
{
    // The offset counts played frames from the start of the clip found. With sources playing 30
    // and 50 frames, frame 40 falls in the second at offset 10.
    int32_t offset = -1;
    _RKClip* source = RKFindClipAtFrame(sources, frame, &offset);
    if (source == nullptr)
        return;
    _RKFormatSequence** shared = RKEffects().renderFormatSequence();
    // The shared sequence outlives a call and serves one media format. If this source has another
    // format, the render globals are dropped first, and the slot is read again below to see
    // whether a new sequence is needed.
    if (shared != nullptr && *shared != nullptr &&
        RKMediaLayer().formatSequenceFormat(*shared) != source->mediaFormat)
        RKEffects().RKDisposeRenderGlobals();
    if (shared != nullptr && *shared == nullptr)
        *shared = RKMediaLayer().newFormatSequence(source->mediaFormat, world);
    Movie movie = KXGetClipMovie(source);
    if (movie != nullptr)
        RKMediaLayer().KXDrawMovieFrameIntoPort(movie, offset, world, true);
}

} // namespace

void RKMakeClipThumbnail(_RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipThumbnails.cpp", __LINE__);
    RKShellServices& shell = RKShell();
    if (showsRenderingPreview(clip)) {
        if (clip->filterEffect != nullptr &&
            RKEffects().RKIsPluginLoaded(RKEffects().RKGetEffectPlugin(clip->filterEffect))) {
            if (Movie preview = RKEffects().effectRenderPreviewMovie(clip->filterEffect))
                shell.KXSetClipThumbnailFromMovie(preview, clip);
            // With a loaded plug-in the function ends here even when there is no preview movie;
            // the thumbnail then stays as it was.
            return;
        }
        // Without a loaded plug-in, a picture that exists is kept, so the preview frame is
        // rendered only when there is none.
        if (shell.KXClipHasThumbnail(clip))
            return;
        if (clip->thumbnailWorld == nullptr)
            newThumbnailWorld(clip);
        // The world serves only to hand the picture to the shell. It is disposed on success and on
        // any exception, after the lock has gone out of scope.
        try {
            LockedPixels locked(clip->thumbnailWorld);
            RKRenderClipPreviewFrame(clip, clip->thumbnailWorld, &kThumbnailRect, clip->thumb,
                                     static_cast<int32_t>(clip->outPoint));
            shell.KXSetClipThumbnailFromGWorld(clip);
        } catch (...) {
            disposeThumbnailWorld(clip);
            throw;
        }
        disposeThumbnailWorld(clip);
        return;
    }
    // The thumbnail frame counts from 0 and always lies inside the clip.
    const int64_t length = clip->outPoint - clip->inPoint;
    if (clip->thumb >= length)
        clip->thumb = static_cast<int32_t>(length - 1);
    // This must follow the upper limit: an empty clip has length 0, which turns thumb 0 into -1,
    // and this step brings it back to 0.
    if (clip->thumb < 0)
        clip->thumb = 0;
    // Nothing is drawn here when the shell has no picture for this media frame. Dropping the world
    // matters, because RKDrawClipThumbnail returns early while the clip still has one.
    if (!shell.KXRestoreClipThumbnail(clip, thumbnailMediaFrame(clip))) {
        disposeThumbnailWorld(clip);
        shell.KXForgetClipThumbnail(clip);
    }
}

// Draws the picture itself only while the capture state is not 0 and the shell has no thumbnail;
// otherwise the shell makes it from the poster.
void RKDrawClipThumbnail(_RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipThumbnails.cpp", __LINE__);
    RKShellServices& shell = RKShell();
    if (shell.KXClipHasThumbnail(clip) || RKGetCaptureState() == 0) {
        shell.KXMakeClipThumbnailFromPoster(clip);
        return;
    }
    // While capturing, the picture is drawn here, from the clip's own frames.
    if (clip->runtimeState.flags & kRKClipRendering)
        return;
    // A normal run below leaves formatSequence null. A pan-and-zoom clip that holds both a world
    // and a sequence gets its picture drawn afresh.
    if (clip->kind == kRKPanZoomClip && clip->thumbnailWorld != nullptr && clip->formatSequence != nullptr)
        disposeThumbnailWorld(clip);
    if (clip->thumbnailWorld != nullptr)
        return;
    // Declared first and so released last: the capture mutex is held until the port and clip
    // region are back. With no mutex the drawing goes on without a lock.
    std::unique_lock<std::mutex> captureLock;
    if (std::mutex* mutex = RKCapture().dvCaptureMutex())
        captureLock = std::unique_lock<std::mutex>(*mutex);
    // The region must be declared before the port. Destructors run in reverse, so the old port is
    // current again when its clip region is set.
    SavedClipRegion savedRegion;
    SavedPort savedPort;
    try {
        newThumbnailWorld(clip);
        const int32_t frame = thumbnailMediaFrame(clip);
        if (RKMediaLayer().KXDrawClipFrameIntoPort(clip, frame, clip->thumbnailWorld, true)) {
            shell.KXSetClipThumbnailFromGWorld(clip);
            // The picture is cached under the same media frame that RKMakeClipThumbnail later asks
            // the shell to restore.
            shell.KXCacheClipThumbnail(clip, frame);
        }
        if (clip->formatSequence != nullptr)
            RKMediaLayer().RKEndAndDisposeFormatSequence(&clip->formatSequence);
        clip->formatSequence = nullptr;
    } catch (const RKException&) {
        disposeThumbnailWorld(clip);
        throw;
    }
}

void RKDisposeClipThumbnail(_RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipThumbnails.cpp", __LINE__);
    disposeThumbnailWorld(clip);
    RKShell().KXForgetClipThumbnail(clip);
}

// True means that nothing failed, not that something was drawn: a null clip or one that is not
// rendering returns true with the world untouched.
bool RKRenderClipPreviewFrame(_RKClip* clip, GWorldPtr world, const Rect* rect, int32_t frame, int32_t frameCount)
{
    if (clip == nullptr || !RKIsRenderingClip(clip))
        return true;
    RKEffectsServices& effects = RKEffects();
    // A filter effect takes precedence over the clip's own effect; a rendering clip with neither
    // is an argument failure.
    RKEffectRecord* record = effects.RKClipHasFilterEffect(clip) ? clip->filterEffect : clip->effect;
    if (record == nullptr)
        RKThrowArgumentFailure();
    const _RKPluginTitleInfo* title = effects.RKGetEffectTitleSettings(record);
    // Only a title that is not over black gets its source clips as background. An effect without
    // title settings, or a title without sources, is drawn on black.
    const bool overBlack = title == nullptr || effects.RKTitleSettingsAreOverBlack(title);
    int32_t result = 0;
    {
        SavedPort savedPort;
        effects.RKSwitchGWorld(world, nullptr);
        // Pushed after the switch, so that it is popped while the world is still the current port;
        // the saved port comes back last.
        PushedTextState textState;
        LockedPixels locked(world);
        _RKClip* sources = overBlack ? nullptr : effects.effectSourceClips(record);
        if (sources != nullptr) {
            drawSourceBackground(sources, frame, world);
        } else {
            const RGBColor black{0, 0, 0};
            RKMediaLayer().paintRect(rect, &black);
        }
        // Low memory skips the effect and gives 4, which the final test turns into false; 0 and 9
        // count as success.
        result = effects.RKIsMemoryLow()
                     ? kLowMemoryResult
                     : effects.RKRenderEffectPreviewFrame(record, world, rect, frame, frameCount, kPreviewMode);
    }
    return result == 0 || result == 9;
}

// Renders into the scratch world and copies from there, so a failed render leaves the destination
// as it was. Without a scratch it draws straight into the destination, or into the current port
// when that is null too, and flush has no effect.
bool RKDrawRenderingClipFrame(_RKClip* clip, GWorldPtr destination, GWorldPtr scratch, const Rect* scratchRect,
                              const Rect* destinationRect, int32_t frame, int32_t frameCount, bool flush)
{
    if (clip == nullptr)
        return false;
    RKMediaLayerServices& media = RKMediaLayer();
    GWorldPtr target = scratch;
    const Rect* targetRect = scratchRect;
    if (scratch == nullptr) {
        target = destination;
        targetRect = destinationRect;
        if (target == nullptr) {
            GDHandle device = nullptr;
            media.currentGWorld(&target, &device);
        }
    }
    const bool drawn = RKRenderClipPreviewFrame(clip, target, targetRect, frame, frameCount);
    if (drawn && scratch != nullptr) {
        SavedPort savedPort;
        if (destination != nullptr)
            media.setGWorld(destination, nullptr);
        LockedPixels scratchPixels(scratch);
        LockedPixels destinationPixels(destination);
        media.copyBits(scratch, destination, scratchRect, destinationRect);
        // With no destination the port was not switched, so the one to flush is the port saved
        // above.
        if (flush)
            media.flushPortBuffer(destination != nullptr ? destination : savedPort.port());
    }
    return drawn;
}
