// Writing movies to files: compressed exports (rewritten for the web with
// the movie resource first), reference movies with their load hints, and
// sound-only AIFF files opened again at their exact length.
#include "media/KXKSMovie.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "media/internal/KXMovieSupport.h"
#include "core/KXObjectBridge.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSSampleReferences.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr OSType kKXMovieCreator = FourCC("MVPL");
constexpr OSType kKXReferenceCreator = FourCC("MooV");
constexpr ScriptCode kKXWriterScript = -1;
// The first media-framework version whose field deinterlacing the hints may ask for.
constexpr int32_t kKXFieldDeinterlaceVersion = 0x06508000;
// A flattening that reported no error but made no movie.
constexpr OSErr kKXNoMovieMade = -2010;
// writeMovie treats this status like userCanceledErr, as a cancel by the user and not as a
// failure.
constexpr OSErr kKXProgressAborted = -2019;

// Fills ref from a UTF-8 path. It fails when no file is there, so writeMovie uses it first to
// learn whether a file must be created and at the end to check that the written one still exists.
OSStatus KXMakeRef(const std::string& path, FLRef* ref)
{
    return FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), ref, nullptr);
}

// Converts the movie into an AIFF file at the path through the exporter
// (closed here) and opens the file again by reference at the format's time
// scale; the reopened movie, or nil with the failure raised.
LMRef<KXKSMovie> KXWriteAIFF(Movie movie, LMString* path, ComponentInstance* exporter)
{
    Handle dataRef = path ? KSNewPathDataRef(path->utf8().c_str()) : nullptr;
    KXRaiseIfNil(dataRef, "KSNewDataReferenceFromCFURL failed");
    SetMovieProgressProc(movie, KXMovieExportProgress, 0);
    OSErr status = noErr;
    try {
        RKShell().deleteFileAtPath(path, false);
        status = ConvertMovieToDataRef(movie, nullptr, dataRef, rAliasType, FourCC("MooV"), kKXMovieCreator, 0,
                                       *exporter);
    } catch (...) {
        SetMovieProgressProc(movie, nullptr, 0);
        DisposeHandle(dataRef);
        throw;
    }
    SetMovieProgressProc(movie, nullptr, 0);
    // Closing and nulling come before the status check. A caller that finds nil knows the
    // component is gone and doesn't close it twice, even when the raise below follows.
    CloseComponent(*exporter);
    *exporter = nullptr;
    DisposeHandle(dataRef);
    KXRaiseIfErr(status, "ConvertMovieToDataRef failed");
    FLRef ref{};
    KXRaiseIfErr(KXMakeRef(path->utf8(), &ref), "Nil flattenedMovie");
    LMRef<KXKSMovie> written = KXKSMovie::createKXKSMovieWithFLRef(&ref);
    KXRaiseIfNil(written.get(), "Nil flattenedMovie");
    // Durations read from the reopened movie are now in video time scale units, the units in which
    // createAIFFMovieForClipList states the wanted length.
    SetMovieTimeScale(written->KSMovie(), KXGetVideoTimescale());
    return written;
}

} // namespace

// Changes the movie itself. writeMovie calls it before storing a reference movie, so the hints are
// already on the tracks when the movie is added to the file.
void KXSetVideoTrackLoadHints(Movie movie)
{
    if (!movie)
        return;
    bool deinterlace = false;
    try {
        // Deinterlacing needs both a new enough framework and the field blending preference. If
        // either question raises, the hints fall back to a single field.
        deinterlace = RKGetKestrelVersion() >= kKXFieldDeinterlaceVersion && RKShell().prefsShouldUseFieldBlending();
    } catch (const LMException&) {
        deinterlace = false;
    }
    const long hints = hintsHighQuality | (deinterlace ? hintsDeinterlaceFields : hintsSingleField);
    for (long i = 1, n = GetMovieTrackCount(movie); i <= n; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type == VideoMediaType)
            SetTrackLoadSettings(track, 0, 0, 0, hints);
    }
}

// Changes the movie it is given. It stops at the first split that fails, and tracks handled before
// that keep their changes.
OSErr KXKSMovie::prepareCopyForWriting(Movie movie)
{
    // The scale is the divisor in the frame length below, so a nil movie or a scale of zero or
    // less is turned away here.
    const TimeScale movieScale = movie ? GetMovieTimeScale(movie) : 0;
    if (movieScale <= 0)
        return invalidMovie;
    // Runs from the last track to the first, because disposing of a track moves the later ones
    // down by one index. With text tracks at 2 and 3, an upward loop would remove 2 and then step
    // past the old 3.
    for (long i = GetMovieTrackCount(movie); i >= 1; --i) {
        Track track = GetMovieIndTrack(movie, i);
        Media media = GetTrackMedia(track);
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        // The timeline movie's only text tracks are its chapters and marks.
        if (type == TextMediaType)
            DisposeMovieTrack(track);
        if (type != VideoMediaType)
            continue;
        // One frame's length converted from movie units to media units: a media with twice the
        // movie's time scale gets twice the units. The product is formed in 64 bits so that it
        // doesn't overflow, and the floor of 1 keeps a coarse media scale from giving a length of
        // zero.
        const auto frame = static_cast<TimeValue>(
            std::max<std::int64_t>(1, std::int64_t{kKXUnitsPerFrame} * GetMediaTimeScale(media) / movieScale));
        if (const OSErr status = SplitMediaSamples(media, frame); status != noErr)
            return status;
    }
    return noErr;
}

// Writes a compressed export or a reference movie and returns a status; an LMException raised on
// the way is caught and turned into one. A cancel returns noErr with *didUserCancel set, so a
// caller that passes the flag must look at it before taking noErr as a finished file. Without the
// flag a cancel comes back as its own error code. exportType and progress matter only when
// flattened is true.
int16_t KXKSMovie::writeMovie(Movie movie, LMString* path, bool flattened, bool addChapters, int16_t exportType,
                              MovieProgressUPP progress, bool* didUserCancel)
{
    OSErr status = noErr;
    if (didUserCancel)
        *didUserCancel = false;
    // Storing a reference movie rewinds the movie, so its time is kept here and put back on
    // success and on failure.
    const TimeValue savedTime = movie ? GetMovieTime(movie, nullptr) : 0;
    try {
        KXRaiseIfNil(path, "FLPathMakeRef failed...");
        const std::string fsPath = path->utf8();
        FLRef ref{};
        status = KXMakeRef(fsPath, &ref);
        if (status != noErr && status != fnfErr)
            KXRaiseIfErr(status, "FLPathMakeRef failed...");
        if (status == fnfErr) {
            // A file reference needs a file on disk, so a one-byte placeholder is made for the
            // writers below to take over. Mode 0600 gives access to the owner alone.
            const int fd = ::open(fsPath.c_str(), O_RDWR | O_CREAT, 0600);
            // A folder gone says file-not-found, a locked one its own status.
            status = fd < 0 ? FLErrnoToOSErr(errno) : noErr;
            if (status == noErr && fd < 0)
                status = ioErr;
            KXRaiseIfErr(status, "open file failed...");
            const bool wrote = ::write(fd, " ", 1) == 1;
            ::close(fd);
            status = wrote ? KXMakeRef(fsPath, &ref) : ioErr;
            KXRaiseIfErr(status, "FLPathMakeRef secondary failed");
        }
        if (flattened) {
            status = KXCompressMovieFile(movie, &ref, exportType, progress);
            KXRaiseIfErr(status, "KXCompressMovieFile failed");
            if (exportType == kKXExportToWebStreaming) {
                FLRef rewritten{};
                // A failed rewrite isn't fatal: ref then still names the file just written, and
                // the chapters go into that one. On success ref must change, since the file at the
                // path has been replaced.
                if (uninterleaveMovieFileForWeb(&ref, &rewritten))
                    ref = rewritten;
            }
        } else {
            KXSetVideoTrackLoadHints(movie);
            Handle dataRef = KXDataRefForFile(&ref);
            DataHandler storage = nullptr;
            // A nil data reference is reported as fnfErr, so the raise below covers both cases.
            // The delete flag replaces the file already at the path, the placeholder included.
            status = dataRef ? CreateMovieStorage(dataRef, rAliasType, kKXReferenceCreator, kKXWriterScript,
                                                  createMovieFileDeleteCurFile, &storage, nullptr)
                             : fnfErr;
            if (dataRef)
                DisposeHandle(dataRef);
            KXRaiseIfErr(status, "KXCreateMovieFileFromFLRef failed");
            SetMovieTimeValue(movie, 0);
            status = AddMovieToStorage(movie, storage);
            // The storage is closed before either status is checked, so a failed add doesn't leave
            // it open. When both fail, the add's error is the one raised.
            const OSErr closed = CloseMovieStorage(storage);
            KXRaiseIfErr(status, "AddMovieToStorage failed");
            status = closed;
            KXRaiseIfErr(status, "CloseMovieStorage failed");
        }
        // A DV file is the bare stream of frames: it has no place for
        // chapters, and a movie record written after its last frame would
        // read as one frame more.
        if (addChapters && !(flattened && exportType == kKXExportToDV))
            copyChaptersFromProjectIntoMovieFile(&ref);
        // The file (or its folder) removed while it was written leaves
        // nothing at the path: that is no movie written.
        FLRef written{};
        status = KXMakeRef(fsPath, &written);
        KXRaiseIfErr(status, "the written movie is gone");
        KXSetMovieTimeClamped(movie, savedTime);
    } catch (const LMException&) {
        // A failure without a status of its own (an export type that cannot
        // be exported) must not read as success.
        if (status == noErr)
            status = paramErr;
        if (didUserCancel && (status == userCanceledErr || status == kKXProgressAborted)) {
            *didUserCancel = true;
            status = noErr;
        }
        KXSetMovieTimeClamped(movie, savedTime);
    }
    return status;
}

// Flattens the file into a temporary one with the movie resource before the media data, then
// renames that over the original. The original isn't replaced until the rename, so a failure
// before then returns false with the written file still in place for writeMovie. newFile names the
// temporary file during the work and is made again from the final path at the end.
bool KXKSMovie::uninterleaveMovieFileForWeb(const FLRef* file, FLRef* newFile)
{
    Movie opened = nullptr;
    Movie flattenedMovie = nullptr;
    Handle sourceRef = nullptr;
    Handle dataRef = nullptr;
    bool progressInstalled = false;
    bool panelOpened = false;
    LMRef<LMString> flattenedPath;
    // Runs on success before the rename, and again from the catch if something after that raises.
    // Flags and handles are therefore cleared as they are released, which makes a second call do
    // nothing.
    auto release = [&] {
        if (panelOpened)
            RKShell().KXMainProgressClose();
        panelOpened = false;
        if (progressInstalled && opened)
            SetMovieProgressProc(opened, nullptr, 0);
        progressInstalled = false;
        if (flattenedMovie)
            DisposeMovie(flattenedMovie);
        if (opened)
            DisposeMovie(opened);
        if (dataRef)
            DisposeHandle(dataRef);
        if (sourceRef)
            DisposeHandle(sourceRef);
        flattenedMovie = opened = nullptr;
        dataRef = sourceRef = nullptr;
    };
    try {
        KXRaiseIfNil(newFile, "Failed to create fsRef");
        sourceRef = KXDataRefForFile(file);
        KXRaiseIfNil(sourceRef, "GetMovieFromFile failed");
        KXRaiseIfErr(NewMovieFromDataRef(&opened, 0, nullptr, sourceRef, rAliasType), "GetMovieFromFile failed");
        LMRef<LMString> originalPath = RKShell().pathForFLRef(file);
        KXRaiseIfNil(originalPath.get(), "Nil flattenedPath");
        flattenedPath = RKShell().makeUniquePath(originalPath.get(), LMString::string("_tmp_").get());
        KXRaiseIfNil(flattenedPath.get(), "Failed to create fsRef");
        KXRaiseIfNot(RKShell().makeFLRef(flattenedPath.get(), newFile), "Failed to create fsRef");
        dataRef = KXDataRefForFile(newFile);
        KXRaiseIfNil(dataRef, "KSNewDataReferenceFromFLRef failed");

        SetMovieProgressProc(opened, KXMovieProgressProc, 0);
        progressInstalled = true;
        if (RKShell().KXMainProgressCanOpen()) {
            RKShell().KXMainProgressOpen(nullptr, nullptr, nullptr, 0, 100.0, 1, 1);
            panelOpened = true;
        }
        flattenedMovie = FlattenMovieData(opened, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                          dataRef, rAliasType, kKXMovieCreator, kKXWriterScript,
                                          createMovieFileDeleteCurFile);
        // A nil result carries no reason, so the framework's error is read first and
        // kKXNoMovieMade stands in only when there is none.
        OSErr status = GetMoviesError();
        if (status == noErr && !flattenedMovie)
            status = kKXNoMovieMade;
        KXRaiseIfErr(status, "FlattenMovieDataToDataRef failed");
        release();

        // The rewritten file takes the written file's place in one step.
        originalPath = RKShell().pathForFLRef(file);
        KXRaiseIfNil(originalPath.get(), "pathForFLRef failed");
        KXRaiseIfNot(std::rename(flattenedPath->utf8().c_str(), originalPath->utf8().c_str()) == 0,
                     "Unable to move file from flattenedPath to originalPath");
        // After the rename the temporary path no longer names a file, so the catch is left with
        // nothing to remove.
        flattenedPath = nullptr;
        KXRaiseIfErr(KXMakeRef(originalPath->utf8(), newFile), "pathForFLRef failed");
        return true;
    } catch (const LMException&) {
        release();
        if (flattenedPath)
            std::remove(flattenedPath->utf8().c_str());
        return false;
    }
}

// Stores the movie through writeMovie, unflattened and with chapters, at the path the bridge gives
// for the current project. Nil means there was no path; a failed write raises instead.
LMRef<LMString> KXKSMovie::writeOutReferenceMovie()
{
    LMString* made = KXReferenceMoviePath(RKGetProject());
    LMRef<LMString> path(made);
    if (made)
        made->release(); // the bridge hands over a reference of its own
    if (!path)
        return nullptr;
    if (writeMovie(KSMovie(), path.get(), false, true, 0, nullptr, nullptr) != noErr)
        LMException::raise(LMGenericException, "write movie to path failed");
    return path;
}

// Builds a movie from the clips, drops its video and exports the sound as PCM. LMExceptions end
// here, so a failure to build or export gives nil.
LMRef<KXKSMovie> KXKSMovie::createAIFFMovieForClipList(_RKClip* first, LMString* path)
{
    ComponentInstance exporter = nullptr;
    SoundDescriptionHandle description = nullptr;
    LMRef<KXKSMovie> written;
    try {
        LMRef<KXKSMovie> list = createMovieForRKClipList(first);
        KXRaiseIfNil(list.get(), "Nil unflattenedMovie");
        list->deleteVideoTracks();
        exporter = KXOpenAIFFExporter();
        KXRaiseIfNil(exporter, "Null movieExporter");
        description = KXNewPCMSoundDescription();
        KXRaiseIfNil(description, "Nil soundDescription");
        KXRaiseIfErr(MovieExportSetSampleDescription(exporter, reinterpret_cast<SampleDescriptionHandle>(description),
                                                     SoundMediaType),
                     "MovieExportSetSampleDescription failed");
        written = KXWriteAIFF(list->KSMovie(), path, &exporter);
        Movie movie = written->KSMovie();
        const TimeValue duration = GetMovieDuration(movie);
        // The list's length in frames times the units per frame is the length wanted; a reopened
        // file that differs is stretched or shrunk to it.
        const TimeValue length = static_cast<TimeValue>(RKGetClipListDuration64(first) * kKXUnitsPerFrame);
        if (duration != length)
            KXRaiseIfErr(ScaleMovieSegment(movie, 0, duration, length), "ScaleMovieSegment failed");
    } catch (const LMException&) {
    }
    if (exporter)
        CloseComponent(exporter);
    if (description)
        DisposeHandle(reinterpret_cast<Handle>(description));
    return written;
}

// Works like createAIFFMovieForClipList but starts from an existing movie and sets no sample
// description on the exporter. A nil source, or one without a movie, gives nil.
LMRef<KXKSMovie> KXKSMovie::createFlattenedMovieFromMovie(KXKSMovie* source, LMString* path)
{
    ComponentInstance exporter = nullptr;
    LMRef<KXKSMovie> written;
    try {
        KXRaiseIfNil(source ? source->KSMovie() : nullptr, "Nil unflattenedMovie");
        exporter = KXOpenAIFFExporter();
        KXRaiseIfNil(exporter, "Null movieExporter");
        written = KXWriteAIFF(source->KSMovie(), path, &exporter);
        Movie movie = written->KSMovie();
        const TimeValue duration = GetMovieDuration(movie);
        const TimeValue length = GetMovieDuration(source->KSMovie());
        if (duration != length)
            KXRaiseIfErr(ScaleMovieSegment(movie, 0, duration, length), "ScaleMovieSegment failed");
    } catch (const LMException&) {
    }
    if (exporter)
        CloseComponent(exporter);
    return written;
}
