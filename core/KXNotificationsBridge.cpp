/*
 * Carries changes in the core to the interface: some functions post a notification through the
 * helper post, others pass the call to the shell, timeline or media-layer services. List changes
 * posted here are told apart by the key object sent along, so a key function must return the same
 * pointer for the life of the process. Audio clips and clip file references travel as numbers
 * holding their addresses, which mean something only while the record is alive. KXUpdateMovieView
 * alone makes a decision first, from the clip under the play head.
 */
#include "core/KXNotificationsBridge.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

const char* const RKSelectionChangedNotification = "RKSelectionChangedNotification";
const char* const RKListChangedNotification = "RKListChangedNotification";
const char* const RKListAddedItemKey = "RKListAddedItemKey";
const char* const RKWaveformInvalidatedNotification = "RKWaveformInvalidatedNotification";
const char* const RKClipFileRefUpdatedNotification = "RKClipFileRefUpdatedNotification";
const char* const KXVideoClipCellDidUpdateNotification = "KXVideoClipCellDidUpdateNotification";
const char* const KXVideoClipCellSelectionStateDidChangeNotification =
    "KXVideoClipCellSelectionStateDidChangeNotification";
const char* const KXVideoStandardDidChangeNotification = "KXVideoStandardDidChangeNotification";
const char* const KXCaptureStateDidChangeNotification = "KXCaptureStateDidChangeNotification";

namespace {

// Detaching gives up ownership without releasing, so a key lives until the process ends.
LMString* makeKey(const char* text)
{
    return LMMake<LMString>(text).detach();
}

void post(const char* name, LMRef<LMObject> object = nullptr)
{
    LMNotificationCenter::defaultCenter().postNotificationName(name, std::move(object));
}

// Wraps the bare address and keeps nothing alive; an observer has to turn the integer back into a
// pointer or compare it.
LMRef<LMObject> numberHolding(uintptr_t value)
{
    return LMNumber::numberWithInteger(static_cast<int64_t>(value));
}

} // namespace

LMString* RKClipListKey()
{
    // The static is filled on the first call, so later calls return that same object. A new string
    // with equal text would not match observers that filter by identity.
    static LMString* const key = makeKey("RKClipListKey");
    return key;
}

LMString* RKShelfListKey()
{
    static LMString* const key = makeKey("RKShelfListKey");
    return key;
}

LMString* RKMusicTrackKey()
{
    static LMString* const key = makeKey("RKMusicTrackKey");
    return key;
}

void KXNotifySelectionChanged()
{
    RKShell().notifySelectionChanged(nullptr);
}

void KXNotifyListChanged(void* listHeadAddress)
{
    RKShell().notifyListChanged(listHeadAddress);
}

void KXNotifyListChangedAddedItem(void* listHeadAddress, _RKListBaseItem* item)
{
    RKShell().notifyListChangedAddedItem(listHeadAddress, item);
}

void KXPostVideoClipCellDidUpdate(LMObject* cell)
{
    post(KXVideoClipCellDidUpdateNotification, cell);
}

// One redrawn waveform can show in the clip list and in the music track, so both lists are
// announced as changed after the waveform itself.
void KXPostWaveformInvalidated(uintptr_t audioClipAddress)
{
    post(RKWaveformInvalidatedNotification, numberHolding(audioClipAddress));
    post(RKListChangedNotification, RKClipListKey());
    post(RKListChangedNotification, RKMusicTrackKey());
}

void KXPostClipFileRefUpdated(uintptr_t clipFileRefAddress)
{
    post(RKClipFileRefUpdatedNotification, numberHolding(clipFileRefAddress));
}

void KXResetScrubberSelection()
{
    RKShell().resetScrubberSelection();
}

void KXUpdateMovieView(uint8_t display)
{
    const int32_t playHead = RKTimeline().KXGetPlayHead();
    // The test concerns the clip under the play head, not the selected one; with no clip there the
    // view is shown as usual.
    const _RKClip* clip = RKFindClipAtFrame(RKGetProject()->timelineClips, playHead, nullptr);
    // A clip that is still being rendered has no frames to show yet; stills
    // and pan-and-zoom clips show their picture meanwhile.
    const bool showsRenderingClip = clip != nullptr && (clip->runtimeState.flags & kRKClipRendering) &&
                                    clip->kind != kRKPanZoomClip && clip->kind != kRKStillClip;
    if (!showsRenderingClip)
        RKShell().displayMovieView(display != 0);
    // Runs even when the view was left alone above, so the main movie keeps up with the timeline
    // during rendering.
    RKMediaLayer().updateMainMovie();
}

void KXUpdateMovieViewAtPlayHead()
{
    KXUpdateMovieView(0);
}

void KXPostVideoClipCellSelectionChanged()
{
    post(KXVideoClipCellSelectionStateDidChangeNotification);
}

void KXPostVideoStandardDidChange()
{
    post(KXVideoStandardDidChangeNotification);
}

void KXPostCaptureStateChanged()
{
    post(KXCaptureStateDidChangeNotification);
}
