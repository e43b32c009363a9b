// Turning one imported file into one clip with its own media file in the
// project's "Media" folder: raw DV streams copied frame by frame, stills
// written as one-frame files, sound and movie files converted to AIFF audio
// clips; the conversion's progress procedure and the questions the importer
// asks of a file.
#include "core/RKClipImport.h"

#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKEffectsServices.h"
#include "core/RKCoreState.h"
#include "core/RKFileUtilities.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kImportModule = "core/RKClipImport.cpp";
constexpr OSType kImportDVFileType = FourCC("dvc!");
constexpr OSType kImportMovieFileType = FourCC("MooV");
constexpr OSType kImportAIFFFileType = FourCC("AIFF");
constexpr OSType kImportProtectedAudioFileType = FourCC("m4p ");
constexpr OSType kImportMPEG4FileType = FourCC("mpg4");
constexpr OSType kImportEditorCreator = FourCC("Qlmk");
constexpr OSType kImportMoviePlayerCreator = FourCC("MVPL");
constexpr int8_t kImportReadPermission = 1;
constexpr int8_t kImportWritePermission = 2;
constexpr int8_t kImportSharedPermission = 4;
constexpr int16_t kImportMovieProgressUpdatePercent = 1;
constexpr uint8_t kImportImportAudioUndoKind = 13;
constexpr int32_t kImportProtectedAudioKestrelVersion = 0x0650FFFF;

// Ids 5 and 6 are the ones RKConvertMovieFile takes as widescreen, so a new DV id may have to be
// added in both places.
bool isDVFormat(uint8_t formatId)
{
    return formatId == 1 || formatId == 2 || formatId == 5 || formatId == 6;
}

// The name as a length-prefixed message for RKThrowIfOSErr.
std::array<unsigned char, 256> pascalName(const LMString* name)
{
    std::array<unsigned char, 256> text{};
    if (name != nullptr) {
        // The length has to fit the single byte in front: a name of 300 bytes is cut to 255, and
        // text[0] becomes 255. A null name gives length 0.
        const size_t length = std::min<size_t>(name->utf8().size(), 255);
        text[0] = static_cast<unsigned char>(length);
        std::memcpy(text.data() + 1, name->utf8().data(), length);
    }
    return text;
}

void throwIfStatus(OSErr status, const LMString* name = nullptr)
{
    if (status != noErr) {
        const auto message = pascalName(name);
        RKThrowIfOSErr(status, kImportModule, __LINE__, name != nullptr ? message.data() : nullptr);
    }
}

OSErr movieProgressThunk(Movie movie, short message, short operation, Fixed percentDone, long refcon)
{
    return RKMovieProgressProc(movie, message, operation, percentDone, reinterpret_cast<MovieProgressRecord*>(refcon));
}

// Gives an exception of another type the form of an RKException, so the two import functions that
// use it can report it like their own failures.
RKException unknownFailure(const char* message)
{
    RKException failure{};
    failure.errorMessage = message;
    failure.failureMode = kRKBadArgumentFailure;
    return failure;
}

// The still's clip after its one frame was written: shown for `frames`.
void finishStillClip(_RKClip* clip, int32_t frames, LMString* name, const FLRef* file)
{
    // The file holds one frame, but the clip's media count is the requested length: with frames =
    // 150 it is set to 150. The out point is then read back from the clip, so the count and media
    // time have to be set first.
    RKSetClipMediaFrameCount(clip, frames);
    RKUpdateClipMediaTime(clip);
    RKChangeClipInOutPoints(clip, 0, RKGetClipMediaFrames(clip));
    if (name != nullptr) {
        RKSetClipName(name, clip);
    } else {
        LMRef<LMString> fileName = KXFileNameFromFLRef(file);
        RKSetClipName(fileName.get(), clip);
    }
}

// A new still clip with a new media file in the project's folder.
_RKClip* newStillClip(OSType creator, OSType fileType, FLRef* file)
{
    // `file` is an output: KXCreateProjectMediaFile fills it, and the caller may later name the
    // clip after it. The caller owns the returned clip; on failure it is disposed here and the
    // exception goes on.
    RKMediaLayerServices& media = RKMediaLayer();
    _RKClip* clip = media.KXCreateSpecialClip(kRKStillClip);
    if (clip == nullptr)
        RKThrowArgumentFailure();
    try {
        LMRef<LMString> base = KXLocalizedString("baseClipNameStill");
        FLSpec spec{};
        throwIfStatus(KXCreateProjectMediaFile(base.get(), file, &spec, creator, fileType));
        RKShell().KXMarkFileRefAsMachineGenerated(file);
        // The clip's record is given the DV type whatever `fileType` says; `creator` and
        // `fileType` go to the file on disk.
        RKAttachNewClipFile(clip, file, kImportDVFileType, true);
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
    return clip;
}

[[noreturn]] void throwStillWriteFailure(OSErr status)
{
    RKThrowFailure(kRKOSStatusFailure, status, "FAILED TO WRITE IMAGE INTO CLIP");
}

} // namespace

// Copies whole frames from the source's data fork into a new media file and returns the clip,
// which the caller owns. A file of another video standard brings an alert and a null result; other
// failures, cancelling included, are thrown.
_RKClip* RKImportDVStream(const FLRef* source, URLRef sourceURL, uint8_t expectedStandard, int32_t fileIndex,
                          int32_t fileCount)
{
    RKMediaLayerServices& media = RKMediaLayer();
    const int32_t frameSize = media.KXGetFrameBufferSize();
    FLName fileName{};
    throwIfStatus(KXGetFLRefName(source, &fileName));
    LMRef<LMString> name = LMString::string(std::string_view(fileName.text, fileName.length));

    // Checked before any fork, clip or buffer exists, so this path can return without cleaning up.
    if (media.RKGetDVFileVideoStandard(source) != expectedStandard) {
        LMRef<LMString> format = KXLocalizedString("kAlertDVFileWrongFormat");
        LMRef<LMString> message = LMString::stringWithFormat(format ? format->UTF8String() : "%@", name);
        RKShell().KXAlertWithText(1, message.get(), false);
        return nullptr;
    }

    int16_t sourceFork = 0;
    _RKClip* clip = nullptr;
    bool mediaOpen = false;
    RKDVFileRecord* reader = nullptr;
    RKDVFileRecord* writer = nullptr;
    Ptr frame = nullptr;
    try {
        throwIfStatus(RKOpenDataForkWithRetry(source, kImportReadPermission, &sourceFork), name.get());
        int64_t sourceSize = 0;
        throwIfStatus(KXGetForkSize(sourceFork, &sourceSize), name.get());
        // The integer division drops a trailing partial frame: 1,250,000 bytes at 120,000 per
        // frame give 10. The total serves the progress display; the loop ends by what the reader
        // reports.
        const double total = static_cast<double>(static_cast<uint64_t>(sourceSize) / static_cast<uint64_t>(frameSize));

        clip = media.KXCreateClip(kRKFileClip);
        if (clip == nullptr)
            RKThrowArgumentFailure();
        FLRef newFile{};
        FLSpec newSpec{};
        throwIfStatus(KXCreateUniqueMediaFile(&newFile, &newSpec, sourceURL, true, true, kImportEditorCreator, kImportDVFileType,
                                              nullptr));
        RKAttachNewClipFile(clip, &newFile, kImportDVFileType, true);
        // Opening the media sets clipFileRef->forkRefNum, which the DV writer is built on below.
        mediaOpen = RKOpenClipMedia(clip, kImportWritePermission, false);
        if (!mediaOpen)
            RKThrowFailure(kRKFileIOFailure, 0, "COULD NOT OPEN CLIP MEDIA");

        reader = media.RKNewDVFileRef(sourceFork);
        writer = media.RKNewDVFileRef(clip->clipFileRef->forkRefNum);
        media.RKOpenDVFileForRead(reader, frameSize, 2);
        media.RKOpenDVFileForWrite(writer, frameSize, 2);
        frame = RKNewPtr(frameSize);

        MovieProgressRecord progress{};
        progress.index = fileIndex;
        progress.count = fileCount;
        int64_t copied = 0;
        bool more = true;
        while (more) {
            // Passed in and out, so it is set anew for each read. The read that ends the loop may
            // still have delivered a whole frame, which is why `more` is tested after the writing.
            int64_t read = frameSize;
            more = media.RKReadDVFile(reader, frame, frameSize, &read);
            // A trailing partial frame is dropped.
            if (read == frameSize) {
                ++copied;
                media.RKWriteDVFileFrame(writer, frame, frameSize);
            }
            // A 16.16 fixed-point fraction: 5 of 10 frames give 0.5 * 65536 = 32768. A source
            // shorter than one frame has total 0 and reports 65536, complete, instead of dividing
            // by 0.
            const auto percent = static_cast<int32_t>(total > 0.0 ? copied / total * 65536.0 : 65536.0);
            // The procedure has stored the reason, cancelling or an RKException, in
            // progress.failure before it returns an error, so that is what gets thrown.
            if (RKMovieProgressProc(nullptr, kImportMovieProgressUpdatePercent, 0, percent, &progress) != noErr)
                throw progress.failure;
        }
        media.RKCloseDVFile(reader);
        media.RKCloseDVFile(writer);

        RKSetClipMediaFrameCount(clip, copied);
        RKUpdateClipMediaTime(clip);
        RKChangeClipInOutPoints(clip, 0, RKGetClipMediaFrames(clip));
        RKSetClipName(name.get(), clip);
    } catch (...) {
        // The DV records go first because they work on the forks closed after them, and the clip's
        // media is closed before the clip is freed.
        RKDisposePtrRef(&frame);
        if (reader != nullptr)
            media.RKDisposeDVFileRef(&reader);
        if (writer != nullptr)
            media.RKDisposeDVFileRef(&writer);
        if (sourceFork != 0)
            FLCloseFork(sourceFork);
        if (mediaOpen)
            RKCloseClipMedia(clip);
        if (clip != nullptr)
            DisposeClip(clip);
        // Throwing again inside a nested try sorts the current exception by type: an RKException
        // passes unchanged, anything else is replaced by one with a general message.
        try {
            throw;
        } catch (const RKException&) {
            throw;
        } catch (...) {
            throw unknownFailure("Unknown error happened in RKImportDVStream");
        }
    }
    RKDisposePtrRef(&frame);
    media.RKDisposeDVFileRef(&reader);
    media.RKDisposeDVFileRef(&writer);
    FLCloseFork(sourceFork);
    RKCloseClipMedia(clip);
    return clip;
}

_RKClip* new_RKClipFromFile(_importableFile* item, int32_t stillFrames, const RGBColor* background, double zoom,
                            double xOffset, double yOffset)
{
    RKAssertNotNull(item, kImportModule, __LINE__);
    RKMediaLayerServices& media = RKMediaLayer();
    RKDVDrawPort* port = nullptr;
    Ptr buffer = nullptr;
    _RKClip* clip = nullptr;
    try {
        port = media.KXInitDrawPort();
        GWorldPtr world = media.drawPortWorld(port);
        // A Rect lists top, left, bottom, right, so the height comes before the width.
        const Rect bounds{0, 0, static_cast<int16_t>(media.KXGetVideoHeight()),
                          static_cast<int16_t>(media.KXGetVideoWidth())};
        const RGBColor black{0, 0, 0};
        // Painted before the picture, which may leave parts of the frame uncovered; without a
        // given background the borders are black.
        media.paintRect(&bounds, background != nullptr ? background : &black);

        const double pixelAspect = media.KXGetPixelAspectRatio();
        // The untouched settings fit the picture into the frame. The zooming call is handed the
        // inverse of the ratio the fitting call gets: a ratio of 1.25 becomes 0.8.
        if (zoom == 1.0 && xOffset == 0.0 && yOffset == 0.0)
            media.RKFitMovieBoxInRect(item->movie, &bounds, pixelAspect);
        else
            media.RKZoomMovieBoxInRect(item->movie, &bounds, 1.0 / pixelAspect, zoom, xOffset, yOffset);
        media.drawMovieStill(item->movie, world);

        buffer = RKNewPtr(media.KXGetBufferSizeNeededForCompression(media.gWorldPixMap(world)));
        media.KXCompressPort(&port, buffer);

        LMRef<LMString> name = KXFileNameFromFLRef(&item->fileRef);
        // A DV format stores the bare compressed frame; other formats need a movie, whose image
        // description comes from the port. The port is therefore cleaned up after the writing.
        if (isDVFormat(media.KXGetVideoFormatId()))
            clip = RKWriteStillIntoDVClip(buffer, stillFrames, name.get());
        else
            clip = RKWriteStillIntoMovieClip(buffer, port, stillFrames, name.get());
    } catch (...) {
        RKDisposePtrRef(&buffer);
        if (port != nullptr)
            media.KXCleanupDrawPort(&port, nullptr);
        if (clip != nullptr)
            DisposeClip(clip);
        try {
            throw;
        } catch (const RKException&) {
            throw;
        } catch (...) {
            throw unknownFailure("UNKNOWN EXCEPTION CAUGHT IN new_RKClipFromFile");
        }
    }
    media.KXCleanupDrawPort(&port, nullptr);
    RKDisposePtrRef(&buffer);
    return clip;
}

_RKClip* RKWriteStillIntoDVClip(Ptr compressedFrame, int32_t frames, LMString* name)
{
    RKMediaLayerServices& media = RKMediaLayer();
    FLRef file{};
    _RKClip* clip = newStillClip(kImportEditorCreator, kImportDVFileType, &file);
    try {
        if (!RKOpenClipMedia(clip, kImportWritePermission, false))
            throwStillWriteFailure(ioErr);
        // Changes the caller's buffer in place and has to come before the write to reach the file.
        media.KXSetWidescreenBitIfNecessary(compressedFrame);
        const OSErr status = FLWriteFork(clip->clipFileRef->forkRefNum, fsFromStart, 0, media.KXGetFrameBufferSize(),
                                         compressedFrame, nullptr);
        // Closed before the status is looked at, so a failed write leaves no open fork behind when
        // the clip is disposed.
        RKCloseClipMedia(clip);
        if (status != noErr)
            throwStillWriteFailure(status);
        finishStillClip(clip, frames, name, &file);
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
    return clip;
}

_RKClip* RKWriteStillIntoMovieClip(Ptr compressedFrame, RKDVDrawPort* port, int32_t frames, LMString* name)
{
    RKMediaLayerServices& media = RKMediaLayer();
    FLRef file{};
    _RKClip* clip = newStillClip(kImportMoviePlayerCreator, kImportMovieFileType, &file);
    Movie movie = nullptr;
    DataHandler storage = nullptr;
    try {
        Track track = nullptr;
        Media trackMedia = nullptr;
        OSErr status = KXCreateMovieFromFrames(clip, &movie, &storage, &track, &trackMedia, compressedFrame,
                                               media.drawPortImageDescription(port));
        // The media becomes part of the movie by being inserted in the track: from its start, for
        // its whole duration, at normal speed.
        if (status == noErr)
            status = media.insertMediaIntoTrack(track, 0, 0, media.mediaDuration(trackMedia), kFixed1);
        if (status == noErr)
            status = media.updateMovieInStorage(movie, storage);
        // Closed after a failure as well; the closing error counts only if there was no earlier
        // one. Clearing the handle, like the movie below, keeps the handler from releasing it a
        // second time.
        if (storage != nullptr) {
            const OSErr closed = media.closeMovieStorage(storage);
            storage = nullptr;
            if (status == noErr)
                status = closed;
        }
        if (movie != nullptr) {
            media.KXDisposeMovie(movie);
            movie = nullptr;
        }
        if (status != noErr)
            throwStillWriteFailure(status);
        finishStillClip(clip, frames, name, &file);
    } catch (...) {
        if (storage != nullptr)
            media.closeMovieStorage(storage);
        if (movie != nullptr)
            media.KXDisposeMovie(movie);
        DisposeClip(clip);
        throw;
    }
    return clip;
}

// Converts the item's sound to a new file and puts an audio clip for it into `audioList`, or into
// the project's list if that is null. A conversion error comes back as status with no clip made;
// later failures are thrown.
OSErr RKImportAudioFile(_importableFile* item, int32_t fileIndex, int32_t fileCount, uint8_t track,
                        _RKAudioClip** newClip, int32_t startFrame, _RKAudioClip** audioList)
{
    RKAssertNotNull(item, kImportModule, __LINE__);
    RKMediaLayerServices& media = RKMediaLayer();
    OSType fileType = kImportAIFFFileType;
    if (item->isProtected && RKGetKestrelVersion() > kImportProtectedAudioKestrelVersion)
        fileType = kImportProtectedAudioFileType;

    // Left empty: without an item URL, RKConvertMovieFile looks here for a name and, finding none,
    // takes the source's.
    FLRef destination{};
    const OSErr status = RKConvertMovieFile(item->movie, item->url, item->fileRef, &destination, fileIndex, fileCount,
                                            fileType, nullptr);
    if (status != noErr)
        return status;

    _RKAudioClip* clip = RKCreateAudioClip();
    if (clip == nullptr)
        RKThrowArgumentFailure();
    _RKProject* project = RKGetProject();
    _RKAudioClip** list = audioList != nullptr ? audioList : &project->audioClips;
    try {
        RKSetAudioClipFile(clip, &destination, fileType);
        int64_t frames = 0;
        Movie movie = nullptr;
        // If the new file cannot be opened as a movie or has no enabled sound track, frames stays
        // 0 and the clip is added with no length.
        if (RKOpenMovieFromFLRef(&destination, &movie) == noErr && movie != nullptr) {
            Track sound = media.movieIndTrackType(movie, 1, AudioMediaCharacteristic,
                                                  movieTrackCharacteristic | movieTrackEnabledOnly);
            TimeValue duration = 0;
            TimeScale scale = 0;
            if (sound != nullptr && media.trackMediaTime(sound, &duration, &scale) && scale > 0) {
                const double rate = media.KXGetVideoFrameRate();
                // scale / rate is the number of time units in one video frame. With scale 44100
                // and rate 25 that is 1764, so a duration of 441000 gives 250 frames; a partial
                // last frame is cut off, while durationSeconds keeps the exact 10.0.
                frames = static_cast<int64_t>(duration / (scale / rate));
                RKSetAudioClipFileFrameCount(clip, frames);
                clip->durationSeconds = static_cast<double>(duration) / scale;
            }
            media.KXDisposeMovie(movie);
        }

        // Recorded after the conversion, so a failed or cancelled one leaves no undo step, and
        // before the list changes.
        RKRecordUndoStep(kImportImportAudioUndoKind);
        LMRef<LMString> name = KXFileNameFromFLRef(&item->fileRef);
        RKSetAudioClipName(name.get(), clip);
        clip->startFrame = startFrame;
        clip->inPoint = 0;
        clip->outPoint = frames;
        clip->trimmedStartFrame = 0;
        clip->trimmedEndFrame = static_cast<int32_t>(frames);
        RKInsertAudioClipSorted(list, clip);
    } catch (...) {
        DisposeAudioClip(clip);
        throw;
    }
    clip->track = static_cast<RKAudioTrack>(track);

    RKRefreshSelectionAndPlayhead();
    clip->selected = 1;
    project->selection.selType = kRKAudioSelection;
    if (list == &project->audioClips)
        KXNotifyListChangedAddedItem(list, clip);
    if (newClip != nullptr)
        *newClip = clip;
    return noErr;
}

OSErr RKImportAudioFileAtPlayhead(_importableFile* item, int32_t fileIndex, int32_t fileCount, uint8_t track,
                                  _RKAudioClip** newClip, _RKAudioClip** audioList)
{
    // The playhead is read before the conversion begins, so the clip starts where it stood at the
    // call.
    return RKImportAudioFile(item, fileIndex, fileCount, track, newClip, RKGetProject()->playHead, audioList);
}

// Exports the movie into a newly created media file. `destination` receives that file, and without
// a source URL it may also supply the name. Failures of the media calls and of the progress
// procedure come back as the status.
OSErr RKConvertMovieFile(Movie movie, URLRef sourceURL, FLRef source, FLRef* destination, int32_t index,
                         int32_t count, OSType fileType, ComponentInstance exporter)
{
    RKMediaLayerServices& media = RKMediaLayer();
    RKShellServices& shell = RKShell();
    const uint8_t formatId = media.KXGetVideoFormatId();
    const bool dvFormat = isDVFormat(formatId);
    const bool widescreen = formatId == 5 || formatId == 6;

    FLSpec spec{};
    LMString* madePath = nullptr;
    OSErr status = noErr;
    if (sourceURL != nullptr) {
        status = KXCreateUniqueMediaFile(destination, &spec, sourceURL, true, true, kImportMoviePlayerCreator, fileType,
                                         &madePath);
    } else {
        LMRef<LMString> name = KXFileNameFromFLRef(destination);
        if (!name)
            name = KXFileNameFromFLRef(&source);
        status = KXCreateProjectMediaFile(name.get(), destination, &spec, kImportMoviePlayerCreator, fileType);
    }
    // `path` holds a reference of its own, so the one handed out by KXCreateUniqueMediaFile is
    // released right away.
    LMRef<LMString> path(madePath);
    if (madePath != nullptr)
        madePath->release();
    if (status != noErr)
        return status;

    // The MPEG-4 exporter may replace the file: keep where it is.
    LMRef<LMString> keptPath;
    if (fileType == kImportMPEG4FileType)
        keptPath = shell.pathForFLRef(destination);

    MovieProgressRecord progress{};
    progress.index = index;
    progress.count = count;
    media.setMovieProgressProc(movie, movieProgressThunk, reinterpret_cast<long>(&progress));
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    status = media.newDataReferenceForFile(destination, &dataRef, &dataRefType);
    if (status == noErr) {
        media.setMovieActive(movie, true);
        status = media.convertMovieToDataRef(movie, nullptr, dataRef, dataRefType, fileType, kImportEditorCreator, 0,
                                             exporter);
        if (status == noErr) {
            // Only DV files carry the 16:9 flag in their frames: a sound
            // file converted from a movie is left as it was written.
            if (dvFormat && fileType == kImportDVFileType &&
                media.movieIndTrackType(movie, 1, VisualMediaCharacteristic, movieTrackCharacteristic) != nullptr)
                media.RKSetDVFileWidescreen(destination, widescreen);
            // Looks the file up again by its path, so that `destination` names the new file if the
            // exporter replaced the old one.
            if (keptPath)
                shell.makeFLRef(keptPath.get(), destination);
        }
        if (!shell.pathForFLRef(destination) && path)
            shell.makeFLRef(path.get(), destination);
        DisposeHandle(dataRef);
    }
    // Has to happen before returning: the procedure writes to `progress`, which ends with this
    // function while the movie lives on.
    media.setMovieProgressProc(movie, nullptr, 0);
    // The stored failure decides even if the conversion itself returned noErr.
    if (progress.failure.failureMode != kRKNoFailureClass)
        status = userCanceledErr;
    // A failed or cancelled conversion leaves nothing of its file behind in
    // the project's media folder.
    if (status != noErr)
        FLDeleteObject(destination);
    return status;
}

OSErr RKMovieProgressProc(Movie, int16_t message, int16_t, int32_t percentDone, MovieProgressRecord* progress)
{
    RKShellServices& shell = RKShell();
    if (message != kImportMovieProgressUpdatePercent || !shell.KXMainProgressIsOpen())
        return noErr;
    // The first failure is kept; later ones do not overwrite it. The caller reads it after the
    // error code has stopped the work.
    const auto keep = [progress](const RKException& failure) {
        if (progress != nullptr && progress->failure.failureMode == kRKNoFailureClass)
            progress->failure = failure;
    };
    try {
        float fraction = static_cast<float>(percentDone) / 65536.0f;
        if (progress != nullptr && progress->count != 1 && progress->count > 0) {
            // The file's own progress is squeezed into its share of the whole. For index 1 of 4 at
            // half way, 0.25 + 0.5 * (0.5 - 0.25) = 0.375, shown as 37.5. The index counts from 0;
            // a count of 1 needs no scaling.
            const float index = static_cast<float>(progress->index);
            const float count = static_cast<float>(progress->count);
            fraction = index / count + fraction * ((index + 1.0f) / count - index / count);
        }
        shell.KXMainProgressSetValue(fraction * 100.0);
        shell.KXMainProgressUpdateTimeEstimate();
        if (shell.KXMainProgressDidUserCancel()) {
            RKException cancelled{};
            cancelled.failureMode = kRKUserCancelledFailure;
            keep(cancelled);
            return userCanceledErr;
        }
    } catch (const RKException& failure) {
        // An exception must not travel through the media library's calling code, so it is stored
        // and an error code returned.
        keep(failure);
        return paramErr;
    }
    return noErr;
}

// On success the caller owns the movie and disposes it; on failure *movie is null. The file is
// opened for reading first, and that storage is closed in either case, as the movie is made from
// the data reference.
OSErr RKOpenMovieFromFLRef(const FLRef* file, Movie* movie)
{
    RKAssertNotNull(movie, kImportModule, __LINE__);
    RKMediaLayerServices& media = RKMediaLayer();
    *movie = nullptr;
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    DataHandler storage = nullptr;
    OSErr status = media.newDataReferenceForFile(file, &dataRef, &dataRefType);
    if (status == noErr)
        status = media.openMovieStorage(dataRef, dataRefType, kImportReadPermission, &storage);
    if (status == noErr) {
        // Keeps the loading from asking the user to find media files the movie refers to.
        constexpr int16_t kDontAskUnresolvedDataRefs = 4;
        status = media.newMovieFromDataRef(movie, kDontAskUnresolvedDataRefs, nullptr, dataRef, dataRefType);
        if (status != noErr)
            *movie = nullptr;
    }
    if (storage != nullptr)
        media.closeMovieStorage(storage);
    if (dataRef != nullptr)
        DisposeHandle(dataRef);
    return status;
}

// Fills in what the item holds. noErr means the questions could be answered, not that there is
// video or sound, so callers still have to look at the flags; hasSound is set last and is valid
// only with noErr.
OSErr RKCanImportMovieFile(_importableFile* item)
{
    RKAssertNotNull(item, kImportModule, __LINE__);
    RKMediaLayerServices& media = RKMediaLayer();
    // MPEG streams have media types of their own and would be missed by a search for
    // VideoMediaType alone.
    item->hasVideo = RKMovieHasTrackOfType(&item->movie, VideoMediaType, movieTrackMediaType) ||
                     RKMovieHasTrackOfType(&item->movie, FourCC("MPEG"), movieTrackMediaType) ||
                     RKMovieHasTrackOfType(&item->movie, FourCC("m2v "), movieTrackMediaType);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    OSErr status = media.newDataReferenceForFile(&item->fileRef, &dataRef, &dataRefType);
    if (status != noErr)
        return status;
    if (item->hasVideo) {
        bool asImage = false;
        status = media.canOpenDataRef(dataRef, dataRefType, &asImage);
        item->canOpenAsImage = asImage ? 1 : 0;
    }
    DisposeHandle(dataRef);
    if (status != noErr)
        return status;
    item->hasSound = RKMovieHasTrackOfType(&item->movie, AudioMediaCharacteristic, movieTrackCharacteristic);
    return noErr;
}

bool RKMovieHasTrackOfType(Movie* movie, OSType type, int32_t flags)
{
    if (movie == nullptr || *movie == nullptr)
        return false;
    return RKMediaLayer().movieIndTrackType(*movie, 1, type, flags) != nullptr;
}

// Replaces the selected stills and colour clips with clips whose files hold a frame for each frame
// shown. The selection is walked twice with the same step: once to add up the frames, then to do
// the work. An undo step has to be open already, as it is cancelled here if there is nothing to
// replace.
void RKExplodeSelectedStills(bool showProgress)
{
    LMRef<LMString> format;
    if (showProgress)
        format = KXLocalizedString("kProgressExplodeFormatStr");
    std::vector<_RKClip*> replaced;
    RKExplodeState state{1, static_cast<uint8_t>(showProgress ? 1 : 0), 0, format.get(), &replaced};
    RKForEachSelectedClip(nullptr, RKExplodeStillClipStep, &state);
    if (state.total == 0) {
        RKCancelUndoStep();
        return;
    }
    state.countOnly = 0;
    // The replaced clips are freed once the selection no longer names them:
    // undo snapshots hold copies of their own, and their cells show the new
    // clips.
    const auto freeReplaced = [&replaced] {
        RKGetCurrentSelection();
        for (_RKClip* clip : replaced)
            DisposeClip(clip);
    };
    try {
        RKForEachSelectedClip(nullptr, RKExplodeStillClipStep, &state);
    } catch (...) {
        // Clips replaced before the failure stay replaced, so their old versions are freed here
        // too: if the third of three fails, two are freed.
        freeReplaced();
        throw;
    }
    freeReplaced();
}

void RKExplodeStillClipStep(_RKListBaseItem* item, bool, void* explodeState)
{
    auto* state = static_cast<RKExplodeState*>(explodeState);
    RKAssertNotNull(state, kImportModule, __LINE__);
    if (item == nullptr || item->itemType != kRKVideoClipItem)
        return;
    auto* old = static_cast<_RKClip*>(item);
    if (old->kind != kRKStillClip && !RKIsColorClip(old))
        return;
    const int64_t length = RKGetClipPlaybackDuration(old);
    if (state->countOnly) {
        state->total += length;
        return;
    }

    RKMediaLayerServices& media = RKMediaLayer();
    RKShellServices& shell = RKShell();
    _RKProject* project = RKGetProject();
    const bool dvFormat = isDVFormat(media.KXGetVideoFormatId());
    RKDVDrawPort* port = nullptr;
    Ptr frame = nullptr;
    _RKClip* made = nullptr;
    bool inserted = false;
    bool mediaOpen = false;
    try {
        port = media.KXInitDrawPort();
        if (!media.KXDrawClipFrameIntoPort(old, 0, media.drawPortWorld(port), true))
            RKThrowArgumentFailure();
        frame = RKNewPtr(media.KXGetFrameBufferSize());
        media.KXCompressPort(&port, frame);
        // A DV frame carries sound beside the picture, so the frame gets silence before it is
        // repeated.
        if (dvFormat)
            media.writeSilentDVFrameAudio(frame);

        made = media.KXCreateClip(kRKFileClip);
        if (made == nullptr)
            RKThrowArgumentFailure();
        RKSetClipName(old->name, made);
        // Goes in right behind the old clip, which stays listed until the new file is complete. A
        // failure then just takes the new clip out again and the old one is still in its place.
        RKInsertListItemAfter(&project->timelineClips, made, old);
        inserted = true;

        OSType creator = 0;
        OSType fileType = 0;
        KXGetMovieFileTypeAndCreator(&creator, &fileType);
        LMRef<LMString> base = KXLocalizedString("baseClipNameVideo");
        FLRef file{};
        throwIfStatus(RKEffects().RKMakeMediaFileForName(base.get(), &file, creator, fileType));
        RKSetClipFileFromFLRef(made, &file);
        // Needs the record that RKSetClipFileFromFLRef has attached. The record gets the DV type
        // even if the file was made with another.
        RKSetClipFileType(made->clipFileRef, kImportDVFileType);
        // The DV writer works on the open fork; the movie writer gets the clip itself, so nothing
        // is opened for it here.
        if (dvFormat) {
            mediaOpen = RKOpenClipMedia(made, kImportSharedPermission, false);
            if (!mediaOpen)
                RKThrowFailure(kRKFileIOFailure, 0, "COULD NOT OPEN CLIP MEDIA");
        }

        if (state->showProgress) {
            LMRef<LMString> text = LMString::stringWithFormat(
                state->progressFormat ? state->progressFormat->UTF8String() : "%@", static_cast<LMObject*>(old->name));
            shell.KXMainProgressSetUpperText(text.get());
            shell.KXMainProgressSetValue(-1.0);
            shell.KXMainProgressUpdateTimeEstimate();
            // Asked once per clip, before its frames are written. Throwing lets the handler below
            // undo this clip.
            if (shell.KXMainProgressDidUserCancel())
                RKThrowFailure(kRKUserCancelledFailure, 0, nullptr);
        }

        if (dvFormat) {
            // A still of 150 frames becomes 150 copies of the same compressed frame.
            throwIfStatus(RKEffects().RKWriteRepeatedDVFrame(made->clipFileRef->forkRefNum, frame,
                                                             static_cast<int32_t>(length)));
            RKCloseClipMedia(made);
            mediaOpen = false;
        } else {
            throwIfStatus(RKEffects().RKWriteRepeatedMovieFrame(made, frame, media.drawPortImageDescription(port),
                                                                static_cast<int32_t>(length)));
        }
    } catch (...) {
        if (mediaOpen)
            RKCloseClipMedia(made);
        if (port != nullptr)
            media.KXCleanupDrawPort(&port, nullptr);
        RKDisposePtrRef(&frame);
        // Unlinked before it is freed, so the timeline does not keep a pointer to a freed clip.
        if (inserted)
            RKRemoveClipFromList(&project->timelineClips, made);
        if (made != nullptr)
            DisposeClip(made);
        throw;
    }
    media.KXCleanupDrawPort(&port, nullptr);
    RKDisposePtrRef(&frame);

    RKRemoveClipFromList(&project->timelineClips, old);
    RKSetClipMediaFrameCount(made, length);
    RKChangeClipInOutPoints(made, 0, length);
    made->thumb = 0;
    RKMakeClipThumbnail(made);
    RKDrawClipThumbnail(made);
    made->selected = 1;
    // The cell must stop showing the old clip before RKExplodeSelectedStills frees it.
    KXSetCellForClip(old->clipCell, made);
    if (state->replaced != nullptr)
        state->replaced->push_back(old);
}
