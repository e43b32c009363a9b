// A clip's movie and storage, sound appended frame by frame, conversion
// into files with progress, and the component and description makers.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSMovieExport.h"

#include <vector>

namespace {

// The toolbox's script code for the system script.
constexpr ScriptCode kKXSystemScript = -1;

} // namespace

// Turns a file reference into a path-based data reference by way of a 4096-byte path buffer. A
// null file, or one whose path cannot be made, gives null. The handle belongs to the caller: both
// users in this file dispose it after the toolbox call that needs it.
Handle KXDataRefForFile(const FLRef* file)
{
    std::vector<std::uint8_t> path(4096);
    if (!file || FLRefMakePath(file, path.data(), static_cast<std::uint32_t>(path.size())) != noErr)
        return nullptr;
    return KSNewPathDataRef(reinterpret_cast<const char*>(path.data()));
}

// Makes either a movie stored in the clip's file or, without a clip, a movie in memory; the data
// handler is used in the first case alone. Work already done is left in place, so the sound
// appender can call this for every frame and storage is created on the first call.
OSErr CreateMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* dataHandler)
{
    if (!movie)
        return paramErr;
    if (clip) {
        if (!dataHandler)
            return paramErr;
        if (*movie && *dataHandler)
            return noErr;
        Handle dataRef = clip->clipFileRef ? KXDataRefForFile(&clip->clipFileRef->fileRef) : nullptr;
        // A clip without a file reference, or one whose path fails, raises here instead of
        // returning a code, so a direct caller must be ready for an exception as well as for an
        // error status.
        KXRaiseIfErr(dataRef ? noErr : fnfErr, "Unable to get data reference for clip");
        const OSErr status = CreateMovieStorage(dataRef, rAliasType, FourCC("Qlmk"), kKXSystemScript, 0, dataHandler,
                                                movie);
        // The data reference is released before the status is looked at, so a failed creation does
        // not leak it.
        DisposeHandle(dataRef);
        if (status != noErr)
            return status;
        if (!*movie || !*dataHandler)
            return paramErr;
        SetMovieTimeScale(*movie, rkdv::CurrentTimeScale());
        return noErr;
    }
    // Without a clip, an existing movie is kept as it is and its time scale is not set again.
    if (*movie)
        return noErr;
    *movie = NewMovie(0);
    if (OSErr status = GetMoviesError())
        return status;
    SetMovieTimeScale(*movie, rkdv::CurrentTimeScale());
    return noErr;
}

// Appends exactly one frame of sound to the end of the clip movie's sound track, taken from the
// source track at the given frame, or from the silent movie when there is no source. Movie, data
// handler and sound track are in-out values: the first call creates them and later calls extend
// them. Exceptions do not leave this function; they come back as a status.
OSErr KXAppendSoundFrameToClipMovie(_RKClip* clip, Movie* movie, DataHandler* dataHandler, Track* soundTrack,
                                    Track sourceTrack, int32_t frame)
{
    OSErr status = paramErr;
    Media editing = nullptr;
    try {
        if (!soundTrack)
            return paramErr;
        status = CreateMovieAndStorage(clip, movie, dataHandler);
        KXThrowIfErr(status, "CreateMovieAndStorage failed");
        Track model = sourceTrack;
        // Declared outside the branch so that the silent movie stays alive until its track has
        // been copied below.
        LMRef<KXKSMovie> silence;
        if (!model) {
            silence = KXMovieNeighbours().getSilentAudioMovie();
            model = silence ? silence->firstSoundTrack() : nullptr;
        }
        if (!*soundTrack) {
            *soundTrack = AddCompatibleEmptySoundTrackToMovie(*movie, model);
            KXThrowIfNil(*soundTrack, "AddCompatibleEmptySoundTrackToMovie failed");
        }
        // The insert position is the track's present end, read before the edit, so successive
        // calls lay frames end to end whatever source frame is asked for.
        const TimeValue at = GetTrackDuration(*soundTrack);
        Media media = GetTrackMedia(*soundTrack);
        status = BeginMediaEdits(media);
        KXThrowIfErr(status, "BeginMediaEdits failed");
        // From here until it is cleared, this variable tells the handler that an edit session is
        // open and must be ended.
        editing = media;
        if (sourceTrack) {
            status = InsertTrackSegment(sourceTrack, *soundTrack, frame * kKXUnitsPerFrame, kKXUnitsPerFrame, at);
            KXThrowIfErr(status, "InsertTrackSegment failed");
        } else {
            // Silence is taken from the start of the model track, one frame long, so the frame
            // argument has no effect here.
            status = InsertTrackSegment(model, *soundTrack, 0, kKXUnitsPerFrame, at);
            KXThrowIfErr(status, "error inserting track");
        }
        // Cleared before the call, so that a failing EndMediaEdits is not followed by a second one
        // in the handler.
        editing = nullptr;
        status = EndMediaEdits(media);
        KXThrowIfErr(status, "EndMediaEdits failed");
        return noErr;
    } catch (...) {
        // Media edits begun here end here, and a failure is never reported
        // as success: a step that gave no status reports paramErr.
        if (editing)
            EndMediaEdits(editing);
        return status != noErr ? status : paramErr;
    }
}

// Converts the movie into the file and returns the conversion's status. The standard progress
// panel needs both a title and a text and ownProgress false; with ownProgress true no progress
// procedure is installed here.
OSErr KXConvertMovieToFile(Movie movie, FLRef* file, LMString* title, LMString* text, bool ownProgress,
                           ComponentInstance exporter, OSType fileType)
{
    const bool showProgress = (title && text) || ownProgress;
    Handle dataRef = KXDataRefForFile(file);
    if (!dataRef)
        return fnfErr;
    // The path is saved before the conversion because the file reference may no longer lead to the
    // file afterwards.
    std::vector<std::uint8_t> path(4096);
    const bool mpeg4 = fileType == FourCC("mpg4");
    if (mpeg4)
        FLRefMakePath(file, path.data(), static_cast<std::uint32_t>(path.size()));
    bool installed = false;
    bool panelOpened = false;
    if (showProgress && !ownProgress) {
        SetMovieProgressProc(movie, KXMovieProgressProc, 0);
        installed = true;
        // The procedure stays installed even if the panel cannot open; the flag makes sure that
        // only a panel opened here is closed below.
        if (RKShell().KXMainProgressCanOpen()) {
            RKShell().KXMainProgressOpen(title, text, nullptr, 0, 100.0, 1, 1);
            panelOpened = true;
        }
    }
    const OSErr status = ConvertMovieToDataRef(movie, nullptr, dataRef, rAliasType, fileType, FourCC("Qlmk"), 0,
                                               exporter);
    if (panelOpened)
        RKShell().KXMainProgressClose();
    if (mpeg4) {
        // The conversion may have replaced the file: refer to it anew.
        FLPathMakeRef(path.data(), file, nullptr);
    }
    // Cleanup runs for failed and cancelled conversions too, so the movie does not keep calling
    // the procedure after this function returns.
    if (installed)
        SetMovieProgressProc(movie, nullptr, 0);
    DisposeHandle(dataRef);
    return status;
}

OSErr KXMovieProgressProc(Movie, short message, short, Fixed percentDone, long)
{
    if (message != movieProgressUpdatePercent)
        return noErr;
    // The fraction is 16.16 fixed point: 0x8000 is 32768, which divided by 65536 gives 0.5 and so
    // 50 on the panel's scale of 100.
    RKShell().KXMainProgressSetValue(static_cast<double>(percentDone) / 65536.0 * 100.0);
    RKShell().KXMainProgressUpdateTimeEstimate();
    // A nonzero result asks the toolbox to stop, which is how the panel's cancel button ends the
    // conversion.
    return RKShell().KXMainProgressDidUserCancel() ? userCanceledErr : noErr;
}

ComponentInstance KXOpenComponentByType(OSType componentType, OSType componentSubType)
{
    const ComponentDescription want{componentType, componentSubType, kPlatformManufacturer, 0, cmpIsMissing};
    Component component = FindNextComponent(nullptr, &want);
    return component ? OpenComponent(component) : nullptr;
}

ComponentInstance KXOpenAIFFExporter()
{
    // The zero flags mask means component flags take no part in the search. An instance opened
    // here is the caller's to close.
    const ComponentDescription want{FourCC("spit"), FourCC("AIFF"), FourCC("soun"), 0, 0};
    Component component = FindNextComponent(nullptr, &want);
    return component ? OpenComponent(component) : nullptr;
}

SoundDescriptionHandle KXNewPCMSoundDescription()
{
    // Cleared memory gives zero to the fields not set below. The caller owns the handle.
    Handle handle = NewHandleClear(sizeof(SoundDescription));
    if (!handle)
        return nullptr;
    auto* d = reinterpret_cast<SoundDescription*>(*handle);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = FourCC("NONE");
    d->dataRefIndex = 1;
    d->numChannels = 2;
    d->sampleSize = 16;
    // The rate is unsigned 16.16 fixed point. 48000 shifted by 16 is 3145728000, too large for a
    // signed 32-bit integer, hence the unsigned literal.
    d->sampleRate = 48000u << 16;
    return reinterpret_cast<SoundDescriptionHandle>(handle);
}
