/*
 * Turns changes of the current project's lists and selection into notifications on the default
 * centre. A list change carries the list's key as its object, and a list without a key posts no
 * list notification. Adding an item while a capture runs also starts tracking it: one shared state
 * holds the item, its list key and a repeating timer whose ticks announce the item as changed. The
 * first tick after the capture has ended posts once more and clears the state. The state has no
 * lock, so the calls must stay on one thread.
 */
#include "core/KXNotificationsBridge.h"
#include "shell/KXNotifications.h"

#include "shell/KXNeighbourServices.h"

#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMValue.h"

#include <cstdint>

namespace {

// The clip being captured, the key of the list it was added to and the
// timer that announces it: process-wide, main thread only.
struct CapturedClipTracking {
    LMRef<LMDictionary> information;
    // A plain pointer is enough here because the list keys are process-wide objects.
    LMString* listKey = nullptr;
    LMRef<LMTimer> timer;
};

CapturedClipTracking& tracking()
{
    static CapturedClipTracking state;
    return state;
}

void postOnDefaultCenter(std::string_view name, LMRef<LMObject> object, LMRef<LMDictionary> userInfo = nullptr)
{
    LMNotificationCenter::defaultCenter().postNotificationName(name, std::move(object), std::move(userInfo));
}

LMRef<LMDictionary> pointerInformation(std::string_view key, const void* record)
{
    LMRef<LMMutableDictionary> information = LMMutableDictionary::dictionary();
    information->setObject(LMValue::valueWithPointer(record), key);
    return information;
}

const void* trackedClip()
{
    LMDictionary* information = tracking().information.get();
    if (!information)
        return nullptr;
    auto* value = information->objectForKeyOfClass<LMValue>(KXNotifications::RKListChangedItemKey);
    return value ? value->pointerValue() : nullptr;
}

void stopTracking()
{
    CapturedClipTracking& state = tracking();
    // The timer leaves the shared state before it is invalidated, so from here on
    // isTrackingCapturedClip answers false and a later added clip gets a new timer.
    if (LMRef<LMTimer> timer = std::move(state.timer))
        timer->invalidate();
    KXNotifications::setCapturedClip(nullptr);
    state.listKey = nullptr;
}

} // namespace

LMString* KXNotifications::RKClipListKey()
{
    return ::RKClipListKey();
}

LMString* KXNotifications::RKShelfListKey()
{
    return ::RKShelfListKey();
}

LMString* KXNotifications::RKMusicTrackKey()
{
    return ::RKMusicTrackKey();
}

void KXNotifications::notifySelectionChanged(LMObject* object)
{
    postOnDefaultCenter(RKSelectionChangedNotification, object);
}

void KXNotifications::notifyFrameSelectionChanged(LMObject* object)
{
    postOnDefaultCenter(KXFrameSelectionChangedNotification, object);
}

void KXNotifications::notifyListChanged(const void* listHead)
{
    notifyListChanged(listHead, nullptr);
    notifySelectionChanged(nullptr);
}

void KXNotifications::notifyListChanged(const void* listHead, const void* addedItem)
{
    LMString* key = listKeyForList(listHead);
    if (!key)
        return;
    if (!addedItem) {
        postOnDefaultCenter(RKListChangedNotification, key);
        return;
    }
    // The first announcement names the clip as added; the timer's later ones name it as changed,
    // because setCapturedClip stores it under the other key.
    LMRef<LMDictionary> information = pointerInformation(RKListAddedItemKey, addedItem);
    if (KXNeighbours().isCapturing()) {
        setCapturedClip(addedItem);
        CapturedClipTracking& state = tracking();
        state.listKey = key;
        // A second clip added during the same capture replaces the tracked one but keeps the
        // running timer, so there is still one announcement per 0.1 second.
        if (!state.timer) {
            state.timer = LMTimer::timerWithTimeInterval(
                0.1, [](LMTimer* timer) { updateCapturedClip(timer); }, true);
            // Also in the modal-panel mode, so the growing clip keeps being
            // announced while a progress panel runs.
            LMRunLoop& loop = LMRunLoop::currentRunLoop();
            loop.addTimer(state.timer.get(), LMDefaultRunLoopMode);
            loop.addTimer(state.timer.get(), LMModalPanelRunLoopMode);
        }
    }
    postOnDefaultCenter(RKListChangedNotification, key, information);
}

void KXNotifications::notifyListChangedItemChanged(const void* listHead, const void* changedItem)
{
    LMString* key = listKeyForList(listHead);
    if (!key || !changedItem)
        return;
    postOnDefaultCenter(RKListChangedNotification, key, pointerInformation(RKListChangedItemKey, changedItem));
}

void KXNotifications::notifyRKClipChangedInTimeline(const void* clip)
{
    notifyListChangedItemChanged(KXNeighbours().currentProjectListHeads().clipList, clip);
}

void KXNotifications::notifyRKClipChangedInShelf(const void* clip)
{
    notifyListChangedItemChanged(KXNeighbours().currentProjectListHeads().shelfList, clip);
}

LMString* KXNotifications::listKeyForList(const void* listHead)
{
    // Refused before the comparison, since a null list would otherwise match any head that is null
    // itself.
    if (!listHead)
        return nullptr;
    KXProjectListHeads heads = KXNeighbours().currentProjectListHeads();
    if (listHead == heads.clipList)
        return RKClipListKey();
    if (listHead == heads.shelfList)
        return RKShelfListKey();
    if (listHead == heads.musicTrack)
        return RKMusicTrackKey();
    return nullptr;
}

void KXNotifications::setCapturedClip(const void* clip)
{
    CapturedClipTracking& state = tracking();
    // Passing null only forgets the clip and posts nothing; the timer and the list key are left
    // for stopTracking to clear.
    state.information = nullptr;
    if (!clip)
        return;
    state.information = pointerInformation(RKListChangedItemKey, clip);
    postOnDefaultCenter(KXCapturedClip,
                        LMNumber::numberWithInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(clip))));
}

void KXNotifications::updateCapturedClip(LMTimer*)
{
    CapturedClipTracking& state = tracking();
    // Keep what is posted alive: an observer may stop the tracking.
    LMRef<LMDictionary> information = state.information;
    LMRef<LMString> key(state.listKey);
    if (KXNeighbours().isCapturing() && key && information) {
        postOnDefaultCenter(RKListChangedNotification, key, information);
        return;
    }
    // The capture is over: observers get the clip's final state once before the tracking ends.
    if (key && information)
        postOnDefaultCenter(RKListChangedNotification, key, information);
    stopTracking();
}

void KXNotifications::finalUpdateCapturedClip()
{
    CapturedClipTracking& state = tracking();
    if (!state.timer)
        return;
    updateCapturedClip(state.timer.get());
    // While the capture still runs, updateCapturedClip posts and returns with the timer alive, so
    // the tracking has to be ended here. If it has already stopped, a second stop changes nothing.
    stopTracking();
}

void KXNotifications::removeCapturedClipIfNecessary(const void* clip)
{
    CapturedClipTracking& state = tracking();
    // Ends the tracking without a last announcement, and only when the given clip is the tracked
    // one, so that the timer does not go on posting the address of a removed record.
    if (state.listKey && state.information && clip && trackedClip() == clip)
        stopTracking();
}

bool KXNotifications::isTrackingCapturedClip()
{
    return tracking().timer != nullptr;
}
