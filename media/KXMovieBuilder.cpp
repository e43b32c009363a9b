// The timeline movie builder: the object, its track bookkeeping, the black
// filler track and the video side of an update.
#include "media/KXMovieBuilder.h"
#include "media/KXMovieHelpers.h"
#include "media/internal/KXMovieSupport.h"
#include "media/KXTimelineMovieServices.h"
#include "core/RKClip.h"
#include "core/RKClipThumbnails.h"
#include "core/RKListItem.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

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
size_t KXInsertionIndex(LMArray* infos, _RKClip* list, _RKClip* clip)
{
    const size_t count = infos->count();
    const int16_t listIndex = RKGetListItemIndex(list, clip);
    auto* previous = static_cast<_RKClip*>(clip->prev);
    if (listIndex >= 0 && static_cast<size_t>(listIndex) <= count &&
        (listIndex == 0 || KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(infos, listIndex - 1), previous)))
        return static_cast<size_t>(listIndex);
    for (; previous; previous = static_cast<_RKClip*>(previous->prev))
        for (size_t index = count; index-- > 0;)
            if (KXVideoClipInfoMatchesClip(KXVideoClipInfoAt(infos, index), previous))
                return index + 1;
    return 0;
}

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

void KXRemoveRange(LMMutableArray* array, KXRange range)
{
    for (size_t i = 0; i < range.length && range.location < array->count(); ++i)
        array->removeObjectAtIndex(range.location);
}

} // namespace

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

LMRef<LMMutableArray> KXMovieBuilder::arrayOfTrackIDsCreatedByVideoClips() const
{
    auto ids = LMMutableArray::array();
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!movie)
        return ids;
    std::set<long> excluded;
    const LMRef<LMMutableArray> audioTrackIDs = arrayOfTrackIDsCreatedByAudioClips();
    for (const LMRef<LMObject>& id : audioTrackIDs->objects())
        excluded.insert(static_cast<long>(LMCast<LMNumber>(id)->integerValue()));
    if (mBlackTrackID)
        excluded.insert(mBlackTrackID);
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

int64_t KXMovieBuilder::videoClipTracksDuration() const
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    int64_t longest = 0;
    if (!movie)
        return 0;
    const LMRef<LMMutableArray> videoTrackIDs = arrayOfTrackIDsCreatedByVideoClips();
    for (const LMRef<LMObject>& id : videoTrackIDs->objects())
        if (Track track = GetMovieTrack(movie, static_cast<long>(LMCast<LMNumber>(id)->integerValue())))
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
    if (front == kKXNotFound || end == kKXNotFound)
        return;
    // Snapshots in the window that still match some clip belong to clips
    // that only moved; they stay.
    std::vector<LMRef<KXVideoClipInfo>> gone;
    for (size_t index = front; index <= end && index < infos->count(); ++index)
        if (KXVideoClipInfo* info = KXVideoClipInfoAt(infos, index); info && !info->findMatchingVideoClipInList(videoList))
            gone.emplace_back(info);
    for (const LMRef<KXVideoClipInfo>& info : gone)
        deleteSegmentForVideoClipInfo(info.get());
}

void KXMovieBuilder::deleteSegmentForVideoClipInfo(KXVideoClipInfo* info)
{
    if (!info || !mMovie || !mMovie->KSMovie())
        return;
    const int64_t start = KXVideoClipInfo::getStartFrameOfClipInfo(info, mVideoClipInfoArray.get());
    KXDeleteMovieSegmentProtected(mMovie->KSMovie(), KXMovieTime(start), KXMovieTime(info->durationFrames()),
                                  arrayOfTrackIDsCreatedByAudioClips().get());
    KXDisposeEmptyTracks(mMovie->KSMovie());
    mVideoClipInfoArray->removeObjectIdenticalTo(info);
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
    std::vector<_RKClip*> added;
    for (_RKClip* clip = first; clip; clip = KXNext(clip)) {
        if (!KXVideoClipInfo::findVideoClipInfoInArray(infos, window, clip))
            added.push_back(clip);
        if (clip == last)
            break;
    }
    if (added.empty() || !mMovie)
        return;
    LMRef<LMMutableDictionary> volumes = mMovie->setVolumeForAllSoundTracks(kKXUnityTrackVolume);
    for (_RKClip* clip : added)
        insertSegmentForVideoClip(clip, videoList, incrementProgress);
    mMovie->restoreTrackVolumesUsingDict(volumes.get());
}

void KXMovieBuilder::insertSegmentForVideoClip(_RKClip* clip, _RKClip* videoList, bool incrementProgress)
{
    if (!clip || !mMovie || !mMovie->KSMovie())
        return;
    LMRef<KXVideoClipInfo> info;
    try {
        reportProgressForClip(RKGetClipName(clip), incrementProgress);
        LMRef<KXKSMovie> clipMovieObject = getMovieForVideoClip(clip);
        Movie clipMovie = clipMovieObject ? clipMovieObject->KSMovie() : nullptr;
        // The clip movie gets its volume track and its effect's tracks for
        // the insertion only.
        Track tween = KXKSMovie::createTweenTrackForMovieInVideoClip(clip);
        LMRef<LMArray> effectTracks;
        if (clip->effectHandle)
            effectTracks = KXTimelineMovieNeighbours().applyKSEffectToMovieInVideoClip(clip);
        auto restoreClipMovie = [&] {
            if (tween)
                KXKSMovie::deleteTweenTrack(tween, clip);
            if (effectTracks && clipMovie)
                KXDisposeTracksWithIDs(clipMovie, effectTracks.get());
        };
        const size_t index = KXInsertionIndex(mVideoClipInfoArray.get(), videoList, clip);
        info = KXVideoClipInfo::initWithVideoClip(clip, videoList);
        mVideoClipInfoArray->insertObject(info, index);
        const int64_t start = KXVideoClipInfo::getStartFrameOfClipInfo(info.get(), mVideoClipInfoArray.get());
        const int64_t before = videoClipTracksDuration();
        try {
            KXKSMovie::addClip(clip, clipMovie, mMovie->KSMovie(), start * int64_t{kKXUnitsPerFrame},
                               arrayOfTrackIDsCreatedByAudioClips().get());
        } catch (...) {
            restoreClipMovie();
            throw;
        }
        restoreClipMovie();
        // A clip that put nothing into the movie (its movie could not be
        // opened) must not keep a snapshot claiming a stretch: later edits
        // would land at wrong times. It is tried again at the next update.
        if (info->durationFrames() > 0 && (!clipMovie || videoClipTracksDuration() == before))
            mVideoClipInfoArray->removeObjectIdenticalTo(info.get());
    } catch (...) {
        // One clip's failure is dropped and the update goes on; a snapshot
        // taken before the failure goes with it.
        if (info)
            mVideoClipInfoArray->removeObjectIdenticalTo(info.get());
    }
}

void KXMovieBuilder::moveSegmentsForRelocatedVideoClipsInList(_RKClip* videoList)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (!videoList || !infos || infos->count() == 0 || !mMovie)
        return;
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
                copySegmentForVideoClipsInRange(KXRange{i, onward.length}, onward.location,
                                                arrayOfTrackIDsCreatedByAudioClips().get());
                deleteSegmentForVideoClipsInRange(KXRange{i, onward.length});
                --onwardMovesLeft;
                continue;
            }
        }
        copySegmentForVideoClipsInRange(run, i, arrayOfTrackIDsCreatedByAudioClips().get());
        // The old stretches moved back by the copy's length when they lay after it.
        KXRange old = run;
        if (i < run.location)
            old.location = run.location + run.length;
        deleteSegmentForVideoClipsInRange(old);
        clip = static_cast<_RKClip*>(RKGetNthListItem(clip, static_cast<int16_t>(run.length)));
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
    const int64_t source = KXVideoClipInfo::getStartFrameOfClipInfo(KXVideoClipInfoAt(infos, range.location), infos);
    const int64_t destination = KXVideoClipInfo::getStartFrameOfClipInfo(KXVideoClipInfoAt(infos, position), infos);
    KXInsertMovieSegmentProtected(mMovie->KSMovie(), mMovie->KSMovie(), KXMovieTime(source), KXMovieTime(length),
                                  KXMovieTime(destination), trackIDsToProtect);
    std::vector<LMRef<KXVideoClipInfo>> copies;
    for (size_t index = range.location; index < range.location + range.length; ++index)
        if (KXVideoClipInfo* info = KXVideoClipInfoAt(infos, index))
            copies.push_back(info->copy());
    for (size_t k = 0; k < copies.size(); ++k)
        infos->insertObject(copies[k], position + k);
}

void KXMovieBuilder::deleteSegmentForVideoClipsInRange(KXRange range)
{
    LMMutableArray* infos = mVideoClipInfoArray.get();
    if (range.length == 0 || range.location >= infos->count() || !mMovie || !mMovie->KSMovie())
        return;
    const int64_t start = KXVideoClipInfo::getStartFrameOfClipInfo(KXVideoClipInfoAt(infos, range.location), infos);
    const int64_t length = KXVideoClipInfo::getDurationFramesOfClipsInArray(infos, range);
    KXDeleteMovieSegmentProtected(mMovie->KSMovie(), KXMovieTime(start), KXMovieTime(length),
                                  arrayOfTrackIDsCreatedByAudioClips().get());
    KXDisposeEmptyTracks(mMovie->KSMovie());
    KXRemoveRange(infos, range);
}
