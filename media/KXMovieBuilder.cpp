// The timeline movie builder: the object, its track bookkeeping, the black
// filler track and the video side of an update.
#include "media/KXMovieBuilder.h"
#include "media/KXMovieHelpers.h"
#include "media/internal/KXMovieSupport.h"
#include "media/KXTimelineMovieServices.h"
#include "core/RKClip.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int16_t kKXBlackTrackLayer = 32767;
constexpr int16_t kKXUnityTrackVolume = 256;

// Movie times handed to the framework are the low 32 bits of frames × 100.
TimeValue KXMovieTime(int64_t frames)
{
    return static_cast<TimeValue>(frames * int64_t{kKXUnitsPerFrame});
}

_RKClip* KXNext(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// The first run of snapshots from index `from` that match the clip and the
// clips after it (the walk of the move step has placed everything before).
KXRange KXRangeMatchingFrom(LMArray* array, _RKClip* clip, size_t from)
{
    const size_t count = array ? array->count() : 0;
    KXRange run;
    bool matching = false;
    for (size_t index = from; index < count && clip; ++index) {
        if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, index), clip)) {
            if (!matching)
                run.location = index;
            matching = true;
            ++run.length;
            clip = KXNext(clip);
        } else if (matching) {
            break;
        }
    }
    return matching ? run : KXRange{};
}

// Where the snapshot of a clip being inserted goes: at the clip's list index
// while the snapshots before it stand for the clips before it; after a clip
// earlier in the list failed to go in (and so has no snapshot), right after
// the snapshot of the nearest earlier clip that has one.
size_t KXInsertionIndex(LMArray* infos, size_t listIndex, _RKClip* clip)
{
    const size_t count = infos->count();
    auto* previous = static_cast<_RKClip*>(clip->prev);
    if (listIndex <= count &&
        (listIndex == 0 || KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(infos, listIndex - 1), previous)))
        return listIndex;
    if (count == 0)
        return 0;
    for (; previous; previous = static_cast<_RKClip*>(previous->prev))
        for (size_t index = count; index-- > 0;)
            if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(infos, index), previous))
                return index + 1;
    return 0;
}

// The played frames of the snapshots before an index.
int64_t KXStartFrameAt(LMArray* infos, size_t index)
{
    return KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, KXRange{0, index});
}

// The clips of a list by unique ID, each ID's clips in list order: the first
// clip a snapshot matches, found without a walk of the list (a snapshot
// matches only a clip of its own unique ID).
class KXClipsByID {
public:
    explicit KXClipsByID(_RKClip* list)
    {
        for (_RKClip* clip = list; clip; clip = KXNext(clip))
            mClips[static_cast<int64_t>(clip->uniqueID)].push_back(clip);
    }
    _RKClip* firstMatching(const KXVideoClipInfo* info) const
    {
        const auto found = mClips.find(info->uniqueID());
        if (found != mClips.end())
            for (_RKClip* clip : found->second)
                if (KXVideoClipInfoMatchesClip(info, clip))
                    return clip;
        return nullptr;
    }

private:
    std::unordered_map<int64_t, std::vector<_RKClip*>> mClips;
};

// The snapshots of a window of the array by unique ID, in array order: the
// first one of the window that matches a clip.
class KXSnapshotsByID {
public:
    KXSnapshotsByID(LMArray* infos, KXRange window)
    {
        const size_t end = std::min(infos ? infos->count() : 0, window.location + window.length);
        for (size_t index = window.location; index < end; ++index)
            if (KXVideoClipInfo* info = KXVideoClipInfoAt(infos, index))
                mInfos[info->uniqueID()].push_back(info);
    }
    KXVideoClipInfo* firstMatching(_RKClip* clip) const
    {
        const auto found = mInfos.find(static_cast<int64_t>(clip->uniqueID));
        if (found != mInfos.end())
            for (KXVideoClipInfo* info : found->second)
                if (KXVideoClipInfoMatchesClip(info, clip))
                    return info;
        return nullptr;
    }

private:
    std::unordered_map<int64_t, std::vector<KXVideoClipInfo*>> mInfos;
};

// The run of snapshots from index `from` that stand for clips after `clip`
// in the list, with where it belongs: before the snapshot of the clip that
// follows the run in the list (the end when none does). location is
// kKXNotFound when the snapshot at `from` stands for no later clip or its
// place cannot be told.
KXRange KXOnwardRun(LMArray* array, _RKClip* clip, size_t from)
{
    const size_t count = array->count();
    KXVideoClipInfo* here = KXVideoClipInfoAt(array, from);
    _RKClip* owner = clip ? KXNext(clip) : nullptr;
    while (owner && !KXVideoClipInfoMatchesClip(here, owner))
        owner = KXNext(owner);
    if (!owner)
        return {kKXNotFound, 0};
    size_t end = from;
    while (owner && end < count && KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, end), owner)) {
        owner = KXNext(owner);
        ++end;
    }
    if (!owner)
        return {count, end - from};
    for (size_t place = end; place < count; ++place)
        if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(array, place), owner))
            return {place, end - from};
    return {kKXNotFound, 0};
}

// Cut at the end of the array. Those after the range move down once each
// and the freed places go from the end, so a long range costs one pass.
void KXRemoveRange(LMMutableArray* array, KXRange range)
{
    const size_t count = array->count();
    if (range.location >= count)
        return;
    const size_t length = std::min(range.length, count - range.location);
    for (size_t index = range.location; index + length < count; ++index)
        array->replaceObjectAtIndex(index, LMRef<LMObject>(array->objectAtIndex(index + length)));
    for (size_t k = 0; k < length; ++k)
        array->removeLastObject();
}

// Deletes the stretch of the snapshots in the range, which starts at the
// frame given, from the movie, then the snapshots. The tracks protected
// stay even when empty: an audio clip whose sound lies wholly before the
// movie's start keeps its empty tracks, as a full rebuild gives them.
void KXDeleteStretch(Movie movie, LMMutableArray* infos, KXRange range, int64_t start, LMArray* trackIDsToProtect)
{
    const int64_t length = KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, range);
    KXDeleteMovieSegmentProtected(movie, KXMovieTime(start), KXMovieTime(length), trackIDsToProtect);
    KXDisposeEmptyTracks(movie, trackIDsToProtect);
    KXRemoveRange(infos, range);
}

} // namespace

// The played frames before an index of the snapshot array, carried forward
// from the index asked about last: one update inserts in list order, so its
// insertions walk the array once between them, not once each.
class KXMovieBuilder::StartFrames {
public:
    explicit StartFrames(LMArray* infos) : mInfos(infos) {}
    int64_t before(size_t index)
    {
        index = std::min(index, mInfos->count());
        if (index < mIndex) {
            mIndex = 0;
            mFrames = 0;
        }
        mFrames += KXVideoClipInfo::getDurationFramesOfClipsInArray(mInfos, KXRange{mIndex, index - mIndex});
        mIndex = index;
        return mFrames;
    }
    // A snapshot of that length went in at the index, or came out of it.
    void inserted(size_t index, int64_t frames)
    {
        if (index < mIndex) {
            ++mIndex;
            mFrames += frames;
        }
    }
    void removed(size_t index, int64_t frames)
    {
        if (index < mIndex) {
            --mIndex;
            mFrames -= frames;
        }
    }

private:
    LMArray* mInfos;
    size_t mIndex = 0;
    int64_t mFrames = 0;
};

// ---- The object ------------------------------------------------------------

KXMovieBuilder::KXMovieBuilder() = default;

LMRef<KXMovieBuilder> KXMovieBuilder::movieBuilderWithName(LMString* name)
{
    auto builder = LMMake<KXMovieBuilder>();
    builder->clearContents();
    builder->setName(name ? name : LMString::string("Bogus name").get());
    return builder;
}

void KXMovieBuilder::setMovie(KXKSMovie* movie)
{
    mMovie = movie;
    if (mMovie && mMovie->KSMovie())
        KXSetMoviePlayHints(mMovie->KSMovie(), true, false, true);
}

std::string KXMovieBuilder::description() const
{
    std::string text = "\nMovie builder:\n";
    char line[160];
    std::snprintf(line, sizeof line, "     %-18s= %s\n", "mName", mName ? mName->UTF8String() : "(null)");
    text += line;
    std::snprintf(line, sizeof line, "     mMovie\t\t\t   = %p\n", static_cast<const void*>(mMovie.get()));
    text += line;
    std::snprintf(line, sizeof line, "     %-18s= %d\n", "mBlackTrackID", mBlackTrackID);
    text += line;
    std::snprintf(line, sizeof line, "     %-18s= %zu\n", "Video array count",
                  mVideoClipInfoArray ? mVideoClipInfoArray->count() : size_t{0});
    text += line;
    std::snprintf(line, sizeof line, "     %-18s= %zu\n", "Audio count",
                  mAudioClipInfoArray ? mAudioClipInfoArray->count() : size_t{0});
    text += line;
    for (LMMutableArray* array : {mVideoClipInfoArray.get(), mAudioClipInfoArray.get()})
        if (array)
            for (const LMRef<LMObject>& info : array->objects())
                text += info->description();
    return text;
}

void KXMovieBuilder::clearContents()
{
    mVideoClipInfoArray = LMMutableArray::array();
    mAudioClipInfoArray = LMMutableArray::array();
    setMovie(KXKSMovie::createEmptyKXKSMovie().get());
    mBlackTrackID = 0;
}

// ---- Building ----------------------------------------------------------------

void KXMovieBuilder::rebuildWithVideoList(_RKClip* videoList, _RKAudioClip* audioList)
{
    clearContents();
    updateWithVideoList(videoList, audioList, true);
}

void KXMovieBuilder::updateWithVideoList(_RKClip* videoList, _RKAudioClip* audioList, bool incrementProgress)
{
    updateWithVideoList(videoList, incrementProgress);
    updateWithAudioList(audioList, incrementProgress);
    updateBlackTrackAfterMovieWasUpdated();
    KXTimelineMovieNeighbours().updateDVOut(mMovie ? mMovie->KSMovie() : nullptr, true);
}

bool KXMovieBuilder::doesMovieExactlyMatchVideoList(_RKClip* videoList) const
{
    return KXVideoClipInfo::doesArrayExactlyMatchClipList(mVideoClipInfoArray.get(), videoList);
}

void KXMovieBuilder::reportProgressForClip(LMString* clipName, bool incrementProgress)
{
    RKShellServices& shell = RKShell();
    if (LMRef<LMString> format = shell.localizedString("progressBuildingMovieForClip"))
        shell.KXMainProgressSetUpperText(LMString::stringWithFormat(format->UTF8String(), clipName).get());
    if (incrementProgress) {
        KXTimelineMovieNeighbours().progressIncrementSubtaskValueBy(1.0);
        shell.KXMainProgressUpdateTimeEstimate();
        shell.progressBeResponsive();
    }
}

// ---- Track bookkeeping ---------------------------------------------------

LMRef<LMMutableArray> KXMovieBuilder::arrayOfTrackIDsCreatedByAudioClips() const
{
    auto ids = LMMutableArray::array();
    const size_t count = mAudioClipInfoArray ? mAudioClipInfoArray->count() : 0;
    for (size_t i = 0; i < count; ++i)
        if (KXAudioClipInfo* info = KXAudioClipInfoAt(mAudioClipInfoArray.get(), i)) {
            ids->addObject(LMNumber::numberWithInt(info->soundTrackID()));
            ids->addObject(LMNumber::numberWithInt(info->tweenTrackID()));
        }
    return ids;
}

std::set<long> KXMovieBuilder::trackIDsNotOfVideoClips(LMArray* audioTrackIDs) const
{
    std::set<long> excluded;
    if (audioTrackIDs)
        for (const LMRef<LMObject>& id : audioTrackIDs->objects())
            excluded.insert(static_cast<long>(LMCast<LMNumber>(id)->integerValue()));
    if (mBlackTrackID)
        excluded.insert(mBlackTrackID);
    return excluded;
}

LMRef<LMMutableArray> KXMovieBuilder::arrayOfTrackIDsCreatedByVideoClips() const
{
    auto ids = LMMutableArray::array();
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie)
        return ids;
    const std::set<long> excluded = trackIDsNotOfVideoClips(arrayOfTrackIDsCreatedByAudioClips().get());
    const long count = GetMovieTrackCount(movie);
    for (long index = 1; index <= count; ++index)
        if (Track track = GetMovieIndTrack(movie, index)) {
            const long id = GetTrackID(track);
            if (!excluded.count(id))
                ids->addObject(LMNumber::numberWithInteger(id));
        }
    return ids;
}

int64_t KXMovieBuilder::frameDurationOfTracksWithIDs(LMArray* trackIDs) const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    int64_t longest = 0;
    if (!movie || !trackIDs)
        return 0;
    for (const LMRef<LMObject>& id : trackIDs->objects())
        if (auto* number = LMCast<LMNumber>(id))
            if (Track track = GetMovieTrack(movie, static_cast<long>(number->integerValue())))
                longest = std::max<int64_t>(longest, GetTrackDuration(track) / int64_t{kKXUnitsPerFrame});
    return longest;
}

int64_t KXMovieBuilder::videoClipTracksDuration(const std::set<long>& notOfVideoClips) const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    int64_t longest = 0;
    if (!movie)
        return 0;
    const long count = GetMovieTrackCount(movie);
    for (long index = 1; index <= count; ++index)
        if (Track track = GetMovieIndTrack(movie, index); track && !notOfVideoClips.count(GetTrackID(track)))
            longest = std::max<int64_t>(longest, GetTrackDuration(track));
    return longest;
}

void KXMovieBuilder::updateBlackTrackAfterMovieWasUpdated()
{
    if (!mMovie || !mMovie->KSMovie())
        return;
    const int64_t video = frameDurationOfTracksWithIDs(arrayOfTrackIDsCreatedByVideoClips().get());
    const int64_t audio = frameDurationOfTracksWithIDs(arrayOfTrackIDsCreatedByAudioClips().get());
    if (audio <= video) {
        deleteBlackTrack();
        return;
    }
    if (mBlackTrackID) {
        // A track's duration counts from time 0: the black track that fits
        // starts at the video's end and lasts to the audio's.
        Track black = GetMovieTrack(mMovie->KSMovie(), mBlackTrackID);
        if (!black || GetTrackOffset(black) / int64_t{kKXUnitsPerFrame} != video || GetTrackDuration(black) / int64_t{kKXUnitsPerFrame} != audio)
            deleteBlackTrack();
    }
    if (!mBlackTrackID)
        if (Track black = mMovie->addNewTrackWithSolidColor(LMColor::blackColor().get(), KXMovieTime(video),
                                                            KXMovieTime(audio), kKXBlackTrackLayer))
            mBlackTrackID = static_cast<int32_t>(GetTrackID(black));
}

void KXMovieBuilder::deleteBlackTrack()
{
    if (!mBlackTrackID)
        return;
    if (mMovie && mMovie->KSMovie())
        if (Track black = GetMovieTrack(mMovie->KSMovie(), mBlackTrackID))
            DisposeMovieTrack(black);
    mBlackTrackID = 0;
}

Track KXMovieBuilder::mainTweenTrack() const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie)
        return nullptr;
    const LMRef<LMMutableArray> videoTrackIDs = arrayOfTrackIDsCreatedByVideoClips();
    for (const LMRef<LMObject>& id : videoTrackIDs->objects()) {
        Track track = GetMovieTrack(movie, static_cast<long>(LMCast<LMNumber>(id)->integerValue()));
        OSType type = 0;
        if (Media media = track ? GetTrackMedia(track) : nullptr)
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == TweenMediaType)
            return track;
    }
    return nullptr;
}

// ---- A clip's own movie ----------------------------------------------------

LMRef<KXKSMovie> KXMovieBuilder::getMovieForVideoClip(_RKClip* clip)
{
    if (!clip || !clip->clipCell)
        return nullptr;
    LMRef<LMObject> movie = RKTimeline().cellMovie(clip->clipCell);
    return LMRef<KXKSMovie>(LMCast<KXKSMovie>(movie));
}

Movie KXMovieBuilder::getKSMovieForVideoClip(_RKClip* clip)
{
    LMRef<KXKSMovie> movie = getMovieForVideoClip(clip);
    // The cell keeps the movie object, so its movie outlives this reference.
    return movie ? movie->KSMovie() : nullptr;
}

void KXMovieBuilder::ensureThumbnailLoadedForVideoClip(_RKClip* clip)
{
    if (!clip || !clip->clipCell)
        return;
    KXTimelineMovieServices& neighbours = KXTimelineMovieNeighbours();
    if (neighbours.isVideoClipCell(clip->clipCell) && !neighbours.cellHasThumbnail(clip->clipCell)) {
        RKMakeClipThumbnail(clip);
        RKDrawClipThumbnail(clip);
    }
}

LMRef<LMMutableArray> KXMovieBuilder::arrayOfClipCellsForVideoList(_RKClip* videoList)
{
    auto cells = LMMutableArray::array();
    for (_RKClip* clip = videoList; clip; clip = KXNext(clip))
        if (clip->clipCell)
            cells->addObject(LMRef<LMObject>(clip->clipCell));
    return cells;
}

// ---- The video side of an update ---------------------------------------------

void KXMovieBuilder::updateWithVideoList(_RKClip* videoList, bool incrementProgress)
{
    if (doesMovieExactlyMatchVideoList(videoList))
        return;
    deleteBlackTrack();
    deleteSegmentsChangedInVideoList(videoList);
    if (doesMovieExactlyMatchVideoList(videoList))
        return;
    insertSegmentsAddedToVideoList(videoList, incrementProgress);
    moveSegmentsForRelocatedVideoClipsInList(videoList);
}

void KXMovieBuilder::deleteSegmentsChangedInVideoList(_RKClip* videoList)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (!infos || infos->count() == 0)
        return;
    if (!videoList) {
        // No timeline clips: the whole builder starts again, audio side too.
        clearContents();
        return;
    }
    const size_t front = KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(infos, videoList);
    const size_t end = KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(infos, videoList);
    if (front == kKXNotFound || end == kKXNotFound || !mMovie || !mMovie->KSMovie())
        return;
    // Snapshots in the window that still match some clip belong to clips
    // that only moved; they stay. The others go, each run of neighbours as
    // one stretch, the last run first, so the starts found for the runs
    // before it still hold.
    const KXClipsByID clips(videoList);
    struct Gone {
        KXRange range;
        int64_t start;
    };
    std::vector<Gone> gone;
    int64_t start = KXStartFrameAt(infos, front);
    for (size_t index = front; index <= end && index < infos->count(); ++index) {
        KXVideoClipInfo* info = KXVideoClipInfoAt(infos, index);
        if (info && !clips.firstMatching(info)) {
            if (!gone.empty() && gone.back().range.location + gone.back().range.length == index)
                ++gone.back().range.length;
            else
                gone.push_back({KXRange{index, 1}, start});
        }
        start += info ? info->durationFrames() : 0;
    }
    if (gone.empty())
        return;
    const LMRef<LMMutableArray> audioTrackIDs = arrayOfTrackIDsCreatedByAudioClips();
    for (auto run = gone.rbegin(); run != gone.rend(); ++run)
        KXDeleteStretch(mMovie->KSMovie(), infos, run->range, run->start, audioTrackIDs.get());
}

void KXMovieBuilder::insertSegmentsAddedToVideoList(_RKClip* videoList, bool incrementProgress)
{
    if (!videoList)
        return;
    LMMutableArray* infos = mVideoClipInfoArray.get();
    _RKClip* first = KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(videoList, infos);
    _RKClip* last = KXVideoClipInfo::findVideoClipInListThatMismatchesEndOfArray(videoList, infos);
    if (!first || !last)
        return;
    KXRange window;
    const size_t front = KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(infos, videoList);
    window.location = front == kKXNotFound ? 0 : front;
    const size_t end = KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(infos, videoList);
    window.length = end == kKXNotFound || end + 1 < window.location ? 0 : end - window.location + 1;
    // Each clip's index in the list is counted along the walk.
    const KXSnapshotsByID snapshots(infos, window);
    size_t listIndex = 0;
    for (_RKClip* clip = videoList; clip && clip != first; clip = KXNext(clip))
        ++listIndex;
    std::vector<std::pair<_RKClip*, size_t>> added;
    for (_RKClip* clip = first; clip; clip = KXNext(clip), ++listIndex) {
        if (!snapshots.firstMatching(clip))
            added.emplace_back(clip, listIndex);
        if (clip == last)
            break;
    }
    if (added.empty() || !mMovie)
        return;
    const LMRef<LMMutableArray> audioTrackIDs = arrayOfTrackIDsCreatedByAudioClips();
    const std::set<long> notOfVideoClips = trackIDsNotOfVideoClips(audioTrackIDs.get());
    StartFrames starts(infos);
    LMRef<LMMutableDictionary> volumes = mMovie->setVolumeForAllSoundTracks(kKXUnityTrackVolume);
    for (const auto& [clip, index] : added)
        insertSegmentForVideoClip(clip, index, audioTrackIDs.get(), notOfVideoClips, starts, incrementProgress);
    mMovie->restoreTrackVolumesUsingDict(volumes.get());
}

void KXMovieBuilder::insertSegmentForVideoClip(_RKClip* clip, size_t listIndex, LMArray* audioTrackIDs,
                                               const std::set<long>& notOfVideoClips, StartFrames& starts,
                                               bool incrementProgress)
{
    if (!clip || !mMovie || !mMovie->KSMovie())
        return;
    LMMutableArray* infos = mVideoClipInfoArray.get();
    LMRef<KXVideoClipInfo> info;
    size_t index = 0;
    // Takes the snapshot out again, where it went in.
    auto dropSnapshot = [&] {
        if (info && index < infos->count() && infos->objectAtIndex(index) == info.get()) {
            infos->removeObjectAtIndex(index);
            starts.removed(index, info->durationFrames());
        }
    };
    try {
        reportProgressForClip(RKGetClipName(clip), incrementProgress);
        LMRef<KXKSMovie> clipMovieObject = getMovieForVideoClip(clip);
        // A transition not rendered yet keeps its place in black frames, so
        // the movie lasts as long as the timeline; its render replaces them.
        const bool heldInBlack = !clipMovieObject && clip->kind == kRKTransitionClip &&
                                 RKGetClipPlaybackDuration(clip) > 0;
        if (heldInBlack)
            clipMovieObject = KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(),
                                                             static_cast<int32_t>(RKGetClipPlaybackDuration(clip)));
        Movie clipMovie = clipMovieObject ? clipMovieObject->KSMovie() : nullptr;
        // The clip movie gets its volume track and its effect's tracks for
        // the insertion only.
        Track tween = heldInBlack ? nullptr : KXKSMovie::createTweenTrackForMovieInVideoClip(clip);
        LMRef<LMArray> effectTracks;
        if (clip->effectHandle && !heldInBlack)
            effectTracks = KXTimelineMovieNeighbours().applyKSEffectToMovieInVideoClip(clip);
        auto restoreClipMovie = [&] {
            if (tween)
                KXKSMovie::deleteTweenTrack(tween, clip);
            if (effectTracks && clipMovie)
                KXDisposeTracksWithIDs(clipMovie, effectTracks.get());
        };
        index = KXInsertionIndex(infos, listIndex, clip);
        LMRef<KXVideoClipInfo> made = KXVideoClipInfo::initWithVideoClip(clip, nullptr);
        made->setHeldInBlack(heldInBlack);
        infos->insertObject(made, index);
        info = made;
        starts.inserted(index, info->durationFrames());
        const int64_t start = starts.before(index);
        const int64_t before = videoClipTracksDuration(notOfVideoClips);
        try {
            if (heldInBlack) {
                SetMovieTimeScale(clipMovie, GetMovieTimeScale(mMovie->KSMovie()));
                KXInsertMovieSegmentExtended(clipMovie, mMovie->KSMovie(), 0,
                                             KXMovieTime(RKGetClipPlaybackDuration(clip)), KXMovieTime(start),
                                             audioTrackIDs);
            } else
                KXKSMovie::addClip(clip, clipMovie, mMovie->KSMovie(), start * int64_t{kKXUnitsPerFrame}, audioTrackIDs);
        } catch (...) {
            restoreClipMovie();
            throw;
        }
        restoreClipMovie();
        // A clip that put nothing into the movie (its movie could not be
        // opened) must not keep a snapshot claiming a stretch: later edits
        // would land at wrong times. It is tried again at the next update.
        if (info->durationFrames() > 0 && (!clipMovie || videoClipTracksDuration(notOfVideoClips) == before))
            dropSnapshot();
    } catch (...) {
        // One clip's failure is dropped and the update goes on; a snapshot
        // taken before the failure goes with it.
        dropSnapshot();
    }
}

void KXMovieBuilder::moveSegmentsForRelocatedVideoClipsInList(_RKClip* videoList)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (!videoList || !infos || infos->count() == 0 || !mMovie)
        return;
    const LMRef<LMMutableArray> audioTrackIDs = arrayOfTrackIDsCreatedByAudioClips();
    LMRef<LMMutableDictionary> volumes = mMovie->setVolumeForAllSoundTracks(kKXUnityTrackVolume);
    size_t i = 0;
    _RKClip* clip = videoList;
    // Moves of the run at i further down; bounded, so the walk always ends.
    size_t onwardMovesLeft = infos->count();
    while (clip && i < infos->count()) {
        if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(infos, i), clip)) {
            clip = KXNext(clip);
            ++i;
            continue;
        }
        const KXRange run = KXRangeMatchingFrom(infos, clip, i);
        if (run.length == 0)
            break;
        // The stretch here may belong further down the list: when its run
        // is shorter than the run that would be brought here, it travels
        // instead (one clip moved from the front to the back costs one
        // clip's copy, not the whole timeline's).
        if (onwardMovesLeft > 0) {
            const KXRange onward = KXOnwardRun(infos, clip, i);
            if (onward.location != kKXNotFound &&
                KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, KXRange{i, onward.length}) <
                    KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, run)) {
                copySegmentForVideoClipsInRange(KXRange{i, onward.length}, onward.location, audioTrackIDs.get());
                deleteSegmentForVideoClipsInRange(KXRange{i, onward.length}, audioTrackIDs.get());
                --onwardMovesLeft;
                continue;
            }
        }
        copySegmentForVideoClipsInRange(run, i, audioTrackIDs.get());
        // The old stretches moved back by the copy's length when they lay after it.
        KXRange old = run;
        if (i < run.location)
            old.location = run.location + run.length;
        deleteSegmentForVideoClipsInRange(old, audioTrackIDs.get());
        for (size_t step = 0; step < run.length && clip; ++step)
            clip = KXNext(clip);
        i += run.length;
    }
    mMovie->restoreTrackVolumesUsingDict(volumes.get());
}

void KXMovieBuilder::copySegmentForVideoClipsInRange(KXRange range, size_t position, LMArray* trackIDsToProtect)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (range.length == 0 || position == range.location || !mMovie || !mMovie->KSMovie())
        return;
    const int64_t length = KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, range);
    const int64_t source = KXStartFrameAt(infos, range.location);
    const int64_t destination = KXStartFrameAt(infos, position);
    KXInsertMovieSegmentProtected(mMovie->KSMovie(), mMovie->KSMovie(), KXMovieTime(source), KXMovieTime(length),
                                  KXMovieTime(destination), trackIDsToProtect);
    std::vector<LMRef<KXVideoClipInfo>> copies;
    for (size_t index = range.location; index < range.location + range.length; ++index)
        if (KXVideoClipInfo* info = KXVideoClipInfoAt(infos, index))
            copies.push_back(info->copy());
    for (size_t k = 0; k < copies.size(); ++k)
        infos->insertObject(copies[k], position + k);
}

void KXMovieBuilder::deleteSegmentForVideoClipsInRange(KXRange range, LMArray* trackIDsToProtect)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (range.length == 0 || range.location >= infos->count() || !mMovie || !mMovie->KSMovie())
        return;
    KXDeleteStretch(mMovie->KSMovie(), infos, range, KXStartFrameAt(infos, range.location), trackIDsToProtect);
}
