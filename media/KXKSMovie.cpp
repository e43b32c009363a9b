// The movie object: construction, the time base, track access and the
// sound-track utilities.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/RKDVAudio.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKClipTiming.h"
#include "core/RKClip.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLAliases.h"
#include "platform/flint/FLMachine.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSMovieImport.h"

#include <algorithm>

namespace {

// Indexes start at 1, and one past the last track gives null; the counting loops below depend on
// that to stop. With enabledOnly, disabled tracks are skipped in the numbering too, so the same
// index can mean different tracks with and without it.
Track KXTrackOfType(Movie movie, OSType type, long index, bool enabledOnly)
{
    if (!movie || index < 1)
        return nullptr;
    return GetMovieIndTrackType(movie, index, type, movieTrackMediaType | (enabledOnly ? movieTrackEnabledOnly : 0));
}

} // namespace

KXKSMovie::~KXKSMovie()
{
    // Movies opened from a URL go with the framework's object; a movie that
    // was handed over is ours to dispose (from host 10.3.0 on, which every
    // host this system runs on is).
    std::int32_t version = 0;
    // The version is in binary-coded decimal, so 0x1030 passes the test and 0x102F does not. The
    // origin flag is checked first, so a movie opened from a URL is not released here.
    if (!mMovieCameFromURL && Gestalt(FourCC("sysv"), &version) == noErr && version > 0x102F) {
        Movie movie = ReleaseMovie();
        if (movie)
            KXDisposeMovie(&movie);
    }
}

// Returns null when the URL cannot be opened. The sound decompressor is registered before the
// open, so it is in place by the time the movie's sound is read.
LMRef<KXKSMovie> KXKSMovie::initWithURL(LMURL* url, bool byReference)
{
    // A DV file's sound is read from its frames by the media layer.
    RKRegisterDVSoundDecompressor();
    auto movie = LMMake<KXKSMovie>();
    if (!movie->OpenURL(url, byReference))
        return nullptr;
    // Set only after a successful open; it tells the destructor to leave disposal to the
    // framework's object.
    movie->mMovieCameFromURL = true;
    KXKSUtils::usedSharedGWorldForMovie(movie.get());
    return movie;
}

// Hands the movie over to the new object, whose destructor disposes it, so the caller must not
// dispose it after success. A null movie gives null.
LMRef<KXKSMovie> KXKSMovie::initWithMovie(Movie movie)
{
    if (!movie)
        return nullptr;
    auto object = LMMake<KXKSMovie>();
    object->AdoptMovie(movie);
    KXKSUtils::usedSharedGWorldForMovie(object.get());
    return object;
}

LMRef<KXKSMovie> KXKSMovie::Wrap(Movie movie)
{
    return initWithMovie(movie);
}

// Imports an AIFF file into a new movie in memory, with sound chunks of the given length. Each
// step raises on failure and the single handler turns that into null, so callers see no exception
// and get no reason for the failure.
LMRef<KXKSMovie> KXKSMovie::initWithAiffURL(LMURL* url, float secondsPerChunk)
{
    // These three start as null so that the handler can tell which of them exist when a step
    // fails.
    ComponentInstance importer = nullptr;
    AliasHandle alias = nullptr;
    Movie movie = nullptr;
    try {
        KXRaiseIfNil(url, "Nil file url");
        KXRaiseIfNot(secondsPerChunk > 0.0f, " bad secondsPerChunk");
        FLRef file;
        const LMRef<LMString> path = url->path();
        // A URL without a path is given paramErr here, so it fails through the same check as a
        // path that cannot be resolved.
        KXRaiseIfErr(path ? FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path->UTF8String()), &file, nullptr)
                          : static_cast<OSStatus>(paramErr),
                     "LCURLGetFLRef() failed");
        KXRaiseIfErr(FLNewAliasMinimal(&file, &alias), "FLNewAliasMinimal() failed");
        KXRaiseIfNil(alias, "Nil aliasHandle");
        Component component = nullptr;
        KXRaiseIfErr(GetMovieImporterForDataRef(rAliasType, alias, kGetMovieImporterDontConsiderGraphicsImporters,
                                                &component),
                     "GetMovieImporterForDataRef() failed");
        KXRaiseIfErr(OpenAComponent(component, &importer), "OpenAComponent() failed");
        KXRaiseIfNil(importer, "Nil importer");
        // 176400 bytes make a second of 44.1 kHz 16-bit stereo sound.
        KXRaiseIfErr(MovieImportSetChunkSize(importer, static_cast<std::int32_t>(secondsPerChunk * 176400.0)),
                     "MovieImportSetChunkSize() failed");
        movie = NewMovie(newMovieActive);
        KXRaiseIfErr(GetMoviesError(), "NewMovie() failed");
        KXRaiseIfErr(MovieImportDataRef(importer, alias, rAliasType, movie, nullptr, nullptr, 0, nullptr, 0, nullptr),
                     "MovieImportDataRef() failed");
        LMRef<KXKSMovie> result = initWithMovie(movie);
        KXRaiseIfNil(result.get(), "nil movie");
        // Ownership has passed, so the local variable is cleared to keep the handler from
        // disposing a movie that the object will dispose. Until this point the handler is
        // responsible for it.
        movie = nullptr; // the object has it now
        CloseComponent(importer);
        DisposeHandle(alias);
        return result;
    } catch (...) {
        if (importer)
            CloseComponent(importer);
        if (alias)
            DisposeHandle(alias);
        if (movie)
            DisposeMovie(movie);
        return nullptr;
    }
}

// Makes an active movie without tracks, in the current time scale, owned by the returned object.
LMRef<KXKSMovie> KXKSMovie::createEmptyKXKSMovie()
{
    Movie movie = NewMovie(newMovieActive);
    if (!movie)
        return nullptr;
    SetMovieTimeScale(movie, rkdv::CurrentTimeScale());
    return Wrap(movie);
}

LMRef<KXKSMovie> KXKSMovie::createKXKSMovieWithMovie(Movie movie)
{
    if (!movie)
        return nullptr;
    // The time scale is changed on the movie that was passed in, not on a copy, and that same
    // movie then belongs to the object.
    SetMovieTimeScale(movie, rkdv::CurrentTimeScale());
    return Wrap(movie);
}

LMRef<KXKSMovie> KXKSMovie::createKXKSMovieWithFLRef(const FLRef* file)
{
    if (!file)
        return nullptr;
    LMRef<LMURL> url;
    try {
        // Failure to make a URL may come as an exception or as a null result; both end as null for
        // the caller.
        url = KXMovieNeighbours().urlForFLRef(file);
    } catch (...) {
        return nullptr;
    }
    return url ? initWithURL(url.get(), true) : nullptr;
}

// Behaves the same as the function it calls: the result is a counted reference in both cases.
LMRef<KXKSMovie> KXKSMovie::createKXKSMovieWithFLRefNoAutoRelease(const FLRef* file)
{
    return createKXKSMovieWithFLRef(file);
}

LMRef<KXKSMovie> KXKSMovie::createMovieFromFileInBundleWithName(LMString* name, LMString* extension)
{
    // A missing bundle, name, resource, URL or movie each ends in the handler, so the caller gets
    // null for any of them. A missing extension is passed on as empty text.
    try {
        LMBundle* bundle = LMBundle::mainBundle();
        const auto path = bundle && name ? bundle->pathForResource(name->utf8(), extension ? extension->utf8() : "")
                                         : std::nullopt;
        KXRaiseIfNot(path.has_value(), "Nil path");
        LMRef<LMURL> url = LMURL::fileURLWithPath(path->string());
        KXRaiseIfNil(url.get(), "Nil url");
        LMRef<KXKSMovie> movie = initWithURL(url.get(), true);
        KXRaiseIfNil(movie.get(), "Nil movie");
        return movie;
    } catch (...) {
        return nullptr;
    }
}

LMRef<LMString> KXKSMovie::refMovieSuffix()
{
    // Fetched once and kept for the life of the process.
    static const LMRef<LMString> suffix = RKShell().localizedString("referenceMovieSuffix");
    return suffix;
}

Track KXKSMovie::firstVideoTrack() { return KXTrackOfType(KSMovie(), VideoMediaType, 1, true); }
Track KXKSMovie::videoTrackAtIndex(long index) { return KXTrackOfType(KSMovie(), VideoMediaType, index, true); }
// Accepts a disabled track, whereas the indexed form below counts enabled ones. If the first tween
// track is disabled, this returns it while index 1 gives the next enabled one.
Track KXKSMovie::firstTweenTrack() { return KXTrackOfType(KSMovie(), TweenMediaType, 1, false); }
Track KXKSMovie::tweenTrackAtIndex(long index) { return KXTrackOfType(KSMovie(), TweenMediaType, index, true); }
Track KXKSMovie::firstSoundTrack() { return soundTrackAtIndex(1); }
Track KXKSMovie::soundTrackAtIndex(long index) { return KXTrackOfType(KSMovie(), SoundMediaType, index, true); }
// Both text accessors include disabled tracks, so the text track count does too.
Track KXKSMovie::firstTextTrack() { return KXTrackOfType(KSMovie(), TextMediaType, 1, false); }
Track KXKSMovie::textTrackAtIndex(long index) { return KXTrackOfType(KSMovie(), TextMediaType, index, false); }

// Counts by asking for the next index until none is found, so the result covers just the tracks
// the indexed accessor can reach, here the enabled ones.
long KXKSMovie::videoTrackCount()
{
    long count = 0;
    while (videoTrackAtIndex(count + 1))
        ++count;
    return count;
}

long KXKSMovie::tweenTrackCount()
{
    long count = 0;
    while (tweenTrackAtIndex(count + 1))
        ++count;
    return count;
}

long KXKSMovie::soundTrackCount()
{
    long count = 0;
    while (soundTrackAtIndex(count + 1))
        ++count;
    return count;
}

long KXKSMovie::textTrackCount()
{
    long count = 0;
    while (textTrackAtIndex(count + 1))
        ++count;
    return count;
}

// Compares durations in movie time units and converts the longest to frames at the end; a partial
// frame is dropped. Without an enabled video track the result is 0.
int64_t KXKSMovie::durationOfLongestVideoTrack()
{
    TimeValue longest = 0;
    for (long i = 1; i <= videoTrackCount(); ++i)
        longest = std::max(longest, GetTrackDuration(videoTrackAtIndex(i)));
    return longest / kKXUnitsPerFrame;
}

int64_t KXKSMovie::durationOfLongestSoundTrack()
{
    TimeValue longest = 0;
    for (long i = 1; i <= soundTrackCount(); ++i)
        longest = std::max(longest, GetTrackDuration(soundTrackAtIndex(i)));
    return longest / kKXUnitsPerFrame;
}

// Finds the video track that covers a movie time and gives the time relative to the track's start.
// The track duration serves as its end in movie time. When nothing matches, trackTime is left
// unchanged.
Track KXKSMovie::findVideoTrackAtMovieTime(TimeValue time, int32_t* trackTime)
{
    Track found = nullptr;
    const long count = videoTrackCount();
    for (long i = 1; i <= count; ++i) {
        Track track = videoTrackAtIndex(i);
        const TimeValue offset = GetTrackOffset(track);
        // Both ends count, and the search goes on after a match, so the last match wins. With
        // tracks covering 0 to 600 and 600 to 1200, time 600 matches both; the second is returned,
        // with a track time of 0.
        if (offset <= time && time <= GetTrackDuration(track)) {
            found = track;
            if (trackTime)
                *trackTime = time - offset;
        }
    }
    return found;
}

long KXKSMovie::countSoundTracksAtTime(TimeValue time)
{
    long playing = 0;
    const long count = soundTrackCount();
    for (long i = 1; i <= count; ++i) {
        Track track = soundTrackAtIndex(i);
        // Here the end is excluded, so a track ending at 600 and another starting at 600 are not
        // counted as playing together.
        if (GetTrackOffset(track) <= time && GetTrackDuration(track) > time)
            ++playing;
    }
    return playing;
}

// The number of playing tracks can rise only where a track starts, so testing the start times
// finds the maximum. For tracks 0 to 600, 300 to 900 and 600 to 1200 the counts are 1, 2 and 2,
// giving 2.
long KXKSMovie::simultaneousSoundTracks()
{
    long most = 0;
    const long count = soundTrackCount();
    for (long i = 1; i <= count; ++i)
        most = std::max(most, countSoundTracksAtTime(GetTrackOffset(soundTrackAtIndex(i))));
    return most;
}

// Sets one volume on the enabled sound tracks and returns the old ones for
// restoreTrackVolumesUsingDict. The keys are track IDs as decimal text, since an index would shift
// if tracks were added, removed or disabled in between.
LMRef<LMMutableDictionary> KXKSMovie::setVolumeForAllSoundTracks(int16_t volume)
{
    auto previous = LMMutableDictionary::dictionary();
    const long count = soundTrackCount();
    for (long i = 1; i <= count; ++i) {
        Track track = soundTrackAtIndex(i);
        previous->setObject(LMNumber::numberWithInt(GetTrackVolume(track)), std::to_string(GetTrackID(track)));
        SetTrackVolume(track, volume);
    }
    return previous;
}

void KXKSMovie::restoreTrackVolumesUsingDict(LMDictionary* volumes)
{
    if (!volumes || !KSMovie())
        return;
    for (const auto& [key, value] : volumes->entries()) {
        auto* number = dynamic_cast<LMNumber*>(value.get());
        long id = 0;
        // Entries with another value type or an unreadable key are skipped, and so is an ID the
        // movie no longer has; the remaining volumes are still restored.
        if (!number || !KXParseTrackID(key, &id))
            continue;
        if (Track track = GetMovieTrack(KSMovie(), id))
            SetTrackVolume(track, static_cast<short>(number->intValue()));
    }
}

// Clears the usage flags and not the enabled flag. The tracks therefore stay reachable by index,
// and the loop's numbering does not shift while it runs.
void KXKSMovie::disableSoundTracks()
{
    const long count = soundTrackCount();
    for (long i = 1; i <= count; ++i)
        SetTrackUsage(soundTrackAtIndex(i), 0);
}

// Mutes or unmutes the enabled sound tracks of one audio bar. Unmuting sets the unity volume, not
// the volume a track had before; a caller that needs the old volumes must save them itself.
void KXKSMovie::setMute(bool mute, int32_t audioBar)
{
    // One handle is reused for the user data of each track. If it cannot be made, every track is
    // treated as having no bar of its own.
    Handle item = NewHandle(0);
    for (long i = 1; Track track = soundTrackAtIndex(i); ++i) {
        bool matches = false;
        // The first byte of the user data holds the track's bar, and only the low byte of the
        // argument is compared with it. The size check keeps an empty item from being read. A
        // track without a usable item belongs to the clip sound bar.
        if (item && GetUserData(GetTrackUserData(track), item, kKXAudioBarUserDataType, 1) == noErr &&
            GetHandleSize(item) >= 1)
            matches = static_cast<std::uint8_t>(**item) == static_cast<std::uint8_t>(audioBar);
        else
            matches = audioBar == kKXClipSoundAudioBar;
        if (matches)
            SetTrackVolume(track, mute ? 0 : kKXUnityVolume);
    }
    if (item)
        DisposeHandle(item);
}

// Copies the movie and removes what is not sound, leaving the original as it was. Disabled sound
// tracks are kept, since tracks are taken here by plain index. The caller must dispose the copy;
// null means there was no copy or no sound in it.
Movie KXKSMovie::audioOnlyMovie()
{
    Movie copy = KXKSUtils::NewMovieCopy(KSMovie());
    if (!copy)
        return nullptr;
    // IDs are collected first and the tracks removed afterwards, because removing a track during
    // the index loop would move the next one into its place and the loop would skip it.
    std::vector<long> others;
    for (long i = 1; i <= GetMovieTrackCount(copy); ++i) {
        Track track = GetMovieIndTrack(copy, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type != SoundMediaType)
            others.push_back(GetTrackID(track));
    }
    for (long id : others)
        DisposeMovieTrack(GetMovieTrack(copy, id));
    // A movie without sound leaves an empty copy, which is disposed here because nobody else holds
    // it.
    if (GetMovieTrackCount(copy) == 0) {
        DisposeMovie(copy);
        return nullptr;
    }
    return copy;
}

int32_t KXKSMovie::movieFrameCount()
{
    // Integer division drops a partial frame at the end.
    return GetMovieDuration(KSMovie()) / kKXUnitsPerFrame;
}

int32_t KXKSMovie::getKSMovieFrameFromClipFrame(int32_t clipFrame, _RKClip* clip)
{
    const float factor = RKGetClipSpeedFactor(clip);
    // Up to normal speed the clip's in point is added: frame 5 with an in point of 100 gives 105.
    // Above it the frame is divided by the factor and cut to a whole number: frame 31 at factor 2
    // gives 15.
    if (factor <= 1.0f)
        return clipFrame + static_cast<int32_t>(clip->inPoint);
    return static_cast<int32_t>(static_cast<float>(clipFrame) / factor);
}

// Builds a text listing for debugging, grouped by track type. Offsets and durations are raw movie
// time units, not frames.
std::string KXKSMovie::description() const
{
    Movie movie = KSMovie();
    std::string text = "---------------- KXKSMovie ------------------\n";
    text += LMString::stringWithFormat("Movie duration = %ld\n", static_cast<long>(GetMovieDuration(movie)))->utf8();
    static constexpr struct {
        OSType type;
        const char* header;
    } kKinds[] = {{VideoMediaType, "Video track %ld\n"},
                  {SoundMediaType, "Sound track %ld\n"},
                  {TweenMediaType, "Tween track %ld\n"},
                  {TextMediaType, "Text track %ld\n"}};
    for (const auto& kind : kKinds) {
        // Disabled tracks are listed too, so a number shown here can differ from the index the
        // video, sound and tween accessors use for the same track.
        for (long i = 1; Track track = KXTrackOfType(movie, kind.type, i, false); ++i) {
            text += LMString::stringWithFormat(kind.header, i)->utf8();
            text += LMString::stringWithFormat("    ID              = %ld\n", GetTrackID(track))->utf8();
            text += LMString::stringWithFormat("    Offset          = %ld\n", static_cast<long>(GetTrackOffset(track)))->utf8();
            text += LMString::stringWithFormat("    Duration        = %ld\n", static_cast<long>(GetTrackDuration(track)))->utf8();
            text += LMString::stringWithFormat("    Volume          = %d\n", static_cast<int>(GetTrackVolume(track)))->utf8();
            text += LMString::stringWithFormat("    Layer           = %d\n", static_cast<int>(GetTrackLayer(track)))->utf8();
            text += LMString::stringWithFormat("    Media TimeScale = %ld\n",
                                               static_cast<long>(GetMediaTimeScale(GetTrackMedia(track))))->utf8();
        }
    }
    return text;
}
