#pragma once
// Audio clips and the project's audio list (both tracks in one list, longest
// media first); locking audio to video; queries, moves and splits.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

// An audio clip's lock to a video clip.
struct _RKAudioPushPin {
    uint64_t clipUniqueID;           // 0 when the audio clip is not locked
    int32_t pinFrameInVideo;         // played frames from the start of that video clip
    int32_t pinFrameInAudio;         // counted from the audio clip's startFrame
    int32_t tempPlayheadFrameInMovie; // -1 when nothing is remembered
    int64_t origClipUniqueID;        // 0 or -1 (not above 0) when there is none
    int32_t origPinFrameInVideo;     // -1 when there is none
};

// Bytes that the copy operations count per audio clip copied.
inline constexpr int32_t kRKAudioClipCopyBytes = 140;

enum RKAudioTrack : uint8_t {
    kRKMusicTrack = 0,
    kRKVoiceTrack = 1,
};

// Frames count from startFrame: the played part covers startFrame + inPoint
// to startFrame + outPoint, inside the usable span trimmedStartFrame to
// trimmedEndFrame.
struct _RKAudioClip : _RKListBaseItem {
    LMString* name;                  // owned copy; NULL allowed
    uint32_t flags;
    uint32_t reserved;
    double durationSeconds;          // the sort key of audio lists
    int32_t startFrame;
    int64_t inPoint;
    int64_t outPoint;
    int64_t mediaDuration;           // -1 while unknown
    int64_t mediaTimeScale;          // -1 while unknown
    int32_t trimmedStartFrame;
    int32_t trimmedEndFrame;
    _RKAudioPushPin pushPins[1];
    uint8_t relockMark;
    int16_t volume;                  // 256 is unity
    RKAudioTrack track;
    _RKClipFileRef* clipFile;        // not owned: the clip-file list owns it
    LMMutableArray* disposalWatchers; // owned
    LMMutableArray* volumeMarkers;   // owned
    LMMutableArray* chapterMarkers;  // owned
    uint64_t uniqueID;
};

_RKAudioClip* RKCreateAudioClip();
void RKSetAudioClipName(LMString* name, _RKAudioClip* clip);
LMString* RKGetAudioClipName(_RKAudioClip* clip);
int64_t RKGetAudioClipInPoint(_RKAudioClip* clip);
int64_t RKGetAudioClipOutPoint(_RKAudioClip* clip);
void RKSetAudioClipInPoint(_RKAudioClip* clip, int64_t frame);
void RKSetAudioClipOutPoint(_RKAudioClip* clip, int64_t frame);
void RKSetAudioClipInOutPoints(_RKAudioClip* clip, int64_t inPoint, int64_t outPoint);
void RKOffsetAudioClipInPoint(_RKAudioClip* clip, int64_t delta);
void RKOffsetAudioClipOutPoint(_RKAudioClip* clip, int64_t delta);
int64_t RKGetAudioClipLength(_RKAudioClip* clip);
int64_t RKGetAudioClipTrimLength(_RKAudioClip* clip);
void RKSetAudioClipVolume(_RKAudioClip* clip, int16_t volume);
void RKMuteSelectedClips();
int64_t RKGetAudioClipDuration(_RKAudioClip* clip);
void RKSetAudioClipDuration(_RKAudioClip* clip, int64_t duration);
int64_t RKGetAudioClipTimeScale(_RKAudioClip* clip);
void RKSetAudioClipTimeScale(_RKAudioClip* clip, int64_t timeScale);
void RKSetAudioClipDurationFromFrames(_RKAudioClip* clip, int64_t frames);
int64_t RKGetAudioClipFileFrameCount(_RKAudioClip* clip);
void RKSetAudioClipFileFrameCount(_RKAudioClip* clip, int64_t frames);
int64_t RKGetAudioClipFrameCount(_RKAudioClip* clip);
void RKSetAudioClipFile(_RKAudioClip* clip, const FLRef* file, OSType fileType);
void RKUpdateAudioClipFileRef(_RKAudioClip* clip, const FLRef* file, OSType fileType);
void RKRebindAudioClipFile(_RKAudioClip* clip, const FLRef* file, OSType fileType);
void RKSetAudioClipFileType(_RKAudioClip* clip, OSType fileType);
void RKCloseAudioClipFile(_RKAudioClip* clip);
bool RKAudioListHasProtectedFile(_RKAudioClip* first);
double RKGetAudioFileDuration(const FLRef* file);
_RKAudioClip* RKCopyAudioClip(_RKAudioClip* clip);
void RKCopyAudioClipList(_RKAudioClip* first, _RKAudioClip** destination);
int32_t RKCopySelectedAudioClips(_RKAudioClip* first, _RKAudioClip** destination);
bool RKEqualAudioClips(_RKAudioClip* a, _RKAudioClip* b);
bool RKEqualAudioPins(_RKAudioClip* a, _RKAudioClip* b);
bool RKEqualAudioClipLists(_RKAudioClip* a, _RKAudioClip* b);
void DisposeAudioClip(_RKAudioClip* clip);
void RKDisposeAudioClipLIst(_RKAudioClip** list);
void RKDeleteAudioClip(_RKAudioClip* clip, bool toTrash);
bool RKIsAudioBusy();
// With a tail kept by the caller, in constant time (RKAppendListItemAfterTail).
void RKAddAudioClipToList(_RKAudioClip** list, _RKAudioClip* clip, _RKListBaseItem** tail = nullptr);
void RKRemoveAudioClipFromList(_RKAudioClip** list, _RKAudioClip* clip);
void RKInsertAudioClipSorted(_RKAudioClip** list, _RKAudioClip* clip);
void RKResortAudioClip(_RKAudioClip* clip);
int32_t RKCountAudioClips(_RKAudioClip* item);
int32_t RKCountProjectAudioClips();

// Locking audio clips to video clips.
bool RKSetAudioPin(_RKAudioClip* clip, uint64_t clipUniqueID, int32_t frameInAudio, int32_t frameInVideo);
void RKClearPushPin(_RKAudioPushPin* pin);
void RKClearAudioClipPin(_RKAudioClip* clip);
void RKPinAudioClipToClipStart(_RKAudioClip* audioClip, _RKClip* videoClip);
bool RKIsAudioClipLocked(_RKAudioClip* clip);
bool RKSelectionHasLockedAudio(_RKSelection* selection);
bool RKSelectionHasUnlockedAudio(_RKSelection* selection);
void RKParseAudioPins(const char* text, _RKAudioClip* clip);
void RKToggleLockSelectedAudio();
void RKRefreshAudioPins();
void RKRememberAudioPinPositions();
void RKRestoreAudioPinPositions();
void RKRepinAudioAfterSplit(_RKClip* a, _RKClip* b, int32_t tailOfA, int32_t spanFromB);
bool RKCheckAudioLocksForEdit(int16_t editKind);
void RKUnlockAudioForEdit(int16_t editKind);
void RKRememberAudioPinsForCrop(int16_t editKind);
void RKUnpinSelectedAudioForDrag();
void RKRepinMarkedAudioClips();
void RKRepinMarkedAudioAfterMove();
void RKReanchorAudioPins();
bool RKCountAudioPushedBeforeStart(int32_t delta);
bool RKUnpinAudioOfSelectedClips(int32_t delta);

// Steps that other edits hand to RKForEachAudioClip, with their contexts.
// Applying an effect to the first frames of a clip: pins on the old clip
// before the split frame move to the new clip, the others lose the split
// frame; count grows by one for each pin of the old clip.
struct RKRetargetPinsContext {
    int32_t splitFrame;
    uint64_t oldClipID;
    uint64_t newClipID;
    int32_t count;
};
void RKRetargetAudioPinsStep(_RKListBaseItem* item, bool moreThanOneSelected, void* context);
// Taking a replacing clip away: pins on it go back to their original clip.
struct RKRestoreOriginalPinsContext {
    uint64_t clipID;
    int32_t count;
};
void RKRestoreOriginalPinsStep(_RKListBaseItem* item, bool moreThanOneSelected, void* context);
// The context is the video clip (`_RKClip*`) whose pins are released.
void RKUnpinFromClipStep(_RKListBaseItem* item, bool moreThanOneSelected, void* clip);

// Audio list queries, moves and splits.
_RKAudioClip* RKFindLastAudioClip(_RKAudioClip* first, bool usePlayedEnd, int32_t* end);
int32_t RKGetAudioListEndFrame(_RKAudioClip* first, bool usePlayedEnd);
_RKAudioClip* RKFindLastSelectedAudioClip(bool usePlayedEnd);
_RKAudioClip* RKFindLatestStartingSelectedAudioClip();
_RKAudioClip* RKFindLastUnselectedAudioClip();
_RKAudioClip* RKFindFirstSelectedAudioClip();
_RKAudioClip* RKFindEarliestSelectedAudioClip();
_RKAudioClip* RKFindAudioClipAtFrame(int32_t frame, int32_t* offset);
_RKAudioClip* RKFindAudioClipInListAtFrame(_RKAudioClip* first, int32_t frame, bool selectedOnly, int32_t* offset);
_RKAudioClip* RKFindAudioClipByName(_RKAudioClip* first, LMString* name);
bool RKSelectedAudioOnOneTrack();
int32_t RKGetMaxAudioOverlap(int32_t firstFrame, int32_t lastFrame);
void RKSetSelectedAudioClipsTrack(uint8_t track);
void RKResortSelectedAudioClips();
bool RKMoveAudioClip(int32_t delta, _RKSelection* selection);
void RKNudgeSelectedAudioClips(int32_t delta, bool movePlayHead);
void RKSplitAudioClipStep(_RKListBaseItem* item, bool moreThanOneSelected, void* counter);
void RKTrimAudioClipMedia(_RKAudioClip* clip);
// Progress of trimming the whole list, in frames saved.
struct RKTrimProgress {
    double done;
    double total;
};
void RKTrimAllAudioClipMedia(RKTrimProgress* progress);
