// Clip snapshots: taking, matching, searching, archiving and describing.
#include "media/KXClipInfo.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMException.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Takes snapshots of video and audio clips and compares them with the live, linked clip lists, so
// that a caller can find where an array of snapshots and a list differ. The searches and
// comparisons all rest on one field-by-field matcher per clip kind; scans from the front pair
// index 0 with the head of the list, scans from the end pair the last index with its tail. A
// snapshot owns copies of the name and the markers, while a video snapshot's effect handle is the
// clip's own. Snapshots are written to and read from keyed archives, and a failed decode gives
// null instead of an exception.
_RKClip* KXNextClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

_RKClip* KXPreviousClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->prev);
}

_RKClip* KXLastClip(_RKClip* list)
{
    return static_cast<_RKClip*>(RKGetLastListItem(list));
}

// A missing array counts as empty, which lets the searches below test for both with a single
// comparison.
size_t KXCount(LMArray* array)
{
    return array ? array->count() : 0;
}

// Marker lists compare item by item through the timeline's identity test;
// a missing list is an empty one.
bool KXMarkersIdentical(LMArray* a, LMArray* b)
{
    // Once the counts are equal and not zero, neither array can be null, so the timeline's test
    // never receives a missing list.
    if (KXCount(a) != KXCount(b))
        return false;
    return KXCount(a) == 0 || RKTimeline().isArrayIdenticalToArray(a, b);
}

// The result is never null: a missing or empty list, or a copy that yields nothing, becomes a new
// empty array. The markers are copied deeply so that later edits to the clip's own markers show up
// as a difference and don't change the snapshot too.
LMRef<LMMutableArray> KXCopyMarkers(LMArray* markers)
{
    LMRef<LMMutableArray> copy;
    if (KXCount(markers) > 0)
        copy = RKTimeline().deepCopiedMutableArrayFromArray(markers);
    return copy ? copy : LMMutableArray::array();
}

// The name read from an archive: a string or nothing.
LMRef<LMString> KXDecodeName(LMKeyedUnarchiver& coder)
{
    LMRef<LMObject> name = coder.decodeObjectForKey("clipName");
    // A missing name is accepted and stays null. An object of another class raises, and
    // initWithCoder turns that into a null snapshot.
    if (name && !LMCast<LMString>(name))
        LMException::raise(LMInvalidArchiveOperationException, "clipName is not a string");
    return LMRef<LMString>(LMCast<LMString>(name));
}

// The markers read from an archive: an array of volume markers only.
LMRef<LMMutableArray> KXDecodeMarkers(LMKeyedUnarchiver& coder)
{
    LMRef<LMObject> decoded = coder.decodeObjectForKey("volumeMarkerArray");
    // An archive without this key decodes to an empty marker list and is not an error.
    if (!decoded)
        return LMMutableArray::array();
    // The decoded array itself becomes the snapshot's list, without a copy, so it has to be the
    // mutable class; an object of another class is refused.
    auto* markers = LMCast<LMMutableArray>(decoded);
    if (!markers)
        LMException::raise(LMInvalidArchiveOperationException, "volumeMarkerArray is not an array");
    for (const LMRef<LMObject>& marker : markers->objects()) {
        // A null element fails the cast and is refused like a foreign object. The class name must
        // be equal to the marker class name; an object that archives under another name doesn't
        // pass.
        auto* coding = dynamic_cast<const LMCoding*>(marker.get());
        if (!coding || coding->classNameForArchiving() != kKXMarkerClassName)
            LMException::raise(LMInvalidArchiveOperationException, "volumeMarkerArray holds another object");
    }
    return LMRef<LMMutableArray>(markers);
}

void KXRequireKeyedCoding(const LMCoder& coder)
{
    // Decoding raises here, whereas encodeWithCoder returns without writing when the coder lacks
    // keyed coding.
    if (!coder.allowsKeyedCoding())
        LMException::raise(LMGenericException, "Coder doesn't support keyed coding");
}

// One line of a description: five spaces, the label in 20 columns, "= ".
void KXAppendLine(std::string& text, const char* label, const std::string& value)
{
    // Only the label goes through the fixed buffer: 5 spaces, 20 columns and 2 characters make 27,
    // well within 64. "mIn" is padded with 17 spaces. The value is appended separately, so long
    // clip names are not cut.
    char head[64];
    std::snprintf(head, sizeof head, "     %-20s= ", label);
    text += head;
    text += value;
    text += '\n';
}

std::string KXDecimal(int64_t value)
{
    return std::to_string(value);
}

std::string KXNameText(LMString* name)
{
    return name ? name->utf8() : "(null)";
}

} // namespace

// Answers null for a missing array, an index past the end or an element of another class. The
// matcher treats null as a mismatch, so the scans can pass the result straight on. The pointer is
// borrowed from the array.
KXVideoClipInfo* KXVideoClipInfoAt(LMArray* array, size_t index)
{
    return array && index < array->count() ? LMCast<KXVideoClipInfo>(array->objectAtIndex(index)) : nullptr;
}

KXAudioClipInfo* KXAudioClipInfoAt(LMArray* array, size_t index)
{
    return array && index < array->count() ? LMCast<KXAudioClipInfo>(array->objectAtIndex(index)) : nullptr;
}

// ---- Video snapshots -----------------------------------------------------

LMRef<KXVideoClipInfo> KXVideoClipInfo::initWithVideoClip(_RKClip* clip, _RKClip*)
{
    if (!clip)
        return nullptr;
    auto info = LMMake<KXVideoClipInfo>();
    LMString* name = RKGetClipName(clip);
    // A new string is made so that the snapshot doesn't share the clip's name object.
    info->mClipName = name ? LMString::string(name->utf8()) : nullptr;
    info->mUniqueID = static_cast<int64_t>(clip->uniqueID);
    info->mIn = RKGetClipInPoint(clip);
    info->mOut = RKGetClipOutPoint(clip);
    info->mDurationFrames = RKGetClipPlaybackDuration(clip);
    info->mBackwards = clip->reverseDirection;
    info->mMaxVolume = clip->volume;
    info->mColor[0] = clip->color.red;
    info->mColor[1] = clip->color.green;
    info->mColor[2] = clip->color.blue;
    // The handle is shared, not its contents. Matching compares the handle alone, so an effect
    // changed in place behind the same handle still matches.
    info->mKSEffectContainer = clip->effectHandle;
    info->mVolumeMarkerArray = KXCopyMarkers(clip->volumeMarkers);
    return info;
}

// Name and markers are duplicated again, so the two snapshots can be changed independently; the
// effect handle stays shared. The held-in-black flag is carried over here, although
// initWithVideoClip doesn't set it.
LMRef<KXVideoClipInfo> KXVideoClipInfo::copy() const
{
    auto info = LMMake<KXVideoClipInfo>();
    info->mClipName = mClipName ? LMString::string(mClipName->utf8()) : nullptr;
    info->mUniqueID = mUniqueID;
    info->mIn = mIn;
    info->mOut = mOut;
    info->mDurationFrames = mDurationFrames;
    info->mBackwards = mBackwards;
    info->mMaxVolume = mMaxVolume;
    std::copy(std::begin(mColor), std::end(mColor), info->mColor);
    info->mKSEffectContainer = mKSEffectContainer;
    info->mVolumeMarkerArray = KXCopyMarkers(mVolumeMarkerArray.get());
    info->mHeldInBlack = mHeldInBlack;
    return info;
}

bool KXVideoClipInfoMatchesClip(const KXVideoClipInfo* info, _RKClip* clip)
{
    if (!info || !clip)
        return false;
    // The name is not compared, so a renamed clip still matches. Plain fields come first and the
    // marker lists are walked only when those agree. The last term makes a snapshot held in black
    // stop matching as soon as the clip's cell has a movie; without that flag the cell is not
    // looked at.
    return info->mUniqueID == static_cast<int64_t>(clip->uniqueID) && info->mIn == RKGetClipInPoint(clip) &&
           info->mOut == RKGetClipOutPoint(clip) && info->mDurationFrames == RKGetClipPlaybackDuration(clip) &&
           info->mBackwards == clip->reverseDirection && info->mMaxVolume == clip->volume &&
           info->mColor[0] == clip->color.red && info->mColor[1] == clip->color.green &&
           info->mColor[2] == clip->color.blue && info->mKSEffectContainer == clip->effectHandle &&
           KXMarkersIdentical(info->mVolumeMarkerArray.get(), clip->volumeMarkers) &&
           !(info->mHeldInBlack && clip->clipCell && RKTimeline().cellMovie(clip->clipCell));
}

// Returns the first match in list order, or null when nothing matches or the list is empty.
_RKClip* KXVideoClipInfo::findMatchingVideoClipInList(_RKClip* list) const
{
    for (_RKClip* clip = list; clip; clip = KXNextClip(clip))
        if (KXVideoClipInfoMatchesClip(this, clip))
            return clip;
    return nullptr;
}

void KXVideoClipInfo::encodeWithCoder(LMKeyedArchiver& coder) const
{
    if (!coder.allowsKeyedCoding())
        return;
    // These keys must stay the same as those in initWithCoder. The effect handle and the
    // held-in-black flag are not archived, so a decoded snapshot does not get them back.
    coder.encodeObject(mClipName.get(), "clipName");
    coder.encodeInt64(mUniqueID, "uniqueID");
    coder.encodeInt64(mIn, "inPoint");
    coder.encodeInt64(mOut, "outPoint");
    coder.encodeInt64(mDurationFrames, "durationFrames");
    coder.encodeBool(mBackwards != 0, "backwards");
    coder.encodeInt32(mMaxVolume, "maxVolume");
    coder.encodeInt32(mColor[0], "redColor");
    coder.encodeInt32(mColor[1], "greenColor");
    coder.encodeInt32(mColor[2], "blueColor");
    coder.encodeObject(mVolumeMarkerArray.get(), "volumeMarkerArray");
}

LMRef<LMObject> KXVideoClipInfo::initWithCoder(LMKeyedUnarchiver& coder)
{
    // Errors raised by the coder or by the helpers above end as null, so callers test the result
    // instead of catching. Only LMException is handled; other exceptions pass through.
    try {
        KXRequireKeyedCoding(coder);
        auto info = LMMake<KXVideoClipInfo>();
        info->mClipName = KXDecodeName(coder);
        info->mUniqueID = coder.decodeInt64ForKey("uniqueID");
        info->mIn = coder.decodeInt64ForKey("inPoint");
        info->mOut = coder.decodeInt64ForKey("outPoint");
        info->mDurationFrames = coder.decodeInt64ForKey("durationFrames");
        // The builder cuts and copies the movie by these lengths: a stretch
        // no movie time can hold would overflow the times it computes.
        if (info->mDurationFrames < 0 || info->mDurationFrames > INT32_MAX / kKXUnitsPerFrame)
            return nullptr;
        // The direction travels as a bool, so it comes back as exactly 0 or 1.
        info->mBackwards = coder.decodeBoolForKey("backwards") ? 1 : 0;
        info->mMaxVolume = coder.decodeInt32ForKey("maxVolume");
        const char* keys[3] = {"redColor", "greenColor", "blueColor"};
        for (int i = 0; i < 3; ++i) {
            const int32_t component = coder.decodeInt32ForKey(keys[i]);
            // The range is tested before narrowing to 16 bits: 65536 would otherwise be stored as
            // 0 and -1 as 65535.
            if (component < 0 || component > 0xFFFF)
                return nullptr;
            info->mColor[i] = static_cast<uint16_t>(component);
        }
        info->mVolumeMarkerArray = KXDecodeMarkers(coder);
        return info;
    } catch (const LMException&) {
        return nullptr;
    }
}

std::string KXVideoClipInfo::description() const
{
    std::string text = "KXVideoClipInfo:\n";
    char buffer[64];
    KXAppendLine(text, "mClipName", KXNameText(mClipName.get()));
    KXAppendLine(text, "mUniqueID", KXDecimal(mUniqueID));
    KXAppendLine(text, "mIn", KXDecimal(mIn));
    KXAppendLine(text, "mOut", KXDecimal(mOut));
    KXAppendLine(text, "mDurationFrames", KXDecimal(mDurationFrames));
    KXAppendLine(text, "mBackwards", KXDecimal(mBackwards));
    KXAppendLine(text, "mMaxVolume", KXDecimal(mMaxVolume));
    // Three 16-bit components need at most 19 characters, as in "65535, 65535, 65535", so the
    // buffer is large enough.
    std::snprintf(buffer, sizeof buffer, "%u, %u, %u", mColor[0], mColor[1], mColor[2]);
    KXAppendLine(text, "mColor", buffer);
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(mKSEffectContainer));
    KXAppendLine(text, "mKSEffectContainer", buffer);
    KXAppendLine(text, "volume marker count", KXDecimal(static_cast<int64_t>(KXCount(mVolumeMarkerArray.get()))));
    return text;
}

// True only when array and list have the same length and match pair by pair in order. An empty
// list matches an empty or missing array. Comparing the lengths first keeps a matching prefix from
// passing as a full match.
bool KXVideoClipInfo::doesArrayExactlyMatchClipList(LMArray* array, _RKClip* list)
{
    const size_t count = KXCount(array);
    if (!list)
        return count == 0;
    if (count == 0 || RKCountListItems(list) != count)
        return false;
    size_t index = 0;
    for (_RKClip* clip = list; clip; clip = KXNextClip(clip), ++index)
        if (!KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip))
            return false;
    return true;
}

KXVideoClipInfo* KXVideoClipInfo::findVideoClipInfoInArray(LMArray* array, KXRange range, _RKClip* clip)
{
    if (!clip || KXCount(array) == 0)
        return nullptr;
    // The end is clamped to the array. With 5 snapshots and a range of location 3, length 4,
    // indexes 3 and 4 are tried; a location at or past the end tries none.
    const size_t end = std::min(KXCount(array), range.location + range.length);
    for (size_t index = range.location; index < end; ++index)
        if (KXVideoClipInfo* info = KXVideoClipInfoAt(array, index); KXVideoClipInfoMatchesClip(info, clip))
            return info;
    return nullptr;
}

// Finds the unbroken run of snapshots that matches the list from clip onward. The clip advances
// only on a match, so snapshots before the run are skipped while the first clip is still sought.
// With snapshots A B C D and clips B C X, index 0 is skipped, B sets the location to 1, C raises
// the length to 2, and D against X ends the run. The first run found is the answer; a longer one
// further on is not considered.
KXRange KXVideoClipInfo::findRangeOfVideoObjectsInArray(LMArray* array, _RKClip* clip)
{
    const size_t count = KXCount(array);
    if (!clip || count == 0)
        return {};
    KXRange run;
    bool matching = false;
    for (size_t index = 0; index < count && clip; ++index) {
        if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip)) {
            if (!matching)
                run.location = index;
            matching = true;
            ++run.length;
            clip = KXNextClip(clip);
        } else if (matching) {
            break;
        }
    }
    // The flag stays set once a run has begun, so a run that reaches the end of the array or list
    // is returned as well.
    return matching ? run : KXRange{};
}

// Returns the first clip that differs from the snapshot at the same position. For clips A B C, the
// array A X gives B, and the array A B gives C because the array ran out. An empty array gives the
// head of the list; null means that every clip was matched.
_RKClip* KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(_RKClip* list, LMArray* array)
{
    if (!list)
        return nullptr;
    const size_t count = KXCount(array);
    if (count == 0)
        return list;
    _RKClip* clip = list;
    for (size_t index = 0; clip && index < count; ++index, clip = KXNextClip(clip))
        if (!KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip))
            return clip;
    // The array ended first: the first clip beyond it; none when the list did.
    return clip;
}

// Mirrors the front search, pairing the last clip with the last snapshot and moving toward the
// heads. For clips A X C and snapshots A B C, C matches and X is returned. If the array runs out
// first, the clip before the matched tail is returned; if the list does, null.
_RKClip* KXVideoClipInfo::findVideoClipInListThatMismatchesEndOfArray(_RKClip* list, LMArray* array)
{
    if (!list)
        return nullptr;
    const size_t count = KXCount(array);
    _RKClip* clip = KXLastClip(list);
    if (count == 0)
        return clip;
    // The index is tested before it is decremented, so the body sees count - 1 down to 0. The
    // unsigned wrap after the final test is harmless because the index is not used after the loop.
    for (size_t index = count; clip && index-- > 0; clip = KXPreviousClip(clip))
        if (!KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip))
            return clip;
    return clip;
}

// Works like the clip search from the front but answers an array index. kKXNotFound covers two
// cases, an empty array and an array whose snapshots all matched. An empty list leaves the first
// snapshot unmatched, hence 0.
size_t KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(LMArray* array, _RKClip* list)
{
    const size_t count = KXCount(array);
    if (count == 0)
        return kKXNotFound;
    if (!list)
        return 0;
    size_t index = 0;
    for (_RKClip* clip = list; clip && index < count; clip = KXNextClip(clip), ++index)
        if (!KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip))
            return index;
    // The list ended first: the first snapshot beyond it.
    return index < count ? index : kKXNotFound;
}

size_t KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(LMArray* array, _RKClip* list)
{
    const size_t count = KXCount(array);
    if (count == 0)
        return kKXNotFound;
    if (!list)
        return count - 1;
    // The index stays one above the next snapshot to compare, so it can start at count and stop at
    // 0 without going below zero. With 4 snapshots and 2 clips that match the tail, it goes from 4
    // to 3 to 2, and the answer is 1.
    size_t index = count;
    for (_RKClip* clip = KXLastClip(list); clip && index > 0; clip = KXPreviousClip(clip)) {
        --index;
        if (!KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip))
            return index;
    }
    // The list ended first: the snapshot before the matched tail.
    return index > 0 ? index - 1 : kKXNotFound;
}

// Adds up the durations of the snapshots ahead of info. With durations 10, 20 and 5, the third one
// starts at frame 30. The snapshot is recognised by its address, not by its contents, so an equal
// copy isn't found; the sum then covers the whole array.
int64_t KXVideoClipInfo::getStartFrameOfClipInfo(const KXVideoClipInfo* info, LMArray* array)
{
    int64_t start = 0;
    for (size_t index = 0; index < KXCount(array); ++index) {
        KXVideoClipInfo* other = KXVideoClipInfoAt(array, index);
        if (other == info)
            break;
        if (other)
            start += other->mDurationFrames;
    }
    return start;
}

int64_t KXVideoClipInfo::getDurationFramesOfClipsInArray(LMArray* array, KXRange range)
{
    int64_t total = 0;
    // The range is clamped as in the searches, and elements of another class add nothing.
    // Durations 10, 20 and 5 with location 1 and length 5 give 25.
    const size_t end = std::min(KXCount(array), range.location + range.length);
    for (size_t index = range.location; index < end; ++index)
        if (KXVideoClipInfo* info = KXVideoClipInfoAt(array, index))
            total += info->mDurationFrames;
    return total;
}

// ---- Audio snapshots -----------------------------------------------------

LMRef<KXAudioClipInfo> KXAudioClipInfo::initWithAudioClip(_RKAudioClip* clip, _RKAudioClip*, int32_t soundTrackID,
                                                          int32_t tweenTrackID)
{
    if (!clip)
        return nullptr;
    auto info = LMMake<KXAudioClipInfo>();
    // The record's own name, in and out points (what the core's accessors answer).
    info->mClipName = clip->name ? LMString::string(clip->name->utf8()) : nullptr;
    info->mUniqueID = static_cast<int64_t>(clip->uniqueID);
    info->mStartFrame = clip->startFrame;
    info->mIn = clip->inPoint;
    info->mOut = clip->outPoint;
    info->mTrimmedStartFrame = clip->trimmedStartFrame;
    info->mTrimmedEndFrame = clip->trimmedEndFrame;
    info->mVolumeMarkerArray = KXCopyMarkers(clip->volumeMarkers);
    info->mMaxVolume = clip->volume;
    // The track IDs come from the caller, not from the clip record, and take no part in matching.
    info->mSoundTrackID = soundTrackID;
    info->mTweenTrackID = tweenTrackID;
    return info;
}

bool KXAudioClipInfoMatchesClip(const KXAudioClipInfo* info, _RKAudioClip* clip)
{
    if (!info || !clip)
        return false;
    // Name and track IDs are left out, so a renamed clip still matches. The start frame is
    // included: moving a clip along the timeline is enough to make its snapshot stale.
    return info->mUniqueID == static_cast<int64_t>(clip->uniqueID) && info->mStartFrame == clip->startFrame &&
           info->mIn == clip->inPoint && info->mOut == clip->outPoint &&
           info->mTrimmedStartFrame == clip->trimmedStartFrame && info->mTrimmedEndFrame == clip->trimmedEndFrame &&
           info->mMaxVolume == clip->volume &&
           KXMarkersIdentical(info->mVolumeMarkerArray.get(), clip->volumeMarkers);
}

_RKAudioClip* KXAudioClipInfo::findMatchingAudioClipInList(_RKAudioClip* list) const
{
    for (_RKAudioClip* clip = list; clip; clip = static_cast<_RKAudioClip*>(clip->next))
        if (KXAudioClipInfoMatchesClip(this, clip))
            return clip;
    return nullptr;
}

KXAudioClipInfo* KXAudioClipInfo::findAudioClipInfoInArray(LMArray* array, KXRange range, _RKAudioClip* clip)
{
    if (!clip || KXCount(array) == 0)
        return nullptr;
    // The same clamping as in the video search: the part of the range beyond the array is ignored.
    const size_t end = std::min(KXCount(array), range.location + range.length);
    for (size_t index = range.location; index < end; ++index)
        if (KXAudioClipInfo* info = KXAudioClipInfoAt(array, index); KXAudioClipInfoMatchesClip(info, clip))
            return info;
    return nullptr;
}

void KXAudioClipInfo::encodeWithCoder(LMKeyedArchiver& coder) const
{
    if (!coder.allowsKeyedCoding())
        return;
    // Unlike the video form, this writes every field that initWithAudioClip fills, the track IDs
    // included. The key names are shared with initWithCoder and must change together.
    coder.encodeObject(mClipName.get(), "clipName");
    coder.encodeInt64(mUniqueID, "uniqueID");
    coder.encodeInt64(mStartFrame, "startFrame");
    coder.encodeInt64(mIn, "inPoint");
    coder.encodeInt64(mOut, "outPoint");
    coder.encodeInt64(mTrimmedStartFrame, "trimmedStartFrame");
    coder.encodeInt64(mTrimmedEndFrame, "trimmedEndFrame");
    coder.encodeInt32(mMaxVolume, "maxVolume");
    coder.encodeInt32(mSoundTrackID, "soundTrackID");
    coder.encodeInt32(mTweenTrackID, "tweenTrackID");
    coder.encodeObject(mVolumeMarkerArray.get(), "volumeMarkerArray");
}

LMRef<LMObject> KXAudioClipInfo::initWithCoder(LMKeyedUnarchiver& coder)
{
    // As with video, an LMException from the coder or the name and marker helpers gives null, and
    // a partly filled snapshot is never returned.
    try {
        KXRequireKeyedCoding(coder);
        auto info = LMMake<KXAudioClipInfo>();
        info->mClipName = KXDecodeName(coder);
        info->mUniqueID = coder.decodeInt64ForKey("uniqueID");
        info->mStartFrame = coder.decodeInt64ForKey("startFrame");
        info->mIn = coder.decodeInt64ForKey("inPoint");
        info->mOut = coder.decodeInt64ForKey("outPoint");
        info->mTrimmedStartFrame = coder.decodeInt64ForKey("trimmedStartFrame");
        info->mTrimmedEndFrame = coder.decodeInt64ForKey("trimmedEndFrame");
        info->mMaxVolume = coder.decodeInt32ForKey("maxVolume");
        info->mSoundTrackID = coder.decodeInt32ForKey("soundTrackID");
        info->mTweenTrackID = coder.decodeInt32ForKey("tweenTrackID");
        info->mVolumeMarkerArray = KXDecodeMarkers(coder);
        return info;
    } catch (const LMException&) {
        return nullptr;
    }
}

// Marker contents are not printed, only their count; a missing marker array shows as 0 and a
// missing name as "(null)".
std::string KXAudioClipInfo::description() const
{
    std::string text = "KXAudioClipInfo:\n";
    KXAppendLine(text, "mClipName", KXNameText(mClipName.get()));
    KXAppendLine(text, "mUniqueID", KXDecimal(mUniqueID));
    KXAppendLine(text, "mStartFrame", KXDecimal(mStartFrame));
    KXAppendLine(text, "mIn", KXDecimal(mIn));
    KXAppendLine(text, "mOut", KXDecimal(mOut));
    KXAppendLine(text, "mTrimmedStartFrame", KXDecimal(mTrimmedStartFrame));
    KXAppendLine(text, "mTrimmedEndFrame", KXDecimal(mTrimmedEndFrame));
    KXAppendLine(text, "mMaxVolume", KXDecimal(mMaxVolume));
    KXAppendLine(text, "volume marker count", KXDecimal(static_cast<int64_t>(KXCount(mVolumeMarkerArray.get()))));
    KXAppendLine(text, "mSoundTrackID", KXDecimal(mSoundTrackID));
    KXAppendLine(text, "mTweenTrackID", KXDecimal(mTweenTrackID));
    return text;
}
