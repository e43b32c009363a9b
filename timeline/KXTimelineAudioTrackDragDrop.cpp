// The voice and music tracks in drag and drop: audio clips dropped by
// address (moved from the other track, from this one or out of the trash),
// sound effects, sound files and the music library's songs imported at the
// frame under the drag image's left edge, onto the track under the pointer;
// and the tracks as the source of dragged audio clips.
#include "timeline/KXTimelineAudioTrack.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXClipShelfTrack.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXAudioClipTrackCell.h"

#include "audio/RKSoundEffects.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "core/RKUndoableEdit.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXListDataSource.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/FilePath.h"
#include "shell/StringUtil.h"
#include "platform/loom/foundation/LMException.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>
#include <cstdlib>
#include <typeinfo>

namespace {

KXTimelineAudioTrack::DroppedFileTitle gDroppedFileTitle = nullptr;

// The frame a drop's import places its clip at, read by the importer.
int32_t gDropStartFrame = -1;
// Where the drop indicator stands (view coordinates, shared by both
// tracks: each draws it when it lies in its own bounds); hidden at x -1.
LMPoint gDropIndicator = LMMakePoint(0.0f, 0.0f);

const DynamicMatrixDragInfo* audioDropHost(const DynamicTrackDragInfo& info)
{
    return dynamic_cast<const DynamicMatrixDragInfo*>(&info);
}

LMPasteboard* audioDropBoard(const DynamicTrackDragInfo& info)
{
    const DynamicMatrixDragInfo* host = audioDropHost(info);
    return host ? host->pasteboard() : nullptr;
}

bool isExactly(const DynamicTrack* track, const std::type_info& type)
{
    return track && typeid(*track) == type;
}

// A failure inside an audio clip drop; the drop answers false.
struct AudioDropFailure {
    const char* reason;
};

void failDropUnless(bool condition, const char* reason)
{
    if (!condition)
        throw AudioDropFailure{reason};
}

// The audio lists of the project a dragged record may be linked in.
bool inAudioLists(const _RKProject* project, const _RKAudioClip* clip)
{
    return RKListContainsItem(project->audioClips, clip) || RKListContainsItem(project->audioTrashClips, clip);
}

// The records that a source gave up for a drop that is then refused go
// back: into the audio list by their start frame, into the trash after the
// record that was before them (at the head when it is gone).
struct AudioClipPlaces {
    struct Place {
        _RKAudioClip* clip;
        bool trash;
        _RKListBaseItem* previous;
    };
    std::vector<Place> places;
    void take(_RKProject* project, const std::vector<_RKAudioClip*>& clips)
    {
        for (_RKAudioClip* clip : clips)
            if (RKListContainsItem(project->audioClips, clip))
                places.push_back({clip, false, clip->prev});
            else if (RKListContainsItem(project->audioTrashClips, clip))
                places.push_back({clip, true, clip->prev});
    }
    void putBack(_RKProject* project) const
    {
        for (const Place& place : places) {
            if (inAudioLists(project, place.clip))
                continue;
            if (!place.trash) {
                RKInsertAudioClipSorted(&project->audioClips, place.clip);
                continue;
            }
            _RKListBaseItem* after = place.previous && RKListContainsItem(project->audioTrashClips, place.previous)
                                         ? place.previous
                                         : nullptr;
            RKInsertListItemAfter(&project->audioTrashClips, place.clip, after);
        }
    }
};

} // namespace

std::vector<std::string> KXTimelineAudioTrack::handledDraggedTypes()
{
    return {std::string(KXAudioClipPointerPboardType), std::string(KXSoundFXPboardType),
            std::string(LMFilenamesPboardType), KXSongbankFlavorType, KXFileSpecificationFlavorType};
}

uint32_t KXTimelineAudioTrack::recognizedOperationsForDraggedType(const std::string& type,
                                                                  const DynamicTrackDragInfo& info)
{
    if (LMApplication::sharedApplication().modalWindow())
        return LMDragOperationNone;
    // Audio clips arrive only as a move.
    if (type == KXAudioClipPointerPboardType)
        return LMDragOperationMove;
    if (type == KXSoundFXPboardType || type == KXFileSpecificationFlavorType || type == KXSongbankFlavorType)
        return LMDragOperationCopy;
    if (type != LMFilenamesPboardType)
        return LMDragOperationNone;
    // Clips of the video track and the shelf travel as files too; they are
    // not dropped here. Nor are movies and pictures.
    const DynamicMatrixDragInfo* host = audioDropHost(info);
    const DynamicTrack* source = host ? host->sourceTrack() : nullptr;
    if (isExactly(source, typeid(KXTimelineVideoTrack)) || isExactly(source, typeid(KXClipShelfTrack)))
        return LMDragOperationNone;
    LMPasteboard* board = audioDropBoard(info);
    if (!board || KXPasteboardUtil::videoFilesOnPasteboard(board))
        return LMDragOperationNone;
    return LMDragOperationCopy;
}

uint32_t KXTimelineAudioTrack::preferredOperation(uint32_t allowed, uint32_t* insertMode, const std::string& type)
{
    uint32_t chosen = LMDragOperationNone;
    if (type == KXAudioClipPointerPboardType)
        chosen = (allowed & LMDragOperationMove) ? LMDragOperationMove : LMDragOperationNone;
    else if (type == KXSoundFXPboardType || type == LMFilenamesPboardType || type == KXFileSpecificationFlavorType ||
             type == KXSongbankFlavorType)
        chosen = (allowed & LMDragOperationCopy) ? LMDragOperationCopy : LMDragOperationNone;
    if (insertMode)
        *insertMode = chosen == LMDragOperationNone                                        ? kInsertModeNone
                      : type == KXSoundFXPboardType || type == KXAudioClipPointerPboardType ? kInsertModeBefore
                                                                                            : kInsertModeOnto;
    return chosen;
}

int32_t KXTimelineAudioTrack::startFrameForDrop(LMPoint pointInView)
{
    KXTimelineView* host = timelineView();
    const float pixelsPerFrame = host ? host->pixelsPerFrame() : 0.0f;
    if (!host || !(pixelsPerFrame > 0.0f))
        return 0;
    auto frame = static_cast<int32_t>(std::trunc(std::max(0.0f, pointInView.x) / pixelsPerFrame));
    const LMRect b = bounds();
    host->snapWithStartFrame(&frame, nullptr, b.origin.y + b.size.height, b.origin.y);
    return std::max(frame, 0);
}

uint32_t KXTimelineAudioTrack::draggingUpdated(const DynamicTrackDragInfo& info)
{
    KXTimelineView* host = timelineView();
    if (currentDragOperationMask() != 0 && host) {
        if (!host->hasSnapLocations())
            host->collectSnapLocations(true, true, true, true, true, nullptr);
        // The drop lands where the drag image's left edge is, snapped; the
        // indicator stands on that frame at the pointer's height.
        const int32_t frame = startFrameForDrop(info.imageLocationInView());
        KXPlayHeadMgr::setPlayHead(frame, this, 16);
        gDropIndicator = LMMakePoint(static_cast<float>(frame) * host->pixelsPerFrame(), info.locationInView().y);
        updateContents();
        host->setNeedsDisplay(true);
    }
    return DynamicTrack::draggingUpdated(info);
}

void KXTimelineAudioTrack::draggingExited(const DynamicTrackDragInfo&)
{
    if (KXTimelineView* host = timelineView()) {
        host->disposeSnapLocations();
        host->setNeedsDisplay(true);
    }
    gDropIndicator.x = -1.0f;
    updateContents();
}

bool KXTimelineAudioTrack::performDragOperation(const DynamicTrackDragInfo& info)
{
    const std::string& type = dropSelectedPboardType();
    bool done = false;
    if (type == KXSoundFXPboardType)
        done = performSoundEffectDragOperation(info);
    else if (type == KXAudioClipPointerPboardType)
        done = performAudioCellDragOperation(info);
    else if (type == LMFilenamesPboardType || type == KXFileSpecificationFlavorType || type == KXSongbankFlavorType)
        done = performAudioFileDragOperation(info);
    if (KXTimelineView* host = timelineView()) {
        host->disposeSnapLocations();
        host->setNeedsDisplay(true);
    }
    gDropIndicator.x = -1.0f;
    return done;
}

int32_t KXTimelineAudioTrack::dropStartFrame()
{
    return gDropStartFrame;
}

float KXTimelineAudioTrack::dropIndicatorX()
{
    return gDropIndicator.x;
}

LMPoint KXTimelineAudioTrack::dropIndicatorPoint()
{
    return gDropIndicator;
}

void KXTimelineAudioTrack::hideDropIndicator()
{
    gDropIndicator.x = -1.0f;
}

uint8_t KXTimelineAudioTrack::dropBarAtPoint(LMPoint pointInView)
{
    KXTimelineView* host = timelineView();
    return host && LMPointInRect(pointInView, host->voiceTrack()->bounds()) ? 1 : 0;
}

void KXTimelineAudioTrack::finishDrop(int32_t frame)
{
    KXPlayHeadMgr::setPlayHead(frame, this);
    gDropStartFrame = -1;
    updateContents();
}

bool KXTimelineAudioTrack::performSoundEffectDragOperation(const DynamicTrackDragInfo& info)
{
    LMPasteboard* board = audioDropBoard(info);
    if (dropSelectedPboardType() != KXSoundFXPboardType || !board)
        return false;
    const std::vector<uint64_t> addresses = board->recordAddressesForType(KXSoundFXPboardType);
    if (addresses.empty())
        return false;
    // The address is read only when it is one of the list's sounds.
    auto* record = reinterpret_cast<RKSoundFXRec*>(static_cast<uintptr_t>(addresses.front()));
    if (!RKSoundEffectsListHolds(record) || record->isCategory)
        return false;
    LMRef<LMString> path = FilePath::pathForFLRef(&record->file);
    if (!path)
        return false;
    const uint8_t bar = dropBarAtPoint(info.locationInView());
    gDropStartFrame = startFrameForDrop(info.imageLocationInView());
    const int32_t frame = gDropStartFrame;
    LMString* name = RKGetSoundFXName(record);
    try {
        DynamicMatrixNeighbour().importAudioFiles({path->utf8()}, bar, {name ? name->utf8() : std::string()}, false);
    } catch (...) {
        gDropStartFrame = -1;
        throw;
    }
    finishDrop(frame);
    return true;
}

bool KXTimelineAudioTrack::performAudioFileDragOperation(const DynamicTrackDragInfo& info)
{
    const DynamicMatrixDragInfo* host = audioDropHost(info);
    LMPasteboard* board = host ? host->pasteboard() : nullptr;
    if (!board)
        return false;
    const std::string& type = dropSelectedPboardType();
    const uint8_t bar = dropBarAtPoint(info.locationInView());
    if (type == LMFilenamesPboardType) {
        std::vector<std::string> names;
        const LMRef<LMObject> plist = board->propertyListForType(LMFilenamesPboardType);
        if (auto* array = dynamic_cast<LMArray*>(plist.get()))
            for (size_t i = 0; i < array->count(); ++i)
                if (auto* name = dynamic_cast<LMString*>(array->objectAtIndex(i)); name && !name->utf8().empty())
                    names.push_back(name->utf8());
        if (names.empty())
            return false;
        // Named by the provider only when it names every file.
        std::vector<std::string> titles;
        for (const std::string& name : names) {
            titles.push_back(gDroppedFileTitle ? gDroppedFileTitle(name) : std::string());
            if (titles.back().empty()) {
                titles.clear();
                break;
            }
        }
        gDropStartFrame = startFrameForDrop(info.imageLocationInView());
        const int32_t frame = gDropStartFrame;
        try {
            DynamicMatrixNeighbour().importAudioFiles(names, bar, titles, !host->cameFromThisProgram());
        } catch (...) {
            gDropStartFrame = -1;
            throw;
        }
        finishDrop(frame);
        return true;
    }
    if (type == KXSongbankFlavorType) {
        // The music library's own drag: its songs' files, untitled.
        const std::vector<std::string> files = DynamicMatrixNeighbour().songbankFilesOnPasteboard(board);
        if (files.empty())
            return false;
        gDropStartFrame = startFrameForDrop(info.imageLocationInView());
        const int32_t frame = gDropStartFrame;
        try {
            DynamicMatrixNeighbour().importAudioFiles(files, bar, {}, !host->cameFromThisProgram());
        } catch (...) {
            gDropStartFrame = -1;
            throw;
        }
        finishDrop(frame);
        return true;
    }
    if (type != KXFileSpecificationFlavorType)
        return false;
    LMRef<LMData> data = board->dataForType(KXFileSpecificationFlavorType);
    // A record too short for its fields, or whose name claims more than its
    // 63 bytes, is refused.
    if (!data || data->length() < KXClipShelfTrack::kFileSpecificationSize ||
        data->bytes()[6] > KXClipShelfTrack::kFileSpecificationMaxName)
        return false;
    gDropStartFrame = startFrameForDrop(info.imageLocationInView());
    const int32_t frame = gDropStartFrame;
    try {
        DynamicMatrixNeighbour().importAudioFileSpecification(data.get(), bar);
    } catch (...) {
        gDropStartFrame = -1;
        throw;
    }
    finishDrop(frame);
    return true;
}

void KXTimelineAudioTrack::setDroppedFileTitle(DroppedFileTitle provider)
{
    gDroppedFileTitle = provider;
}

bool KXTimelineAudioTrack::performAudioCellDragOperation(const DynamicTrackDragInfo& info)
{
    const DynamicMatrixDragInfo* host = audioDropHost(info);
    _RKProject* project = RKGetProject();
    if (!host || !project)
        return false;
    RKUndoableEdit edit(kKXUndoMoveAudio);
    std::vector<_RKAudioClip*> clips;
    // Set once the dropped records go into the list: from then on a
    // failure takes the lists back to the recorded step.
    bool placing = false;
    // The dragged records that are in none of the project's lists: the
    // source's, given up, not yet placed.
    const auto unlinkedClips = [&] {
        std::vector<_RKAudioClip*> unlinked;
        for (_RKAudioClip* clip : clips)
            if (!RKListContainsItem(project->audioClips, clip) && !RKListContainsItem(project->audioTrashClips, clip))
                unlinked.push_back(clip);
        return unlinked;
    };
    // Back to the recorded step when the lists changed (the given-up
    // records that no list holds any more go with it), else the step is
    // only withdrawn.
    const auto takeBack = [&] {
        const std::vector<_RKAudioClip*> unlinked = unlinkedClips();
        if (!placing && unlinked.empty()) {
            edit.cancel();
            return;
        }
        edit.rollBack();
        for (_RKAudioClip* clip : unlinked)
            DisposeAudioClip(clip);
        updateBothTracks();
        DynamicMatrixNeighbour().updateEverything();
    };
    try {
        failDropUnless(dropSelectedPboardType() == KXAudioClipPointerPboardType, "Wrong drag type");
        LMRef<LMArray> pointers;
        LMRef<LMDictionary> dictionary;
        // Only records of the project's audio lists are ever read.
        failDropUnless(KXPasteboardUtil::getClipArray(&pointers, &dictionary, host->pasteboard(),
                                                      KXAudioClipPointerPboardType) &&
                           KXPasteboardUtil::audioClipsForPointers(pointers.get(), &clips),
                       "Error unpacking data from drag");
        LMObject* still = dictionary ? dictionary->objectForKey("KXSourceStillOwnsClips") : nullptr;
        auto* stillText = dynamic_cast<LMString*>(still);
        const bool stillOwns = stillText && std::atoi(stillText->utf8().c_str()) == 1;
        AudioClipPlaces places;
        places.take(project, clips);
        if (stillOwns && dropSelectedOperation() != LMDragOperationCopy && host->sourceRelinquishesOwnership())
            failDropUnless(host->relinquishOwnership(this, std::string(KXAudioClipPointerPboardType)),
                           "relinquishOwnershipOfDraggedData:forType: failed");
        // A record still linked into a list (its source did not give it up)
        // would be in two lists at once: the drop is refused and what the
        // source gave up goes back.
        for (_RKAudioClip* clip : clips)
            if (inAudioLists(project, clip)) {
                places.putBack(project);
                updateBothTracks();
                failDropUnless(false, "relinquishOwnershipOfDraggedData:forType: failed");
            }
        KXTimelineNeighbour().deselectEverything();
        placing = true;
        // The dropped clips follow each other from the drop frame on, in
        // pasteboard order, their audible parts without gaps.
        int32_t pos = startFrameForDrop(info.imageLocationInView());
        for (_RKAudioClip* clip : clips) {
            clip->startFrame = pos - static_cast<int32_t>(clip->inPoint);
            clip->selected = 1;
            clip->track = static_cast<RKAudioTrack>(mAudioBar);
            RKInsertAudioClipSorted(&project->audioClips, clip);
            pos += static_cast<int32_t>(RKGetAudioClipLength(clip));
        }
    } catch (const AudioDropFailure&) {
        // A refused drop says nothing; what a source gave up comes back.
        takeBack();
        return false;
    } catch (...) {
        // Anything else is a failure the user hears of, after the lists are
        // back as they were.
        std::string reason = "unknown failure";
        try {
            throw;
        } catch (const RKException& failure) {
            reason = failure.errorMessage ? failure.errorMessage : RKFailureModeName(failure);
        } catch (const LMException& failure) {
            if (failure.reason())
                reason = failure.reason()->utf8();
        } catch (const std::exception& failure) {
            reason = failure.what();
        } catch (...) {
        }
        takeBack();
        std::fprintf(stderr, "Torvel: the dropped audio clips could not be placed: %s\n", reason.c_str());
        RKShell().KXAlertWithTextAndExplanation(1, StringUtil::localizedString("audioDropFailed-title").get(),
                                                LMString::string(reason).get(), false);
        return false;
    }
    RKGetCurrentSelection();
    KXTimelineView* view = timelineView();
    if (view && view->window())
        view->window()->makeFirstResponder(view);
    KXNotifySelectionChanged();
    updateBothTracks();
    if (view)
        view->tracksDidChangeAdjustScale();
    DynamicMatrixNeighbour().updateEverything();
    RKMediaLayer().updateMainMovie();
    return true;
}

// The tracks as the source of dragged audio clips.

uint32_t KXTimelineAudioTrack::draggingSourceOperationMask(bool local)
{
    return local ? (LMDragOperationCopy | LMDragOperationMove | LMDragOperationDelete) : LMDragOperationCopy;
}

std::vector<std::string> KXTimelineAudioTrack::draggableTypesOfCell(DynamicTrackCell* cell)
{
    auto* audioCell = dynamic_cast<KXAudioClipTrackCell*>(cell);
    if (!audioCell)
        return {};
    std::vector<std::string> types{std::string(KXAudioClipPointerPboardType)};
    if (_RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(audioCell); clip && clip->clipFile)
        types.emplace_back(LMFilenamesPboardType);
    return types;
}

void KXTimelineAudioTrack::putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard,
                                                        const std::string& type)
{
    if (!cells || !pasteboard)
        return;
    std::vector<_RKAudioClip*> clips;
    for (size_t i = 0; i < cells->count(); ++i)
        if (_RKAudioClip* clip =
                KXAudioClipTrackCell::audioClipOf(static_cast<DynamicTrackCell*>(cells->objectAtIndex(i))))
            clips.push_back(clip);
    if (type == KXAudioClipPointerPboardType) {
        if (LMRef<LMData> data = KXPasteboardUtil::dataForAudioClips(clips))
            pasteboard->setData(data.get(), KXAudioClipPointerPboardType);
    } else if (type == LMFilenamesPboardType) {
        LMRef<LMMutableArray> paths = LMMutableArray::array();
        for (_RKAudioClip* clip : clips)
            if (clip->clipFile)
                if (LMRef<LMString> path = FilePath::pathForFLRef(&clip->clipFile->fileRef))
                    paths->addObject(path.get());
        if (paths->count() > 0)
            pasteboard->setPropertyList(paths.get(), LMFilenamesPboardType);
    }
}

bool KXTimelineAudioTrack::relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type)
{
    if (type != KXAudioClipPointerPboardType)
        return false;
    _RKProject* project = RKGetProject();
    LMRef<LMArray> dragged = draggedCells() ? LMRef<LMArray>(draggedCells()) : LMArray::array();
    for (size_t i = 0; i < dragged->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(dragged->objectAtIndex(i));
        _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
        if (project && clip && RKListContainsItem(project->audioClips, clip))
            RKRemoveListItem(&project->audioClips, clip);
        if (receiver != this)
            removeCell(cell);
    }
    return true;
}
