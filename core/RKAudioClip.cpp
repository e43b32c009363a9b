// The audio clip record: creation, names and frames, its media length and
// media file, copies, comparisons and freeing.
#include "core/RKAudioClip.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClipFileRef.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKMovieFileReader.h"
#include "core/RKProject.h"
#include "core/RKRecordFields.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>

namespace {

constexpr const char* kAudioClipModule = "core/RKAudioClip.cpp";
constexpr OSType kProtectedMusicType = FourCC("m4p ");
// Cleared when the clip's media file is closed.
constexpr uint32_t kRKAudioClipFileOpenFlag = 0x2;

// The caller owns the result. A null source gives a new empty array, so a copied clip gets marker
// arrays of its own even where the original has none.
LMMutableArray* copyOfMarkers(LMMutableArray* markers)
{
    return markers != nullptr ? KXDeepCopyArray(markers) : KXNewMutableArray();
}

// Copies one clip and links it into the destination list. The tail travels by address, so the list
// functions look up the end of the list once, before their loop, and not again for each clip.
void appendCopy(_RKAudioClip* clip, _RKAudioClip** destination, bool clearPin, _RKListBaseItem** tail)
{
    _RKAudioClip* copy = RKCopyAudioClip(clip);
    if (clearPin)
        RKClearAudioClipPin(copy);
    try {
        RKAppendListItemAfterTail(destination, copy, tail);
    } catch (...) {
        // Until the append succeeds nothing else holds the copy, so it is freed here before the
        // exception goes on.
        DisposeAudioClip(copy);
        throw;
    }
}

} // namespace

// The record starts zeroed, so its pointers are null until filled. DisposeAudioClip can therefore
// take back a clip whose setup failed at any step in the try block.
_RKAudioClip* RKCreateAudioClip()
{
    auto* clip = reinterpret_cast<_RKAudioClip*>(RKNewPtrClear(sizeof(_RKAudioClip)));
    try {
        clip->itemType = kRKAudioClipItem;
        clip->volume = 256;
        clip->disposalWatchers = KXNewMutableArray();
        clip->volumeMarkers = KXNewMutableArray();
        clip->chapterMarkers = KXNewMutableArray();
        clip->uniqueID = RKNextUniqueID(RKGetProject());
    } catch (...) {
        DisposeAudioClip(clip);
        throw;
    }
    return clip;
}

// The clip keeps a private copy, not the caller's string. The copy is made before the old name is
// released, so the clip still has its old name if copying throws.
void RKSetAudioClipName(LMString* name, _RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    if (name == clip->name)
        return;
    LMString* copy = RKPrivateCopyOfName(name);
    KXReleaseObject(clip->name);
    clip->name = copy;
}

// Hands out the clip's own reference without retaining it. A later RKSetAudioClipName or
// DisposeAudioClip releases that reference, so a caller that needs the name longer must retain it.
LMString* RKGetAudioClipName(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    return clip->name;
}

int64_t RKGetAudioClipInPoint(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    return clip->inPoint;
}

int64_t RKGetAudioClipOutPoint(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    return clip->outPoint;
}

void RKSetAudioClipInPoint(_RKAudioClip* clip, int64_t frame)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->inPoint = frame;
}

void RKSetAudioClipOutPoint(_RKAudioClip* clip, int64_t frame)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->outPoint = frame;
}

void RKSetAudioClipInOutPoints(_RKAudioClip* clip, int64_t inPoint, int64_t outPoint)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->inPoint = inPoint;
    clip->outPoint = outPoint;
}

// Moves one end only, so a positive delta shortens the clip: with points 30 and 90, a delta of 10
// gives 40 and 90, and the length falls from 60 to 50.
void RKOffsetAudioClipInPoint(_RKAudioClip* clip, int64_t delta)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->inPoint += delta;
}

void RKOffsetAudioClipOutPoint(_RKAudioClip* clip, int64_t delta)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->outPoint += delta;
}

// The out point is exclusive: 30 to 90 is 60 frames. None of the setters compares the two points,
// so the result is negative when the out point lies before the in point.
int64_t RKGetAudioClipLength(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    return clip->outPoint - clip->inPoint;
}

int64_t RKGetAudioClipTrimLength(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    // Widening the end first makes the whole subtraction run in 64 bits.
    return static_cast<int64_t>(clip->trimmedEndFrame) - clip->trimmedStartFrame;
}

void RKSetAudioClipVolume(_RKAudioClip* clip, int16_t volume)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    clip->volume = volume;
}

// A negative mediaDuration means the length is not known yet, and the clip file is then asked for
// its frame count. An answer of -1 leaves the field alone, so the next call asks again. Filling in
// the duration also replaces the time scale.
int64_t RKGetAudioClipDuration(_RKAudioClip* clip)
{
    if (clip == nullptr)
        return -1;
    if (clip->mediaDuration < 0 && clip->clipFile != nullptr) {
        const int64_t frames = RKGetClipFileFrameCount(clip->clipFile);
        if (frames != -1)
            RKSetAudioClipDurationFromFrames(clip, frames);
    }
    return clip->mediaDuration;
}

void RKSetAudioClipDuration(_RKAudioClip* clip, int64_t duration)
{
    if (clip != nullptr)
        clip->mediaDuration = duration;
}

int64_t RKGetAudioClipTimeScale(_RKAudioClip* clip)
{
    return clip != nullptr ? clip->mediaTimeScale : -1;
}

void RKSetAudioClipTimeScale(_RKAudioClip* clip, int64_t timeScale)
{
    if (clip != nullptr)
        clip->mediaTimeScale = timeScale;
}

// Duration and time scale are written as a pair, since the units mean nothing without their scale.
// With 100 units per frame and a scale of 2500, 50 frames become 5000 units, which is 2 seconds.
void RKSetAudioClipDurationFromFrames(_RKAudioClip* clip, int64_t frames)
{
    if (clip == nullptr)
        return;
    clip->mediaDuration = frames * RKMediaLayer().KXGetTimeUnitsPerFrame();
    clip->mediaTimeScale = RKMediaLayer().KXGetVideoTimescale();
}

// Besides returning the count, this refreshes the clip's media duration from it. The result is 0
// without a clip or file record, while a -1 from the record is passed on and leaves the duration
// unchanged.
int64_t RKGetAudioClipFileFrameCount(_RKAudioClip* clip)
{
    if (clip == nullptr || clip->clipFile == nullptr)
        return 0;
    const int64_t frames = RKGetClipFileFrameCount(clip->clipFile);
    if (frames != -1)
        RKSetAudioClipDurationFromFrames(clip, frames);
    return frames;
}

// The count goes into the file record, which several clips may share, and the clip's own media
// duration is not updated here.
void RKSetAudioClipFileFrameCount(_RKAudioClip* clip, int64_t frames)
{
    if (clip == nullptr || clip->clipFile == nullptr)
        return;
    RKSetClipFileFrameCount(clip->clipFile, frames);
}

// Turns the media duration back into whole frames, dropping any fraction: 5040 units at scale 2500
// and 25 frames per second are 2.016 seconds, or 50.4 frames, giving 50. A missing clip, or a
// duration or scale that is not positive, gives -1, which also rules out a division by zero.
int64_t RKGetAudioClipFrameCount(_RKAudioClip* clip)
{
    if (clip == nullptr)
        return -1;
    // The duration must be read before the time scale, because reading it may set both.
    const int64_t duration = RKGetAudioClipDuration(clip);
    const int64_t timeScale = RKGetAudioClipTimeScale(clip);
    if (duration <= 0 || timeScale <= 0)
        return -1;
    // In single precision, as the stored lengths were made.
    const auto rate = static_cast<float>(RKMediaLayer().KXGetVideoFrameRate());
    // Computing this in double could shift a result near a whole number by one frame after the
    // cast.
    const float seconds = static_cast<float>(duration) / static_cast<float>(timeScale);
    return static_cast<int64_t>(seconds * rate);
}

// Clips of the same file share one listed record, and when such a record is found, fileType is
// ignored. Otherwise the clip's present record is rewritten, or a new one made, and then listed. A
// null file is accepted only if the clip already has a record, whose type is then set.
void RKSetAudioClipFile(_RKAudioClip* clip, const FLRef* file, OSType fileType)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    if (_RKClipFileRef* listed = file != nullptr ? RKFindClipFileRefByFLRef(file) : nullptr) {
        clip->clipFile = listed;
    } else {
        RKUpdateAudioClipFileRef(clip, file, fileType);
        RKAddClipFileRef(clip->clipFile);
    }
    // Posted last, so that receivers find the clip already bound to its record.
    KXPostClipFileRefUpdated(reinterpret_cast<uintptr_t>(clip));
}

// An existing record is changed in place, so each clip that points to it sees the new file and
// type. Use RKRebindAudioClipFile to move a single clip to another file.
void RKUpdateAudioClipFileRef(_RKAudioClip* clip, const FLRef* file, OSType fileType)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    if (clip->clipFile != nullptr) {
        if (file != nullptr)
            std::memcpy(&clip->clipFile->fileRef, file, sizeof(FLRef));
        RKSetClipFileType(clip->clipFile, fileType);
        return;
    }
    // A new record needs the file it stands for.
    if (file == nullptr)
        RKThrowArgumentFailure();
    _RKClipFileRef* ref = RKNewClipFileRef();
    clip->clipFile = ref;
    std::memcpy(&ref->fileRef, file, sizeof(FLRef));
    RKSetClipFileFrameCount(ref, 0);
    ref->fileSize = RKGetFileSize(file);
    RKSetClipFileType(ref, fileType);
}

// The waveform notice goes out while the clip still points to its old record.
void RKRebindAudioClipFile(_RKAudioClip* clip, const FLRef* file, OSType fileType)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    KXPostWaveformInvalidated(reinterpret_cast<uintptr_t>(clip));
    // Dropping the pointer keeps RKUpdateAudioClipFileRef from overwriting the old record, which
    // other clips may still use. It also means that a null file now throws.
    clip->clipFile = nullptr;
    RKSetAudioClipFile(clip, file, fileType);
}

// The type belongs to the shared record, so it changes for each clip bound to it, though the
// notice names this clip alone.
void RKSetAudioClipFileType(_RKAudioClip* clip, OSType fileType)
{
    // A clip without a file record has no type to change.
    if (clip == nullptr || clip->clipFile == nullptr)
        return;
    RKSetClipFileType(clip->clipFile, fileType);
    KXPostClipFileRefUpdated(reinterpret_cast<uintptr_t>(clip));
}

void RKCloseAudioClipFile(_RKAudioClip* clip)
{
    if (clip == nullptr || clip->clipFile == nullptr)
        return;
    RKCloseClipFileForks(clip->clipFile);
    clip->flags &= ~kRKAudioClipFileOpenFlag;
}

bool RKAudioListHasProtectedFile(_RKAudioClip* first)
{
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        const auto* clip = static_cast<const _RKAudioClip*>(item);
        // The item test must stay first: the list may hold other kinds of items, and the clip
        // fields may be read only once the kind is known.
        if (RKIsAudioClipItem(item) && clip->clipFile != nullptr && clip->clipFile->fileType == kProtectedMusicType)
            return true;
    }
    return false;
}

double RKGetAudioFileDuration(const FLRef* file)
{
    RKMediaLayerServices& media = RKMediaLayer();
    RKMovieFileReader reader(file);
    // The result is in seconds. Dividing as doubles keeps the fraction: 1500 units at scale 600
    // give 2.5. Both values come from the reader's movie, so they are read before it is closed.
    const double duration = static_cast<double>(media.movieDuration(reader.movie())) /
                            static_cast<double>(media.movieTimeScale(reader.movie()));
    reader.close("CloseMovieStorage FAILED");
    return duration;
}

// The byte copy carries over the plain values and the clipFile pointer, so original and copy share
// one file record. The name and marker arrays are duplicated, and the copy gets its own unique ID.
_RKAudioClip* RKCopyAudioClip(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioClipModule, __LINE__);
    auto* copy = reinterpret_cast<_RKAudioClip*>(RKNewPtr(sizeof(_RKAudioClip)));
    std::memcpy(static_cast<void*>(copy), clip, sizeof(_RKAudioClip));
    // What the copy must own for itself is cleared first, so that a failure
    // half-way frees only what the copy already holds.
    copy->next = nullptr;
    copy->prev = nullptr;
    copy->name = nullptr;
    copy->disposalWatchers = nullptr;
    copy->volumeMarkers = nullptr;
    copy->chapterMarkers = nullptr;
    try {
        // The watchers start empty, so disposing of the copy does not notify those of the
        // original.
        copy->disposalWatchers = KXNewMutableArray();
        copy->volumeMarkers = copyOfMarkers(clip->volumeMarkers);
        copy->chapterMarkers = copyOfMarkers(clip->chapterMarkers);
        copy->name = RKPrivateCopyOfName(clip->name);
        copy->uniqueID = RKNextUniqueID(RKGetProject());
    } catch (...) {
        DisposeAudioClip(copy);
        throw;
    }
    return copy;
}

// Appends copies of the whole list in order. The source must not be part of the destination list,
// or the walk would reach its own copies and never end. If a copy throws, those already appended
// stay in the destination.
void RKCopyAudioClipList(_RKAudioClip* first, _RKAudioClip** destination)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    _RKListBaseItem* tail = RKGetLastListItem(*destination);
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next)
        appendCopy(static_cast<_RKAudioClip*>(item), destination, false, &tail);
}

// Copies only selected clips and clears their pins, which RKCopyAudioClipList keeps. The result is
// kRKAudioClipCopyBytes for each copied clip, so 0 means that nothing was selected.
int32_t RKCopySelectedAudioClips(_RKAudioClip* first, _RKAudioClip** destination)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    int32_t bytes = 0;
    _RKListBaseItem* tail = RKGetLastListItem(*destination);
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        if (!item->selected)
            continue;
        appendCopy(static_cast<_RKAudioClip*>(item), destination, true, &tail);
        bytes += kRKAudioClipCopyBytes;
    }
    return bytes;
}

// Only the first entry of pushPins is compared.
bool RKEqualAudioPins(_RKAudioClip* a, _RKAudioClip* b)
{
    RKAssertNotNull(a, kAudioClipModule, __LINE__);
    RKAssertNotNull(b, kAudioClipModule, __LINE__);
    const _RKAudioPushPin& pinA = a->pushPins[0];
    const _RKAudioPushPin& pinB = b->pushPins[0];
    return pinA.clipUniqueID == pinB.clipUniqueID && pinA.pinFrameInVideo == pinB.pinFrameInVideo &&
           pinA.pinFrameInAudio == pinB.pinFrameInAudio;
}

// Compares the edit, not the identity: unique ID, watchers, selection and media duration do not
// count, so a fresh copy can equal its source. Two null clips throw, while one null is simply
// unequal.
bool RKEqualAudioClips(_RKAudioClip* a, _RKAudioClip* b)
{
    if (a == nullptr && b == nullptr)
        RKThrowArgumentFailure();
    if (a == nullptr || b == nullptr)
        return false;
    // All flag bits count, including the file open flag. File records are compared by address,
    // which relies on clips of one file sharing a listed record.
    return a->flags == b->flags && a->durationSeconds == b->durationSeconds && a->startFrame == b->startFrame &&
           a->inPoint == b->inPoint && a->outPoint == b->outPoint && a->trimmedStartFrame == b->trimmedStartFrame &&
           a->trimmedEndFrame == b->trimmedEndFrame && a->volume == b->volume && RKNamesEqual(a->name, b->name) &&
           a->clipFile == b->clipFile && RKEqualAudioPins(a, b) &&
           RKMarkerArraysIdentical(a->volumeMarkers, b->volumeMarkers) &&
           RKMarkerArraysIdentical(a->chapterMarkers, b->chapterMarkers);
}

// Order matters, as the lists are walked in step. Unlike two null clips, two empty lists are
// equal.
bool RKEqualAudioClipLists(_RKAudioClip* a, _RKAudioClip* b)
{
    if (a == nullptr)
        return b == nullptr;
    if (b == nullptr)
        return false;
    if (!RKIsValidListItem(a) || !RKIsValidListItem(b))
        RKThrowArgumentFailure();
    _RKListBaseItem* eachA = a;
    _RKListBaseItem* eachB = b;
    for (; eachA != nullptr && eachB != nullptr; eachA = eachA->next, eachB = eachB->next)
        if (!RKEqualAudioClips(static_cast<_RKAudioClip*>(eachA), static_cast<_RKAudioClip*>(eachB)))
            return false;
    // The loop stops at the shorter list, so lists of two and three clips that agree so far are
    // still unequal.
    return eachA == nullptr && eachB == nullptr;
}

// Frees the clip and what it owns, but not the file record, which other clips may use. Neighbours
// in a list are not relinked, so the caller must unlink the clip first or be discarding the whole
// list.
void DisposeAudioClip(_RKAudioClip* clip)
{
    if (clip == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0, "trying to dispose of a null AudioClip in DisposeAudioClip");
    if (clip->disposalWatchers != nullptr) {
        // Watchers are told while the name and markers still exist. A null array, as in a clip
        // whose setup failed early, skips this step.
        KXNotifyAudioClipWatchers(clip);
        KXReleaseObject(clip->disposalWatchers);
        clip->disposalWatchers = nullptr;
    }
    KXReleaseObject(clip->volumeMarkers);
    clip->volumeMarkers = nullptr;
    KXReleaseObject(clip->chapterMarkers);
    clip->chapterMarkers = nullptr;
    KXReleaseObject(clip->name);
    clip->name = nullptr;
    RKDisposePtr(clip);
}

void RKDisposeAudioClipLIst(_RKAudioClip** list)
{
    if (list == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0, "trying to dispose of a null AudioCliplist in RKDisposeAudioClipLIst");
    // The caller's head is cleared before the first disposal, so code run by watchers does not
    // find half-freed clips through it.
    _RKAudioClip* each = *list;
    *list = nullptr;
    while (each != nullptr) {
        // The link is read first because DisposeAudioClip frees the memory that holds it.
        auto* next = static_cast<_RKAudioClip*>(each->next);
        DisposeAudioClip(each);
        each = next;
    }
}
