// The video track in drag and drop: clips dropped by address (moved or
// copied), title and transition plug-ins applied at the drop position, files,
// web addresses and one file specification handed to the importer; and the
// track as the source of dragged clips.
#include "timeline/KXTimelineVideoTrack.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXClipCellLists.h"
#include "timeline/KXClipShelfTrack.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKBlackClipSync.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKEditSurgery.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKUndo.h"
#include "effects/RKPluginLists.h"
#include "effects/RKPluginRecords.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXDontAskAgainPanel.h"
#include "shell/KXListDataSource.h"
#include "shell/KXNotifications.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Values of a plug-in record's itemType that the drop code tells apart. Any other value, such as
// that of an effect plug-in, ends in undo kind 0 and a refused drop in performPluginDragOperation.
constexpr uint8_t kTitleType = 6;
constexpr uint8_t kTransitionType = 7;

bool dropOffers(const std::vector<std::string>& offered, std::string_view type)
{
    return std::find(offered.begin(), offered.end(), type) != offered.end();
}

// The list functions take the base item, so the clip pointer is reinterpreted without any
// adjustment. This relies on the link fields standing at the very start of the clip record. Null
// stays null, so the head of an empty list can be passed as it is.
_RKListBaseItem* dropItem(_RKClip* clip)
{
    return reinterpret_cast<_RKListBaseItem*>(clip);
}

// Gives null when the drag info is not the matrix's own kind, so the pasteboard and the source
// track can be reached only after a null check.
const DynamicMatrixDragInfo* hostInfo(const DynamicTrackDragInfo& info)
{
    return dynamic_cast<const DynamicMatrixDragInfo*>(&info);
}

LMPasteboard* pasteboardOf(const DynamicTrackDragInfo& info)
{
    const DynamicMatrixDragInfo* host = hostInfo(info);
    return host ? host->pasteboard() : nullptr;
}

// Compares addresses and reads nothing from the record it is asked about, so it can be called with
// an address that may no longer belong to a live plug-in.
bool listHolds(_PluginRec* list, const _PluginRec* record)
{
    for (_PluginRec* each = list; each; each = static_cast<_PluginRec*>(each->next))
        if (each == record)
            return true;
    return false;
}

// The plug-in record of the drag, only when it is one of the loaded title,
// transition or effect plug-ins.
_PluginRec* draggedPlugin(LMPasteboard* board)
{
    const std::vector<uint64_t> addresses = board ? board->recordAddressesForType(KXPluginPboardType)
                                                  : std::vector<uint64_t>{};
    if (addresses.empty())
        return nullptr;
    // The pasteboard carries the record's address as a plain number. The pointer made from it is
    // first looked up in the loaded lists, and callers read its fields only after it was found
    // there. Further addresses in the same drag are ignored.
    auto* record = reinterpret_cast<_PluginRec*>(static_cast<uintptr_t>(addresses.front()));
    if (listHolds(gRKTitlePlugins, record) || listHolds(gRKTransitionPlugins, record) ||
        listHolds(gRKEffectPlugins, record))
        return record;
    return nullptr;
}

bool isTransitionRecord(const _RKClip* clip)
{
    // Null counts as no transition, so callers can pass the missing neighbour at either end of a
    // list.
    return clip && clip->kind == kRKTransitionClip;
}

// A dropped record's place in a list of the project before the drop: the
// list, its index there and the record before it.
struct ClipPlace {
    _RKClip* clip;
    // The address of the list head rather than the head itself, because putting a record back at
    // the front changes the head.
    _RKClip** list;
    int64_t index;
    // The source may dispose of this record while it gives up its clips, as
    // relinquishOwnershipOfDraggedData does with a bound transition. It must therefore be found in
    // the list again before anything is linked after it.
    _RKListBaseItem* previous;
};

// Walks each of the three project lists once to number its items, then looks the clips up by
// address, which keeps a large drop from walking a long list once per clip. A clip that is in none
// of the lists gets no place.
std::vector<ClipPlace> placesOfClips(const std::vector<_RKClip*>& clips, _RKProject* project)
{
    std::vector<ClipPlace> places;
    for (_RKClip** list : {&project->timelineClips, &project->shelfClips, &project->videoTrashClips}) {
        std::unordered_map<const _RKListBaseItem*, int64_t> index;
        int64_t at = 0;
        for (_RKListBaseItem* item = dropItem(*list); item; item = item->next)
            index.emplace(item, at++);
        for (_RKClip* clip : clips)
            if (const auto found = index.find(dropItem(clip)); found != index.end())
                places.push_back({clip, list, found->second, dropItem(clip)->prev});
    }
    // In list order, so each record's neighbour before it is back first.
    std::stable_sort(places.begin(), places.end(), [](const ClipPlace& a, const ClipPlace& b) {
        // Comparing the list addresses merely groups the places by list, and the index orders them
        // inside a group. Clips read in the order of index 4, then 2, of one list come out as 2,
        // then 4.
        return a.list == b.list ? a.index < b.index : a.list < b.list;
    });
    return places;
}

// Links the records that are in no list any more back into the list they
// were in: after the record that was before them when it is still there,
// else after the record put back before them, else at the head.
void putClipsBack(const std::vector<ClipPlace>& places)
{
    _RKProject* project = RKGetProject();
    const auto linkedAnywhere = [project](const _RKListBaseItem* item) {
        for (_RKClip** list : {&project->timelineClips, &project->shelfClips, &project->videoTrashClips})
            if (RKListContainsItem(dropItem(*list), item))
                return true;
        return false;
    };
    _RKClip** lastList = nullptr;
    _RKListBaseItem* lastBack = nullptr;
    for (const ClipPlace& place : places) {
        // The fallback neighbour belongs to one list, so it is forgotten when the places move on
        // to the next one; otherwise a record could be linked after an item of another list.
        if (place.list != lastList) {
            lastList = place.list;
            lastBack = nullptr;
        }
        // A record the source did not give up is still linked, and inserting it again would put it
        // in the list twice.
        if (linkedAnywhere(dropItem(place.clip)))
            continue;
        _RKListBaseItem* after = place.previous && RKListContainsItem(dropItem(*place.list), place.previous)
                                     ? place.previous
                                     : lastBack;
        RKInsertListItemAfter(place.list, dropItem(place.clip), after);
        lastBack = dropItem(place.clip);
    }
}

} // namespace

// Drop side.

std::vector<std::string> KXTimelineVideoTrack::handledDraggedTypes()
{
    return {std::string(KXVideoClipPointerPboardType), std::string(KXPluginPboardType),
            std::string(LMFilenamesPboardType), std::string(LMURLPboardType)};
}

uint32_t KXTimelineVideoTrack::recognizedOperationsForDraggedType(const std::string& type,
                                                                  const DynamicTrackDragInfo& info)
{
    if (type == KXVideoClipPointerPboardType)
        return LMDragOperationCopy | LMDragOperationMove;
    if (type == KXPluginPboardType || type == LMURLPboardType)
        return LMDragOperationCopy;
    if (type == LMFilenamesPboardType) {
        // Audio files are refused on this track. Without a pasteboard there is nothing to check,
        // and the copy is offered.
        LMPasteboard* board = pasteboardOf(info);
        return board && KXPasteboardUtil::audioFilesOnPasteboard(board) ? LMDragOperationNone : LMDragOperationCopy;
    }
    return LMDragOperationNone;
}

// Picks one operation for the type. Dragged clips prefer a move and fall back to a copy: with both
// allowed the result is a move, with only copy allowed a copy, with neither it is none. Files and
// web addresses are a copy whatever the mask says.
uint32_t KXTimelineVideoTrack::preferredOperation(uint32_t allowed, uint32_t* mode, const std::string& type)
{
    if (mode)
        *mode = kInsertModeNone;
    uint32_t chosen = LMDragOperationNone;
    if (type == KXVideoClipPointerPboardType)
        chosen = (allowed & LMDragOperationMove) ? LMDragOperationMove
                 : (allowed & LMDragOperationCopy) ? LMDragOperationCopy
                                                   : LMDragOperationNone;
    else if (type == KXPluginPboardType)
        chosen = (allowed & LMDragOperationCopy) ? LMDragOperationCopy : LMDragOperationNone;
    else if (type == LMFilenamesPboardType || type == LMURLPboardType)
        chosen = LMDragOperationCopy;
    // A clip or plug-in drag with no usable operation keeps kInsertModeNone, the mode in which
    // prepareForDragOperation refuses the drop.
    if (mode && (chosen != LMDragOperationNone || type == LMFilenamesPboardType || type == LMURLPboardType))
        *mode = kInsertModeBefore;
    return chosen;
}

// Tells whether the gap between two neighbouring cells may take a drop; either cell can be null at
// an end of the track. For clips A and B joined by a transition T that needs both, the gaps A-T
// and T-B are closed, since a drop there would part T from its clip.
bool KXTimelineVideoTrack::canInsertBetweenCells(DynamicTrackCell* left, DynamicTrackCell* right)
{
    _RKClip* before = left ? left->rkClip() : nullptr;
    _RKClip* after = right ? right->rkClip() : nullptr;
    if (isTransitionRecord(before) && RKTransitionNeedsClipAfter(before))
        return false;
    if (isTransitionRecord(after) && RKTransitionNeedsClipBefore(after))
        return false;
    // The gaps on both sides of a dragged cell are closed as well. While B of A B C is dragged,
    // neither A-B nor B-C takes the drop.
    LMArray* dragged = draggedCells();
    if (dragged && ((left && dragged->indexOfObjectIdenticalTo(left) != LMNotFound) ||
                    (right && dragged->indexOfObjectIdenticalTo(right) != LMNotFound)))
        return false;
    return true;
}

// The mode is both input and output: it comes in as the wish and goes out changed when the point
// cannot honour it. A refused gap turns it into kInsertModeNone with no anchor.
DynamicTrackCell* KXTimelineVideoTrack::insertAnchorAtPoint(LMPoint point, uint32_t* mode,
                                                            const DynamicTrackDragInfo& info)
{
    float width = mClipViewerMode == KXClipViewerMode ? kClipViewerInsertWidth : kTimelineInsertWidth;
    DynamicTrackCell* anchor = nullptr;
    if (*mode == kInsertModeBefore) {
        if (DynamicTrackCell* right = cellToRightOfPoint(point)) {
            DynamicTrackCell* left = cellAtOffset(-1, right);
            if (canInsertBetweenCells(left, right))
                anchor = right;
            else
                *mode = kInsertModeNone;
        } else {
            *mode = kInsertModeAfter;
            anchor = numberOfCells() ? cellAtIndex(numberOfCells() - 1) : nullptr;
        }
    } else if (*mode == kInsertModeOnto) {
        anchor = cellBeneathPoint(point);
        if (!anchor)
            *mode = kInsertModeNone;
    }
    _RKClip* clip = anchor ? anchor->rkClip() : nullptr;
    // The play head follows the anchor's first frame during the drag, but stays put while a
    // timeline clip is selected. The mask keeps the low 32 bits of the start frame. For a drop at
    // the end the anchor is the last clip, so its start is used.
    if (clip && !RKHasSelectedTimelineClip())
        KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(RKGetClipStartFrame(*clips(), clip, 0) & 0xffffffff), this,
                                   0x12);
    // The plug-in record is looked up only in clip viewer mode, where a dragged transition opens a
    // gap of its own width instead of that for a clip.
    if (mClipViewerMode == KXClipViewerMode && dropSelectedPboardType() == KXPluginPboardType) {
        _PluginRec* plugin = draggedPlugin(pasteboardOf(info));
        if (plugin && plugin->itemType == kTransitionType)
            width = kTransitionInsertWidth;
    }
    setInsertWidth(width);
    return anchor;
}

bool KXTimelineVideoTrack::prepareForDragOperation(const DynamicTrackDragInfo&)
{
    return insertMode() != kInsertModeNone;
}

// The two types that carry record addresses are decided by the type selected for the drop. The
// rest go by what the drag offers, in a fixed order: a drag offering both file names and a web
// address is imported as files.
bool KXTimelineVideoTrack::performDragOperation(const DynamicTrackDragInfo& info)
{
    if (dropSelectedPboardType() == KXVideoClipPointerPboardType)
        return performVideoCellDragOperation(info);
    if (dropSelectedPboardType() == KXPluginPboardType)
        return performPluginDragOperation(info);
    const std::vector<std::string> offered = info.pasteboardTypes();
    if (dropOffers(offered, LMFilenamesPboardType))
        return performFilenameDragOperation(info);
    if (dropOffers(offered, KXFileSpecificationFlavorType))
        return performHPFLDragOperation(info);
    if (dropOffers(offered, LMURLPboardType))
        return performURLDragOperation(info);
    return false;
}

void KXTimelineVideoTrack::concludeDragOperation(const DynamicTrackDragInfo&)
{
    updateContents();
    reflowWithAnimation(true);
}

// Gives the place in the clip list where the drop goes. A cell's index serves as the list index,
// so cells and clips must stand in the same order. With three clips, an anchor on the second cell
// gives 1, while a drop after the last cell or without an anchor gives 3.
int32_t KXTimelineVideoTrack::dropIndex()
{
    DynamicTrackCell* anchor = insertAnchor();
    if (insertMode() == kInsertModeAfter || !anchor)
        return static_cast<int32_t>(RKCountListItems(dropItem(*clips())));
    const size_t index = indexOfCell(anchor);
    return index == LMNotFound ? static_cast<int32_t>(RKCountListItems(dropItem(*clips()))) : static_cast<int32_t>(index);
}

// Puts the records in front of the given clip in their own order, or at the end when that clip is
// null or not in the list.
void KXTimelineVideoTrack::insertClips(const std::vector<_RKClip*>& records, _RKClip* before)
{
    _RKClip** list = clips();
    // Linked by neighbour rather than by a 16-bit index, so long lists
    // take drops anywhere.
    const bool beforeIsListed = before && RKListContainsItem(dropItem(*list), dropItem(before));
    for (_RKClip* record : records) {
        if (beforeIsListed)
            RKInsertListItemAfter(list, dropItem(record), before->prev);
        else
            RKAppendListItem(list, dropItem(record));
        cellForRKClip(record);
    }
    KXNotifications::notifyListChanged(list);
}

// Drops clips by address. The order matters: the undo step and the places are taken while the
// lists are untouched, the source then gives the clips up, and only after that are they linked in
// here. Each refusal after the undo step was recorded cancels it.
bool KXTimelineVideoTrack::performVideoCellDragOperation(const DynamicTrackDragInfo& info)
{
    const uint32_t operation = dropSelectedOperation();
    if (operation != LMDragOperationMove && operation != LMDragOperationCopy)
        return false;
    const DynamicMatrixDragInfo* host = hostInfo(info);
    DynamicTrackCell* anchor = insertAnchor();
    // The anchor, mode and drop point are read up front, before the source is asked to change its
    // lists and before resetDragging is called.
    const uint32_t mode = insertMode();
    const LMPoint drop = info.locationInView();
    std::vector<_RKClip*> read;
    bool stillOwns = false;
    if (!host || !KXClipShelfTrack::readClipPointers(host->pasteboard(), &read, &stillOwns)) {
        resetDragging();
        return false;
    }
    DynamicTrack* source = host->sourceTrack();
    RKRecordUndoStep(kDropClipsUndoKind);
    _RKProject* project = RKGetProject();
    // Where each record is linked before the source gives anything up, so
    // that a drop refused afterwards can put them back.
    const std::vector<ClipPlace> places = placesOfClips(read, project);
    // A track or the trash window still holding the clips gives them up.
    if (operation == LMDragOperationMove && stillOwns && host->sourceRelinquishesOwnership() &&
        !host->relinquishOwnership(this, std::string(KXVideoClipPointerPboardType))) {
        resetDragging();
        RKCancelUndoStep();
        return false;
    }
    // A moved record is in no list once its source gave it up; one still
    // linked into a list would be in two lists at once: the move is refused,
    // and the records the source did give up go back where they were.
    if (operation == LMDragOperationMove)
        for (_RKClip* clip : read)
            for (_RKClip** list : {&project->timelineClips, &project->shelfClips, &project->videoTrashClips})
                if (RKListContainsItem(dropItem(*list), dropItem(clip))) {
                    putClipsBack(places);
                    resetDragging();
                    RKCancelUndoStep();
                    updateContents();
                    // The records may have left and rejoined any of these lists, so all three are
                    // announced.
                    for (_RKClip** changed : {&project->timelineClips, &project->shelfClips, &project->videoTrashClips})
                        KXNotifications::notifyListChanged(changed);
                    return false;
                }
    std::vector<_RKClip*> dropped;
    for (_RKClip* clip : read)
        dropped.push_back(operation == LMDragOperationCopy ? RKDuplicateClip(clip) : clip);
    RKDeselectAllListItems(dropItem(*clips()));
    _RKClip* before = mode == kInsertModeAfter || !anchor ? nullptr : anchor->rkClip();
    // An anchor that is itself being moved has left the list and cannot serve as a neighbour, so
    // the clips are then added at the end.
    if (before && std::find(dropped.begin(), dropped.end(), before) != dropped.end())
        before = nullptr;
    insertClips(dropped, before);
    for (_RKClip* clip : dropped)
        if (DynamicTrackCell* cell = cellForRKClip(clip)) {
            const LMRect present = cellPresentRect(cell);
            // Sets the cell at the drop point, centred across it, before concludeDragOperation
            // asks for the animated reflow. A cell 80 wide dropped at x 300 gets its left edge at
            // 260.
            setRectOfCell(cell,
                          LMMakeRect(drop.x - present.size.width / 2, drop.y, present.size.width,
                                     present.size.height),
                          false);
        }
    // Clips from elsewhere become the new selection and the timeline view takes the keyboard
    // focus; a move or copy within the track skips this. Selecting runs from last to first, so the
    // first dropped clip is selected last.
    if (source != this) {
        for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
            RKSelectClipInList(dropItem(*it), dropItem(*clips()));
        // This host is the timeline view and hides the drag info of the same name inside the
        // statement.
        if (KXTimelineView* host = timelineView(); host && host->window())
            host->window()->makeFirstResponder(host);
        LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                                   LMRef<LMObject>(this));
        KXNotifySelectionChanged();
    }
    KXSetMovieViewPlayHead();
    KXUpdateMovieViewAtPlayHead();
    KXResetScrubberSelection();
    RKRefreshAudioPins();
    updateContents();
    resetDragging();
    invalidateDisplayOptimization();
    // insertClips has announced this track's list already. The shelf's list is announced too when
    // another track was the source, since the clips may have come from there.
    if (source && source != this)
        KXNotifications::notifyListChanged(&project->shelfClips);
    RKMediaLayer().updateMainMovie();
    return true;
}

bool KXTimelineVideoTrack::performPluginDragOperation(const DynamicTrackDragInfo& info)
{
    _PluginRec* plugin = draggedPlugin(pasteboardOf(info));
    if (!plugin)
        return false;
    // An empty track accepts titles only, because a transition has no clip to stand beside.
    if (!*clips() && plugin->itemType != kTitleType)
        return false;
    KXTimelineNeighbour().deselectEverything();
    if (KXTimelineView* host = timelineView(); host && host->window())
        host->window()->makeFirstResponder(host);
    const int32_t index = dropIndex();
    // draggedPlugin also finds effect plug-ins, but they have no undo kind here and are turned
    // away just below, before an undo step is recorded.
    const uint8_t kind = plugin->itemType == kTransitionType ? kDropTransitionUndoKind
                         : plugin->itemType == kTitleType    ? kDropTitleUndoKind
                                                             : 0;
    if (kind == 0)
        return false;
    RKUndoSnapshot* step = RKRecordUndoStep(kind);
    if (!step)
        return false;
    LMRef<LMMutableArray> markers;
    try {
        // Chapter markers are taken off the clips while the plug-in is applied and put back
        // afterwards. The exception is a title whose current settings place it over black: markers
        // then stays null and both calls that put them back are skipped.
        const _RKPluginTitleInfo* settings = RKEffects().currentTitleSettings();
        if (plugin->itemType != kTitleType || !settings || !RKEffects().RKTitleSettingsAreOverBlack(settings))
            markers = KXChapterMarkerController::extractChapterMarkersFromClipList(*clips());
        _RKClip* applied =
            RKEffects().RKApplyPluginToSelection(plugin, clips(), nullptr, index, 0, 0, true, step, true, false);
        RKUpdateTitlesOverBlackCheckbox(applied);
        if (markers)
            KXChapterMarkerController::applyChapterMarkers(markers.get(), *clips());
        markers = nullptr;
    } catch (RKException failure) {
        // The markers go back before the undo step is cancelled, so a failed drop does not cost
        // the clips their chapter markers.
        if (markers)
            KXChapterMarkerController::applyChapterMarkers(markers.get(), *clips());
        // The list is unchanged when the plug-in could not be applied at
        // all: the drop leaves no undo step and reports the failure.
        RKCancelUndoStep();
        RKShell().KXShowRKExceptionAlert(failure);
        resetDragging();
        updateContents();
        return false;
    }
    RKEffects().renderPlugins();
    KXSetMovieViewPlayHead();
    resetDragging();
    KXNotifications::notifyListChanged(clips());
    updateContents();
    RKMediaLayer().updateMainMovie();
    return true;
}

bool KXTimelineVideoTrack::performFilenameDragOperation(const DynamicTrackDragInfo& info)
{
    const DynamicMatrixDragInfo* host = hostInfo(info);
    const std::vector<std::string> names = KXClipShelfTrack::droppedFileItems(host ? host->pasteboard() : nullptr);
    // The importer gets the list index as the x of a point whose y is -1. A drop in front of the
    // third clip passes (2, -1), and one after the last cell passes (-1, -1).
    const int32_t index = insertMode() == kInsertModeAfter ? -1 : dropIndex();
    DynamicMatrixNeighbour().importFiles(names, clips(), nullptr, LMMakePoint(static_cast<float>(index), -1.0f),
                                         !host->cameFromThisProgram());
    resetDragging();
    RKRefreshAudioPins();
    return true;
}

bool KXTimelineVideoTrack::performHPFLDragOperation(const DynamicTrackDragInfo& info)
{
    LMPasteboard* board = pasteboardOf(info);
    LMRef<LMData> data = board ? board->dataForType(KXFileSpecificationFlavorType) : nullptr;
    // A record too short for its fields, or whose name claims more than
    // its 63 bytes, is refused.
    if (!data || data->length() < KXClipShelfTrack::kFileSpecificationSize ||
        data->bytes()[6] > KXClipShelfTrack::kFileSpecificationMaxName) {
        resetDragging();
        return false;
    }
    const int32_t index = insertMode() == kInsertModeAfter ? -1 : dropIndex();
    DynamicMatrixNeighbour().importFileSpecification(data.get(), clips(), LMMakePoint(static_cast<float>(index), -1.0f));
    resetDragging();
    return true;
}

bool KXTimelineVideoTrack::performURLDragOperation(const DynamicTrackDragInfo& info)
{
    LMPasteboard* board = pasteboardOf(info);
    std::vector<std::string> urls;
    // A missing pasteboard or a property list that is not an array leaves the list of addresses
    // empty, and entries that are not strings or are empty are passed over.
    const LMRef<LMObject> plist = board ? board->propertyListForType(LMURLPboardType) : nullptr;
    if (auto* array = dynamic_cast<LMArray*>(plist.get()))
        for (size_t i = 0; i < array->count(); ++i)
            if (auto* text = dynamic_cast<LMString*>(array->objectAtIndex(i)); text && !text->utf8().empty())
                urls.push_back(text->utf8());
    const int32_t index = insertMode() == kInsertModeAfter ? -1 : dropIndex();
    DynamicMatrixNeighbour().importFiles(urls, clips(), nullptr, LMMakePoint(static_cast<float>(index), -1.0f), false);
    resetDragging();
    return true;
}

// Source side.

uint32_t KXTimelineVideoTrack::draggingSourceOperationMask(bool local)
{
    // Moving and deleting are offered only inside the program. Elsewhere a drag can only copy, so
    // the track keeps its clips.
    return local ? (LMDragOperationCopy | LMDragOperationMove | LMDragOperationDelete) : LMDragOperationCopy;
}

std::vector<std::string> KXTimelineVideoTrack::draggableTypesOfCell(DynamicTrackCell* cell)
{
    // A transition cannot be dragged out by itself: its cell offers no types, and neither does a
    // cell that is not a video clip's.
    if (!dynamic_cast<KXVideoClipTrackCell*>(cell) || isTransitionCell(cell))
        return {};
    std::vector<std::string> types{std::string(KXVideoClipPointerPboardType)};
    // File names are offered only for a clip that has a file reference to give.
    if (_RKClip* clip = cell->rkClip(); clip && clip->clipFileRef)
        types.emplace_back(LMFilenamesPboardType);
    return types;
}

void KXTimelineVideoTrack::putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard,
                                                        const std::string& type)
{
    KXPutClipCellsOntoPasteboard(cells, pasteboard, type);
}

void KXTimelineVideoTrack::willBeginOutboundDrag()
{
    // Applies only in timeline mode and when a clip list was kept at mouse down, since that list
    // is the pattern the gaps are restored from.
    if (mClipViewerMode != KXTimelineMode || !mClipListAtMouseDown)
        return;
    // The gaps an in-track move opened or closed go back to how they were.
    RKSyncBlackClips(mClipListAtMouseDown, clips());
    updateContents();
}

// Tells whether moving a run of clips that starts with this cell breaks a transition at its front
// edge. In A T B C, taking B and C leaves T without the clip it needs after it. A run that starts
// with a transition counts as well.
bool KXTimelineVideoTrack::firstSelectedClipWouldInvalidate(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return false;
    if (isTransitionRecord(clip))
        return true;
    auto* previous = static_cast<_RKClip*>(clip->prev);
    return isTransitionRecord(previous) && RKTransitionNeedsClipAfter(previous);
}

// The counterpart for the back edge: in B C T D, taking B and C leaves T without the clip it needs
// before it.
bool KXTimelineVideoTrack::lastSelectedClipWouldInvalidate(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return false;
    if (isTransitionRecord(clip))
        return true;
    auto* next = static_cast<_RKClip*>(clip->next);
    return isTransitionRecord(next) && RKTransitionNeedsClipBefore(next);
}

// Looks at both neighbours, unlike the two edge checks, and does not count a cell merely for being
// a transition itself.
bool KXTimelineVideoTrack::cellIsBoundByTransitions(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return false;
    auto* previous = static_cast<_RKClip*>(clip->prev);
    auto* next = static_cast<_RKClip*>(clip->next);
    return (isTransitionRecord(previous) && RKTransitionNeedsClipAfter(previous)) ||
           (isTransitionRecord(next) && RKTransitionNeedsClipBefore(next));
}

// Gives up the dragged clips so that the receiver can link them. The user is asked first and the
// lists are changed only afterwards, so a false result means that nothing was touched. The clip
// records are unlinked but not disposed of, because the receiver takes them over.
bool KXTimelineVideoTrack::relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type)
{
    if (type != KXVideoClipPointerPboardType)
        return false;
    // Holding a reference keeps the array alive through the modal panel and the removal of cells.
    LMRef<LMArray> dragged = draggedCells() ? LMRef<LMArray>(draggedCells()) : LMArray::array();
    if (dragged->count() == 0)
        return true;
    auto* first = static_cast<DynamicTrackCell*>(dragged->objectAtIndex(0));
    auto* last = static_cast<DynamicTrackCell*>(dragged->objectAtIndex(dragged->count() - 1));
    bool ask = false;
    // Within the track the clips stay together as a run, so its two outer edges decide. For
    // another receiver each dragged cell is checked until one is found bound to a transition.
    if (receiver == this) {
        ask = firstSelectedClipWouldInvalidate(first) || lastSelectedClipWouldInvalidate(last);
    } else {
        for (size_t i = 0; i < dragged->count() && !ask; ++i)
            ask = cellIsBoundByTransitions(static_cast<DynamicTrackCell*>(dragged->objectAtIndex(i)));
    }
    // With the question switched off, ask stays true, so the bound transitions below are still
    // removed, just without the panel.
    if (ask && KXPreferences::shouldConfirmDeleteInvalidTransitions()) {
        uint8_t dontAskAgain = 0;
        const int32_t answer = KXDontAskAgainPanel::runModalWithTitleText(
            StringUtil::localizedString("transitionMustBeDeleted-title").get(),
            StringUtil::localizedString("transitionMustBeDeleted-msg").get(), &dontAskAgain, nullptr);
        if (answer != 1)
            return false;
        // The choice is stored only when the user agreed; ticking the box turns later questions
        // off.
        KXPreferences::setConfirmDeleteInvalidTransitions(!dontAskAgain);
    }
    _RKClip** list = clips();
    if (ask) {
        _RKClip* firstClip = first->rkClip();
        _RKClip* lastClip = last->rkClip();
        // Both outer neighbours are read while the dragged clips are still linked, as their links
        // lead to the transitions.
        auto* previous = firstClip ? static_cast<_RKClip*>(firstClip->prev) : nullptr;
        auto* next = lastClip ? static_cast<_RKClip*>(lastClip->next) : nullptr;
        // Removes the transition in front only when the run starts with an ordinary clip that it
        // depends on. It is unlinked before it is disposed of, so the list does not point to a
        // freed record. The back edge is treated the same way.
        if (firstClip && !isTransitionRecord(firstClip) && isTransitionRecord(previous) &&
            RKTransitionNeedsClipAfter(previous)) {
            RKRemoveListItem(list, dropItem(previous));
            DisposeClip(previous);
        }
        if (lastClip && !isTransitionRecord(lastClip) && isTransitionRecord(next) && RKTransitionNeedsClipBefore(next)) {
            RKRemoveListItem(list, dropItem(next));
            DisposeClip(next);
        }
        updateContents();
    }
    for (size_t i = 0; i < dragged->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(dragged->objectAtIndex(i));
        // The membership test skips a clip that has already left the list, since unlinking it
        // again would be wrong.
        if (_RKClip* clip = cell->rkClip(); clip && RKListContainsItem(dropItem(*list), dropItem(clip)))
            RKRemoveListItem(list, dropItem(clip));
        // A move within the track keeps its cells, because the same records are linked back into
        // this list; for any other receiver the cells go with their clips.
        if (receiver != this)
            removeCell(cell);
    }
    updateContents();
    return true;
}
