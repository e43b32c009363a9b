#pragma once
// The movie model: movies made of tracks, each track playing one media
// through its edit list. Times are in the movie's time scale for movies and
// tracks and in the media's time scale for media. Calls that cannot answer
// with a status leave it in GetMoviesError (0 after success).
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTypes.h"

// ---- The framework's status --------------------------------------------
OSErr GetMoviesError();
OSErr GetMoviesStickyError(); // the first failure since it was cleared
void ClearMoviesStickyError();
OSErr EnterMovies(); // nothing to start; answers noErr

// ---- Movies -------------------------------------------------------------
inline constexpr long newMovieActive = 1 << 0;

Movie NewMovie(long flags);
void DisposeMovie(Movie movie);
TimeScale GetMovieTimeScale(Movie movie);
// Changes the scale and converts every time the movie holds to it.
void SetMovieTimeScale(Movie movie, TimeScale scale);
TimeValue GetMovieDuration(Movie movie);
TimeValue GetMovieTime(Movie movie, void* unusedTimeRecord);
void SetMovieTimeValue(Movie movie, TimeValue time);
void SetMovieActive(Movie movie, Boolean active);
Boolean GetMovieActive(Movie movie);
void SetMovieSelection(Movie movie, TimeValue start, TimeValue duration);
void GetMovieSelection(Movie movie, TimeValue* start, TimeValue* duration);
void SetMoviePosterTime(Movie movie, TimeValue time);
TimeValue GetMoviePosterTime(Movie movie);
void SetMoviePlayHints(Movie movie, long flags, long flagsMask);
long GetMoviePlayHints(Movie movie);
void SetMovieVolume(Movie movie, short volume); // 8.8, 0x100 is full
short GetMovieVolume(Movie movie);
void SetMoviePreferredRate(Movie movie, Fixed rate);
Fixed GetMoviePreferredRate(Movie movie);
void SetMovieMatrix(Movie movie, const MatrixRecord* matrix);
void GetMovieMatrix(Movie movie, MatrixRecord* matrix);
UserData GetMovieUserData(Movie movie);

// A movie's progress procedure is called while long operations run (writing
// a self-contained movie, copying segments); answering userCanceledErr
// (-128) stops the operation, which then fails with that status.
inline constexpr short movieProgressOpen = 0;
inline constexpr short movieProgressUpdatePercent = 1;
inline constexpr short movieProgressClose = 2;
inline constexpr short progressOpFlatten = 1;
inline constexpr short progressOpInsertTrackSegment = 2;
inline constexpr short progressOpInsertMovieSegment = 3;
inline constexpr short progressOpExportMovie = 12;
using MovieProgressUPP = OSErr (*)(Movie movie, short message, short whatOperation, Fixed percentDone, long refcon);
void SetMovieProgressProc(Movie movie, MovieProgressUPP proc, long refcon);

long GetMovieTrackCount(Movie movie);
Track GetMovieIndTrack(Movie movie, long index); // 1-based
inline constexpr long movieTrackMediaType = 1 << 0;
inline constexpr long movieTrackCharacteristic = 1 << 1;
inline constexpr long movieTrackEnabledOnly = 1 << 2;
// The index-th track (1-based) whose media type (or, with
// movieTrackCharacteristic, characteristic) is type.
Track GetMovieIndTrackType(Movie movie, long index, OSType type, long flags);
Track GetMovieTrack(Movie movie, long trackID);

// ---- Tracks -------------------------------------------------------------
Track NewMovieTrack(Movie movie, Fixed width, Fixed height, short volume);
void DisposeMovieTrack(Track track);
long GetTrackID(Track track);
Movie GetTrackMovie(Track track);
Media GetTrackMedia(Track track);
void SetTrackEnabled(Track track, Boolean enabled);
Boolean GetTrackEnabled(Track track);
// Where an enabled track takes part: playing the movie, its preview, its
// poster. A track not used in the movie is neither drawn nor heard.
inline constexpr long trackUsageInMovie = 1 << 1;
inline constexpr long trackUsageInPreview = 1 << 2;
inline constexpr long trackUsageInPoster = 1 << 3;
void SetTrackUsage(Track track, long usage);
long GetTrackUsage(Track track);
TimeValue GetTrackDuration(Track track);
// The track's offset is the empty time before its first media edit.
TimeValue GetTrackOffset(Track track);
void SetTrackOffset(Track track, TimeValue offset);
void SetTrackVolume(Track track, short volume);
short GetTrackVolume(Track track);
void SetTrackLayer(Track track, short layer);
short GetTrackLayer(Track track);
// The track's load settings: what to preload (kept, not acted on) and the
// default play hints of its media (hintsHighQuality and the field modes),
// stored with the movie in its 'load' atom.
void SetTrackLoadSettings(Track track, TimeValue preloadTime, TimeValue preloadDuration, long preloadFlags,
                          long defaultHints);
void GetTrackLoadSettings(Track track, TimeValue* preloadTime, TimeValue* preloadDuration, long* preloadFlags,
                          long* defaultHints);
// The track's picture transform within the movie: its rectangle (0, 0) -
// (width, height) through the matrix (scale and translation are drawn);
// NULL sets the identity.
void SetTrackMatrix(Track track, const MatrixRecord* matrix);
// Copies the source track's matrix, layer, alternate group and volume to
// the destination.
OSErr CopyTrackSettings(Track source, Track destination);
void GetTrackMatrix(Track track, MatrixRecord* matrix);
void SetTrackDimensions(Track track, Fixed width, Fixed height);
void GetTrackDimensions(Track track, Fixed* width, Fixed* height);
UserData GetTrackUserData(Track track);
Boolean MediaHasCharacteristic(Media media, OSType characteristic);
Boolean TrackHasCharacteristic(Track track, OSType characteristic);
OSErr AddTrackReference(Track track, Track referencedTrack, OSType referenceType, long* addedIndex);
Track GetTrackReference(Track track, OSType referenceType, long index);
long GetTrackReferenceCount(Track track, OSType referenceType);
// A new track in dst with an empty media of the source track's type and
// time scale over the given data reference (or the source media's first).
OSErr AddEmptyTrackToMovie(Track source, Movie destination, Handle dataRef, OSType dataRefType, Track* newTrack);

// The media time that plays at a track time, -1 in an empty edit.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track);
long GetTrackEditCount(Track track);
// The index-th edit (1-based): its track duration, media time and rate.
OSErr GetTrackEdit(Track track, long index, TimeValue* duration, TimeValue* mediaTime, Fixed* rate);

// ---- Media --------------------------------------------------------------
// dataRef NULL uses the movie's default data reference (its storage), or
// an in-memory store when the movie has none. The media takes a copy of the
// data reference handle.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef, OSType dataRefType);
void DisposeTrackMedia(Media media);
Track GetMediaTrack(Media media);
TimeScale GetMediaTimeScale(Media media);
void SetMediaTimeScale(Media media, TimeScale scale);
TimeValue GetMediaDuration(Media media);
void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName,
                                OSType* creatorManufacturer);
OSErr BeginMediaEdits(Media media);
OSErr EndMediaEdits(Media media);

inline constexpr short mediaSampleNotSync = 1 << 0;
// Appends numberOfSamples samples of size / numberOfSamples bytes each,
// taken from dataIn at inOffset, written to the media's data reference.
OSErr AddMediaSample(Media media, Handle dataIn, long inOffset, unsigned long size, TimeValue durationPerSample,
                     SampleDescriptionHandle description, long numberOfSamples, short sampleFlags,
                     TimeValue* sampleTime);
// The same for bytes that already lie at dataOffset of the media's current
// data reference (a reference to another file's data).
OSErr AddMediaSampleReference(Media media, long dataOffset, unsigned long size, TimeValue durationPerSample,
                              SampleDescriptionHandle description, long numberOfSamples, short sampleFlags,
                              TimeValue* sampleTime);
// The sample at a media time; the handle is resized to the data (at most
// maxSizeToGrow bytes when that is non-zero). Several samples come back only
// for media whose samples are equal in size (sound), up to maxNumberOfSamples.
OSErr GetMediaSample(Media media, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle description,
                     long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples,
                     short* sampleFlags);
long GetMediaSampleCount(Media media);
long GetMediaSampleDescriptionCount(Media media);
void GetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description);
OSErr GetMediaDataRefCount(Media media, short* count);
OSErr GetMediaDataRef(Media media, short index, Handle* dataRef, OSType* dataRefType, long* attributes);
OSErr SetMediaDataRef(Media media, short index, Handle dataRef, OSType dataRefType);
OSErr AddMediaDataRef(Media media, short* index, Handle dataRef, OSType dataRefType);
// Whether two media keep their samples in one store: their first data
// references name the same file or the same bytes in memory.
bool MediaDataIsShared(Media a, Media b);
// Which data reference the next samples go to (1-based).
OSErr SetMediaDefaultDataRefIndex(Media media, short index);

// ---- Edits --------------------------------------------------------------
// trackStart -1 appends at the end of the track.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate);
OSErr InsertTrackSegment(Track source, Track destination, TimeValue sourceIn, TimeValue sourceDuration,
                         TimeValue destinationIn);
OSErr InsertEmptyTrackSegment(Track track, TimeValue start, TimeValue duration);
OSErr DeleteTrackSegment(Track track, TimeValue start, TimeValue duration);
OSErr ScaleTrackSegment(Track track, TimeValue start, TimeValue oldDuration, TimeValue newDuration);
OSErr InsertMovieSegment(Movie source, Movie destination, TimeValue sourceIn, TimeValue sourceDuration,
                         TimeValue destinationIn);
OSErr InsertEmptyMovieSegment(Movie movie, TimeValue start, TimeValue duration);
OSErr DeleteMovieSegment(Movie movie, TimeValue start, TimeValue duration);
OSErr ScaleMovieSegment(Movie movie, TimeValue start, TimeValue oldDuration, TimeValue newDuration);
// A new movie holding the current selection (its tracks refer to the same
// media data).
Movie CopyMovieSelection(Movie movie);

// ---- User data ----------------------------------------------------------
OSErr AddUserData(UserData userData, Handle data, OSType type);
OSErr GetUserData(UserData userData, Handle data, OSType type, long index); // 1-based
OSErr RemoveUserData(UserData userData, OSType type, long index);
short CountUserDataType(UserData userData, OSType type);
