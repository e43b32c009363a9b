// Movie utilities: questions asked of movies, copies, blank colour, the
// widescreen marker, files and applications, and track protection.
#include "media/KXKSUtils.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/KXFileBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLNumberLocale.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/LMImageWorld.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieStorage.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <vector>

namespace {

// The first description of the media as a handle (the caller disposes it);
// NULL when the media has none.
Handle KXFirstDescription(Media media)
{
    if (!media || GetMediaSampleDescriptionCount(media) < 1)
        return nullptr;
    Handle description = NewHandle(0);
    if (!description)
        return nullptr;
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
    if (GetMoviesError() != noErr) {
        DisposeHandle(description);
        return nullptr;
    }
    return description;
}

// Copies the first size bytes of the media's first description; false when
// it has none (or a shorter one).
bool KXCopyFirstDescription(Media media, void* out, std::size_t size)
{
    Handle description = KXFirstDescription(media);
    if (!description)
        return false;
    // A handle smaller than the caller's structure is refused, since copying would read past its
    // end. A longer one is fine: its extra bytes are left out.
    const bool whole = static_cast<std::size_t>(GetHandleSize(description)) >= size;
    if (whole)
        std::memcpy(out, *description, size);
    DisposeHandle(description);
    return whole;
}

// Rounds to the nearest whole number, halves to even, in single precision.
float KXRoundHalfEven(float value)
{
    const int previous = std::fegetround();
    // The previous rounding mode is put back afterwards, because the other arithmetic on the
    // thread shares it. Under this mode 2.5 becomes 2 and 3.5 becomes 4.
    std::fesetround(FE_TONEAREST);
    const float rounded = std::nearbyint(value);
    std::fesetround(previous);
    return rounded;
}

} // namespace

LMRef<KXKSMovie> KXKSUtils::movieFromFLSpec(const FLSpec* spec)
{
    if (!spec)
        return nullptr;
    std::vector<std::uint8_t> path(4096);
    if (FLSpecMakePath(spec, path.data(), static_cast<std::uint32_t>(path.size())) != noErr)
        return nullptr;
    LMRef<LMURL> url = LMURL::fileURLWithPath(reinterpret_cast<const char*>(path.data()));
    return url ? KXKSMovie::initWithURL(url.get(), true) : nullptr;
}

LMRef<KXKSMovie> KXKSUtils::movieFromFLRef(const FLRef* file)
{
    LMRef<LMURL> url = file ? KXMovieNeighbours().urlForFLRef(file) : nullptr;
    return url ? KXKSMovie::initWithURL(url.get(), true) : nullptr;
}

void KXKSUtils::usedSharedGWorldForMovie(KXKSMovie* movie)
{
    if (!movie || !movie->KSMovie())
        return;
    CGrafPtr port = nullptr;
    try {
        port = KXMovieNeighbours().projectWindowPort();
    } catch (const LMException&) {
        return; // no application controller: no window to draw in
    }
    if (port) {
        SetMovieGWorld(movie->KSMovie(), port, nullptr);
        GetMoviesError();
    }
}

// Copies the stretch from inPoint to outPoint to the start of a new movie: 200 to 500 gives 300
// units at time 0. The copy takes the source's time scale before the insert, so both count time in
// the same units. The caller owns the copy and disposes it.
Movie KXKSUtils::NewMovieCopyRange(Movie movie, TimeValue inPoint, TimeValue outPoint)
{
    if (!movie)
        return nullptr;
    Movie copy = NewMovie(newMovieActive);
    if (!copy)
        return nullptr;
    SetMovieTimeScale(copy, GetMovieTimeScale(movie));
    KXInsertMovieSegment(movie, copy, inPoint, outPoint - inPoint, 0);
    return copy;
}

Movie KXKSUtils::NewMovieCopy(Movie movie)
{
    return movie ? NewMovieCopyRange(movie, 0, GetMovieDuration(movie)) : nullptr;
}

LMRef<LMImage> KXKSUtils::posterImageForMovie(KXKSMovie* movie, LMSize size)
{
    return posterImageForMovieGuts(movie ? movie->KSMovie() : nullptr, size);
}

LMRef<LMImage> KXKSUtils::posterImageForMovieGuts(Movie m, LMSize size)
{
    if (!m)
        return nullptr;
    // The poster picture is the frame the enabled video tracks show at the
    // poster time; a movie with nothing to show there has none.
    const TimeValue poster = GetMoviePosterTime(m);
    bool showsPicture = false;
    // TrackTimeToMediaTime is negative where a track has no media at that time, so one enabled
    // video track with a frame there is enough.
    for (long i = 1; Track track = GetMovieIndTrackType(m, i, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly); ++i)
        showsPicture = showsPicture || TrackTimeToMediaTime(poster, track) >= 0;
    LMRef<LMImage> image = showsPicture ? LMImageWithWorld(size) : nullptr;
    if (!image)
        return nullptr;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    // The movie is borrowed for one drawing: its port, box and time are kept and put back
    // afterwards, so the caller's view doesn't change.
    GetMovieGWorld(m, &savedPort, &savedDevice);
    Rect savedBox;
    GetMovieBox(m, &savedBox);
    const TimeValue savedTime = GetMovieTime(m, nullptr);
    // A Rect lists top, left, bottom, right, so a 320 by 240 image gives {0, 0, 240, 320}.
    const Rect box{0, 0, static_cast<std::int16_t>(image->size().height), static_cast<std::int16_t>(image->size().width)};
    SetMovieGWorld(m, LMImageWorld(image.get()), nullptr);
    SetMovieBox(m, &box);
    SetMovieTimeValue(m, poster);
    MoviesTask(m, 0);
    SetMovieTimeValue(m, savedTime);
    SetMovieBox(m, &savedBox);
    SetMovieGWorld(m, savedPort, savedDevice);
    return image;
}

bool KXKSUtils::appendBlankSpaceToTrack(Track track, LMColor* color, int32_t durationFrames)
{
    return insertBlankSpaceInTrack(track, color, GetTrackDuration(track), durationFrames);
}

// Makes a throwaway movie of the solid colour and copies its first track into the given one at
// position. The insert is bracketed by BeginMediaEdits and EndMediaEdits, as the colour's samples
// go into the target's own media.
bool KXKSUtils::insertBlankSpaceInTrack(Track track, LMColor* color, TimeValue position, int32_t durationFrames)
{
    Media media = nullptr;
    bool editing = false;
    try {
        LMRef<KXKSMovie> blank = KXKSMovie::movieWithSolidColor(color, durationFrames);
        KXRaiseIfNil(blank.get(), "Nil blankSpaceMovie");
        Track solid = GetMovieIndTrack(blank->KSMovie(), 1);
        media = GetTrackMedia(track);
        KXRaiseIfErr(BeginMediaEdits(media), "Error calling BeginMediaEdits()");
        editing = true;
        KXRaiseIfErr(InsertTrackSegment(solid, track, 0, GetTrackDuration(solid), position),
                     "Error calling InsertTrackSegment()");
        // Cleared before the call, so that a raise from a failed EndMediaEdits doesn't make the
        // catch end the same edit twice.
        editing = false;
        KXRaiseIfErr(EndMediaEdits(media), "Error calling EndMediaEdits()");
        return true;
    } catch (...) {
        if (editing)
            EndMediaEdits(media);
        return false;
    }
}

// Judges by the name alone, not the contents: the last dot must be followed by exactly two
// letters, dv in either case. clip.DV passes; clip.dvx and clip.dv.mov don't.
bool KXKSUtils::isDV(const FLRef* file)
{
    if (!file)
        return false;
    FLName name{};
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(file, kFLCatInfoNone, &info, &name, nullptr, nullptr) != noErr)
        return false;
    const std::string_view text(name.text, name.length);
    const std::size_t dot = text.rfind('.');
    return dot != std::string_view::npos && text.size() - dot == 3 &&
           strncasecmp(text.data() + dot + 1, "dv", 2) == 0;
}

// A missing file isn't an error here: it is reported as a MooV file with the other fields zero. An
// existing file whose info can't be read raises.
FLFileDeskInfo KXKSUtils::getDeskInfo(const FLRef* file)
{
    FLFileDeskInfo result{};
    if (!file || !KXFLRefExists(file)) {
        result.fileType = FourCC("MooV");
        return result;
    }
    FLDeskInfo desk{};
    if (KXGetDeskInfo(file, &desk, nullptr, nullptr) != noErr)
        LMException::raise(LMGenericException, "_import: FLpGetFInfo Failed");
    result = desk.file;
    // With no type on disk, the type is worked out from the file, MPEG-4 first and DV by name
    // second. If neither fits it stays 0, and callers have to expect that.
    if (result.fileType == 0) {
        if (RKMediaLayer().isMPEG4Guts(file))
            result.fileType = FourCC("mpg4");
        else if (isDV(file))
            result.fileType = FourCC("dvc!");
    }
    return result;
}

// *path is set only when the application is found and new enough; on false it keeps its old value.
bool KXKSUtils::haveValidPlatterlyApplication(LMRef<LMString>* path)
{
    LMRef<LMString> application = KXMovieNeighbours().pathForAppWithSignature(FourCC("Ptly"));
    if (!application || !isValidPlatterlyApplicationAtPath(application->utf8()))
        return false;
    if (path)
        *path = LMString::string(application->utf8());
    return true;
}

bool KXKSUtils::isValidPlatterlyApplicationAtPath(const std::string& application)
{
    const std::filesystem::path infoPath = std::filesystem::path(application) / "Contents/Info.plist";
    double version = 0;
    try {
        const LMPropertyList info = LMPropertyList::readFile(infoPath);
        // A missing entry, or one of a type not handled below, leaves the version at 0, which
        // fails the test at the end.
        if (const LMPropertyList* entry = info.find("LCBundleVersion")) {
            if (entry->type() == LMPropertyList::Type::String) {
                FLCNumberScope cNumbers; // "3.99" whatever the user's locale
                version = std::strtod(entry->asString().c_str(), nullptr); // the leading number, as floatValue reads it
            }
            else if (entry->type() == LMPropertyList::Type::Real)
                version = entry->asReal();
            else if (entry->type() == LMPropertyList::Type::Integer)
                version = static_cast<double>(entry->asInteger());
        }
    } catch (const LMException&) {
        version = 0; // no readable information list: no version
    }
    // Compared in single precision because 3.99 has no exact binary form. The double nearest 3.99
    // lies just below 3.99f, which is about 3.9900000095, so comparing the double itself would
    // turn away version 3.99.
    return static_cast<float>(version) >= 3.99f;
}

// Stores a one-byte marker in the movie file: 1 when the current display aspect ratio is 16:9,
// else 0, also when asking for the ratio raises. Nothing is reported back; a file that can't be
// opened as a movie, or for writing, gets no marker.
void KXKSUtils::addWideUserDataToMovieAtPath(LMString* path)
{
    if (!path)
        return;
    LMRef<LMURL> url = LMURL::fileURLWithPath(path->utf8());
    LMRef<KXKSMovie> object = url ? KXKSMovie::initWithURL(url.get(), true) : nullptr;
    Movie movie = object ? object->KSMovie() : nullptr;
    if (!movie)
        return;
    Handle dataRef = KSNewPathDataRef(path->UTF8String());
    DataHandler storage = nullptr;
    if (!dataRef || OpenMovieStorage(dataRef, rAliasType, kKXStorageWritePermission, &storage) != noErr) {
        if (dataRef)
            DisposeHandle(dataRef);
        return;
    }
    std::uint8_t wide = 0;
    try {
        wide = rkdv::CurrentDisplayAspectRatio() == 16.0 / 9.0 ? 1 : 0;
    } catch (...) {
        wide = 0;
    }
    UserData userData = GetMovieUserData(movie);
    // Removing item 1 moves the next one down to 1, so repeating the call until it fails clears
    // them all, and the one added below is the sole marker.
    while (RemoveUserData(userData, FourCC("wide"), 1) == noErr) {
    }
    Handle item = nullptr;
    if (PtrToHand(&wide, &item, 1) == noErr) {
        AddUserData(userData, item, FourCC("wide"));
        DisposeHandle(item);
    }
    // Until here the marker is only in the movie in memory; this stores it in the file, so it has
    // to come before the storage is closed.
    UpdateMovieInStorage(movie, storage);
    CloseMovieStorage(storage);
    DisposeHandle(dataRef);
}

Media KXKSUtils::getVideoMediaGuts(Movie movie)
{
    Track track = KXGetFirstTrackOfType(movie, VisualMediaCharacteristic, movieTrackCharacteristic);
    return track ? GetTrackMedia(track) : nullptr;
}

Media KXKSUtils::getVideoMedia(KXKSMovie* movie)
{
    return movie && movie->KSMovie() ? getVideoMediaGuts(movie->KSMovie()) : nullptr;
}

Media KXKSUtils::getSoundMedia(Movie movie)
{
    Track track = KXGetFirstTrackOfType(movie, AudioMediaCharacteristic, movieTrackCharacteristic);
    return track ? GetTrackMedia(track) : nullptr;
}

// Takes the last track, whatever its kind: indices start at 1, so the count is also the last
// index. getSampleDescription and getMovieCodecType build on this and describe that track, while
// getVideoCodecType asks the first visual one.
Media KXKSUtils::getMediaGuts(Movie movie)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    return count > 0 ? GetTrackMedia(GetMovieIndTrack(movie, count)) : nullptr;
}

Media KXKSUtils::getMedia(KXKSMovie* movie)
{
    return movie && movie->KSMovie() ? getMediaGuts(movie->KSMovie()) : nullptr;
}

long KXKSUtils::getVideoMediaSampleCount(Movie movie)
{
    Media media = getVideoMediaGuts(movie);
    return media ? GetMediaSampleCount(media) : 0;
}

bool KXKSUtils::getSampleDescription(Movie movie, SampleDescription* description)
{
    // Read into a local first, so the caller's structure stays as it was when this returns false.
    SampleDescription copy;
    if (!description || !KXCopyFirstDescription(getMediaGuts(movie), &copy, sizeof copy))
        return false;
    *description = copy;
    return true;
}

bool KXKSUtils::getImageDescription(Movie movie, ImageDescription* description)
{
    ImageDescription copy;
    if (!description || !KXCopyFirstDescription(getVideoMediaGuts(movie), &copy, sizeof copy))
        return false;
    *description = copy;
    return true;
}

// Without a sound track the result is all zeros, so the channel, size and rate questions below
// answer 0 instead of failing.
SoundDescription KXKSUtils::getSoundDescription(Movie movie)
{
    SoundDescription description;
    std::memset(&description, 0, sizeof description);
    if (!KXCopyFirstDescription(getSoundMedia(movie), &description, sizeof description))
        std::memset(&description, 0, sizeof description);
    return description;
}

int32_t KXKSUtils::getMovieSoundNumChannels(Movie movie)
{
    return getSoundDescription(movie).numChannels;
}

int32_t KXKSUtils::getMovieSoundSampleSizeBytes(Movie movie)
{
    // Rounds bits up to whole bytes: 16 bits give 2, and 12 bits give 1.5 and so 2.
    return static_cast<int32_t>(std::ceil(getSoundDescription(movie).sampleSize * 0.125));
}

double KXKSUtils::getMovieSoundSampleRate(Movie movie)
{
    // The rate is 16.16 fixed point. At 44100 the stored value is 2890137600, above the largest
    // signed 32-bit number, so it is read as unsigned before the scaling by 1/65536.
    return static_cast<std::uint32_t>(getSoundDescription(movie).sampleRate) * (1.0 / 65536.0);
}

namespace {

// A picture whose track turns it a quarter (a phone movie held upright) is
// shown with its width and height swapped.
bool pictureIsTurnedSideways(Movie movie)
{
    Track track = KXGetFirstTrackOfType(movie, VisualMediaCharacteristic, movieTrackCharacteristic);
    if (!track)
        return false;
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    // A quarter turn has zeros on the diagonal and non-zero terms off it; a half turn keeps its
    // diagonal and so doesn't count.
    return matrix.matrix[0][0] == 0 && matrix.matrix[1][1] == 0 && matrix.matrix[0][1] != 0 &&
           matrix.matrix[1][0] != 0;
}

} // namespace

// Leaves width and height as they were when there is no image description, so callers set them
// first, as getMovieResolutionFixed does with 0. A 1920 by 1080 picture turned sideways gives 1080
// by 1920.
void KXKSUtils::getMovieResolution(Movie movie, int32_t* width, int32_t* height)
{
    ImageDescription description;
    if (!getImageDescription(movie, &description))
        return;
    const bool sideways = pictureIsTurnedSideways(movie);
    if (width)
        *width = sideways ? description.height : description.width;
    if (height)
        *height = sideways ? description.width : description.height;
}

void KXKSUtils::getMovieResolutionFixed(Movie movie, Fixed* width, Fixed* height)
{
    int32_t w = 0, h = 0;
    getMovieResolution(movie, &w, &h);
    if (width)
        *width = KSIntToFixed(w);
    if (height)
        *height = KSIntToFixed(h);
}

CodecType KXKSUtils::getVideoCodecType(Movie movie)
{
    ImageDescription description;
    return getImageDescription(movie, &description) ? static_cast<CodecType>(description.cType) : 0;
}

OSType KXKSUtils::getMovieCodecType(Movie movie)
{
    SampleDescription description;
    return getSampleDescription(movie, &description) ? static_cast<OSType>(description.dataFormat) : 0;
}

// Average rate over the whole media: 300 samples lasting 30000 units at scale 2997 give 29.97.
// Zero stands for no video, no samples or no length, which also keeps a zero out of the divisor.
double KXKSUtils::getMovieVideoFrameRate(Movie movie)
{
    Media media = movie ? getVideoMediaGuts(movie) : nullptr;
    const long samples = media ? GetMediaSampleCount(media) : 0;
    const TimeValue duration = media ? GetMediaDuration(media) : 0;
    if (samples <= 0 || duration <= 0)
        return 0.0;
    return static_cast<double>(samples) * GetMediaTimeScale(media) / duration;
}

int64_t KXKSUtils::getDuration(Movie movie, TimeScale timeScale)
{
    if (!movie)
        return 0;
    // The framework does the conversion: the movie is switched to the asked scale, measured and
    // switched back. Three seconds read 1800 at scale 600 and 8991 at 2997.
    const TimeScale old = GetMovieTimeScale(movie);
    SetMovieTimeScale(movie, timeScale);
    const int64_t duration = GetMovieDuration(movie);
    SetMovieTimeScale(movie, old);
    return duration;
}

// Takes 100 units as one frame whichever positive timeScale is given; that argument only decides
// whether the video media is asked again. A movie with sound alone is rounded up, so that a part
// frame counts: 220 units give 3 there, and 2 by plain rounding.
int64_t KXKSUtils::durationToFrames(Movie movie, int64_t duration, TimeScale timeScale)
{
    if (!movie || duration <= 0 || timeScale <= 0)
        return 0;
    float frames = static_cast<float>(duration) / 100.0f;
    const float fraction = frames - std::trunc(frames);
    if (Media video = getVideoMediaGuts(movie)) {
        // At 29.97 frames per second a duration between frames is read again
        // from the media at the movie's scale, where it is whole.
        if (timeScale == 2997 && fraction > 0.01f) {
            SetMediaTimeScale(video, timeScale);
            const TimeValue mediaDuration = GetMediaDuration(video);
            const float mediaFrames = static_cast<float>(mediaDuration) / 100.0f;
            // The media's count is taken only when it is less than one frame away. For 1050 units,
            // 10.5 frames, a media duration of 1100 gives 11, where plain rounding would give 10.
            if (mediaDuration >= 0 && frames - 1 < mediaFrames && mediaFrames < frames + 1)
                frames = mediaFrames;
        }
        return static_cast<int64_t>(KXRoundHalfEven(frames));
    }
    if (getSoundMedia(movie))
        return static_cast<int64_t>(std::ceil(frames));
    return static_cast<int64_t>(KXRoundHalfEven(frames));
}

// Moves the listed tracks past the movie's end and, if asked, gives them a volume that
// findVolumeNotUsedByMovie picks for the other movie. Their old offsets and volumes are returned
// under their track IDs, and the caller must keep that record for restoreProtectedTracksInMovie to
// put them back. Entries that aren't numbers or match no track are skipped.
LMRef<LMMutableDictionary> KXKSUtils::protectTracksWithIDs(LMArray* trackIDs, Movie movie, Movie avoidVolumesOf)
{
    auto record = LMMutableDictionary::dictionary();
    if (!trackIDs || !movie)
        return record;
    // A time after the end of every edit the caller is about to make.
    const TimeValue away = GetMovieDuration(movie) + 5000;
    const int16_t unusedVolume = avoidVolumesOf ? findVolumeNotUsedByMovie(avoidVolumesOf) : 0;
    for (const LMRef<LMObject>& entry : trackIDs->objects()) {
        auto* number = dynamic_cast<LMNumber*>(entry.get());
        Track track = number ? GetMovieTrack(movie, number->intValue()) : nullptr;
        if (!track)
            continue;
        record->setObject(LMArray::arrayWithObjects({LMNumber::numberWithInt(GetTrackOffset(track)),
                                                     LMNumber::numberWithInt(GetTrackVolume(track))}),
                          std::to_string(number->intValue()));
        // The target was measured once before the loop, since moving a track out lengthens the
        // movie. In a movie 3000 long the listed tracks all go to offset 8000.
        SetTrackOffset(track, away);
        GetMoviesError();
        if (avoidVolumesOf) {
            SetTrackVolume(track, unusedVolume);
            GetMoviesError();
        }
    }
    return record;
}

// Entries without the shape protectTracksWithIDs writes, or whose track has since gone, are passed
// over and the rest are still restored. Tracks are found by ID, which still works when indices
// have shifted.
void KXKSUtils::restoreProtectedTracksInMovie(Movie movie, LMDictionary* record)
{
    if (!movie || !record)
        return;
    for (const auto& [key, value] : record->entries()) {
        auto* pair = dynamic_cast<LMArray*>(value.get());
        long id = 0;
        if (!pair || pair->count() != 2 || !KXParseTrackID(key, &id))
            continue;
        auto* offset = dynamic_cast<LMNumber*>(pair->objectAtIndex(0));
        auto* volume = dynamic_cast<LMNumber*>(pair->objectAtIndex(1));
        Track track = GetMovieTrack(movie, id);
        if (!track || !offset || !volume)
            continue;
        SetTrackOffset(track, offset->intValue());
        GetMoviesError();
        SetTrackVolume(track, static_cast<short>(volume->intValue()));
        GetMoviesError();
    }
}

// Gives the lowest free volume from 1 to 512: with 1, 2 and 4 taken it is 3. When that whole range
// is in use the answer is 513, and a nil movie gives 0.
int16_t KXKSUtils::findVolumeNotUsedByMovie(Movie movie)
{
    if (!movie)
        return 0;
    for (int16_t volume = 1; volume <= 512; ++volume)
        if (!doesMovieHaveTrackWithVolume(movie, volume))
            return volume;
    return 513;
}

bool KXKSUtils::doesMovieHaveTrackWithVolume(Movie movie, int16_t volume)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    for (long i = 1; i <= count; ++i)
        if (GetTrackVolume(GetMovieIndTrack(movie, i)) == volume)
            return true;
    return false;
}
