/*
 * Holds the single project record and the operations that work on its clip lists: closing,
 * walking, replacing, measuring and sizing. The walks come down to RKForEachListItem, which hands
 * each chosen item to a step function along with the caller's context. Operations that must also
 * reach undo history first gather the addresses of the list heads, so that a step can change a
 * head in place. Several functions use the global record directly, while others work on the
 * project passed in.
 */
#include "core/RKProject.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTrims.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProjectFile.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMArray.h"

namespace {

constexpr const char* kProjectModule = "core/RKProject.cpp";

// The one project record: it lives for the whole process.
_RKProject gProject;

// The movie length last computed for each value of the played-ends flag,
// returned unchanged while the movie is being recorded to a camera.
int32_t gMovieLength[2];

void checkProjectListHead(const _RKListBaseItem* head)
{
    // An empty list passes; otherwise only the first item is checked, not the rest of the chain.
    if (head != nullptr && !RKIsValidListItem(head))
        RKThrowArgumentFailure();
}


// A clip's media take one stored frame of the format for every frame that
// the clip uses.
int64_t clipMediaBytes(const _RKClip* clip)
{
    // With an in point of 10 and an out point of 110 this counts 100 frames, so the out point is
    // one past the last frame used.
    return (clip->outPoint - clip->inPoint) * RKMediaLayer().KXGetFrameBufferSize();
}

// The video lists that the walks over every clip visit: the project's
// timeline and shelf, then both video lists of each undo snapshot.
struct VideoLists {
    // Room for the timeline and shelf plus two lists for each undo slot, which is the most the
    // gathering functions add; add itself does not test the limit.
    _RKClip** lists[2 + 2 * kRKUndoCapacity];
    int count = 0;

    void add(_RKClip** list)
    {
        checkProjectListHead(*list);
        lists[count++] = list;
    }
};

void gatherProjectLists(VideoLists& gathered)
{
    if (gProject.timelineClips != nullptr)
        gathered.add(&gProject.timelineClips);
    if (gProject.shelfClips != nullptr)
        gathered.add(&gProject.shelfClips);
}

// The project's lists, then the video lists of each undo snapshot up to the
// first empty slot. Lists that the project holds live are visited once: a
// snapshot head that is a live head, and the snapshot in the current slot,
// which stands for the live state, are skipped.
void gatherEverywhere(VideoLists& gathered)
{
    gatherProjectLists(gathered);
    const int16_t current = RKGetUndoLevel();
    for (int16_t slot = 0; slot < kRKUndoCapacity; ++slot) {
        RKUndoSnapshot* snapshot = RKGetUndoSnapshotInSlot(slot);
        if (snapshot == nullptr)
            break;
        if (slot == current)
            continue;
        if (snapshot->timeline != nullptr && snapshot->timeline != gProject.timelineClips)
            gathered.add(&snapshot->timeline);
        if (snapshot->shelf != nullptr && snapshot->shelf != gProject.shelfClips)
            gathered.add(&snapshot->shelf);
    }
}

// The context of one list's walk. The list is the address of its head, so that taking out the
// first clip updates the project or snapshot that owns it.
struct Replacement {
    uint64_t uniqueID;
    _RKClip* replacement;
    _RKClip** list;
};

void replaceClipStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* context = static_cast<Replacement*>(reference);
    auto* clip = static_cast<_RKClip*>(item);
    // An ID of 0 is refused, so it cannot be used to match clips.
    if (clip == nullptr || context->uniqueID == 0)
        RKThrowArgumentFailure();
    if (clip->uniqueID != context->uniqueID)
        return;
    if (context->replacement != nullptr) {
        // The walk skips the snapshot in the current slot, yet its heads may point at this very
        // clip. They are compared before the clip is unlinked and redirected to the copy below, or
        // they would point at a freed clip.
        RKUndoSnapshot* current = RKGetUndoSnapshotInSlot(RKGetUndoLevel());
        const bool headOfSnapshotTimeline = current != nullptr && current->timeline == clip;
        const bool headOfSnapshotShelf = current != nullptr && current->shelf == clip;
        // Read while the clip is still linked, so that the copy can take the same place; it is
        // null when the clip is first.
        _RKClip* predecessor = static_cast<_RKClip*>(clip->prev);
        // Each match gets its own copy, because an item has only one pair of links and cannot
        // stand in two lists.
        _RKClip* copy = RKCopyClip(context->replacement);
        try {
            // The chapter markers stay those of the clip being replaced, not of the replacement.
            // They are deep-copied, so they outlast the old clip.
            LMMutableArray* chapters =
                clip->chapterMarkers != nullptr ? KXDeepCopyArray(clip->chapterMarkers) : KXNewMutableArray();
            KXReleaseObject(copy->chapterMarkers);
            copy->chapterMarkers = chapters;
        } catch (...) {
            // The copy is in no list yet, so nothing else would free it.
            DisposeClip(copy);
            throw;
        }
        copy->shelfX = clip->shelfX;
        copy->shelfY = clip->shelfY;
        RKRemoveListItem(context->list, clip);
        RKInsertListItemAfter(context->list, copy, predecessor);
        if (headOfSnapshotTimeline)
            current->timeline = copy;
        if (headOfSnapshotShelf)
            current->shelf = copy;
    } else if (!RKEffects().RKClipHasFilterEffect(clip)) {
        RKRemoveReplacingClip(context->list, clip, false);
        RKRemoveClipFromList(context->list, clip);
    } else {
        RKRevertFilterClip(context->list, clip, false);
        RKRemoveClipFromList(context->list, clip);
    }
    // Freed last, as its position and effect are read above. The walk took the next item before
    // calling this step.
    DisposeClip(clip);
}

struct Shortest {
    // -1 means that no item has been measured yet.
    int64_t length = -1;
    _RKListBaseItem* item = nullptr;
};

void shortestItemStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* shortest = static_cast<Shortest*>(reference);
    int64_t length = 0;
    if (RKIsClipItem(item)) {
        length = RKGetClipPlaybackDuration(static_cast<_RKClip*>(item));
    } else if (RKIsAudioClipItem(item)) {
        const auto* audio = static_cast<const _RKAudioClip*>(item);
        length = static_cast<int64_t>(audio->durationSeconds * RKMediaLayer().KXGetVideoFrameRate());
        // Sound that would start before frame 0 counts only from there. For example, 2.5 seconds
        // at 30 frames a second is 75 frames; with a start of -10 and 4 frames trimmed, 6 more
        // come off and leave 69.
        const int32_t trimmedStart = audio->startFrame + audio->trimmedStartFrame;
        if (trimmedStart < 0)
            length += trimmedStart;
    } else {
        return;
    }
    // The comparison is strict, so the first of several equally short items is kept.
    if (shortest->length == -1 || length < shortest->length) {
        shortest->length = length;
        shortest->item = item;
    }
}

} // namespace

_RKProject* RKGetProject()
{
    return &gProject;
}

uint64_t RKNextUniqueID(_RKProject* project)
{
    RKAssertNotNull(project, kProjectModule, __LINE__);
    // Counting up before returning makes a counter at 0 give 1, which keeps clear of the 0 that
    // replaceClipStep refuses.
    return ++project->lastClipUniqueID;
}

void RKCloseProject(_RKProject* project)
{
    // A web camera still recording into the project ends first: its clip is
    // one of the records the close frees.
    try {
        RKEndWebCameraRecording();
    } catch (const RKException&) {
    }
    KXDeleteWaveformsInProgress();
    if (project == nullptr)
        return;
    if (project->playList != nullptr) {
        RKDisposePlayList(project->playList);
        project->playList = nullptr;
    }
    RKDropSavedStateSnapshot();
    // The undo history is cleared while the project's own lists still exist, since snapshots can
    // share list heads with them.
    RKClearUndoStack();
    RKDisposeAllClipFileRefs();
    // This also skips the freeing when no project is open, because RKIsProjectEmpty answers true
    // then; the reset below still runs.
    if (!RKIsProjectEmpty(project)) {
        RKEffects().RKAbortEffectRenderQueue(1);
        RKDisposeClipListAndRenders(&project->timelineClips);
        RKDisposeClipListAndRenders(&project->shelfClips);
        RKDisposeAudioClipLIst(&project->audioClips);
        RKDisposeClipListAndRenders(&project->videoTrashClips);
        RKDisposeAudioClipLIst(&project->audioTrashClips);
        // Made before the old array is released, so a failure to create it leaves the project with
        // a valid one.
        LMMutableArray* fresh = KXNewMutableArray();
        KXReleaseObject(project->bookmarks);
        project->bookmarks = fresh;
    }
    RKResetProjectTransientState(project);
    RKSetProjectVideoFormat(RKShell().KXPrefsDefaultVideoFormat());
}

bool RKIsProjectEmpty(_RKProject* project)
{
    if (project == nullptr || !RKIsProjectOpen())
        return true;
    // Clips in either trash list count as content, so a project with only trashed clips still has
    // its lists freed on closing.
    return project->timelineClips == nullptr && project->shelfClips == nullptr && project->audioClips == nullptr &&
           project->videoTrashClips == nullptr && project->audioTrashClips == nullptr;
}

bool RKIsTimelineEmpty(_RKProject* project)
{
    // The shelf and the trash lists are ignored here, and whether a project is open is not asked.
    return project == nullptr || (project->timelineClips == nullptr && project->audioClips == nullptr);
}

bool RKGetCaptureDestinationList(_RKClip*** list, int16_t* first, int16_t* second)
{
    if (list == nullptr)
        RKThrowArgumentFailure();
    const bool toTimeline = RKShell().KXPrefsShouldImportToTimeline();
    *list = toTimeline ? &gProject.timelineClips : &gProject.shelfClips;
    if (first != nullptr)
        *first = -1;
    if (second != nullptr)
        *second = -1;
    return toTimeline;
}

int32_t RKGetMovieLength(bool usePlayedEnds)
{
    int32_t& cached = gMovieLength[usePlayedEnds ? 1 : 0];
    if (RKIsExportingToCamera())
        return cached;
    const int32_t video = RKGetClipListDuration(gProject.timelineClips);
    const int32_t audio = RKGetAudioListEndFrame(gProject.audioClips, usePlayedEnds);
    // The movie lasts until the later of the two ends: video of 300 frames with audio ending at
    // 450 gives 450.
    cached = video > audio ? video : audio;
    return cached;
}

void RKGetSelectedFrameRange(_RKProject* project, int32_t* start, int32_t* end, uint8_t* sameClip)
{
    RKAssertNotNull(project, kProjectModule, __LINE__);
    int32_t first = -1;
    int32_t last = -1;
    const _RKSelection& selection = project->selection;
    // A valid frame selection takes precedence over selected clips; with neither, both ends stay
    // -1.
    if (selection.frameSel.isValid) {
        first = selection.frameSel.startFrame;
        last = selection.frameSel.endFrame;
    } else if (selection.selType == kRKTimelineSelection && selection.firstSelectedItem != nullptr) {
        auto* clip = static_cast<_RKClip*>(selection.firstSelectedItem);
        first = static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, clip, 0));
        last = first;
        // Only the unbroken run of selected clips from the first one counts; the walk stops at the
        // first unselected clip.
        for (; clip != nullptr && clip->selected; clip = static_cast<_RKClip*>(clip->next)) {
            const int64_t clipStart = RKGetClipStartFrame(project->timelineClips, clip, 0);
            // The end is inclusive: a clip that starts at 130 and plays for 20 frames ends at 149.
            last = static_cast<int32_t>(clipStart + RKGetClipPlaybackDuration(clip) - 1);
        }
    }
    if (start != nullptr)
        *start = first;
    if (end != nullptr)
        *end = last;
    if (sameClip != nullptr) {
        const _RKClip* atStart = RKFindClipAtFrame(project->timelineClips, first, nullptr);
        const _RKClip* atEnd = RKFindClipAtFrame(project->timelineClips, last, nullptr);
        *sameClip = atStart == atEnd ? 1 : 0;
    }
}

int32_t RKGetPlayHeadForSound(_RKProject* project)
{
    RKAssertNotNull(project, kProjectModule, __LINE__);
    // -9999 is no frame position, so callers must test for it before using the result.
    if (RKIsExportingToCamera() && project->playList != nullptr && project->playListStartFlag != 0)
        return -9999;
    return project->playHead;
}

_RKPlayList* RKNewPlayList()
{
    // The cleared block gives the play list an empty clip list, which RKDisposePlayList relies on.
    auto* playList = reinterpret_cast<_RKPlayList*>(RKNewPtrClear(sizeof(_RKPlayList)));
    playList->third = -1;
    return playList;
}

void RKDisposePlayList(_RKPlayList* playList)
{
    if (playList == nullptr)
        RKThrowArgumentFailure();
    RKDisposeClipList(&playList->clips);
    RKDisposePtr(playList);
}

int32_t RKForEachListItem(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference)
{
    if (list == nullptr || *list == nullptr)
        return 0;
    checkProjectListHead(*list);
    // Counted once before the first step, so steps that change the selection do not alter what
    // later steps are told.
    const bool moreThanOneSelected = RKCountSelectedListItems(*list) > 1;
    int32_t visited = 0;
    _RKListBaseItem* item = *list;
    while (item != nullptr) {
        // Taken first, so that the step may unlink or free its item.
        _RKListBaseItem* next = item->next;
        if (item->selected || !selectedOnly) {
            // Items count as visited even without a step, so a null step turns the walk into a
            // count. A step may free its own item, but not the one after it, which is already held
            // in next.
            ++visited;
            if (step != nullptr)
                step(item, moreThanOneSelected, reference);
        }
        item = next;
    }
    return visited;
}

int32_t RKForEachProjectClip(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference)
{
    if (list != nullptr)
        return RKForEachListItem(list, step, selectedOnly, reference);
    int32_t visited = RKForEachListItem(&gProject.timelineClips, step, selectedOnly, reference);
    visited += RKForEachListItem(&gProject.shelfClips, step, selectedOnly, reference);
    // The copied head is enough, because RKForEachListItem reads it only before the first step.
    _RKListBaseItem* const audio = gProject.audioClips;
    visited += RKForEachListItem(&audio, step, selectedOnly, reference);
    return visited;
}

int32_t RKForEachSelectedClip(_RKListBaseItem* const* list, RKListItemStep step, void* reference)
{
    return RKForEachProjectClip(list, step, true, reference);
}

int32_t RKForEachAudioClip(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference)
{
    if (list == nullptr) {
        _RKListBaseItem* const audio = gProject.audioClips;
        return RKForEachListItem(&audio, step, selectedOnly, reference);
    }
    return RKForEachListItem(list, step, selectedOnly, reference);
}

int32_t RKForEachClipEverywhere(RKListItemStep step, bool selectedOnly, void* reference)
{
    VideoLists gathered;
    // The lists are gathered before any step runs, so the set of lists is fixed even if steps
    // change the heads.
    gatherEverywhere(gathered);
    int32_t visited = 0;
    for (int i = 0; i < gathered.count; ++i)
        visited += RKForEachProjectClip(gathered.lists[i], step, selectedOnly, reference);
    return visited;
}

void RKReplaceClipInAllLists(uint64_t uniqueID, _RKClip* replacement)
{
    VideoLists gathered;
    gatherEverywhere(gathered);
    for (int i = 0; i < gathered.count; ++i) {
        Replacement context{uniqueID, replacement, gathered.lists[i]};
        RKForEachProjectClip(gathered.lists[i], replaceClipStep, false, &context);
    }
    // Sent once after all the lists are done, and only for the project's own two lists, not for
    // those of the snapshots.
    KXNotifyListChanged(&gProject.timelineClips);
    KXNotifyListChanged(&gProject.shelfClips);
}

_RKListBaseItem* RKFindShortestItem(_RKProject* project, int64_t* length)
{
    RKAssertNotNull(project, kProjectModule, __LINE__);
    Shortest shortest;
    RKForEachProjectClip(&project->timelineClips, shortestItemStep, false, &shortest);
    _RKListBaseItem* const audio = project->audioClips;
    RKForEachProjectClip(&audio, shortestItemStep, false, &shortest);
    // The length is left untouched when there is no item, so callers must check the returned
    // pointer first.
    if (shortest.item != nullptr && length != nullptr)
        *length = shortest.length;
    return shortest.item;
}

double RKGetAudioFilesSize(_RKProject* project)
{
    RKAssertNotNull(project, kProjectModule, __LINE__);
    double bytes = 0.0;
    for (const _RKAudioClip* clip = project->audioClips; clip != nullptr;
         clip = static_cast<const _RKAudioClip*>(clip->next))
        if (clip->clipFile != nullptr)
            bytes += static_cast<double>(RKGetFileSize(&clip->clipFile->fileRef));
    return bytes;
}

int16_t RKConfirmQuitWhileRendering()
{
    int32_t renders = RKEffects().RKCountEffectRenders();
    // Pan and zoom renders add one to the count however many are running.
    if (KXPanZoomRendersInProgress())
        ++renders;
    const auto rendering = static_cast<int16_t>(renders);
    if (rendering <= 0)
        return 1;
    const int16_t answer = RKShell().KXRunQuitWhileRenderingAlert(rendering);
    // An answer of 2 leaves the renders running; any other answer stops them. With nothing
    // rendering, 1 is returned without asking.
    if (answer != 2)
        RKEffects().RKStopAllEffectRendersForClosing();
    return answer;
}

int64_t RKGetClipListStorageBytes(_RKClip* head)
{
    int64_t bytes = 0;
    for (_RKClip* clip = head; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
        if (RKIsBlackClip(clip))
            continue;
        const bool rendering = (clip->runtimeState.flags & kRKClipRendering) && clip->kind != kRKStillClip &&
                               clip->kind != kRKPanZoomClip;
        // A clip still rendering is charged for every frame from 0 up to its out point: in 10 and
        // out 110 counts 110 frames here, against 100 otherwise. Stills and pan and zoom clips use
        // the ordinary count even while rendering.
        if (rendering)
            bytes += clip->outPoint * RKMediaLayer().KXGetFrameBufferSize();
        else
            bytes += clipMediaBytes(clip);
    }
    return bytes;
}

int64_t RKGetReplacedClipsStorageBytes(_RKClip* clip)
{
    RKAssertNotNull(clip, kProjectModule, __LINE__);
    // Covers only the clips directly in this list, not any that those clips replaced in turn.
    return RKGetClipListStorageBytes(clip->replacedClips);
}

int64_t RKGetFilteredClipsStorageBytes(_RKClip* clip)
{
    RKAssertNotNull(clip, kProjectModule, __LINE__);
    return RKGetClipListStorageBytes(clip->filteredClips);
}

bool RKIsLastShortClip(RKLastShortClipContext* context)
{
    RKAssertNotNull(context, kProjectModule, __LINE__);
    RKAssertNotNull(context->clip, kProjectModule, __LINE__);
    // Short means a playback duration below 2 frames, and only the end of the list qualifies.
    return context->clip->next == nullptr && RKGetClipPlaybackDuration(context->clip) < 2;
}
