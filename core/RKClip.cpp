/*
 * Makes, copies, edits and disposes of clip records, which are raw memory blocks linked into
 * lists. A clip owns its name, marker arrays, effects and nested clip lists, while effect
 * descriptions are shared between clips and counted in a table under a lock. Trimming goes through
 * the RKChangeClip functions, which also bring the markers along, whereas the plain setters just
 * store a number. Media lengths are kept as a duration and a time scale, filled in on demand from
 * the frame count of the clip's file reference.
 */
#include "core/RKClip.h"

#include "core/KXObjectBridge.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKRecordFields.h"
#include "core/RKSelection.h"
#include "core/RKClipTiming.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMString.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr const char* kClipModule = "core/RKClip.cpp";

// Seconds from the Unix epoch to 1 January 2001, the reference date of clip
// creation times.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

double secondsSinceReferenceDate()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kSecondsFrom1970To2001;
}

// Tells clips that have no media length to run out of: black, still and colour clips. The clip
// must not be null, since its kind is read first.
bool isGeneratedClip(const _RKClip* clip)
{
    return clip->kind == kRKBlackClip || clip->kind == kRKStillClip || RKClipHasColorFlag(clip);
}

// A clip whose frames come from its own media file.
bool isFileClip(const _RKClip* clip)
{
    return clip->clipFileRef != nullptr && !isGeneratedClip(clip);
}

// Duration and scale are written together because RKGetClipMediaFrames divides one by the other.
// With 100 units per frame at a scale of 2997, 100 frames are stored as 10000 units.
void deriveMediaTime(_RKClip* clip, int64_t frames)
{
    clip->mediaDuration = frames * RKMediaLayer().KXGetTimeUnitsPerFrame();
    clip->mediaTimeScale = RKMediaLayer().KXGetVideoTimescale();
}

// An empty list passes; otherwise the head alone is checked, not the records behind it.
void checkClipListHead(const _RKClip* first)
{
    if (first != nullptr && !RKIsValidListItem(first))
        RKThrowArgumentFailure();
}

// Lets disposal of a list go on when a render cannot be cancelled. Failures other than RKException
// still reach the caller.
void cancelRenderSwallowingFailures(_RKClip* clip)
{
    try {
        RKEffects().RKCancelEffectRenderForClip(clip);
    } catch (const RKException&) {
    }
}


// Carries the clip being looked for into the walk over clips and the answer out of it.
struct CopySearch {
    const _RKClip* original;
    bool found;
};

void findOtherCopyStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* search = static_cast<CopySearch*>(reference);
    const auto* clip = static_cast<const _RKClip*>(item);
    // A copy is another record with the same unique identifier, so the original is left out by
    // address. Once set, the answer stays set for the rest of the walk.
    if (clip != search->original && RKIsClipItem(item) && clip->uniqueID == search->original->uniqueID)
        search->found = true;
}

// Empties the caller's head before the first disposal, so code reached from DisposeClip finds an
// empty list there and not a half-freed one.
void disposeEveryClip(_RKClip** list)
{
    _RKClip* each = *list;
    *list = nullptr;
    while (each != nullptr) {
        // The successor is read before the record is freed, and the links are cleared so that the
        // clip is disposed of standing alone.
        _RKClip* next = static_cast<_RKClip*>(each->next);
        each->next = nullptr;
        each->prev = nullptr;
        DisposeClip(each);
        each = next;
    }
}

} // namespace

_RKClip* RKCreateClip(uint8_t mediaFormat, bool withUniqueID)
{
    // Cleared memory matters here: if a later step throws, DisposeClip tests these pointers and
    // must find null in those not yet set.
    auto* clip = reinterpret_cast<_RKClip*>(RKNewPtrClear(sizeof(_RKClip)));
    try {
        clip->itemType = kRKVideoClipItem;
        clip->kind = kRKFileClip;
        clip->mediaFormat = mediaFormat;
        clip->volume = 256;
        // A second and a half, truncated toward zero: 44 frames at 29.97, 37 at 25.
        const auto fadeFrames = static_cast<int64_t>(RKMediaLayer().KXGetVideoFrameRate() * 1.5);
        clip->runtimeState.fadeInFrames = fadeFrames;
        clip->runtimeState.fadeOutFrames = fadeFrames;
        clip->volumeMarkers = KXNewMutableArray();
        clip->chapterMarkers = KXNewMutableArray();
        clip->disposalWatchers = KXNewMutableArray();
        clip->creationTime = secondsSinceReferenceDate();
        // Negative marks the media time as not yet known; RKGetClipMediaDuration works it out when
        // it meets such a value.
        clip->mediaDuration = -1;
        clip->mediaTimeScale = -1;
        // Without this the identifier stays 0, which the render cancelling below treats as having
        // none.
        if (withUniqueID)
            clip->uniqueID = RKNextUniqueID(RKGetProject());
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
    return clip;
}

// Returns a clip in no list, owned by the caller. The length becomes the out point; a negative one
// is ignored by RKChangeClipOutPoint, so the out point stays as the media layer made it.
_RKClip* RKCreateBlackClip(int32_t length)
{
    _RKClip* clip = RKMediaLayer().KXCreateSpecialClip(kRKBlackClip);
    RKAssertNotNull(clip, kClipModule, __LINE__);
    try {
        RKChangeClipOutPoint(clip, length);
        RKSetClipName(KXLocalizedString("kInterfaceBlack").get(), clip);
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
    return clip;
}

namespace {

// The effect descriptions clips hold, with the number of clips holding each.
struct EffectDescriptions {
    // Guards the table, which is keyed by the handle itself: two handles with equal contents are
    // counted apart.
    std::mutex lock;
    std::unordered_map<Handle, int32_t> holders;
};

EffectDescriptions& effectDescriptions()
{
    static EffectDescriptions shared;
    return shared;
}

// Adds a holder for a description already in the table. One that did not enter through
// RKSetClipEffectDescription stays uncounted.
void holdEffectDescription(Handle description)
{
    if (description == nullptr)
        return;
    EffectDescriptions& all = effectDescriptions();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.holders.find(description);
    if (found != all.holders.end())
        ++found->second;
}

// Drops one holder and frees the description with the last. With two holders the first call lowers
// the count to 1 and returns, the second reaches 0, removes the entry and disposes of the handle.
// A handle not in the table is left alone.
void letGoOfEffectDescription(Handle description)
{
    if (description == nullptr)
        return;
    EffectDescriptions& all = effectDescriptions();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        auto found = all.holders.find(description);
        // The count is lowered inside the test, and just when the entry exists, so the order of
        // the two conditions matters.
        if (found == all.holders.end() || --found->second > 0)
            return;
        all.holders.erase(found);
    }
    // Disposal happens after the lock is released, so the table is not held up by it.
    DisposeHandle(description);
}

} // namespace

// Swaps the clip's description, null meaning none. The new one is counted before the old one is
// let go: setting the same handle again takes its count from 1 to 2 and back to 1, where the
// reverse order would reach 0 and free the handle still in use.
void RKSetClipEffectDescription(_RKClip* clip, Handle description)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (description != nullptr) {
        EffectDescriptions& all = effectDescriptions();
        std::lock_guard<std::mutex> guard(all.lock);
        ++all.holders[description];
    }
    Handle old = clip->effectHandle;
    clip->effectHandle = description;
    letGoOfEffectDescription(old);
}

int32_t RKCountEffectDescriptionHolders(Handle description)
{
    EffectDescriptions& all = effectDescriptions();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.holders.find(description);
    return found == all.holders.end() ? 0 : found->second;
}

// Frees the record with what it owns. The caller must have unlinked it from its list, as
// neighbours are not touched here. It also cleans up half-built records from RKCreateClip and
// RKCopyClip, hence the null tests.
void DisposeClip(_RKClip* clip)
{
    if (clip == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0, "trying to dispose of a null clip in DisposeClip");
    if (clip->disposalWatchers != nullptr) {
        // Watchers hear of the disposal first, while the clip's name, effects and lists are still
        // intact.
        KXNotifyClipWatchers(clip);
        KXReleaseObject(clip->disposalWatchers);
        clip->disposalWatchers = nullptr;
    }
    if (clip->effect != nullptr)
        RKEffects().RKDisposeEffect(clip->effect);
    clip->effect = nullptr;
    if (clip->filterEffect != nullptr)
        RKEffects().RKDisposeEffect(clip->filterEffect);
    clip->filterEffect = nullptr;
    if (clip->thumbnailWorld != nullptr)
        RKMediaLayer().DisposeGWorld(clip->thumbnailWorld);
    clip->thumbnailWorld = nullptr;
    if (clip->formatSequence != nullptr)
        RKMediaLayer().RKDisposeFormatSequence(clip->formatSequence);
    clip->formatSequence = nullptr;
    // The nested lists come back to this function clip by clip, so clips nested inside those go
    // too.
    RKDisposeClipList(&clip->replacedClips);
    RKDisposeClipList(&clip->filteredClips);
    clip->clipFileRef = nullptr;
    // The description may belong to other clips as well, so it is let go of and not disposed of
    // directly.
    letGoOfEffectDescription(clip->effectHandle);
    clip->effectHandle = nullptr;
    KXReleaseObject(clip->volumeMarkers);
    KXReleaseObject(clip->chapterMarkers);
    KXReleaseObject(clip->name);
    RKDisposePtr(clip);
}

// Returns a deep copy in no list, owned by the caller. It keeps the unique identifier and refers
// to the same file reference; the thumbnail, format sequence and clip cell are left empty, and
// watchers of the original do not watch the copy.
_RKClip* RKCopyClip(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    auto* copy = reinterpret_cast<_RKClip*>(RKNewPtr(sizeof(_RKClip)));
    // Brings over the plain fields in one go, together with pointers that still belong to the
    // original.
    std::memcpy(static_cast<void*>(copy), clip, sizeof(_RKClip));
    // Everything the copy must own for itself is cleared first, so that a
    // failure half-way frees only what the copy already holds.
    copy->next = nullptr;
    copy->prev = nullptr;
    copy->replacedClips = nullptr;
    copy->filteredClips = nullptr;
    copy->effect = nullptr;
    copy->filterEffect = nullptr;
    copy->clipCell = nullptr;
    copy->thumbnailWorld = nullptr;
    copy->formatSequence = nullptr;
    copy->name = nullptr;
    copy->volumeMarkers = nullptr;
    copy->chapterMarkers = nullptr;
    copy->disposalWatchers = nullptr;
    try {
        if (clip->replacedClips != nullptr)
            RKCopyClipListInto(clip->replacedClips, &copy->replacedClips);
        if (clip->filteredClips != nullptr)
            RKCopyClipListInto(clip->filteredClips, &copy->filteredClips);
        if (clip->effect != nullptr)
            copy->effect = RKEffects().RKCopyEffect(clip->effect);
        if (clip->filterEffect != nullptr)
            copy->filterEffect = RKEffects().RKCopyEffect(clip->filterEffect);
        copy->volumeMarkers =
            clip->volumeMarkers != nullptr ? KXDeepCopyArray(clip->volumeMarkers) : KXNewMutableArray();
        // Marker selection belongs to the original and is not carried into the copy.
        KXDeselectMarkers(copy->volumeMarkers);
        copy->chapterMarkers =
            clip->chapterMarkers != nullptr ? KXDeepCopyArray(clip->chapterMarkers) : KXNewMutableArray();
        copy->disposalWatchers = KXNewMutableArray();
        copy->name = RKPrivateCopyOfName(clip->name);
    } catch (...) {
        // Left in place, the handle would make DisposeClip lower a count that the copy had not
        // raised, possibly freeing the description under the original.
        copy->effectHandle = nullptr; // not yet held by the copy
        DisposeClip(copy);
        throw;
    }
    // Counted last, when nothing that follows can fail and leave a holder too many.
    holdEffectDescription(copy->effectHandle);
    return copy;
}

// Unlike RKCopyClip, whose result shares the original's identifier, this passes the copy through
// RKRenumberClip, and disposes of it if that fails.
_RKClip* RKDuplicateClip(_RKClip* clip)
{
    _RKClip* copy = RKCopyClip(clip);
    try {
        RKRenumberClip(copy);
    } catch (...) {
        DisposeClip(copy);
        throw;
    }
    return copy;
}

// The string still belongs to the clip: RKSetClipName and DisposeClip release it, so a caller must
// not keep it past either.
LMString* RKGetClipName(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    return clip->name;
}

void RKSetClipName(LMString* name, _RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    // The clip's own name is already its private copy.
    if (name == clip->name)
        return;
    // Copied before the old name is released, so a failure here leaves the clip with its old name.
    LMString* copy = RKPrivateCopyOfName(name);
    KXReleaseObject(clip->name);
    clip->name = copy;
}

int64_t RKGetClipInPoint(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    return clip->inPoint;
}

int64_t RKGetClipOutPoint(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    return clip->outPoint;
}

// The out point is exclusive: in 10 and out 40 give 30 frames. Clip speed plays no part here.
int64_t RKGetClipDuration(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    return clip->outPoint - clip->inPoint;
}

// Stores the point as given, without a range check and without moving markers; RKChangeClipInPoint
// does both.
void RKSetClipInPoint(_RKClip* clip, int64_t inPoint)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->inPoint = inPoint;
}

void RKSetClipOutPoint(_RKClip* clip, int64_t outPoint)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->outPoint = outPoint;
}

void RKOffsetClipInPoint(_RKClip* clip, int64_t count)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->inPoint += count;
}

void RKOffsetClipOutPoint(_RKClip* clip, int64_t count)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->outPoint += count;
}

int32_t RKGetMinimumClipLength()
{
    return 2;
}

void RKSetClipSpeedFactor(_RKClip* clip, double rate)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (rate == 1.0)
        clip->clipSpeed = 0.0f;
    else if (rate > 1.0)
        clip->clipSpeed = static_cast<float>(rate - 1.0);
    else
        clip->clipSpeed = 1.0f - 1.0f / static_cast<float>(rate);
}

int64_t RKGetClipMediaDuration(_RKClip* clip)
{
    if (clip == nullptr)
        return -1;
    // Fetches the duration on first use. It stays negative when the clip has no file reference or
    // the file's frame count is unknown, so callers must expect that.
    if (clip->mediaDuration < 0)
        RKUpdateClipMediaTime(clip);
    return clip->mediaDuration;
}

void RKSetClipMediaDuration(_RKClip* clip, int64_t duration)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->mediaDuration = duration;
}

// Reads the stored value without working it out, so it can still be -1 until a duration has been
// asked for.
int64_t RKGetClipMediaTimeScale(_RKClip* clip)
{
    return clip == nullptr ? -1 : clip->mediaTimeScale;
}

void RKSetClipMediaTimeScale(_RKClip* clip, int64_t timeScale)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    clip->mediaTimeScale = timeScale;
}

int64_t RKGetClipMediaFrames(_RKClip* clip)
{
    if (clip == nullptr)
        return -1;
    // The duration is asked for first because doing so may fill in the time scale read on the next
    // line.
    const int64_t duration = RKGetClipMediaDuration(clip);
    const int64_t timeScale = clip->mediaTimeScale;
    // Media of zero length is reported as unknown too, and the test keeps the division away from a
    // zero scale.
    if (duration <= 0 || timeScale <= 0)
        return -1;
    // Single precision throughout, as the stored lengths were made with it:
    // 10000 units at 2997 gives 99.99999, which rounds to 100.
    const float seconds = static_cast<float>(duration) / static_cast<float>(timeScale);
    const float frameRate = static_cast<float>(RKMediaLayer().KXGetVideoFrameRate());
    return static_cast<int64_t>(std::rintf(frameRate * seconds));
}

// Returns the frame count now stored, 0 for a clip without a file reference, or -1 when the count
// is unknown. In the last two cases the stored media time is left as it was.
int64_t RKUpdateClipMediaTime(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (clip->clipFileRef == nullptr)
        return 0;
    const int64_t frames = RKGetClipFileFrameCount(clip->clipFileRef);
    if (frames < 0)
        return -1;
    deriveMediaTime(clip, frames);
    return frames;
}

void RKSetClipMediaFrameCount(_RKClip* clip, int64_t frames)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    RKSetClipFileFrameCount(clip->clipFileRef, frames);
    // A count of -1 goes into the file reference as unknown, but the clip keeps the media time it
    // had.
    if (frames != -1)
        deriveMediaTime(clip, frames);
}

// Changes this clip alone. The file reference keeps its own count, so a later
// RKUpdateClipMediaTime replaces the length set here.
void RKSetClipMediaLengthFrames(_RKClip* clip, int64_t frames)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    deriveMediaTime(clip, frames);
}

void RKRereadClipMediaFrameCount(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (clip->clipFileRef == nullptr)
        return;
    // Reads the movie file anew and stores the result in both the file reference and the clip.
    RKSetClipMediaFrameCount(clip, RKGetMovieFileFrameCount(&clip->clipFileRef->fileRef));
}

// Sets the clip to run from 0 to the media's frame count, markers included. An unknown count
// leaves the points alone; a clip without a file reference counts as 0 frames and ends up empty.
void RKSetClipToWholeMedia(_RKClip* clip)
{
    const int64_t frames = RKUpdateClipMediaTime(clip);
    if (frames == -1)
        return;
    RKChangeClipInPoint(clip, 0);
    RKChangeClipOutPoint(clip, frames);
}

void RKRefreshGrowingClip(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (clip->clipFileRef == nullptr)
        return;
    // The reread must come first, since RKSetClipToWholeMedia takes the count held in the file
    // reference and would miss frames added to the file since.
    RKRereadClipMediaFrameCount(clip);
    RKSetClipToWholeMedia(clip);
}

// Generated clips get a fixed limit; for others the answer is -1 when the media length is unknown.
int64_t RKGetClipMaxLength(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (isGeneratedClip(clip))
        return kRKMaxGeneratedClipLength;
    return RKGetClipMediaFrames(clip);
}

// Tells how far the out point can still move. With 100 media frames and out at 80 the answer is
// 20. An unknown length gives -1 - 80 = -81, which is returned as 0, as is the result for a clip
// with no media.
int64_t RKGetClipFramesAfterOut(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    int64_t frames = 0;
    if (isGeneratedClip(clip))
        frames = kRKGeneratedClipRoom;
    else if (clip->clipFileRef != nullptr)
        frames = RKGetClipMediaFrames(clip) - clip->outPoint;
    return frames < 0 ? 0 : frames;
}

// Media starts at frame 0, so the in point itself is the number of frames before it.
int64_t RKGetClipFramesBeforeIn(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    int64_t frames = 0;
    if (isGeneratedClip(clip))
        frames = kRKGeneratedClipRoom;
    else if (clip->clipFileRef != nullptr)
        frames = clip->inPoint;
    return frames < 0 ? 0 : frames;
}

// Checks that the points lie within the media: with 100 media frames, out at 100 passes and 101
// does not. When the length is unknown the in point alone decides, and clips without media of
// their own pass.
bool RKClipHasTrimRoom(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (!isFileClip(clip))
        return true;
    const int64_t mediaFrames = RKGetClipMediaFrames(clip);
    if (mediaFrames >= 0 && clip->outPoint > mediaFrames)
        return false;
    return clip->inPoint >= 0;
}

// Pulls the points back into the media: in -5 and out 120 over 100 frames become 0 and 100. The
// out point is left alone when the length is unknown, and markers are not moved.
void RKClampClipToMedia(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipModule, __LINE__);
    if (clip->clipFileRef == nullptr)
        return;
    const int64_t mediaFrames = RKGetClipMediaFrames(clip);
    if (mediaFrames >= 0 && clip->outPoint > mediaFrames)
        clip->outPoint = mediaFrames;
    if (clip->inPoint < 0)
        clip->inPoint = 0;
}

// The flag is tested as well because a colour clip keeps the black kind; see RKMakeColorClip. Null
// is not black.
bool RKIsBlackClip(const _RKClip* clip)
{
    return clip != nullptr && clip->kind == kRKBlackClip && !(clip->clipFlags & kRKClipIsFullColorClip);
}

bool RKClipIsBlack(const _RKClip* clip)
{
    return RKIsBlackClip(clip);
}

bool RKIsColorClip(const _RKClip* clip)
{
    return clip != nullptr && (clip->clipFlags & kRKClipIsFullColorClip) && !RKIsBlackClip(clip);
}

bool RKClipHasColorFlag(const _RKClip* clip)
{
    return clip != nullptr && (clip->clipFlags & kRKClipIsFullColorClip);
}

// Judges the selected clips, one that is not black being enough for false. With nothing selected,
// the timeline clip at the playhead stands in, unless the selection is on the shelf.
bool RKSelectionIsAllBlackClips()
{
    _RKClip** list = RKGetSelectedClipList();
    bool anySelected = false;
    for (_RKClip* each = list ? *list : nullptr; each != nullptr; each = static_cast<_RKClip*>(each->next)) {
        if (!each->selected)
            continue;
        anySelected = true;
        if (!RKIsBlackClip(each))
            return false;
    }
    if (anySelected)
        return true;
    if (RKIsShelfSelection())
        return false;
    const int32_t playHead = RKTimeline().KXGetPlayHead();
    return RKIsBlackClip(RKFindClipAtFrame(RKGetProject()->timelineClips, playHead, nullptr));
}

// Turns a black clip into a colour clip by flag, leaving its kind as it is. From then on
// RKIsBlackClip denies it, so a second call throws, as does null.
void RKMakeColorClip(_RKClip* clip)
{
    if (!RKIsBlackClip(clip))
        RKThrowArgumentFailure();
    clip->clipFlags |= kRKClipIsFullColorClip;
    RKSetClipName(KXLocalizedString("kInterfaceColor").get(), clip);
}

// Moves the in point and takes the markers with it. Null or a negative point changes nothing,
// without a failure.
void RKChangeClipInPoint(_RKClip* clip, int64_t inPoint)
{
    if (clip == nullptr || inPoint < 0)
        return;
    if (clip->clipFileRef != nullptr && !RKIsBlackClip(clip) && clip->kind != kRKStillClip)
        RKUpdateClipMediaTime(clip);
    // The old point is saved because both marker steps run after the new one is stored. Moving
    // from 10 to 25 passes 10 to the volume markers and a shift of 15 to the chapter markers.
    const int64_t oldInPoint = clip->inPoint;
    clip->inPoint = inPoint;
    KXAdjustVolumeMarkersForNewInPoint(clip, oldInPoint);
    RKShiftClipChapterMarkers(clip, inPoint - oldInPoint);
}

void RKChangeClipOutPoint(_RKClip* clip, int64_t outPoint)
{
    if (clip == nullptr || outPoint < 0)
        return;
    // Called for its side effect, the result being dropped: for a clip with its own media it fills
    // in the media time if that is still unknown. The out point is not limited by it.
    if (!RKIsBlackClip(clip) && clip->kind != kRKStillClip && outPoint > 0 && clip->clipFileRef != nullptr)
        RKGetClipMaxLength(clip);
    const int64_t oldOutPoint = clip->outPoint;
    clip->outPoint = outPoint;
    KXAdjustVolumeMarkersForNewOutPoint(clip, oldOutPoint);
    // The shift is 0 because the in point has not moved.
    RKShiftClipChapterMarkers(clip, 0);
}

void RKChangeClipInOutPoints(_RKClip* clip, int64_t inPoint, int64_t outPoint)
{
    // One negative point refuses both, so the clip is not left half changed.
    if (clip == nullptr || inPoint < 0 || outPoint < 0)
        return;
    const int64_t oldInPoint = clip->inPoint;
    if (RKIsBlackClip(clip) || clip->kind == kRKStillClip) {
        clip->inPoint = inPoint;
        clip->outPoint = outPoint;
    } else {
        // Stored before the out point changes, so the marker steps in RKChangeClipOutPoint already
        // see the new in point.
        clip->inPoint = inPoint;
        RKChangeClipOutPoint(clip, outPoint);
    }
    RKShiftClipChapterMarkers(clip, inPoint - oldInPoint);
}

void RKAppendClip(_RKClip** list, _RKClip* clip, _RKListBaseItem** tail)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    // Stamped whatever it was before, so a record appended here counts as a video clip.
    clip->itemType = kRKVideoClipItem;
    RKAppendListItemAfterTail(list, clip, tail);
}

// Unlinks the clip without freeing it, so the caller has to dispose of it or link it elsewhere. A
// clip that is not in the list is ignored.
void RKRemoveClipFromList(_RKClip** list, _RKClip* clip)
{
    if (list == nullptr || clip == nullptr)
        RKThrowArgumentFailure();
    if (RKListContainsItem(*list, clip))
        RKRemoveListItem(list, clip);
}

// Returns the first match or null. Clips made without an identifier hold 0, so a search for 0
// finds the first of those.
_RKClip* RKFindClipByUniqueID(_RKClip* first, uint64_t uniqueID)
{
    checkClipListHead(first);
    for (_RKClip* each = first; each != nullptr; each = static_cast<_RKClip*>(each->next))
        if (each->uniqueID == uniqueID)
            return each;
    return nullptr;
}

_RKClip* RKFindClipByName(_RKClip* first, LMString* name)
{
    checkClipListHead(first);
    for (_RKClip* each = first; each != nullptr; each = static_cast<_RKClip*>(each->next))
        if (RKNamesEqual(each->name, name))
            return each;
    return nullptr;
}

// Tests one span from the start of the first selected clip to the end of the last, unselected
// clips between them included. If the last starts at 200 and plays for 50 frames, 250 still counts
// as inside.
bool RKIsFrameInSelectedClips(int32_t frame)
{
    _RKClip* timeline = RKGetProject()->timelineClips;
    _RKClip* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(timeline));
    if (first == nullptr)
        return false;
    _RKClip* last = static_cast<_RKClip*>(RKGetLastSelectedListItem(timeline));
    const int64_t start = RKGetClipStartFrame(timeline, first, 0);
    const int64_t end = RKGetClipStartFrame(timeline, last, 0) + RKGetClipPlaybackDuration(last);
    return frame >= start && frame <= end;
}

// A null address throws, while an empty list is fine.
void RKDisposeClipList(_RKClip** list)
{
    if (list == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0, "trying to dispose of a null cliplist in RKDisposeClipList");
    disposeEveryClip(list);
}

// Cancels renders that no other copy needs, then disposes of the list. The cancelling pass is
// finished before the first record is freed, as it works on live clips.
void RKDisposeClipListExceptIWClips(_RKClip** list)
{
    if (list == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0,
                       "trying to dispose of a null cliplist in RKDisposeClipListExceptIWClips");
    for (_RKClip* each = *list; each != nullptr; each = static_cast<_RKClip*>(each->next)) {
        if (!RKIsRenderingClip(each) || each->uniqueID == 0)
            continue;
        // A render stays queued while another copy of the clip still needs it.
        CopySearch search{each, false};
        RKForEachClipEverywhere(findOtherCopyStep, false, &search);
        if (!search.found)
            cancelRenderSwallowingFailures(each);
    }
    disposeEveryClip(list);
}

// Differs from RKDisposeClipListExceptIWClips in cancelling a clip's render without looking for
// other copies of that clip.
void RKDisposeClipListAndRenders(_RKClip** list)
{
    if (list == nullptr)
        RKThrowFailure(kRKOSStatusFailure, 0,
                       "trying to dispose of a null cliplist in RKDisposeClipListExceptIWClips");
    for (_RKClip* each = *list; each != nullptr; each = static_cast<_RKClip*>(each->next))
        if (RKIsRenderingClip(each) && each->uniqueID != 0)
            cancelRenderSwallowingFailures(each);
    disposeEveryClip(list);
}
