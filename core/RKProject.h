#pragma once
// The one current project record, its selection sub-records and play list,
// and the utilities that work on the whole project.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

enum RKSelectionType : uint8_t {
    kRKNothingSelected = 0,
    kRKTimelineSelection = 1,
    kRKShelfSelection = 2,
    kRKAudioSelection = 3,
};

// The end frame comes before the start frame.
struct _RKFrameSelection {
    uint8_t isValid;
    int32_t endFrame;
    int32_t startFrame;
};

struct _RKSelection {
    RKSelectionType selType;
    _RKListBaseItem* firstSelectedItem;
    _RKFrameSelection frameSel;
    uint8_t isMultiple;
};

// Made zero-filled with the third field -1. The first field heads a clip list
// that the play list owns; the others belong to the camera recording code.
struct _RKPlayList {
    _RKClip* clips;
    int32_t second;
    int32_t third;
    int32_t fourth;
    int32_t fifth;
};

struct _RKProject {
    FLSpec projectFile;
    int32_t mediaFolderID;        // 0 until looked up
    uint8_t videoStandard;        // format identifier 1 to 10
    uint8_t audioTrack2Muted;
    uint8_t audioTrack1Muted;
    uint8_t videoTrackMuted;
    _RKPlayList* playList;        // owned; present while recording to a camera
    uint64_t lastClipUniqueID;
    double volumeFreeBytes;
    float timelineZoom;
    float relativePlayHeadPosition;
    int32_t playHead;
    int16_t playListStartFlag;
    _RKSelection selection;
    _RKClip* timelineClips;
    _RKClip* shelfClips;
    _RKAudioClip* audioClips;     // both audio tracks
    _RKClip* videoTrashClips;
    _RKAudioClip* audioTrashClips;
    LMMutableArray* bookmarks;    // owned (retained)
    uint32_t audioSampleRate;
};

// Step of the iteration family: the item, whether more than one item of its
// list is selected, and the caller's reference value. The result is ignored.
using RKListItemStep = void (*)(_RKListBaseItem* item, bool moreThanOneSelected, void* reference);

_RKProject* RKGetProject();
uint64_t RKNextUniqueID(_RKProject* project);
void RKCloseProject(_RKProject* project);
bool RKIsProjectEmpty(_RKProject* project);
bool RKIsTimelineEmpty(_RKProject* project);
bool RKGetCaptureDestinationList(_RKClip*** list, int16_t* first, int16_t* second);
int32_t RKGetMovieLength(bool usePlayedEnds);
void RKGetSelectedFrameRange(_RKProject* project, int32_t* start, int32_t* end, uint8_t* sameClip);
int32_t RKGetPlayHeadForSound(_RKProject* project);
_RKPlayList* RKNewPlayList();
void RKDisposePlayList(_RKPlayList* playList);
// The walk reads the head once and follows the links, so a step may unlink
// and free the item it was given.
int32_t RKForEachListItem(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference);
int32_t RKForEachProjectClip(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference);
int32_t RKForEachSelectedClip(_RKListBaseItem* const* list, RKListItemStep step, void* reference);
int32_t RKForEachAudioClip(_RKListBaseItem* const* list, RKListItemStep step, bool selectedOnly, void* reference);
int32_t RKForEachClipEverywhere(RKListItemStep step, bool selectedOnly, void* reference);
void RKReplaceClipInAllLists(uint64_t uniqueID, _RKClip* replacement);
int16_t RKConfirmQuitWhileRendering();
_RKListBaseItem* RKFindShortestItem(_RKProject* project, int64_t* length);
double RKGetAudioFilesSize(_RKProject* project);
int64_t RKGetClipListStorageBytes(_RKClip* head);
int64_t RKGetReplacedClipsStorageBytes(_RKClip* clip);
int64_t RKGetFilteredClipsStorageBytes(_RKClip* clip);
// The context's second field is the clip (pointer-sized here).
struct RKLastShortClipContext {
    int32_t first;
    _RKClip* clip;
};
bool RKIsLastShortClip(RKLastShortClipContext* context);

// Typed heads for the walks (the head is only read).
template <class Record>
int32_t RKForEachListItem(Record* const* list, RKListItemStep step, bool selectedOnly, void* reference)
{
    _RKListBaseItem* const head = list ? *list : nullptr;
    return RKForEachListItem(list ? &head : nullptr, step, selectedOnly, reference);
}

template <class Record>
int32_t RKForEachProjectClip(Record* const* list, RKListItemStep step, bool selectedOnly, void* reference)
{
    _RKListBaseItem* const head = list ? *list : nullptr;
    return RKForEachProjectClip(list ? &head : nullptr, step, selectedOnly, reference);
}
