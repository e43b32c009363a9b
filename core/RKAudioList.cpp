// Audio clips in lists: appending with an announcement, removing, the
// ordered insertion (longest media first), deleting from the project and
// muting the selection.
#include "core/RKAudioClip.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioServices.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"

namespace {

// Changes list membership and keeps the order by length, which is settled only at the moment of
// insertion. RKResortAudioClip therefore takes a clip out and inserts it again, while
// RKAddAudioClipToList appends without looking at length. Deleting uses the same removal before
// the clip is handed on or freed. Muting walks the selection, which may mix audio and video clips,
// and sets each kind to zero in its own way.
void muteStep(_RKListBaseItem* item, bool, void*)
{
    if (RKIsAudioClipItem(item))
        static_cast<_RKAudioClip*>(item)->volume = 0;
    else if (RKIsClipItem(item))
        RKSetClipVolume(static_cast<_RKClip*>(item), 0);
}

} // namespace

void RKAddAudioClipToList(_RKAudioClip** list, _RKAudioClip* clip, _RKListBaseItem** tail)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    clip->itemType = kRKAudioClipItem;
    RKAppendListItemAfterTail(list, clip, tail);
    KXNotifyListChangedAddedItem(list, clip);
}

void RKRemoveAudioClipFromList(_RKAudioClip** list, _RKAudioClip* clip)
{
    if (list == nullptr || clip == nullptr)
        RKThrowArgumentFailure();
    // A clip that is not in this list is left alone, so removing it twice does nothing more.
    if (RKGetListItemIndex(*list, clip) != -1)
        RKRemoveListItem(list, clip);
}

void RKInsertAudioClipSorted(_RKAudioClip** list, _RKAudioClip* clip)
{
    if (clip == nullptr)
        return;
    _RKListBaseItem* shorter = list != nullptr ? *list : nullptr;
    // Equal lengths are passed over, so a new clip lands behind its equals: 5 seconds put into 9,
    // 5, 2 goes between 5 and 2.
    while (shorter != nullptr && static_cast<_RKAudioClip*>(shorter)->durationSeconds >= clip->durationSeconds)
        shorter = shorter->next;
    if (shorter != nullptr) {
        // Before the first shorter clip; at the head when it is the head.
        RKInsertListItemAfter(list, clip, shorter->prev);
        return;
    }
    clip->itemType = kRKAudioClipItem;
    RKAppendListItem(list, clip);
    KXNotifyListChangedAddedItem(list, clip);
}

// Needed after durationSeconds changes, since later insertions rely on the list being in order.
void RKResortAudioClip(_RKAudioClip* clip)
{
    _RKProject* project = RKGetProject();
    RKRemoveAudioClipFromList(&project->audioClips, clip);
    RKInsertAudioClipSorted(&project->audioClips, clip);
}

int32_t RKCountAudioClips(_RKAudioClip* item)
{
    return static_cast<int32_t>(RKCountListItems(item));
}

int32_t RKCountProjectAudioClips()
{
    return RKCountAudioClips(RKGetProject()->audioClips);
}

void RKDeleteAudioClip(_RKAudioClip* clip, bool toTrash)
{
    // While audio is busy or recording, the clip stays and the pending undo step is dropped.
    if (RKIsAudioBusy() || RKAudio().RKIsMicrophoneRecording()) {
        RKCancelUndoStep();
        return;
    }
    RKRemoveAudioClipFromList(&RKGetProject()->audioClips, clip);
    // Already unlinked, the clip goes either to the trash or to disposal; after disposal the
    // caller's pointer is dead.
    if (toTrash)
        RKShell().KXTrashAddAudioClip(clip);
    else
        DisposeAudioClip(clip);
}

void RKMuteSelectedClips()
{
    RKForEachSelectedClip(nullptr, muteStep, nullptr);
}
