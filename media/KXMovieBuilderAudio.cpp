// The timeline movie's audio side: one sound track and one volume track per
// audio clip at the clip's absolute position; cutting the movie loose from
// files about to be deleted; the copy of the movie without the audio clips.
#include "media/KXMovieBuilder.h"
#include "media/KXMovieHelpers.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKAudioClip.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLAliases.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMNumber.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr OSType kKXNullDataRefType = FourCC("null");
// Attribute bit of a data reference to the movie's own file.
constexpr long kKXDataRefIsSelfContained = 1 << 0;

_RKAudioClip* KXNextAudio(_RKAudioClip* clip)
{
    return static_cast<_RKAudioClip*>(clip->next);
}

// The path an 'alis' data reference names: an alias record's, or the path
// the handle holds itself (as the framework keeps files it opened, with or
// without a terminating NUL). False when the handle names no path.
bool KXPathOfAliasDataRef(Handle dataRef, std::string* path)
{
    std::vector<std::uint8_t> bytes(4096);
    if (FLCopyAliasInfo(dataRef, nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == noErr) {
        *path = reinterpret_cast<const char*>(bytes.data());
        return true;
    }
    Size size = GetHandleSize(dataRef);
    if (size > 0 && (*dataRef)[size - 1] == '\0')
        --size;
    if (size <= 0)
        return false;
    path->assign(*dataRef, static_cast<std::size_t>(size));
    return path->find('\0') == std::string::npos;
}

} // namespace

void KXMovieBuilder::updateWithAudioList(_RKAudioClip* audioList, bool incrementProgress)
{
    deleteSegmentsChangedInAudioList(audioList);
    insertSegmentsAddedToAudioList(audioList, incrementProgress);
}

void KXMovieBuilder::deleteSegmentsChangedInAudioList(_RKAudioClip* audioList)
{
    LMMutableArray* infos = mAudioClipInfoArray.get();
    if (!infos || infos->count() == 0)
        return;
    std::vector<LMRef<KXAudioClipInfo>> gone;
    for (size_t i = 0; i < infos->count(); ++i)
        if (KXAudioClipInfo* info = KXAudioClipInfoAt(infos, i); info && !info->findMatchingAudioClipInList(audioList))
            gone.emplace_back(info);
    for (const LMRef<KXAudioClipInfo>& info : gone)
        deleteSegmentForAudioClipInfo(info.get());
}

void KXMovieBuilder::deleteSegmentForAudioClipInfo(KXAudioClipInfo* info)
{
    if (!info)
        return;
    if (Movie movie = mMovie ? mMovie->KSMovie() : nullptr)
        for (int32_t id : {info->soundTrackID(), info->tweenTrackID()}) {
            Track track = id ? GetMovieTrack(movie, id) : nullptr;
            ClearMoviesStickyError();
            if (track)
                DisposeMovieTrack(track);
        }
    mAudioClipInfoArray->removeObjectIdenticalTo(info);
}

void KXMovieBuilder::insertSegmentsAddedToAudioList(_RKAudioClip* audioList, bool incrementProgress)
{
    if (!audioList)
        return;
    // The window is every snapshot there was before this step.
    const KXRange all{0, mAudioClipInfoArray->count()};
    std::vector<_RKAudioClip*> added;
    for (_RKAudioClip* clip = audioList; clip; clip = KXNextAudio(clip))
        if (!KXAudioClipInfo::findAudioClipInfoInArray(mAudioClipInfoArray.get(), all, clip))
            added.push_back(clip);
    for (_RKAudioClip* clip : added)
        insertSegmentForAudioClip(clip, audioList, incrementProgress);
}

void KXMovieBuilder::insertSegmentForAudioClip(_RKAudioClip* clip, _RKAudioClip* audioList, bool incrementProgress)
{
    if (!clip || !audioList || !mMovie || !mMovie->KSMovie())
        return;
    reportProgressForClip(clip->name, incrementProgress);
    // The record's in and out points (what the core's accessors answer).
    const int64_t in = clip->inPoint;
    const int64_t out = clip->outPoint;
    // An empty clip gets no tracks and no snapshot.
    if (in == out)
        return;
    int32_t soundID = 0, volumeID = 0;
    LMRef<KXKSMovie> clipMovie = KXKSMovie::createMovieForAudioClip(clip);
    Track sourceSound =
        clipMovie ? KXGetFirstTrackOfType(clipMovie->KSMovie(), AudioMediaCharacteristic, movieTrackCharacteristic)
                  : nullptr;
    // Without a movie or sound for the clip nothing is added, and the
    // snapshot with no tracks keeps the clip from being tried again until
    // it changes.
    if (sourceSound) {
        Movie timeline = mMovie->KSMovie();
        const TimeScale scale = GetMovieTimeScale(clipMovie->KSMovie());
        LMRef<LMString> nameFormat = RKShell().localizedString("Volume Track for %@");
        LMRef<LMString> name = LMString::stringWithFormat(nameFormat ? nameFormat->UTF8String() : "%@",
                                                          clip->name);
        Track sourceVolume = clipMovie->createTweenTrackForSoundTrack(sourceSound, name.get(), clip, false);
        Track sound = nullptr, volume = nullptr;
        AddEmptyTrackToMovie(sourceSound, timeline, nullptr, 0, &sound);
        SetMovieTimeScale(timeline, scale);
        if (sourceVolume)
            AddEmptyTrackToMovie(sourceVolume, timeline, nullptr, 0, &volume);
        // The part before movie time 0 is cut off.
        int64_t sourceStart = in * int64_t{kKXUnitsPerFrame};
        int64_t duration = (out - in) * int64_t{kKXUnitsPerFrame};
        int64_t destination = (clip->startFrame + in) * int64_t{kKXUnitsPerFrame};
        if (destination < 0) {
            sourceStart -= destination;
            duration += destination;
            destination = 0;
        }
        if (duration > 0) {
            if (sound)
                InsertTrackSegment(sourceSound, sound, static_cast<TimeValue>(sourceStart),
                                   static_cast<TimeValue>(duration), static_cast<TimeValue>(destination));
            if (volume)
                InsertTrackSegment(sourceVolume, volume, static_cast<TimeValue>(sourceStart),
                                   static_cast<TimeValue>(duration), static_cast<TimeValue>(destination));
        }
        if (sound && volume) {
            mMovie->linkTweenTrack(volume, sound);
            mMovie->expandOneTweenTrackToAvoidPops(volume, false);
        }
        if (sound) {
            // The tag by which the timeline's audio tracks find their sound
            // (the mute of one audio track, for one).
            Handle tag = NewHandle(1);
            if (tag) {
                **tag = static_cast<char>(clip->track);
                AddUserData(GetTrackUserData(sound), tag, kKXAudioBarUserDataType);
                DisposeHandle(tag);
            }
        }
        soundID = sound ? static_cast<int32_t>(GetTrackID(sound)) : 0;
        volumeID = volume ? static_cast<int32_t>(GetTrackID(volume)) : 0;
    }
    mAudioClipInfoArray->addObject(KXAudioClipInfo::initWithAudioClip(clip, audioList, soundID, volumeID));
}

void KXMovieBuilder::removeReferencesToFilesInArray(LMArray* paths)
{
    if (!paths)
        return;
    for (const LMRef<LMObject>& path : paths->objects())
        removeReferenceToFile(LMCast<LMString>(path));
}

void KXMovieBuilder::removeReferenceToFile(LMString* path)
{
    Movie movie = mMovie ? mMovie->KSMovie() : nullptr;
    if (!path || path->empty() || !movie)
        return;
    const long count = GetMovieTrackCount(movie);
    for (long index = 1; index <= count; ++index)
        if (Track track = GetMovieIndTrack(movie, index))
            if (Media media = GetTrackMedia(track))
                removeReferenceToFile(path, media);
}

void KXMovieBuilder::removeReferenceToFile(LMString* path, Media media)
{
    short count = 0;
    if (GetMediaDataRefCount(media, &count) != noErr)
        return;
    for (short index = 1; index <= count; ++index)
        removeReferenceToFile(path, media, index);
}

void KXMovieBuilder::removeReferenceToFile(LMString* path, Media media, int16_t dataRefIndex)
{
    OSType type = 0;
    long attributes = 0;
    if (GetMediaDataRef(media, dataRefIndex, nullptr, &type, &attributes) != noErr ||
        (attributes & kKXDataRefIsSelfContained) || type != rAliasType)
        return;
    Handle alias = nullptr;
    if (GetMediaDataRef(media, dataRefIndex, &alias, nullptr, nullptr) != noErr || !alias)
        return;
    std::string named;
    // Exact equality: a path that differs in letter case names another file.
    if (KXPathOfAliasDataRef(alias, &named) && path && named == path->utf8()) {
        Handle nothing = NewHandle(0);
        if (nothing) {
            SetMediaDataRef(media, dataRefIndex, nothing, kKXNullDataRefType);
            DisposeHandle(nothing);
        }
    }
    DisposeHandle(alias);
}

LMRef<KXKSMovie> KXMovieBuilder::copyOfMovieWithoutAudioClips() const
{
    LMRef<KXKSMovie> copy = KXKSMovie::createEmptyKXKSMovie();
    Movie source = mMovie ? mMovie->KSMovie() : nullptr;
    if (!copy || !source)
        return copy;
    const LMRef<LMMutableArray> videoTrackIDs = arrayOfTrackIDsCreatedByVideoClips();
    for (const LMRef<LMObject>& id : videoTrackIDs->objects()) {
        Track track = GetMovieTrack(source, static_cast<long>(LMCast<LMNumber>(id)->integerValue()));
        Track added = nullptr;
        if (track && AddEmptyTrackToMovie(track, copy->KSMovie(), nullptr, 0, &added) == noErr && added)
            InsertTrackSegment(track, added, 0, GetTrackDuration(track), 0);
    }
    return copy;
}
