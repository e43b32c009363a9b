// The voice and music tracks as drop targets: sound effects and sound files
// imported at the frame under the drop, onto the track under the pointer.
#include "timeline/KXTimelineAudioTrack.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXClipShelfTrack.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include "audio/RKSoundEffects.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXListDataSource.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/FilePath.h"

#include <cmath>
#include <typeinfo>

namespace {

KXTimelineAudioTrack::DroppedFileTitle gDroppedFileTitle = nullptr;

// The frame a drop's import places its clip at, read by the importer.
int32_t gDropStartFrame = -1;
// Where the drop indicator stands; hidden below 0.
float gDropIndicatorX = -1.0f;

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

} // namespace

std::vector<std::string> KXTimelineAudioTrack::handledDraggedTypes()
{
    return {std::string(KXSoundFXPboardType), std::string(LMFilenamesPboardType), KXFileSpecificationFlavorType};
}

uint32_t KXTimelineAudioTrack::recognizedOperationsForDraggedType(const std::string& type,
                                                                  const DynamicTrackDragInfo& info)
{
    if (LMApplication::sharedApplication().modalWindow())
        return LMDragOperationNone;
    if (type == KXSoundFXPboardType || type == KXFileSpecificationFlavorType)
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
    const bool known = type == KXSoundFXPboardType || type == LMFilenamesPboardType ||
                       type == KXFileSpecificationFlavorType;
    const uint32_t chosen = known && (allowed & LMDragOperationCopy) ? LMDragOperationCopy : LMDragOperationNone;
    if (insertMode)
        *insertMode = chosen == LMDragOperationNone ? kInsertModeNone
                      : type == KXSoundFXPboardType ? kInsertModeBefore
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
        const int32_t frame = startFrameForDrop(info.locationInView());
        KXPlayHeadMgr::setPlayHead(frame, this, 16);
        gDropIndicatorX = static_cast<float>(frame) * host->pixelsPerFrame();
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
    gDropIndicatorX = -1.0f;
    updateContents();
}

bool KXTimelineAudioTrack::performDragOperation(const DynamicTrackDragInfo& info)
{
    const std::string& type = dropSelectedPboardType();
    bool done = false;
    if (type == KXSoundFXPboardType)
        done = performSoundEffectDragOperation(info);
    else if (type == LMFilenamesPboardType || type == KXFileSpecificationFlavorType)
        done = performAudioFileDragOperation(info);
    if (KXTimelineView* host = timelineView()) {
        host->disposeSnapLocations();
        host->setNeedsDisplay(true);
    }
    gDropIndicatorX = -1.0f;
    return done;
}

int32_t KXTimelineAudioTrack::dropStartFrame()
{
    return gDropStartFrame;
}

float KXTimelineAudioTrack::dropIndicatorX()
{
    return gDropIndicatorX;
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
    gDropStartFrame = startFrameForDrop(info.locationInView());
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
        gDropStartFrame = startFrameForDrop(info.locationInView());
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
    if (type != KXFileSpecificationFlavorType)
        return false;
    LMRef<LMData> data = board->dataForType(KXFileSpecificationFlavorType);
    // A record too short for its fields, or whose name claims more than its
    // 63 bytes, is refused.
    if (!data || data->length() < KXClipShelfTrack::kFileSpecificationSize ||
        data->bytes()[6] > KXClipShelfTrack::kFileSpecificationMaxName)
        return false;
    gDropStartFrame = startFrameForDrop(info.locationInView());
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
