/*
 * Keeps the project's records of media files in one linked list, gClipFiles, and manages what
 * hangs on them: the counted fork, the frame runs and the still names. A record is created
 * cleared, listed by a separate call, found by file or by name, and freed by RKDisposeClipFileRef,
 * which also unlinks it. Before media is compacted, RKResetClipFileUsage empties the used runs;
 * once they are filled again, RKCompactAllClipMedia moves the clips' in and out points to match.
 */
#include "core/RKClipFileRef.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "platform/flint/FLForks.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>

namespace {

// Every clip file reference of the project; the list owns them.
_RKClipFileRef* gClipFiles;

_RKClipFileRef* nextRef(const _RKClipFileRef* ref)
{
    return static_cast<_RKClipFileRef*>(ref->next);
}

// A missing name matches nothing, not even another missing one, so records without still names are
// passed over.
bool sameName(const LMString* listed, const LMString* name)
{
    return listed != nullptr && name != nullptr && listed->utf8() == name->utf8();
}

bool isWritePermission(int8_t permission)
{
    return permission == fsWrPerm || permission == fsRdWrPerm;
}

void compactReplacedClipStep(_RKListBaseItem* item, bool moreThanOneSelected, void* reference)
{
    RKCompactClipMedia(item, moreThanOneSelected, reference);
}

} // namespace

_RKClipFileRef* RKNewClipFileRef()
{
    // Clearing matters: the list link, both run lists, the names, openCount and forkRefNum have to
    // start as null or 0, which the other functions read as empty or closed.
    auto* ref = reinterpret_cast<_RKClipFileRef*>(RKNewPtrClear(sizeof(_RKClipFileRef)));
    ref->itemType = kRKClipFileRefItem;
    return ref;
}

void RKSetClipFileType(_RKClipFileRef* ref, OSType fileType)
{
    if (ref == nullptr)
        RKThrowArgumentFailure();
    ref->fileType = fileType;
}

int64_t RKGetClipFileFrameCount(_RKClipFileRef* ref)
{
    if (ref == nullptr)
        return 0;
    if (ref->frameCount == -1) {
        // A negative result is not stored, so the count stays -1 and the next call tries the file
        // again.
        const int64_t frames = RKGetMovieFileFrameCount(&ref->fileRef);
        if (frames >= 0)
            ref->frameCount = frames;
    }
    return ref->frameCount;
}

void RKSetClipFileFrameCount(_RKClipFileRef* ref, int64_t count)
{
    if (ref != nullptr)
        ref->frameCount = count;
}

// The fork is not closed here, so close it first, as RKDisposeAllClipFileRefs does.
void RKDisposeClipFileRef(_RKClipFileRef* ref)
{
    if (ref == nullptr)
        RKThrowArgumentFailure();
    // A listed record must not stay behind in the list once it is freed.
    if (RKListContainsItem(gClipFiles, ref))
        RKRemoveListItem(&gClipFiles, ref);
    RKDisposeFrameRunList(&ref->usedRuns);
    RKDisposeFrameRunList(&ref->unusedRuns);
    KXReleaseObject(ref->stillImageName);
    KXReleaseObject(ref->stillThumbName);
    RKDisposePtr(ref);
}

void RKAddClipFileRef(_RKClipFileRef* ref)
{
    if (ref == nullptr)
        RKThrowArgumentFailure();
    if (!RKListContainsItem(gClipFiles, ref))
        RKAppendListItem(&gClipFiles, ref);
}

// Checks its argument and leaves the list alone; unlinking happens in RKDisposeClipFileRef and
// RKDisposeAllClipFileRefs.
void RKRemoveClipFileRef(_RKClipFileRef* ref)
{
    // The record stays listed until the project closes, so that the media
    // deletion never deletes the file of a listed record.
    if (ref == nullptr)
        RKThrowArgumentFailure();
}

int16_t RKCountClipFileRefs()
{
    return static_cast<int16_t>(RKCountListItems(gClipFiles));
}

bool RKIsClipFileRefListed(const _RKClipFileRef* ref)
{
    return RKListContainsItem(gClipFiles, ref);
}

_RKClipFileRef* RKFindClipFileRefByFLRef(const FLRef* file)
{
    for (_RKClipFileRef* ref = gClipFiles; ref != nullptr; ref = nextRef(ref))
        if (RKFLRefsEqual(&ref->fileRef, file))
            return ref;
    return nullptr;
}

bool RKIsFileNameInClipFiles(const FLRef* file)
{
    const LMRef<LMString> name = KXFileNameFromFLRef(file);
    return RKIsNameInClipFiles(name.get());
}

// Looks at the still image and thumbnail names, not at the name of the media file itself.
bool RKIsNameInClipFiles(LMString* name)
{
    for (const _RKClipFileRef* ref = gClipFiles; ref != nullptr; ref = nextRef(ref))
        if (sameName(ref->stillImageName, name) || sameName(ref->stillThumbName, name))
            return true;
    return false;
}

bool RKIsAudioFileType(const _RKClipFileRef* ref)
{
    RKAssertNotNull(ref, "core/RKClipFileRef.cpp", __LINE__);
    return ref->fileType == FourCC("AIFF") || ref->fileType == FourCC("aiff") || ref->fileType == FourCC("m4p ") ||
           ref->fileType == kRKSoundResourceFileType;
}

bool RKOpenClipFileForks(_RKClipFileRef* ref, int8_t permission, bool mark)
{
    if (ref == nullptr)
        RKThrowArgumentFailure();
    const bool alreadyOpen = ref->openCount > 0;
    // A fork is opened for writing only once.
    if (alreadyOpen && isWritePermission(permission))
        RKThrowArgumentFailure();
    // Count and fork number must agree: a count of 0 goes with fork number 0, a higher count with
    // an open fork.
    if (!alreadyOpen && ref->forkRefNum != 0)
        RKThrowArgumentFailure();
    if (alreadyOpen && ref->forkRefNum == 0)
        RKThrowArgumentFailure();
    ++ref->openCount;
    if (mark)
        ref->flags |= kRKClipFileInUseMark;
    if (alreadyOpen)
        return true;
    // The data fork's name is empty; only the resource fork has one.
    FLName forkName{};
    if (ref->fileType == kRKSoundResourceFileType)
        FLGetResourceForkName(&forkName);
    FLIORefNum forkRefNum = 0;
    const OSErr status = FLOpenFork(&ref->fileRef, forkName.length, forkName.text, permission, &forkRefNum);
    // A fork number of 0 counts as failure too, since the record uses 0 for closed.
    if (status != noErr || forkRefNum == 0) {
        ref->openCount = 0;
        ref->forkRefNum = 0;
        return false;
    }
    ref->forkRefNum = forkRefNum;
    return true;
}

void RKCloseClipFileForks(_RKClipFileRef* ref)
{
    if (ref == nullptr)
        RKThrowArgumentFailure();
    if (ref->forkRefNum == 0) {
        ref->openCount = 0;
        return;
    }
    if (ref->openCount > 0)
        --ref->openCount;
    if (ref->openCount > 0)
        return;
    // The field is cleared before the fork is closed, so the record already reads as closed during
    // the call.
    const int16_t forkRefNum = ref->forkRefNum;
    ref->forkRefNum = 0;
    if (ref->fileType == kRKSoundResourceFileType)
        FLCloseFork(forkRefNum);
    else
        RKCloseForkSync(forkRefNum);
}

void RKSetClipFileInUseMark(_RKClipFileRef* ref, bool set)
{
    RKAssertNotNull(ref, "core/RKClipFileRef.cpp", __LINE__);
    if (set)
        ref->flags |= kRKClipFileInUseMark;
    else
        ref->flags &= ~kRKClipFileInUseMark;
}

bool RKGetClipFileInUseMark(const _RKClipFileRef* ref)
{
    RKAssertNotNull(ref, "core/RKClipFileRef.cpp", __LINE__);
    return (ref->flags & kRKClipFileInUseMark) != 0;
}

void RKDisposeAllClipFileRefs()
{
    while (gClipFiles != nullptr) {
        _RKClipFileRef* ref = gClipFiles;
        RKRemoveListItem(&gClipFiles, ref);
        // Takes one pass per outstanding open: with openCount 3, the third close brings the count
        // to 0 and clears forkRefNum.
        while (ref->forkRefNum != 0)
            RKCloseClipFileForks(ref);
        RKDisposeClipFileRef(ref);
    }
}

void RKResetClipFileUsage()
{
    for (_RKClipFileRef* ref = gClipFiles; ref != nullptr; ref = nextRef(ref)) {
        ref->usageMark = 0;
        RKDisposeFrameRunList(&ref->usedRuns);
    }
}

void RKCompactClipMedia(_RKListBaseItem* item, bool, void* reference)
{
    auto* clip = static_cast<_RKClip*>(item);
    RKAssertNotNull(clip, "core/RKClipFileRef.cpp", __LINE__);
    if (clip->filteredClips != nullptr) {
        if (clip->filterEffect != nullptr)
            RKEffects().RKDisposeEffect(clip->filterEffect);
        clip->filterEffect = nullptr;
        RKDisposeClipList(&clip->filteredClips);
        // With its filtered clips gone, the clip becomes a plain file clip again; black and still
        // clips keep their kind.
        if (!RKIsBlackClip(clip) && clip->kind != kRKStillClip)
            clip->kind = kRKFileClip;
    }
    _RKClipFileRef* file = clip->clipFileRef;
    if (file != nullptr && file->usedRuns != nullptr) {
        const int64_t mediaFrames = RKUpdateClipMediaTime(clip);
        RKComplementFrameRuns(&file->usedRuns, &file->unusedRuns, 0, mediaFrames);
        int64_t removedBefore = 0;
        for (const _RKFrameRun* run = file->unusedRuns; run != nullptr; run = static_cast<_RKFrameRun*>(run->next))
            if (run->start < clip->inPoint)
                removedBefore += run->end - run->start;
        // Both points move by the same amount, so the clip keeps its length.
        clip->inPoint -= removedBefore;
        clip->outPoint -= removedBefore;
        // The list was built for this clip alone and is dropped before the nested clips are
        // walked, as they may use the same record.
        RKDisposeFrameRunList(&file->unusedRuns);
    }
    RKForEachListItem(&clip->replacedClips, compactReplacedClipStep, false, reference);
}

void RKCompactAllClipMedia()
{
    RKForEachClipEverywhere(compactReplacedClipStep, false, nullptr);
}

void RKMakePathFromColonPath(char* path)
{
    RKAssertNotNull(path, "core/RKClipFileRef.cpp", __LINE__);
    for (char* each = path; *each != '\0'; ++each)
        if (*each == ':')
            *each = '/';
    const size_t length = std::strlen(path);
    // The caller's buffer needs room for one more character. At the limit, 253 characters plus the
    // leading slash and the terminator take 255 bytes; a longer path gets its colons replaced but
    // no leading slash.
    if (length > 253)
        return;
    // Source and target overlap, hence memmove; length + 1 carries the terminator along.
    // "Disk:Media:a" ends as "/Disk/Media/a".
    std::memmove(path + 1, path, length + 1);
    path[0] = '/';
}
