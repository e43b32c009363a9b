#pragma once
// Clip file references: one record per media file that the project's clips
// use, owned by one process-wide list; and frame runs, the used and unused
// stretches of such a file.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"

#include <cstdint>

// Flag of `flags` set by a fork opening that asks for the mark.
inline constexpr uint32_t kRKClipFileInUseMark = 0x4;
// Sound files whose sound lives in the resource fork.
inline constexpr OSType kRKSoundResourceFileType = FourCC("sfil");

// A run covers the frames from start to end, both included.
struct _RKFrameRun : _RKListBaseItem {
    int64_t start;
    int64_t end;
};

struct _RKClipFileRef : _RKListBaseItem {
    OSType fileType;
    uint64_t fileSize;
    uint32_t flags;
    uint8_t usageMark;
    _RKFrameRun* usedRuns;   // owned
    _RKFrameRun* unusedRuns; // owned
    int64_t frameCount;      // -1: not known yet, read from the file on demand
    int16_t openCount;       // outstanding opens of the fork
    LMString* stillImageName; // owned (retained)
    LMString* stillThumbName; // owned (retained)
    FLRef fileRef;
    int16_t forkRefNum;      // 0 while closed
};

_RKClipFileRef* RKNewClipFileRef();
void RKSetClipFileType(_RKClipFileRef* ref, OSType fileType);
int64_t RKGetClipFileFrameCount(_RKClipFileRef* ref);
void RKSetClipFileFrameCount(_RKClipFileRef* ref, int64_t count);
void RKDisposeClipFileRef(_RKClipFileRef* ref);
void RKAddClipFileRef(_RKClipFileRef* ref);
void RKRemoveClipFileRef(_RKClipFileRef* ref);
int16_t RKCountClipFileRefs();
bool RKIsClipFileRefListed(const _RKClipFileRef* ref);
_RKClipFileRef* RKFindClipFileRefByFLRef(const FLRef* file);
bool RKIsFileNameInClipFiles(const FLRef* file);
bool RKIsNameInClipFiles(LMString* name);
bool RKIsAudioFileType(const _RKClipFileRef* ref);
// Permission 1 read, 2 write, 4 shared read and write. Opens are counted:
// the fork is really opened by the first and closed by the last.
bool RKOpenClipFileForks(_RKClipFileRef* ref, int8_t permission, bool mark);
void RKCloseClipFileForks(_RKClipFileRef* ref);
void RKSetClipFileInUseMark(_RKClipFileRef* ref, bool set);
bool RKGetClipFileInUseMark(const _RKClipFileRef* ref);
void RKDisposeAllClipFileRefs();
void RKResetClipFileUsage();
// A step of the list walks: the item is a clip.
void RKCompactClipMedia(_RKListBaseItem* clip, bool moreThanOneSelected, void* reference);
void RKCompactAllClipMedia();
void RKMakePathFromColonPath(char* path);

// Frame runs.
_RKFrameRun* RKNewFrameRun(int32_t start, int32_t end);
void RKInitFrameRun(_RKFrameRun* run, int64_t start, int64_t end);
_RKFrameRun* RKCopyFrameRun(const _RKFrameRun* run);
void RKCopyFrameRunList(const _RKFrameRun* first, _RKFrameRun** out);
void RKDisposeFrameRunList(_RKFrameRun** list);
bool RKFrameRunsOverlap(const _RKFrameRun* a, const _RKFrameRun* b);
bool RKFrameRunInside(const _RKFrameRun* a, const _RKFrameRun* b);
void RKMergeFrameRuns(_RKFrameRun* a, _RKFrameRun* b, _RKFrameRun* target);
void RKAddFrameRun(_RKFrameRun** list, _RKFrameRun** run);
void RKSortFrameRuns(_RKFrameRun** list);
void RKComplementFrameRuns(_RKFrameRun** used, _RKFrameRun** out, int64_t first, int64_t last);
