// Tracks: identity, state, characteristics and references to other tracks.
#include "platform/media/internal/MovieModel.h"

#include <limits>
#include <algorithm>

using ksmodel::SetError;

// Manages the tracks of a movie: making and disposing them, their settings, their references to
// one another and the mapping from movie time to media time. The movie owns its tracks, and
// callers hold plain pointers that stay good until the track is disposed. References are stored as
// track IDs, not pointers, and looked up in the movie on use. A track's timeline is its edit list:
// durations in movie units laid end to end, where a media time of -1 marks an empty stretch;
// length and offset are sums over it.
std::int64_t TrackRecord::Duration() const
{
    std::int64_t total = 0;
    for (const auto& edit : edits)
        total += edit.duration;
    return total;
}

// Also clears the error of an earlier call when the track is not null. It expands to two
// statements, so it must stand on its own in a function body, not under an unbraced if; void
// functions pass an empty answer.
#define KS_REQUIRE_TRACK(track, answer)                                                                \
    if (!(track)) {                                                                                    \
        SetError(invalidTrack);                                                                        \
        return answer;                                                                                 \
    }                                                                                                  \
    SetError(noErr)

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, short volume)
{
    if (!movie) {
        SetError(invalidMovie);
        return nullptr;
    }
    auto track = std::make_unique<TrackRecord>();
    track->movie = movie;
    track->trackID = movie->nextTrackID++;
    track->width = width;
    track->height = height;
    track->volume = volume;
    SetIdentityMatrix(&track->matrix);
    // Taken before the move empties the unique_ptr; the record itself stays where it is when the
    // vector grows.
    Track result = track.get();
    movie->tracks.push_back(std::move(track));
    SetError(noErr);
    return result;
}

void DisposeMovieTrack(Track track)
{
    KS_REQUIRE_TRACK(track, );
    auto& tracks = track->movie->tracks;
    const long id = track->trackID;
    // IDs are zeroed, not removed, so that later references keep their index: with {3, 5, 7},
    // disposing track 5 leaves {3, 0, 7} and 7 is still at index 3.
    for (auto& other : tracks)
        for (auto& [type, ids] : other->references)
            std::replace(ids.begin(), ids.end(), id, 0L);
    // Frees the record, as the movie holds the owning pointer; the caller's pointer is dead from
    // here on.
    std::erase_if(tracks, [&](const auto& owned) { return owned.get() == track; });
}

long GetTrackID(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return track->trackID;
}

Movie GetTrackMovie(Track track)
{
    KS_REQUIRE_TRACK(track, nullptr);
    return track->movie;
}

Media GetTrackMedia(Track track)
{
    KS_REQUIRE_TRACK(track, nullptr);
    // Null with noErr when the track has no media.
    return track->media.get();
}

void SetTrackEnabled(Track track, Boolean enabled)
{
    KS_REQUIRE_TRACK(track, );
    track->enabled = enabled != 0;
}

Boolean GetTrackEnabled(Track track)
{
    KS_REQUIRE_TRACK(track, false);
    return track->enabled;
}

void SetTrackUsage(Track track, long usage)
{
    KS_REQUIRE_TRACK(track, );
    // Other bits are dropped without an error.
    track->usage = usage & (trackUsageInMovie | trackUsageInPreview | trackUsageInPoster);
}

long GetTrackUsage(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return track->usage;
}

TimeValue GetTrackDuration(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return static_cast<TimeValue>(track->Duration());
}

// Adds up the empty edits ahead of the first one that plays media; a track of empty edits alone
// answers its whole duration.
TimeValue GetTrackOffset(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    std::int64_t offset = 0;
    for (const auto& edit : track->edits) {
        if (edit.mediaTime != -1)
            break;
        offset += edit.duration;
    }
    return static_cast<TimeValue>(offset);
}

// All leading empty edits give way to a single one, so the call sets the offset instead of adding
// to it: empty 100, empty 50, media 300 with offset 200 becomes empty 200, media 300. Offset 0
// puts the media at the very start.
void SetTrackOffset(Track track, TimeValue offset)
{
    KS_REQUIRE_TRACK(track, );
    if (offset < 0) {
        SetError(invalidTime);
        return;
    }
    auto& edits = track->edits;
    auto firstMedia = std::find_if(edits.begin(), edits.end(), [](const auto& e) { return e.mediaTime != -1; });
    // If no edit plays media, firstMedia is the end and the whole list goes.
    edits.erase(edits.begin(), firstMedia);
    if (offset > 0)
        edits.insert(edits.begin(), ksmodel::Edit{offset, -1, kFixed1});
}

void SetTrackVolume(Track track, short volume)
{
    KS_REQUIRE_TRACK(track, );
    track->volume = volume;
}

short GetTrackVolume(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return track->volume;
}

void SetTrackLayer(Track track, short layer)
{
    KS_REQUIRE_TRACK(track, );
    track->layer = layer;
}

short GetTrackLayer(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return track->layer;
}

// Size, enabled state, usage and load settings of the destination stay as they are.
OSErr CopyTrackSettings(Track source, Track destination)
{
    if (!source || !destination)
        return ksmodel::Fail(invalidTrack);
    destination->matrix = source->matrix;
    destination->layer = source->layer;
    destination->alternateGroup = source->alternateGroup;
    destination->volume = source->volume;
    return ksmodel::Succeed();
}

void SetTrackLoadSettings(Track track, TimeValue preloadTime, TimeValue preloadDuration, long preloadFlags,
                          long defaultHints)
{
    KS_REQUIRE_TRACK(track, );
    track->preloadTime = preloadTime;
    track->preloadDuration = preloadDuration;
    track->preloadFlags = static_cast<std::int32_t>(preloadFlags);
    track->defaultHints = static_cast<std::int32_t>(defaultHints);
}

// Each output may be null to skip it; on a null track none is written.
void GetTrackLoadSettings(Track track, TimeValue* preloadTime, TimeValue* preloadDuration, long* preloadFlags,
                          long* defaultHints)
{
    KS_REQUIRE_TRACK(track, );
    if (preloadTime)
        *preloadTime = track->preloadTime;
    if (preloadDuration)
        *preloadDuration = track->preloadDuration;
    if (preloadFlags)
        *preloadFlags = track->preloadFlags;
    if (defaultHints)
        *defaultHints = track->defaultHints;
}

void SetTrackMatrix(Track track, const MatrixRecord* matrix)
{
    KS_REQUIRE_TRACK(track, );
    if (matrix)
        track->matrix = *matrix;
    else
        SetIdentityMatrix(&track->matrix);
}

void GetTrackMatrix(Track track, MatrixRecord* matrix)
{
    KS_REQUIRE_TRACK(track, );
    if (matrix)
        *matrix = track->matrix;
}

void SetTrackDimensions(Track track, Fixed width, Fixed height)
{
    KS_REQUIRE_TRACK(track, );
    track->width = width;
    track->height = height;
}

void GetTrackDimensions(Track track, Fixed* width, Fixed* height)
{
    KS_REQUIRE_TRACK(track, );
    if (width)
        *width = track->width;
    if (height)
        *height = track->height;
}

UserData GetTrackUserData(Track track)
{
    KS_REQUIRE_TRACK(track, nullptr);
    // Points into the track, so it must not be used after the track is disposed.
    return &track->userData;
}

Boolean MediaHasCharacteristic(Media media, OSType characteristic)
{
    if (!media) {
        SetError(invalidMedia);
        return false;
    }
    SetError(noErr);
    const OSType type = media->handlerType;
    // Text counts as visual here, yet does not meet kCharacteristicCanSendVideo below.
    if (characteristic == VisualMediaCharacteristic)
        return type == VideoMediaType || type == TextMediaType;
    if (characteristic == AudioMediaCharacteristic)
        return type == SoundMediaType;
    if (characteristic == kCharacteristicCanSendVideo)
        return type == VideoMediaType;
    // An unknown characteristic is a plain no: the error stays noErr.
    return false;
}

Boolean TrackHasCharacteristic(Track track, OSType characteristic)
{
    KS_REQUIRE_TRACK(track, false);
    // Testing the media first makes a track without one answer false with noErr;
    // MediaHasCharacteristic would set invalidMedia.
    return track->media && MediaHasCharacteristic(track->media.get(), characteristic);
}

OSErr AddTrackReference(Track track, Track referencedTrack, OSType referenceType, long* addedIndex)
{
    if (!track || !referencedTrack)
        return ksmodel::Fail(invalidTrack);
    // Only the ID is stored, and GetTrackReference looks it up in this track's own movie.
    if (track->movie != referencedTrack->movie)
        return ksmodel::Fail(trackNotInMovie);
    auto& ids = track->references[referenceType];
    // A track already listed is not added again; its existing index is answered. With {4, 9},
    // adding 9 gives index 2 and adding 6 gives 3.
    auto found = std::find(ids.begin(), ids.end(), referencedTrack->trackID);
    if (found == ids.end()) {
        ids.push_back(referencedTrack->trackID);
        // push_back may have moved the elements, so the old iterator cannot be used.
        found = ids.end() - 1;
    }
    if (addedIndex)
        *addedIndex = static_cast<long>(found - ids.begin()) + 1;
    return ksmodel::Succeed();
}

Track GetTrackReference(Track track, OSType referenceType, long index)
{
    KS_REQUIRE_TRACK(track, nullptr);
    auto it = track->references.find(referenceType);
    if (it == track->references.end() || index < 1 || index > static_cast<long>(it->second.size())) {
        SetError(badTrackIndex);
        return nullptr;
    }
    const long id = it->second[static_cast<std::size_t>(index - 1)];
    // When no track matches, the error stays noErr, unlike for a bad index.
    for (auto& other : track->movie->tracks)
        if (other->trackID == id)
            return other.get();
    return nullptr; // a reference to a disposed track reads as none
}

// Zeroed entries of disposed tracks are counted too, so the count is also the highest index
// GetTrackReference accepts.
long GetTrackReferenceCount(Track track, OSType referenceType)
{
    KS_REQUIRE_TRACK(track, 0);
    auto it = track->references.find(referenceType);
    return it == track->references.end() ? 0 : static_cast<long>(it->second.size());
}

// Carries over size, volume, layer, matrix, media type and time scale, but no samples or edits. On
// failure the destination is left without the new track and newTrack is not written.
OSErr AddEmptyTrackToMovie(Track source, Movie destination, Handle dataRef, OSType dataRefType, Track* newTrack)
{
    if (!source || !source->media)
        return ksmodel::Fail(invalidTrack);
    if (!destination)
        return ksmodel::Fail(invalidMovie);
    Track track = NewMovieTrack(destination, source->width, source->height, source->volume);
    track->layer = source->layer;
    track->matrix = source->matrix;
    Media media = NewTrackMedia(track, source->media->handlerType, source->media->timeScale, dataRef, dataRefType);
    if (!media) {
        // Read before DisposeMovieTrack, which sets the error to noErr.
        OSErr status = GetMoviesError();
        DisposeMovieTrack(track);
        return ksmodel::Fail(status);
    }
    if (!dataRef && !source->media->dataRefs.empty()) {
        media->dataRefs = {source->media->dataRefs.front()};
        // The list was replaced directly, so the media has to be told.
        media->DataRefsChanged();
    }
    if (newTrack)
        *newTrack = track;
    return ksmodel::Succeed();
}

// Answers -1 for a time at which no media plays: before the start, in an empty edit, or at or past
// the end. The error is noErr in these cases, so callers must test the answer itself.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track)
{
    KS_REQUIRE_TRACK(track, -1);
    if (value < 0)
        return -1; // before the track starts
    std::int64_t start = 0;
    for (const auto& edit : track->edits) {
        // Edits are half open: a time on a boundary belongs to the edit that follows.
        if (value < start + edit.duration) {
            if (edit.mediaTime == -1 || !track->media)
                return -1;
            // With an edit starting at 300, media time 1000, rate 2, movie scale 600 and media
            // scale 44100, the time 450 is 150 units in, thus 11025 media units, doubled by the
            // rate to 22050, and the answer is 23050.
            const std::int64_t intoEdit = value - start;
            const std::int64_t mediaUnits = ksmodel::Rescale(intoEdit, track->movie->timeScale,
                                                             track->media->timeScale);
            // Edit lists come from files: a hostile rate or media time must
            // not overflow, and a time past what a TimeValue holds is none.
            const __int128 mediaTime = static_cast<__int128>(mediaUnits) * edit.rate / kFixed1 + edit.mediaTime;
            if (mediaTime < std::numeric_limits<TimeValue>::min() || mediaTime > std::numeric_limits<TimeValue>::max())
                return -1;
            return static_cast<TimeValue>(mediaTime);
        }
        start += edit.duration;
    }
    return -1;
}

long GetTrackEditCount(Track track)
{
    KS_REQUIRE_TRACK(track, 0);
    return static_cast<long>(track->edits.size());
}

// Indices count from 1. An empty edit reports a media time of -1; outputs may be null and stay
// untouched on failure.
OSErr GetTrackEdit(Track track, long index, TimeValue* duration, TimeValue* mediaTime, Fixed* rate)
{
    if (!track)
        return ksmodel::Fail(invalidTrack);
    if (index < 1 || index > static_cast<long>(track->edits.size()))
        return ksmodel::Fail(badEditList);
    const auto& edit = track->edits[static_cast<std::size_t>(index - 1)];
    if (duration)
        *duration = static_cast<TimeValue>(edit.duration);
    if (mediaTime)
        *mediaTime = static_cast<TimeValue>(edit.mediaTime);
    if (rate)
        *rate = edit.rate;
    return ksmodel::Succeed();
}
#undef KS_REQUIRE_TRACK
