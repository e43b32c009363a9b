// Forwards of the core's registry entries and the movie object's format
// questions to the video factory, the MPEG-4 utility and the movie manager.
#include "media/KXMediaLayerServices.h"

#include <algorithm>
#include <climits>
#include "media/KXKSMovie.h"
#include "media/KXMPEGUtil.h"
#include "media/KXMovieManager.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/KXMovieHelpers.h"
#include "media/RKDVAudio.h"
#include "media/RKDiskManager.h"
#include "media/RKDVDrawPort.h"
#include "media/RKFormatSequence.h"
#include "media/RKDVFiles.h"
#include "core/RKException.h"
#include "media/RKDVFrameMetadata.h"
#include "media/RKDigitalVideo.h"
#include "media/RKMovieFrames.h"
#include "media/internal/KXMovieSupport.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/views/LMColor.h"
#include "platform/gfx/InkPort.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"

namespace {

// May be null when no format is set up, so callers here test the result before using it.
KXVideoFormat* Format()
{
    return KXVideoFactory::format();
}

// The same holds for the utilities object: each use below is guarded, and what happens without it
// differs by method.
KXVideoUtils* Utils()
{
    return KXVideoFactory::utils();
}

} // namespace

// The leading :: matters in this class. Where a method shares its name with the global function it
// forwards to, an unqualified call would find the method itself and recurse without end. Methods
// whose names differ, if only in the case of a letter, can call the global without it.
double KXMediaLayerCoreServices::KXGetVideoFrameRate() { return ::KXGetVideoFrameRate(); }

LMRef<LMObject> KXMediaLayerCoreServices::createMovieForRKClip(_RKClip* clip)
{
    // The reference is rebuilt on the base type that the core's interface uses. The temporary from
    // the factory call lives until the end of the full expression, so its raw pointer is still
    // valid when the new reference takes it.
    return LMRef<LMObject>(KXKSMovie::createMovieForRKClip(clip).get());
}
LMRef<LMObject> KXMediaLayerCoreServices::movieObjectForFile(const FLRef* file)
{
    return LMRef<LMObject>(KXKSMovie::createKXKSMovieWithFLRef(file).get());
}
Movie KXMediaLayerCoreServices::KSMovie(LMObject* movieObject)
{
    // LMCast gives null for an object of another class, which becomes a null movie instead of a
    // call through a wrong type.
    auto* movie = LMCast<LMMovie>(movieObject);
    return movie ? movie->KSMovie() : nullptr;
}
LMRef<LMObject> KXMediaLayerCoreServices::movieWithSolidColor(uint16_t red, uint16_t green, uint16_t blue,
                                                              int64_t durationFrames)
{
    // Maps 0 … 65535 onto 0.0 … 1.0, so 65535 is exactly 1.0 and 32768 is just above 0.5. The
    // colour is fully opaque.
    LMRef<LMColor> colour = LMColor::colorWithDeviceRed(red / 65535.0f, green / 65535.0f, blue / 65535.0f, 1.0f);
    // Clamped before narrowing so that a large count cannot wrap to a negative one: 3000000000
    // becomes 2147483647, and -5 becomes 0.
    const auto frames = static_cast<int32_t>(std::clamp<int64_t>(durationFrames, 0, INT32_MAX));
    return LMRef<LMObject>(KXKSMovie::movieWithSolidColor(colour.get(), frames).get());
}
int32_t KXMediaLayerCoreServices::KXGetTimeUnitsPerFrame() { return ::KXGetTimeUnitsPerFrame(); }
int32_t KXMediaLayerCoreServices::KXGetVideoTimescale() { return ::KXGetVideoTimescale(); }
int32_t KXMediaLayerCoreServices::KXGetFrameBufferSize() { return ::KXGetFrameBufferSize(); }
int32_t KXMediaLayerCoreServices::KXGetVideoWidth() { return ::KXGetVideoWidth(); }
int32_t KXMediaLayerCoreServices::KXGetVideoHeight() { return ::KXGetVideoHeight(); }
double KXMediaLayerCoreServices::KXGetPixelAspectRatio() { return ::KXGetPixelAspectRatio(); }
// The core keeps the format identifier in one byte, so just the low 8 bits get through.
uint8_t KXMediaLayerCoreServices::KXGetVideoFormatId() { return static_cast<uint8_t>(::KXGetVideoFormatId()); }
uint32_t KXMediaLayerCoreServices::KXGetVideoCodecType() { return ::KXGetVideoCodecType(); }

// The pixel aspect a title's text is drawn with in a render: the current
// format's terms (square pixels without a format).
int16_t KXMediaLayerCoreServices::getPixelWidth()
{
    const KXVideoFormat* format = KXVideoFactory::format();
    // Zero and negative terms also become 1, so the value can be used as a divisor. Width and
    // height are corrected separately; a format giving 10 and 0 would answer 10 and 1.
    const int32_t width = format ? format->getPixelWidth() : 1;
    return static_cast<int16_t>(width > 0 ? width : 1);
}

int16_t KXMediaLayerCoreServices::getPixelHeight()
{
    const KXVideoFormat* format = KXVideoFactory::format();
    const int32_t height = format ? format->getPixelHeight() : 1;
    return static_cast<int16_t>(height > 0 ? height : 1);
}
void KXMediaLayerCoreServices::KXReconfigureVideoFactory() { ::KXReconfigureVideoFactory(); }
// Any nonzero flag counts as true.
_RKClip* KXMediaLayerCoreServices::KXCreateClip(uint8_t flag) { return ::KXCreateClip(flag != 0); }
_RKClip* KXMediaLayerCoreServices::KXCreateSpecialClip(uint8_t kind) { return ::KXCreateSpecialClip(kind); }
RKDVDrawPort* KXMediaLayerCoreServices::KXInitDrawPort() { return ::KXInitDrawPort(); }

void KXMediaLayerCoreServices::KXCompressPort(RKDVDrawPort** port, void* destination)
{
    ::KXCompressPort(port, destination);
}

void KXMediaLayerCoreServices::KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer)
{
    ::KXCleanupDrawPort(port, frameBuffer);
}

int32_t KXMediaLayerCoreServices::KXGetBufferSizeNeededForCompression(PixMapHandle pixels)
{
    return ::KXGetBufferSizeNeededForCompression(pixels);
}

void KXMediaLayerCoreServices::KXSetWidescreenBitIfNecessary(void* compressedFrame)
{
    ::KXSetWidescreenBitIfNecessary(static_cast<uint8_t*>(compressedFrame));
}

bool KXMediaLayerCoreServices::KXDrawClipFrameIntoPort(_RKClip* clip, int32_t mediaFrame, GWorldPtr world,
                                                       bool ignoreCroppedPixels)
{
    return ::KXDrawClipFrameIntoPort(clip, mediaFrame, world, ignoreCroppedPixels);
}

bool KXMediaLayerCoreServices::KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr world,
                                                        bool ignoreCroppedPixels)
{
    return ::KXDrawMovieFrameIntoPort(movie, frame, world, ignoreCroppedPixels);
}

// The global function takes the address of the pointer, and here that is the address of this
// method's own parameter. Whatever it writes there does not reach the caller, whose pointer is
// unchanged and must not be used after the call.
void KXMediaLayerCoreServices::RKDisposeFormatSequence(_RKFormatSequence* sequence)
{
    ::RKDisposeFormatSequence(&sequence);
}

void KXMediaLayerCoreServices::KXFramesToTimecode(int32_t frames, char* text, int32_t flags)
{
    ::KXFramesToTimecode(frames, text, flags);
}

ComponentInstance KXMediaLayerCoreServices::KXGetCompressorComponentInstance()
{
    return ::KXGetCompressorComponentInstance();
}

bool KXMediaLayerCoreServices::KXIsMPEG4Clip(_RKClip* clip) { return ::KXIsMPEG4Clip(clip); }

uint32_t KXMediaLayerCoreServices::KXCreationDateSecondsForMPEG4File(const FLRef* file)
{
    return ::KXCreationDateSecondsForMPEG4File(file);
}

bool KXMediaLayerCoreServices::formatRequiresTweencode(uint8_t formatId)
{
    // Asked of the factory class with an explicit identifier, so the answer does not depend on
    // which format is current.
    return KXVideoFactory::formatRequiresTweencode(formatId);
}

double KXMediaLayerCoreServices::getEstimatedDiskSpacePerSecond()
{
    return ::KXGetEstimatedDiskSpacePerSecond();
}

double KXMediaLayerCoreServices::getDisplayAspectRatio() { return ::KXGetDisplayAspectRatio(); }

LMRect KXMediaLayerCoreServices::bestVideoRectWithinRect(LMRect rect, bool adjustForAperture)
{
    // Without a utilities object this raises, naming the method, where getMovieDurationFrames
    // answers 0 and setTrackDimensions does nothing. The raise must not return, because the next
    // statement uses the pointer.
    KXVideoUtils* utils = KXVideoFactory::utils();
    if (!utils)
        RKThrowServiceMissing(__func__);
    return utils->bestVideoRectWithinRect(rect, adjustForAperture);
}

double KXMediaLayerCoreServices::RKGetVolumeFreeBytes(int16_t volumeRefNum) { return ::RKGetVolumeFreeBytes(volumeRefNum); }
uint32_t KXMediaLayerCoreServices::getComponentSubType() { return ::KXGetExporterSubType(); }

int64_t KXMediaLayerCoreServices::getMovieDurationFrames(Movie movie)
{
    // Without a utilities object the answer is 0, which a caller cannot tell from an empty movie.
    return Utils() ? Utils()->getMovieDurationFrames(movie) : 0;
}

int32_t KXMediaLayerCoreServices::movieFileDurationFrames(const FLRef* file)
{
    return ::KXGetMovieFileDurationFrames(file);
}

void KXMediaLayerCoreServices::prepareBlackDVFrame() { ::RKPrepareBlackDVFrame(); }

Ptr KXMediaLayerCoreServices::newColorDVFrame(uint8_t formatByte, const RGBColor* colour)
{
    // The cast changes only the pointer's type, from unsigned bytes to the toolbox's Ptr; the
    // frame is not copied, and ownership passes on to the caller.
    return reinterpret_cast<Ptr>(::RKNewColorDVFrame(formatByte, colour));
}

void KXMediaLayerCoreServices::DisposeGWorld(GWorldPtr world) { ::DisposeGWorld(world); }

void KXMediaLayerCoreServices::setTrackDimensions(Movie movie)
{
    if (Utils())
        Utils()->setTrackDimensions(movie);
}

ComponentInstance KXMediaLayerCoreServices::openAndPrepareExporterComponent(Movie movie)
{
    // A null result may simply mean that there is no utilities object, so callers must test it
    // before using the exporter.
    return Utils() ? Utils()->openAndPrepareExporterComponent(movie) : nullptr;
}

void KXMediaLayerCoreServices::adjustExporterAspectRatio(ComponentInstance exporter, Movie movie)
{
    if (Utils())
        Utils()->adjustExporterAspectRatio(exporter, movie);
}

void KXMediaLayerCoreServices::rebuildTimelineMovieFromProject(_RKProject* project)
{
    // The manager is used without a null test, here and in the next two methods, unlike the
    // format's utilities; instance() has to deliver one.
    KXMovieManager::instance()->rebuildTimelineMovieFromProject(project);
}

void KXMediaLayerCoreServices::writeTimelineMovieToCache()
{
    KXMovieManager::instance()->writeTimelineMovieToCache();
}

void KXMediaLayerCoreServices::makeCopyOfTimelineMovieForPlatterly()
{
    KXMovieManager::instance()->makeCopyOfTimelineMovieForPlatterly();
}

bool KXMediaLayerCoreServices::isMPEG4Guts(const FLRef* file) { return KXMPEGUtil::isMPEG4Guts(file); }

int16_t KXMediaLayerCoreServices::RKGetDVFileVideoStandard(const FLRef* file) { return ::RKGetDVFileVideoStandard(file); }

bool KXMediaLayerCoreServices::RKSetDVFileWidescreen(const FLRef* file, bool widescreen)
{
    return ::RKSetDVFileWidescreen(file, widescreen);
}

namespace {
// The core's opaque record is the file object.
RKDVFileRef DVFile(RKDVFileRecord* record) { return reinterpret_cast<RKDVFileRef>(record); }
// Checks the signed counts of the core's interface before they become unsigned. Without this, -1
// would turn into 18446744073709551615 bytes. Zero is let through.
uint64_t ByteCountArgument(int64_t count)
{
    if (count < 0)
        RKThrowArgumentFailure();
    return static_cast<uint64_t>(count);
}
} // namespace

RKDVFileRecord* KXMediaLayerCoreServices::RKNewDVFileRef(int16_t forkRefNum)
{
    // The core holds the file object only as an opaque record pointer. This cast and the one in
    // DVFile undo each other, so a record given to the methods below must have come from here.
    return reinterpret_cast<RKDVFileRecord*>(::RKNewDVFileRef(forkRefNum));
}

int16_t KXMediaLayerCoreServices::RKOpenDVFileForRead(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount)
{
    return ::RKOpenDVFileForRead(DVFile(file), bufferSize, bufferCount);
}

int16_t KXMediaLayerCoreServices::RKOpenDVFileForWrite(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount)
{
    return ::RKOpenDVFileForWrite(DVFile(file), bufferSize, bufferCount);
}

bool KXMediaLayerCoreServices::RKReadDVFile(RKDVFileRecord* file, void* buffer, int64_t count, int64_t* countRead)
{
    // Carries the count both ways: the number of bytes wanted going in, and the number the read
    // reports coming out.
    uint64_t delivered = ByteCountArgument(count);
    const bool more = ::RKReadDVFile(DVFile(file), buffer, &delivered);
    // The count is stored whatever the result is, so a caller can still learn how much arrived
    // when the read returns false. A caller that does not need it passes null.
    if (countRead != nullptr)
        *countRead = static_cast<int64_t>(delivered);
    return more;
}

void KXMediaLayerCoreServices::RKWriteDVFileFrame(RKDVFileRecord* file, const void* frame, int64_t size)
{
    ::RKWriteDVFileFrame(DVFile(file), frame, ByteCountArgument(size));
}

void KXMediaLayerCoreServices::RKCloseDVFile(RKDVFileRecord* file) { ::RKCloseDVFile(DVFile(file)); }

void KXMediaLayerCoreServices::RKDisposeDVFileRef(RKDVFileRecord** file)
{
    // What must not be null is the address of the caller's pointer, since it is both read and
    // written below.
    RKAssertNotNull(file, "KXMediaLayerServices", __LINE__);
    // The global function wants the address of an RKDVFileRef, which is a different type from the
    // caller's pointer, so it works on a local copy. The caller's own pointer is then cleared
    // separately, which keeps it from naming a disposed object.
    RKDVFileRef ref = DVFile(*file);
    ::RKDisposeDVFileRef(&ref);
    *file = nullptr;
}

int64_t KXMediaLayerCoreServices::RKMeasureDiskReadRate(int16_t volume, int64_t blockSize, double* rate, int32_t count)
{
    // The block size goes through the same check as the file methods' counts, so a negative one
    // raises before any measuring starts. The rate comes back through the pointer, and the return
    // value is passed on unchanged.
    return RKTestDiskReadPerformance(volume, ByteCountArgument(blockSize), rate, count);
}

int64_t KXMediaLayerCoreServices::RKMeasureDiskWriteRate(int16_t volume, int64_t blockSize, double* rate, int32_t count)
{
    return RKTestDiskWritePerformance(volume, ByteCountArgument(blockSize), rate, count);
}

// A null port answers null, here and in drawPortImageDescription. The world still belongs to the
// port, so it must not be used once the port is cleaned up.
GWorldPtr KXMediaLayerCoreServices::drawPortWorld(RKDVDrawPort* port) { return port ? port->world : nullptr; }

ImageDescriptionHandle KXMediaLayerCoreServices::drawPortImageDescription(RKDVDrawPort* port)
{
    return port ? port->imageDescription : nullptr;
}

PixMapHandle KXMediaLayerCoreServices::gWorldPixMap(GWorldPtr world) { return GetGWorldPixMap(world); }

void KXMediaLayerCoreServices::RKFitMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect)
{
    ::RKFitMovieBoxInRect(movie, rect, pixelAspect);
}

void KXMediaLayerCoreServices::RKZoomMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect, double zoom,
                                                    double shiftX, double shiftY)
{
    ::RKZoomMovieBoxInRect(movie, rect, pixelAspect, zoom, shiftX, shiftY);
}

void KXMediaLayerCoreServices::drawMovieStill(Movie movie, GWorldPtr world)
{
    // Remembered because drawing needs the movie active, and the caller's setting has to survive
    // the call.
    const bool wasActive = GetMovieActive(movie);
    SetMovieActive(movie, true);
    // The world must be set before MoviesTask, which does the drawing. It is not put back
    // afterwards, so the movie stays directed at this world.
    SetMovieGWorld(movie, world, nullptr);
    KXSetMoviePlayHints(movie, true, true, false);
    // A time of 0 services the movie once and returns, which is enough for a still.
    MoviesTask(movie, 0);
    SetMovieActive(movie, wasActive);
}

void KXMediaLayerCoreServices::paintRect(const Rect* rect, const RGBColor* colour)
{
    // Both calls act on the current port, so the caller must have set it. The foreground colour
    // stays changed afterwards.
    RGBForeColor(colour);
    PaintRect(rect);
}

void KXMediaLayerCoreServices::writeSilentDVFrameAudio(void* frame)
{
    RKWriteSilentDVFrameAudio(static_cast<uint8_t*>(frame));
}

void KXMediaLayerCoreServices::setMovieProgressProc(Movie movie, MovieProgressUPP procedure, long refcon)
{
    SetMovieProgressProc(movie, procedure, refcon);
}

void KXMediaLayerCoreServices::setMovieActive(Movie movie, bool active) { SetMovieActive(movie, active); }

OSErr KXMediaLayerCoreServices::canOpenDataRef(Handle dataRef, OSType dataRefType, bool* asImage)
{
    // The toolbox writes its own Boolean type, so its answers land in locals first. It reports
    // three of them, but only the one about images is passed on.
    Boolean image = false;
    Boolean movie = false;
    Boolean preferImage = false;
    const OSErr status = CanKestrelOpenDataRef(dataRef, dataRefType, &image, &movie, &preferImage, 0);
    // Written even when the status is an error, so the caller should look at the status first.
    if (asImage)
        *asImage = image;
    return status;
}

bool KXMediaLayerCoreServices::trackMediaTime(Track track, TimeValue* duration, TimeScale* timeScale)
{
    // A null track and a track without media both answer false, and the two results are then left
    // untouched. On success both pointers are written without a test, so neither may be null.
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!media)
        return false;
    *duration = GetMediaDuration(media);
    *timeScale = GetMediaTimeScale(media);
    return true;
}

TimeValue KXMediaLayerCoreServices::mediaDuration(Media media) { return GetMediaDuration(media); }

OSErr KXMediaLayerCoreServices::insertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                                                     TimeValue duration, Fixed rate)
{
    // The start is in the movie's time scale, while the media time and the duration are in the
    // media's own. The rate is 16.16 fixed point, so normal speed is 0x00010000.
    return InsertMediaIntoTrack(track, trackStart, mediaTime, duration, rate);
}

OSErr KXMediaLayerCoreServices::updateMovieInStorage(Movie movie, DataHandler dataHandler)
{
    return UpdateMovieInStorage(movie, dataHandler);
}

OSErr KXMediaLayerCoreServices::KXConvertMovieToFile(Movie movie, FLRef* file, LMString* title, LMString* text,
                                                     OSType fileType)
{
    // The core cannot choose the two arguments before the file type; they are fixed at false and
    // null here.
    return ::KXConvertMovieToFile(movie, file, title, text, false, nullptr, fileType);
}

// Both results are written in every case, so after a failure the handle is null although the type
// is set. Whatever the reason for the failure, the error is fnfErr.
OSErr KXMediaLayerCoreServices::newDataReferenceForFile(const FLRef* file, Handle* dataRef, OSType* dataRefType)
{
    *dataRef = KXDataRefForFile(file);
    *dataRefType = rAliasType;
    return *dataRef ? noErr : fnfErr;
}

OSErr KXMediaLayerCoreServices::openMovieStorage(Handle dataRef, OSType dataRefType, int32_t flags,
                                                 DataHandler* dataHandler)
{
    // The data handler obtained here stays open until it is given to closeMovieStorage, and
    // updateMovieInStorage needs it in between.
    return OpenMovieStorage(dataRef, dataRefType, flags, dataHandler);
}

OSErr KXMediaLayerCoreServices::closeMovieStorage(DataHandler dataHandler) { return CloseMovieStorage(dataHandler); }

// Counted in the movie's own time scale, so it means little without movieTimeScale: 1500 units at
// 600 a second are 2.5 seconds.
TimeValue KXMediaLayerCoreServices::movieDuration(Movie movie) { return GetMovieDuration(movie); }

TimeScale KXMediaLayerCoreServices::movieTimeScale(Movie movie) { return GetMovieTimeScale(movie); }

OSErr KXMediaLayerCoreServices::createMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag,
                                                   int32_t createFlags, DataHandler* dataHandler, Movie* movie)
{
    // Delivers two things at once, the open storage and a new movie, and each has to be released
    // by its own call: closeMovieStorage and KXDisposeMovie.
    return CreateMovieStorage(dataRef, dataRefType, creator, scriptTag, createFlags, dataHandler, movie);
}

OSErr KXMediaLayerCoreServices::newMovieFromDataRef(Movie* movie, int16_t flags, int16_t* id, Handle dataRef,
                                                    OSType dataRefType)
{
    return NewMovieFromDataRef(movie, flags, id, dataRef, dataRefType);
}

Track KXMediaLayerCoreServices::movieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags)
{
    // Indexes start at 1, so a loop over the tracks runs from 1 until the answer is null.
    return GetMovieIndTrackType(movie, index, type, flags);
}

OSErr KXMediaLayerCoreServices::convertMovieToDataRef(Movie movie, Track onlyTrack, Handle dataRef,
                                                      OSType dataRefType, OSType fileType, OSType creator,
                                                      int32_t flags, ComponentInstance exporter)
{
    // A null track means the whole movie; otherwise just that track is converted.
    return ConvertMovieToDataRef(movie, onlyTrack, dataRef, dataRefType, fileType, creator, flags, exporter);
}

// Reports on the latest movie toolbox call, so ask directly after the call in question, before
// another one replaces the value. It matters for calls that return no error themselves, such as
// newMovieTrack and newTrackMedia.
OSErr KXMediaLayerCoreServices::moviesError() { return GetMoviesError(); }

OSErr KXMediaLayerCoreServices::createMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* dataHandler)
{
    return CreateMovieAndStorage(clip, movie, dataHandler);
}

Track KXMediaLayerCoreServices::newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume)
{
    // First step in building a movie sample by sample: make the track, give it media with
    // newTrackMedia, add samples between beginMediaEdits and endMediaEdits, then place them with
    // insertMediaIntoTrack. Until that last step the samples are in the media, but the track does
    // not show them.
    return NewMovieTrack(movie, width, height, volume);
}

Media KXMediaLayerCoreServices::newTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef,
                                              OSType dataRefType)
{
    return NewTrackMedia(track, mediaType, scale, dataRef, dataRefType);
}

void KXMediaLayerCoreServices::setMediaTimeScale(Media media, TimeScale scale) { SetMediaTimeScale(media, scale); }
// Has to succeed before addMediaSample is called on this media, and is closed by endMediaEdits.
OSErr KXMediaLayerCoreServices::beginMediaEdits(Media media) { return BeginMediaEdits(media); }

OSErr KXMediaLayerCoreServices::addMediaSample(Media media, Handle data, int32_t offset, uint32_t size,
                                               TimeValue durationPerSample, SampleDescriptionHandle description,
                                               int32_t sampleCount, int16_t flags, TimeValue* sampleTime)
{
    // The size covers all the samples passed in this call, while the duration is that of one
    // sample, in the media's time scale. The sample time returned is where the first one landed,
    // which is the media time to give insertMediaIntoTrack.
    return AddMediaSample(media, data, offset, size, durationPerSample, description, sampleCount, flags, sampleTime);
}

OSErr KXMediaLayerCoreServices::endMediaEdits(Media media) { return EndMediaEdits(media); }
// The movie, its tracks and their media are gone after this, so no pointer to them may be kept.
void KXMediaLayerCoreServices::KXDisposeMovie(Movie movie) { DisposeMovie(movie); }

LMRef<KXKSMovie> KXVideoFormatMovieServices::getSilentAudioMovie()
{
    // Without a format the null becomes an empty reference, which the caller must test for.
    return Format() ? Format()->getSilentAudioMovie() : nullptr;
}

OSErr KXVideoFormatMovieServices::getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect,
                                                        int16_t colorDepth, CodecQ quality, long* size)
{
    // The codec is left open with anyCodec rather than offered to the caller. Without a utilities
    // object the result is paramErr and the size is not written.
    return Utils() ? Utils()->getMaxCompressionSize(pixels, sourceRect, colorDepth, quality, anyCodec, size) : paramErr;
}

OSErr KXVideoFormatMovieServices::compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                                                ImageDescriptionHandle description, Ptr data)
{
    // The data buffer belongs to the caller and must be large enough beforehand;
    // getMaxCompressionSize, asked with the same pixels, rectangle and quality, gives the size to
    // allocate.
    return Utils() ? Utils()->compressImage(pixels, sourceRect, quality, description, data) : paramErr;
}
