#pragma once
// The movie object: one framework movie with the project's frame arithmetic.
// Clip movies, the timeline movie, audio-clip movies and every export movie
// are KXKSMovie objects.
//
// Time base: every movie the class makes or opens is set to the project
// format's time scale (the frame rate × 100: 2997 for 29.97 frames per
// second, 2500 for 25), so one frame is 100 units; frame counts are times
// divided by 100 (integer division), frame positions times 100 are times.
//
// Ownership: a movie opened from a URL belongs to the framework's movie
// object (LMMovie) and goes with it; a movie handed over (initWithMovie,
// the factories that make movies) belongs to this object, which disposes
// it when it goes. Factories answer a new reference (the framework's
// "autoreleased" results are references the caller holds while it uses
// them; createKXKSMovieWithFLRefNoAutoRelease answers the same).
//
// Track kinds, found by media type ('vide', 'twen', 'soun', 'text'),
// indices from 1 (see each accessor for whether disabled tracks count):
//   video: firstVideoTrack, videoTrackAtIndex, videoTrackCount (enabled only)
//   tween: firstTweenTrack (enabled or not), tweenTrackAtIndex and
//          tweenTrackCount (enabled only)
//   sound: firstSoundTrack, soundTrackAtIndex, soundTrackCount (enabled only)
//   text:  firstTextTrack, textTrackAtIndex, textTrackCount (enabled or not)
// A count asks the track-at-index accessor for 1, 2, 3 … until none.
//
// The operations fall into the files named beside each group. Operations
// described as catching their failures never let an exception out; they
// answer nil, NULL, NO or a status instead.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/LMMovie.h"

#include <cstdint>
#include <string>

class LMImage;

// The user data item that tags a sound track with the audio track (0 the
// music track, 1 the voice track) of the audio clip it came from.
inline constexpr OSType kKXAudioBarUserDataType = FourCC("abar");
// What setMute answers for the video clips' own sound (no 'abar' item).
inline constexpr int32_t kKXClipSoundAudioBar = -1;

class KXKSMovie : public LMMovie {
public:
    KXKSMovie() = default;
    ~KXKSMovie() override;

    // ---- Construction (KXKSMovie.cpp) ----
    // Opens the file by reference and draws it into the project window's
    // port; nil when it cannot be opened. byReference is passed on.
    static LMRef<KXKSMovie> initWithURL(LMURL* url, bool byReference);
    // Takes the movie (set to nothing here: callers set its time scale);
    // nil for a NULL movie.
    static LMRef<KXKSMovie> initWithMovie(Movie movie);
    // Imports an AIFF file through the sound importer in chunks of
    // secondsPerChunk × 176400 bytes; nil on any failure (seconds ≤ 0 too).
    static LMRef<KXKSMovie> initWithAiffURL(LMURL* url, float secondsPerChunk);
    static LMRef<KXKSMovie> createEmptyKXKSMovie();
    static LMRef<KXKSMovie> createKXKSMovieWithMovie(Movie movie);
    static LMRef<KXKSMovie> createKXKSMovieWithFLRef(const FLRef* file);
    static LMRef<KXKSMovie> createKXKSMovieWithFLRefNoAutoRelease(const FLRef* file);
    // The resource of the application bundle, opened by reference; nil on
    // any failure.
    static LMRef<KXKSMovie> createMovieFromFileInBundleWithName(LMString* name, LMString* extension);
    // The localized "referenceMovieSuffix", fetched once per process.
    static LMRef<LMString> refMovieSuffix();

    bool movieCameFromURL() const noexcept { return mMovieCameFromURL; }
    bool isPreview() const noexcept { return mMovieIsPreview; }
    void setIsPreview(bool preview) noexcept { mMovieIsPreview = preview; }
    // A movie built without the pictures of a clip painted here (a colour
    // or black clip whose picture could not be coded) keeps the failure's
    // status, so that no one writes it out as the whole movie; noErr for a
    // whole movie.
    OSErr missingPicturesStatus() const noexcept { return mMissingPicturesStatus; }
    void setMissingPicturesStatus(OSErr status) noexcept { mMissingPicturesStatus = status; }

    // ---- Tracks (KXKSMovie.cpp) ----
    Track firstVideoTrack();
    Track videoTrackAtIndex(long index);
    long videoTrackCount();
    Track firstTweenTrack();
    Track tweenTrackAtIndex(long index);
    long tweenTrackCount();
    Track firstSoundTrack();
    Track soundTrackAtIndex(long index);
    long soundTrackCount();
    Track firstTextTrack();
    Track textTrackAtIndex(long index);
    long textTrackCount();
    // The longest track of the kind, in frames; 0 without one.
    int64_t durationOfLongestVideoTrack();
    int64_t durationOfLongestSoundTrack();
    // The last video track whose span (offset to duration, both ends
    // included) holds the time; trackTime (optional) gets time − offset.
    Track findVideoTrackAtMovieTime(TimeValue time, int32_t* trackTime);
    // Sound tracks with offset ≤ time < duration.
    long countSoundTracksAtTime(TimeValue time);
    // The most sound tracks that play at once, measured at each one's offset.
    long simultaneousSoundTracks();
    // Sets every sound track's volume (256 is unity) and answers the old
    // ones by track ID (decimal text keys, number values).
    LMRef<LMMutableDictionary> setVolumeForAllSoundTracks(int16_t volume);
    void restoreTrackVolumesUsingDict(LMDictionary* volumes);
    // Takes every sound track out of playback, preview and poster.
    void disableSoundTracks();
    // Mutes (volume 0) or unmutes (256) the sound tracks of an audio bar:
    // those whose 'abar' byte equals the bar, and with -1 those without one.
    void setMute(bool mute, int32_t audioBar);
    // A copy holding only the sound tracks (the caller disposes it); NULL
    // when there are none.
    Movie audioOnlyMovie();
    int32_t movieFrameCount();
    int32_t getKSMovieFrameFromClipFrame(int32_t clipFrame, _RKClip* clip);
    std::string description() const override;

    // ---- Clip movies and assembly (KXKSMovieClips.cpp) ----
    // The movie of a clip: a solid colour for black, colour and unrendered
    // clips, else its media file (reversed and sped up as the clip asks);
    // nil for a clip without media or whose file cannot be opened.
    static LMRef<KXKSMovie> createMovieForRKClip(_RKClip* clip);
    // Inserts the clip's played stretch of its clip movie into the
    // destination at the time (low 32 bits), leaving the listed tracks alone.
    static void addClip(_RKClip* clip, Movie clipMovie, Movie destination, int64_t time, LMArray* trackIDsToProtect);
    static void appendClip(_RKClip* clip, Movie clipMovie, Movie destination);
    // Every clip of the list, each with its cell's movie, end to end.
    static LMRef<KXKSMovie> createMovieForRKClipList(_RKClip* first);
    // The export movie of the clip viewer's cells: their clips end to end,
    // the volume track of their own sound, and optionally the audio clips
    // (extended past the last clip when extendForAudio) and the chapters.
    static LMRef<KXKSMovie> createKXKSMovieFromClipCells(LMArray* cells, bool addSoundTracks, bool addChapters,
                                                         bool extendForAudio);
    // A new movie of the clip's range played backwards, frame by frame.
    LMRef<KXKSMovie> reverseThySelf(_RKClip* clip);
    // A new movie of the clip's range (or of the whole movie) scaled to the
    // clip's speed.
    LMRef<KXKSMovie> scaleThySelf(_RKClip* clip, bool fromInToOut);

    // ---- Audio clips (KXKSMovieAudioClips.cpp) ----
    static LMRef<KXKSMovie> createMovieForAudioClip(_RKAudioClip* clip);
    // Adds every audio clip of the current project, each with its volume
    // track and 'abar' tag, cut to the cells' range unless extendForAudio;
    // pads volume tracks against pops and the video with black. Answers 0.
    static int16_t addAudioClips(LMArray* cells, KXKSMovie* movie, bool extendForAudio);

    // ---- Chapters and compression marks (KXKSMovieChapters.cpp) ----
    // Replaces the movie's chapter and compression-mark tracks with the
    // project's chapters (a movie written again gets them once).
    void generateChapterMarkers();
    void removeChapterTracks();
    void addChapterMarkerAtTime(int32_t startFrame, int32_t durationFrames, LMString* text);
    // Start and duration in movie units, not frames.
    void addPlatterlyCompressionMarkAtTime(TimeValue start, TimeValue duration);
    Track getPlatterlyCompressionMarkerTrack();
    bool doesTrackHaveName(Track track, LMString* name);
    void setTrackUserDataAtom(Track track, OSType type, LMString* text);
    void disableAllTracksExceptTextTracks();
    void enableAllTracksExceptTextTracks();
    static bool copyChaptersFromProjectIntoMovieFile(const FLRef* file);
    static void setName(LMString* name, Track track);

    // ---- Volume tween tracks (KXKSMovieTweens.cpp) ----
    // A new empty tween track (the name is not stored); NULL on failure.
    Track addTweenTrackWithName(LMString* name);
    // One ramp from startVolume to endVolume over durationFrames from
    // startFrame; cut to the movie's end unless extendMovieIfNecessary.
    int16_t addTweenSampleToTrack(Track tweenTrack, int32_t startFrame, int32_t durationFrames, int32_t startVolume,
                                  int32_t endVolume, bool extendMovieIfNecessary);
    // Makes the tween track drive the sound track's volume.
    int16_t linkTweenTrack(Track tweenTrack, Track soundTrack);
    // From markers (sorted here): one ramp per pair of neighbours; NULL for
    // fewer than two markers.
    Track createTweenTrackForSoundTrack(Track soundTrack, LMArray* markers, LMString* name, bool linkToSoundTrack);
    // From the envelopes of video clip cells laid end to end from time 0.
    Track createTweenTrackForSoundTrack(Track soundTrack, LMString* name, LMArray* cells, bool linkToSoundTrack);
    // From an audio clip's envelope.
    Track createTweenTrackForSoundTrack(Track soundTrack, LMString* name, _RKAudioClip* clip, bool linkToSoundTrack);
    Track createTweenTrackForAllSoundTracksUsingClipCells(LMArray* cells);
    Track addTweenTrackToFadeSoundTrack(Track soundTrack, int32_t startVolume, int32_t endVolume);
    void expandTweenTracksToAvoidPops();
    // Silence before the track's first point (its offset becomes 0) and one
    // silent frame after its last.
    void expandOneTweenTrackToAvoidPops(Track tweenTrack, bool extendMovieIfNecessary);
    static Track createTweenTrackForMovieInVideoClip(_RKClip* clip);
    static void deleteTweenTrack(Track tweenTrack, _RKClip* clip);

    // ---- Solid colours, pictures and edits (KXKSMovieSolidColor.cpp) ----
    // One picture of the colour at the format's size (or the given size),
    // lasting durationFrames; nil on failure.
    static LMRef<KXKSMovie> movieWithSolidColor(LMColor* color, int32_t durationFrames);
    // Movies of one colour, size and format share one painted frame.
    static LMRef<KXKSMovie> sizedMovieWithSolidColor(LMColor* color, int32_t durationFrames, LMSize size);
    // A movie with a frame of its own, painted and compressed for it.
    static LMRef<KXKSMovie> paintedMovieWithSolidColor(LMColor* color, int32_t durationFrames, LMSize size);
    static LMRef<KXKSMovie> movieFromGWorld(GWorldPtr world, int32_t durationFrames, CodecQ quality);
    // Appends the world's picture as one compressed sample; the status of
    // the step that failed (the track then stays without the picture).
    [[nodiscard]] static OSErr appendToTrack(Track track, GWorldPtr world, int32_t durationFrames, CodecQ quality);
    Track addNewTrackWithSolidColor(LMColor* color, TimeValue startTime, TimeValue endTime, int16_t layer);
    void deleteVideoTracks();
    bool insertMovie(KXKSMovie* source, TimeValue sourceStart, TimeValue sourceDuration, TimeValue destinationTime);
    bool appendMovie(KXKSMovie* source);
    // Two new movies: [0, time) and [time, end).
    LMRef<LMArray> splitMovieAtTime(TimeValue time);
    // A track showing the image (as TIFF) from the start time for
    // durationFrames.
    bool insertImage(LMImage* image, TimeValue startTime, int32_t durationFrames);

    // ---- Effects the framework renders (KXKSMovieEffects.cpp) ----
    // Adds a copy of the first enabled video track and an effect track fed
    // by it (input 'srcA', an image input) whose one sample is the effect
    // description (which gains a 'src ' atom); answers the two track IDs,
    // the copy's first; nil on failure (tracks made so far stay). The
    // movie's time scale is raised to at least 600.
    LMRef<LMArray> applyKSEffect(Handle effect);
    // The clip's effect description applied to its cell's movie; nil for
    // a clip without one, or on failure.
    static LMRef<LMArray> applyKSEffectToMovieInVideoClip(_RKClip* clip);
    // The frame the monitor shows (at the play head, relative to the
    // selection when it lies in the shelf) as a new still clip of the
    // project's format and default still length, owned by the caller: a
    // one-frame DV file in the DV formats, a one-sample movie file in the
    // others. NULL when the monitor has no movie, or on failure.
    _RKClip* writeCurrentFrameAsStillClip();

    // ---- Writing files (KXKSMovieWriting.cpp) ----
    // Writes the movie at the path: compressed through the export type
    // (flattened; 293 is then rewritten with its movie resource first) or
    // as a reference movie, with the project's chapters when asked. A file
    // that does not exist is made first. The movie's time is kept. Answers
    // 0 or the failing status; a cancel answers 0 with didUserCancel set
    // when it is given.
    // Readies the copy of the timeline movie a share writes as a movie
    // file: the chapter and compression-mark tracks, which a copy keeps
    // only as nameless text tracks, are dropped (the written movie gets its
    // chapters from the project), and each picture of the video tracks is
    // told again at every frame it lasts (a still clip is one picture held
    // for seconds), so that a program reading the movie frame by frame, or
    // seeking to a chapter, finds the picture shown at that time. The
    // pictures' bytes are stored once. Answers the status of a picture that
    // cannot be told again (pictures stored out of their showing order,
    // where a repeat would decode as a new picture): the copy cannot be
    // written as the timeline shows it.
    static OSErr prepareCopyForWriting(Movie copy);
    static int16_t writeMovie(Movie movie, LMString* path, bool shouldBeFlattened, bool addChapters,
                              int16_t typeOfExport, MovieProgressUPP progress, bool* didUserCancel);
    // Rewrites a written movie file with its movie resource before its data;
    // newFile names the rewritten file, at the first file's path. NO on
    // failure, the written file left as it was.
    static bool uninterleaveMovieFileForWeb(const FLRef* file, FLRef* newFile);
    // Writes the receiver as the project's reference movie with chapters;
    // nil when the project has none; raises "write movie to path failed".
    LMRef<LMString> writeOutReferenceMovie();
    // The list's sound (its movie without video) as a 48 kHz stereo AIFF file
    // at the path, opened again and scaled to the list's exact length; nil
    // on failure (the reopened movie when the failure came after it).
    static LMRef<KXKSMovie> createAIFFMovieForClipList(_RKClip* first, LMString* path);
    // The movie's sound as an AIFF file, scaled to the movie's duration.
    static LMRef<KXKSMovie> createFlattenedMovieFromMovie(KXKSMovie* movie, LMString* path);

    // ---- Export estimates (KXMovieCompression.cpp) ----
    // Bytes an export of the type would take for frameCount frames in the
    // format (identifier videoStandard), low and high, and the type's
    // localized description; NULL outputs are left alone.
    static void estimatedDiskUsageForExportType(int32_t exportType, int32_t frameCount, int32_t videoStandard,
                                                double* lowEstimate, double* highEstimate,
                                                LMRef<LMString>* description);
    // The same for the receiver's frames in the current project's format.
    void estimatedDiskUsageForExportType(int32_t exportType, double* lowEstimate, double* highEstimate,
                                         LMRef<LMString>* description);

private:
    static LMRef<KXKSMovie> Wrap(Movie movie);

    bool mMovieCameFromURL = false;
    bool mMovieIsPreview = false;
    OSErr mMissingPicturesStatus = noErr;
};

// The record handed to the per-clip step of addAudioClips.
struct KXAudioClipInsertContext {
    TimeValue rangeStart;
    TimeValue rangeEnd;
    KXKSMovie* destination;
    bool extend;
};
// Adds one audio clip's sound and volume tracks to the context's movie.
void KXAddAudioClipToMovie(_RKAudioClip* clip, KXAudioClipInsertContext* context);

// A tween entry (kTweenEntry with its type, data, start offset and
// duration) at the top of the container; the first failing insert's status.
OSErr KXAddTweenEntry(Handle container, int32_t entryID, int32_t tweenType, const void* data, long dataSize,
                      int32_t startOffset, int32_t duration);
// An input map entry (kTrackModifierInput with its type and sub-input).
OSErr KXAddTrackModifierInput(Handle container, int32_t inputID, int32_t subInputID, int32_t modifierType);
