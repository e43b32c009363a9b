#pragma once
// Movie utilities: questions asked of movies (which track holds the video
// or the sound, what their descriptions say, how many frames a duration
// makes), movie objects and copies, blank colour in tracks, the widescreen
// marker of movie files, raw DV and the disc-authoring application, and
// the protection of chosen tracks while segments are edited around them.
// A class with no instances and no state.
//
// Movie is a framework movie; a movie object is a KXKSMovie, whose movie is
// its KSMovie(). Movies of a project run at the format's time scale, 100
// units per frame.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSMovies.h"

#include <string>

class KXKSMovie;
class LMImage;

class KXKSUtils {
public:
    KXKSUtils() = delete;

    // ---- Movie objects, copies and the display port ----
    // By reference from the file; nil when no URL can be made or no movie read.
    static LMRef<KXKSMovie> movieFromFLSpec(const FLSpec* spec);
    static LMRef<KXKSMovie> movieFromFLRef(const FLRef* file);
    // Draws the movie into the project window's port (no device); nothing
    // when there is no window or port.
    static void usedSharedGWorldForMovie(KXKSMovie* movie);
    // A new active movie (the caller owns it) of the source's time scale
    // holding [inPoint, outPoint); empty when the copy fails.
    static Movie NewMovieCopyRange(Movie movie, TimeValue inPoint, TimeValue outPoint);
    static Movie NewMovieCopy(Movie movie);
    // An image of the size showing the movie's poster frame; nil when the
    // movie has no picture at its poster time.
    static LMRef<LMImage> posterImageForMovie(KXKSMovie* movie, LMSize size);
    // The same for a movie that another layer owns (a plug-in's preview).
    static LMRef<LMImage> posterImageForMovieGuts(Movie movie, LMSize size);
    static bool appendBlankSpaceToTrack(Track track, LMColor* color, int32_t durationFrames);
    // Inserts a segment of solid colour, durationFrames long, into the track
    // at the position (movie time); NO on any failure.
    static bool insertBlankSpaceInTrack(Track track, LMColor* color, TimeValue position, int32_t durationFrames);

    // ---- Files and applications ----
    // YES for a file whose name ends in ".dv", in any case.
    static bool isDV(const FLRef* file);
    // The file's Desk information; 'MooV' and zeros for a file that is not
    // there; a type of zero becomes 'mpg4' or 'dvc!' for MPEG-4 and raw DV
    // files. Raises LMGenericException "_import: FLpGetFInfo Failed" when
    // an existing file's information cannot be read.
    static FLFileDeskInfo getDeskInfo(const FLRef* file);
    // YES when the disc-authoring application ('Ptly') is installed in
    // version 3.99 or later; its path through path when given.
    static bool haveValidPlatterlyApplication(LMRef<LMString>* path);
    // YES when the application folder's "Contents/Info.plist" gives an
    // "LCBundleVersion" of 3.99 or later.
    static bool isValidPlatterlyApplicationAtPath(const std::string& application);
    // Stores the one-byte movie user data item 'wide' (1 when the format is
    // 16:9, else 0) in the movie file. Reports nothing.
    static void addWideUserDataToMovieAtPath(LMString* path);

    // ---- Tracks and media ----
    static Media getVideoMediaGuts(Movie movie);
    static Media getVideoMedia(KXKSMovie* movie);
    static Media getSoundMedia(Movie movie);
    // The media of the movie's last track.
    static Media getMediaGuts(Movie movie);
    static Media getMedia(KXKSMovie* movie);
    static long getVideoMediaSampleCount(Movie movie);
    static bool getSampleDescription(Movie movie, SampleDescription* description);
    static bool getImageDescription(Movie movie, ImageDescription* description);
    static SoundDescription getSoundDescription(Movie movie);
    static int32_t getMovieSoundNumChannels(Movie movie);
    static int32_t getMovieSoundSampleSizeBytes(Movie movie);
    static double getMovieSoundSampleRate(Movie movie);
    static void getMovieResolution(Movie movie, int32_t* width, int32_t* height);
    static void getMovieResolutionFixed(Movie movie, Fixed* width, Fixed* height);
    static CodecType getVideoCodecType(Movie movie);
    static OSType getMovieCodecType(Movie movie);
    static double getMovieVideoFrameRate(Movie movie);

    // ---- Durations and frames ----
    static int64_t getDuration(Movie movie, TimeScale timeScale);
    static int64_t durationToFrames(Movie movie, int64_t duration, TimeScale timeScale);

    // ---- Track protection ----
    // Moves the listed tracks of the movie to 5000 units past its end and,
    // with another movie, gives them a volume no track of that movie has.
    // The record maps each ID (its decimal text) to [offset, volume] before.
    static LMRef<LMMutableDictionary> protectTracksWithIDs(LMArray* trackIDs, Movie movie, Movie avoidVolumesOf);
    // Puts back each recorded offset and volume; other entries are skipped.
    static void restoreProtectedTracksInMovie(Movie movie, LMDictionary* record);
    // The smallest volume 1 … 512 no track has (513 when all are taken);
    // 0 for a NULL movie.
    static int16_t findVolumeNotUsedByMovie(Movie movie);
    static bool doesMovieHaveTrackWithVolume(Movie movie, int16_t volume);
};
