#pragma once
// Plain movie helpers beside KXKSUtils: safe and protected segment edits,
// track clean-up and lookup, play hints, movie-file durations, a clip's
// movie and storage, sound appended frame by frame, conversion into a file,
// and a few component and description makers.
//
// Times are 32-bit movie times (100 units per frame of the project format,
// whose time scale is the frame rate × 100). Failures come back as the
// framework's 16-bit status codes: where these functions raise inside
// (through the support library), they catch their own exceptions and
// answer the status of the step that failed.
//
// Track protection: a list of track IDs (an LMArray of LMNumber) of the
// destination movie that an edit must leave where they are. Each protected
// edit moves those tracks past the end of the movie for the edit (and, for
// an insert, gives them a volume no source track has, so that no source
// track is inserted into them) and puts back their offset and volume
// afterwards (KXKSUtils::protectTracksWithIDs). nil means no protection.
// The timeline movie builder calls these as its "protecting tracks" edits.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovieStorage.h"

#include <cstdint>

// Play hints.
inline constexpr long hintsHighQuality = 0x100;
inline constexpr long hintsSingleField = 0x100000;
inline constexpr long hintsDeinterlaceFields = 0x4000000;

// ---- Segment edits ------------------------------------------------------

// Inserts [sourceStart, sourceStart + sourceDuration) of the source at the
// destination time; when source and destination are one movie the segment
// goes through a temporary movie of the destination's time scale first.
OSErr KXInsertMovieSegment(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                           TimeValue destinationTime);
OSErr KXInsertMovieSegmentProtected(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                                    TimeValue destinationTime, LMArray* trackIDsToProtect);
// As the protected insert; when the segment runs past the end of the
// source, the source's last time unit is stretched over the missing time.
// The answer is the status of the last step performed.
OSErr KXInsertMovieSegmentExtended(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                                   TimeValue destinationTime, LMArray* trackIDsToProtect);
OSErr KXScaleMovieSegmentProtected(Movie movie, TimeValue start, TimeValue oldDuration, TimeValue newDuration,
                                   LMArray* trackIDsToProtect);
OSErr KXDeleteMovieSegmentProtected(Movie movie, TimeValue start, TimeValue duration, LMArray* trackIDsToProtect);
// Inserts a track segment; when the movie became longer, cuts it back to its
// earlier duration. Answers the insert's status.
OSErr KXInsertTrackSegmentWithinDuration(Track source, Track destination, TimeValue sourceStart, TimeValue duration,
                                         TimeValue destinationTime);
// KXKSUtils::NewMovieCopyRange.
Movie KXNewMovieCopyRange(Movie movie, TimeValue inPoint, TimeValue outPoint);

// ---- Tracks -------------------------------------------------------------

// The first track of that media type or characteristic that the indexed
// lookup with these flags finds, trying indexes 1 to the track count.
Track KXGetFirstTrackOfType(Movie movie, OSType type, long flags);
// Disables every track of another media type; true when it disabled any.
bool KXEnableOnlyTracksOfType(Movie* movie, OSType mediaType);
// Removes every reference of that type to the track from the movie's other tracks.
void KXRemoveTrackReferencesTo(Track track, OSType referenceType);
// Disposes every track whose duration is 0 or equal to its offset, after
// removing the volume links ('ssrc') to it; the tracks with the IDs spared
// stay, empty or not.
void KXDisposeEmptyTracks(Movie movie, LMArray* sparedTrackIDs = nullptr);
void KXDisposeTracksWithIDs(Movie movie, LMArray* trackIDs);
void KXDisposeSoundAndTweenTracks(Movie movie);
// A new empty sound track like the model (dimensions, volume, the media's
// time scale); NULL on failure.
Track AddCompatibleEmptySoundTrackToMovie(Movie movie, Track model);

// ---- Time, hints and durations -------------------------------------------

void KXSetMovieTimeClamped(Movie movie, TimeValue time);
bool KXFieldBlendingSupported();
void KXSetMoviePlayHints(Movie movie, bool highQuality, bool fullFrames, bool fieldBlending);
void KXSetHDVPlayHints(Movie movie, uint8_t formatId);
// Seconds of the movie in the file, measured at the format's time scale;
// 0.0 for a movie without a positive time scale, -1.0 when it cannot be opened.
double KXGetMovieFileDurationSeconds(const FLRef* file);
int32_t KXGetMovieFileDurationFrames(const FLRef* file);
// The movie's frames of the current format, at most 2147483647.
int32_t KXGetMovieDurationFrames(Movie movie);
// An inactive movie read from the file; NULL for a nil path or any failure.
Movie KXOpenMovieFileAtPath(LMString* path);
// The speed effect's movie of a clip: its media from in to out point, last
// frame first when reversed, played at the speed of the effects pane's
// slider (above 0 slower by 1 + s, below 0 faster by 1 - s), so it lasts
// the clip's length at that speed. A new movie the caller disposes; NULL
// for a clip without media or media that cannot be opened.
Movie KXNewSpeedEffectMovie(_RKClip* clip, float slider, bool reverse);
// Its length in frames for a clip of that many media frames.
int32_t KXSpeedEffectFrames(int32_t mediaFrames, float slider);
// Disposes the movie and clears the variable; paramErr for a NULL address or movie.
OSErr KXDisposeMovie(Movie* movie);

// ---- Clip movies and files ----------------------------------------------

// With a clip: the movie and storage of the clip's media file (made anew,
// creator 'Qlmk'), unless both variables are already set; a clip whose
// media file has no data reference raises "Unable to get data reference for
// clip". Without a clip: a new movie in the variable when it is empty.
OSErr CreateMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* dataHandler);
// Appends one frame (100 units) of sound to the clip movie's sound track,
// made on first use like the source track (or like the format's silence
// when there is no source): from the source track at frame × 100, or
// silence. A failure answers its step's status (paramErr when the step gave
// none) with the media edits ended.
OSErr KXAppendSoundFrameToClipMovie(_RKClip* clip, Movie* movie, DataHandler* dataHandler, Track* soundTrack,
                                    Track sourceTrack, int32_t frame);
// Converts the movie into the file through the exporter (NULL: a
// self-contained movie file), with the main progress panel when a title and
// a text are given (or when ownProgress says the caller shows its own).
OSErr KXConvertMovieToFile(Movie movie, FLRef* file, LMString* title, LMString* text, bool ownProgress,
                           ComponentInstance exporter, OSType fileType);
// The progress procedure of conversions: moves the main progress panel and
// answers userCanceledErr once the user cancelled.
OSErr KXMovieProgressProc(Movie movie, short message, short operation, Fixed percentDone, long refcon);

// ---- Components and descriptions ------------------------------------------

// The first component of that type and subtype made by the platform maker
// ('vndr') and not marked missing, opened; NULL when none.
ComponentInstance KXOpenComponentByType(OSType componentType, OSType componentSubType);
// The AIFF movie exporter ('spit' 'AIFF' by 'soun'), opened; NULL when none
// is installed.
ComponentInstance KXOpenAIFFExporter();
// 2 channels of 16-bit uncompressed sound at 48000 Hz; NULL without memory.
SoundDescriptionHandle KXNewPCMSoundDescription();
