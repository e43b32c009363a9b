/*
 * Drives a plug-in frame by frame into an offscreen world and shows each picture in a view, then
 * puts the view and the drawing port back. RKPreviewEffect builds a temporary effect record, gets
 * the plug-in's info, works out the frame range and sends the begin, drive and end messages. Each
 * drawn world goes to showPicture, which adds it to a growing movie that the view displays. Time,
 * pauses and the interrupt check go through gHost, which can be replaced. The two offscreen worlds
 * are shared by successive previews.
 */
#include "effects/RKEffectPreview.h"

#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKPluginRecords.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLTime.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

constexpr const char* kPreviewModule = "Sources/Effects/RKEffectPreview";

RKPreviewHost gDefaultHost;
// Not owned, and not null after RKSetPreviewHost either, so the frame loop calls through it
// without a check.
RKPreviewHost* gHost = &gDefaultHost;

// The worlds kept between previews: the monitor's and every other view's.
GWorldPtr gMonitorWorld = nullptr;
GWorldPtr gOtherWorld = nullptr;

bool IsDVFormat(std::uint8_t id)
{
    return id == 1 || id == 2 || id == 5 || id == 6;
}

// Formats in neither this list nor the DV one get no play hints in showPicture.
bool IsHDVFormat(std::uint8_t id)
{
    return id == 4 || id == 7 || id == 9 || id == 10;
}

// The world of the view kind at the view's size, made again when its size
// changed; its pixels locked.
GWorldPtr PreviewWorld(bool monitor, LMSize size)
{
    // A reference, so disposing and making a world below updates the cache itself.
    GWorldPtr& world = monitor ? gMonitorWorld : gOtherWorld;
    const Rect wanted{0, 0, static_cast<std::int16_t>(size.height), static_cast<std::int16_t>(size.width)};
    if (world) {
        Rect bounds{};
        GetPortBounds(world, &bounds);
        if (bounds.top != wanted.top || bounds.left != wanted.left || bounds.bottom != wanted.bottom ||
            bounds.right != wanted.right) {
            DisposeGWorld(world);
            world = nullptr;
        }
    }
    // An empty size is refused before the call. The cache is null after a failure, so the next
    // preview tries again.
    if (!world && (wanted.bottom < 1 || wanted.right < 1 || NewGWorld(&world, 32, &wanted, nullptr, nullptr, 0) != 0))
        world = nullptr;
    if (!world)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kPreviewModule, __LINE__);
    // Balanced by UnlockPixels at the end of RKPreviewEffect.
    if (!LockPixels(GetGWorldPixMap(world)))
        RKThrowFailure(kRKOSStatusFailure, 0, "COULDN'T LOCK DOWN PIXELS", kPreviewModule, __LINE__);
    return world;
}

// The frame range of the preview; false when there is nothing to preview.
bool PreviewRange(_PluginRec* plugin, _PluginParams* params, std::int32_t playHead, std::int32_t* start,
                  std::int32_t* count)
{
    _RKProject* project = RKGetProject();
    _RKClip* list = project ? project->timelineClips : nullptr;
    std::int32_t offset = 0;
    _RKClip* clip = RKFindClipAtFrame(list, playHead, &offset);
    if (plugin->itemType == kRKTitlePluginItem) {
        *start = playHead;
        // With a 300-frame movie, a duration of 60 and the playhead at 270, 270 > 240, so the
        // title starts at 210.
        if (playHead > RKGetMovieLength(true) - params->duration)
            *start = playHead - params->duration;
        *count = params->duration;
    } else {
        if (!clip)
            return false;
        const std::int32_t clipStart = playHead - offset;
        const std::int32_t played = static_cast<std::int32_t>(RKGetClipPlaybackDuration(clip));
        if (plugin->itemType == kRKTransitionPluginItem) {
            // Picks the nearer cut. For a clip at 100 that plays 50 frames, playhead 120 gives the
            // cut at 100 and playhead 130 the one at 150; with 15 frames before, the starts are 85
            // and 135.
            const std::int32_t from = offset <= played / 2 ? clipStart : clipStart + played;
            *start = from - params->beforeFrames;
            *count = params->duration;
        } else {
            std::int32_t first = -1, last = -1;
            std::uint8_t sameClip = 0;
            RKGetSelectedFrameRange(project, &first, &last, &sameClip);
            // A valid selection wins over the clip under the playhead. Both its ends count: 10 to
            // 19 is 10 frames.
            if (first >= 0 && last >= first) {
                *start = first;
                *count = last - first + 1;
            } else {
                *start = clipStart;
                *count = played;
            }
            // The plug-in gets the full length here; the cap in RKPreviewEffect shortens only the
            // count.
            params->duration = *count;
        }
    }
    *start = std::max(0, *start);
    // Clamping the start leaves the count alone: a cut at 5 with 15 frames before starts at 0, not
    // -10, and keeps its whole duration.
    return true;
}

} // namespace

void RKPreviewScreen::showPicture(GWorldPtr world, bool firstFrame)
{
    const std::uint8_t format = RKMediaLayer().KXGetVideoFormatId();
    // Also taken when forgetPictures has dropped the movie, since there is then nothing to append
    // to.
    if (firstFrame || !mPictures) {
        mPictures = KXKSMovie::movieFromGWorld(world, 1, 1023);
        if (!mPictures)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kPreviewModule, __LINE__);
        setMovie(mPictures.get());
        mPictureCount = 1;
        showFrame();
        // The movie stays inactive between pictures; later frames activate it just around their
        // draw.
        SetMovieActive(mPictures->KSMovie(), false);
        return;
    }
    Movie movie = mPictures->KSMovie();
    Track track = GetMovieIndTrackType(movie, 1, VideoMediaType, 0);
    if (!track)
        track = GetMovieIndTrack(movie, 1);
    if (const OSErr appended = KXKSMovie::appendToTrack(track, world, 1, 1023); appended != noErr)
        RKThrowFailure(kRKOSStatusFailure, appended, nullptr, kPreviewModule, __LINE__);
    // The picture just added, the movie's last, is the one shown.
    KXSetMovieTimeClamped(movie, std::max<TimeValue>(0, GetMovieDuration(movie) - 1));
    ++mPictureCount;
    if (IsDVFormat(format))
        KXSetMoviePlayHints(movie, true, false, true);
    else if (IsHDVFormat(format) && !isMainMonitor())
        KXSetMoviePlayHints(movie, true, false, false);
    SetMovieActive(movie, true);
    showFrame();
    SetMovieActive(movie, false);
}

std::uint64_t RKPreviewHost::microseconds()
{
    return FLMicroseconds();
}

void RKPreviewHost::sleepMicroseconds(std::uint32_t microseconds)
{
    usleep(microseconds);
}

bool RKPreviewHost::userInterrupted()
{
    // The event queue is polled on the main thread only; elsewhere a preview is not interruptible.
    if (!LMApplication::isMainThread())
        return false;
    // A date already past makes the call below return at once instead of waiting for an event.
    LMRef<LMDate> past = LMDate::dateWithTimeIntervalSinceNow(-0.0001);
    return LMApplication::sharedApplication()
               .nextEventMatchingMask(LMLeftMouseDownMask | LMKeyDownMask, past.get(), "LMEventTrackingRunLoopMode",
                                      false)
               .get() != nullptr;
}

void RKSetPreviewHost(RKPreviewHost* host)
{
    gHost = host ? host : &gDefaultHost;
}

std::int32_t RKEffectPreviewFrameLimit(std::int32_t fadeInFrames, double frameRate)
{
    // At 25 frames per second, a fade-in of 50 frames gives 10 seconds, so 250 frames; one of 450
    // gives 18 seconds, so 450. A rate of 0 gives 0.
    const double seconds = std::max(10.0, frameRate > 0 ? fadeInFrames / frameRate : 0.0);
    return static_cast<std::int32_t>(seconds * frameRate);
}

void RKDisposePreviewWorlds()
{
    for (GWorldPtr* world : {&gMonitorWorld, &gOtherWorld})
        if (*world) {
            // Must not run during a preview, which draws into one of these worlds.
            DisposeGWorld(*world);
            *world = nullptr;
        }
}

std::int32_t RKPreviewEffect(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type, std::int16_t /*quality*/,
                             bool /*activeClick*/)
{
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    // The length of one frame in microseconds: 40,000 at 25 frames per second.
    const double period = 1'000'000.0 / rate;
    const bool monitor = screen.isMainMonitor();
    const LMSize size{std::trunc(screen.size().width), std::trunc(screen.size().height)};
    const LMRect best = RKMediaLayer().bestVideoRectWithinRect(LMRect{{0, 0}, size}, monitor);
    // Rect takes top, left, bottom, right, hence y before x. The world covers the whole view;
    // drawing is confined to this part.
    const Rect rect{static_cast<std::int16_t>(best.origin.y), static_cast<std::int16_t>(best.origin.x),
                    static_cast<std::int16_t>(best.origin.y + best.size.height),
                    static_cast<std::int16_t>(best.origin.x + best.size.width)};
    if (!plugin)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kPreviewModule, __LINE__);
    // The built-in speed effect has no frames of its own to show here.
    if (RKIsPluginLoaded(plugin))
        return 1;
    RKStopActiveRecording();

    RKEffectRecord* effect = RKNewEffect();
    // Negative means no cap; only effects with filterInfo set one.
    std::int32_t limit = -1;
    try {
        effect->plugin = plugin;
        effect->renderState = RKNewEffectRenderState();
        _PluginParams* params = RKNewPluginParams();
        if (!params)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kPreviewModule, __LINE__);
        effect->renderState->params = params;
        params->startFrame = RKTimeline().KXGetPlayHead();
        params->frameOffset = 0;
        params->frameCount = 0;
        params->destWorld = nullptr;
        params->preview = 1;
        params->destRect = RKPluginRect{rect.top, rect.left, rect.bottom, rect.right};
        RKAttachCurrentSettings(effect, plugin);
        if (effect->filterInfo)
            limit = RKEffectPreviewFrameLimit(effect->filterInfo->fadeInFrames, rate);
    } catch (const RKException&) {
        RKDisposeEffect(effect);
        throw;
    }

    _PluginParams* params = effect->renderState->params;
    std::int32_t start = 0;
    std::int32_t count = 0;
    // The info message must come first, because PreviewRange reads the duration and beforeFrames
    // from the params. Having nothing to preview answers 1, like a full run.
    if (RKSendPluginMessage(effect, kRKPluginMessageGetInfo) != 0 || params->duration < 0 ||
        !PreviewRange(plugin, params, params->startFrame, &start, &count)) {
        RKDisposeEffect(effect);
        return 1;
    }
    if (type == kRKPreviewOneFrame) {
        if (plugin->itemType == kRKTitlePluginItem)
            start = params->placeHolderFrame;
        count = 1;
    }
    if (limit >= 0)
        count = std::min(count, limit);
    // Until now this held the playhead, from which PreviewRange worked.
    params->startFrame = start;

    GWorldPtr world = nullptr;
    try {
        world = PreviewWorld(monitor, size);
    } catch (const RKException&) {
        RKDisposeEffect(effect);
        throw;
    }

    std::int32_t result = 1;
    bool failed = false;
    RKException failure{};
    // Holds a reference to the monitor's movie, because showPicture replaces it in the view.
    LMRef<KXKSMovie> kept = monitor ? screen.movie() : nullptr;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // From here on failures are stored and raised at the end, so that the port, the text state,
    // the pixel lock and the effect are always put back first.
    RKPushPortTextState();
    GetGWorld(&port, &device);
    try {
        if (RKDrivePlugin(effect, world, &rect, 0, count, kRKPluginMessageBegin) == 0) {
            bool first = true;
            try {
                for (std::int32_t i = 0; i < count;) {
                    const std::uint64_t began = gHost->microseconds();
                    // A title over the picture has no clip beneath it past the movie's end, so
                    // black is painted first; the reused world would otherwise still hold the
                    // previous picture.
                    if (effect->titleInfo && !effect->titleInfo->overBlack && !RKIsCameraMode()) {
                        _RKProject* project = RKGetProject();
                        if (start + i >= RKGetMovieLength(true) || !project || !project->timelineClips) {
                            RKSwitchGWorld(world, nullptr);
                            const RGBColor black{0, 0, 0};
                            RGBForeColor(&black);
                            PaintRect(&rect);
                            RKRestoreGWorld(port, device);
                        }
                    }
                    if (RKDrivePlugin(effect, world, &rect, i, count, kRKPluginMessageDrive) != 0)
                        break;
                    // Checked after drawing but before showing, so the frame in hand is dropped.
                    if (gHost->userInterrupted()) {
                        result = 0;
                        break;
                    }
                    screen.showPicture(world, first);
                    first = false;
                    std::uint64_t elapsed = gHost->microseconds() - began;
                    // Each frame gets 1.2 periods, 48,000 microseconds at 25 frames per second,
                    // before it counts as late.
                    const double slot = 1.2 * period;
                    if (type == kRKPreviewRealTime && elapsed >= slot) {
                        // With a period of 40,000, a frame that took 90,000 moves on by 3; one
                        // that took 300,000 would give 8 and is held to 5.
                        const auto late = static_cast<std::int32_t>(std::ceil(elapsed / period));
                        i += std::clamp(late, 1, 5);
                        continue;
                    }
                    const std::uint32_t step = type == kRKPreviewRealTime ? 10 : 30;
                    // Sleeps in short steps and reads the clock again, so a quick frame stays up
                    // for its whole slot.
                    while (elapsed < slot) {
                        gHost->sleepMicroseconds(step);
                        elapsed = gHost->microseconds() - began;
                    }
                    ++i;
                }
            } catch (...) {
                // A begin that succeeded is matched by an end even when a frame throws.
                RKDrivePlugin(effect, world, &rect, 0, count, kRKPluginMessageEnd);
                throw;
            }
            RKDrivePlugin(effect, world, &rect, 0, count, kRKPluginMessageEnd);
        }
    } catch (const RKException& exception) {
        failed = true;
        failure = exception;
    } catch (...) {
        failed = true;
        failure = RKException{0, "UNKNOWN EXCEPTION CAUGHT IN RKPreviewEffect", kPreviewModule, nullptr, 0,
                              nullptr, 0, 0, kRKBadArgumentFailure};
    }
    try {
        screen.forgetPictures();
        // Views other than the monitor are left without a movie.
        screen.setMovie(monitor ? kept.get() : nullptr);
        if (monitor)
            screen.showFrame();
    } catch (...) {
        // The view keeps what it shows; the preview's own failure matters more.
    }
    RKRestoreGWorld(port, device);
    // Only unlocked, not disposed: the world stays cached for the next preview.
    UnlockPixels(GetGWorldPixMap(world));
    RKDisposeEffect(effect);
    RKPopPortTextState();
    if (failed)
        throw failure;
    return result;
}

std::int32_t RKRunEffectPreview(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type, std::int16_t quality)
{
    return RKPreviewEffect(plugin, screen, type, quality, true);
}

std::int32_t RKPreviewPluginIfAny(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type,
                                  std::int16_t quality)
{
    // No plug-in counts as a finished preview here, whereas RKPreviewEffect raises a failure for
    // it.
    return plugin ? RKRunEffectPreview(plugin, screen, type, quality) : 1;
}
