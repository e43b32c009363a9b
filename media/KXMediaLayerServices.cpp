// Forwards of the core's registry entries and the movie object's format
// questions to the video factory, the MPEG-4 utility and the movie manager.
#include "media/KXMediaLayerServices.h"
#include "media/KXKSMovie.h"
#include "media/KXMPEGUtil.h"
#include "media/KXMovieManager.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"

namespace {

KXVideoFormat* Format()
{
    return KXVideoFactory::format();
}

KXVideoUtils* Utils()
{
    return KXVideoFactory::utils();
}

} // namespace

double KXMediaLayerCoreServices::KXGetVideoFrameRate() { return ::KXGetVideoFrameRate(); }
int32_t KXMediaLayerCoreServices::KXGetTimeUnitsPerFrame() { return ::KXGetTimeUnitsPerFrame(); }
int32_t KXMediaLayerCoreServices::KXGetVideoTimescale() { return ::KXGetVideoTimescale(); }
int32_t KXMediaLayerCoreServices::KXGetFrameBufferSize() { return ::KXGetFrameBufferSize(); }
int32_t KXMediaLayerCoreServices::KXGetVideoWidth() { return ::KXGetVideoWidth(); }
int32_t KXMediaLayerCoreServices::KXGetVideoHeight() { return ::KXGetVideoHeight(); }
double KXMediaLayerCoreServices::KXGetPixelAspectRatio() { return ::KXGetPixelAspectRatio(); }
uint8_t KXMediaLayerCoreServices::KXGetVideoFormatId() { return static_cast<uint8_t>(::KXGetVideoFormatId()); }
uint32_t KXMediaLayerCoreServices::KXGetVideoCodecType() { return ::KXGetVideoCodecType(); }
void KXMediaLayerCoreServices::KXReconfigureVideoFactory() { ::KXReconfigureVideoFactory(); }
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
    return KXVideoFactory::formatRequiresTweencode(formatId);
}

double KXMediaLayerCoreServices::getEstimatedDiskSpacePerSecond()
{
    return ::KXGetEstimatedDiskSpacePerSecond();
}

double KXMediaLayerCoreServices::getDisplayAspectRatio() { return ::KXGetDisplayAspectRatio(); }
uint32_t KXMediaLayerCoreServices::getComponentSubType() { return ::KXGetExporterSubType(); }

int64_t KXMediaLayerCoreServices::getMovieDurationFrames(Movie movie)
{
    return Utils() ? Utils()->getMovieDurationFrames(movie) : 0;
}

void KXMediaLayerCoreServices::setTrackDimensions(Movie movie)
{
    if (Utils())
        Utils()->setTrackDimensions(movie);
}

ComponentInstance KXMediaLayerCoreServices::openAndPrepareExporterComponent(Movie movie)
{
    return Utils() ? Utils()->openAndPrepareExporterComponent(movie) : nullptr;
}

void KXMediaLayerCoreServices::adjustExporterAspectRatio(ComponentInstance exporter, Movie movie)
{
    if (Utils())
        Utils()->adjustExporterAspectRatio(exporter, movie);
}

void KXMediaLayerCoreServices::rebuildTimelineMovieFromProject(_RKProject* project)
{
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

LMRef<KXKSMovie> KXVideoFormatMovieServices::getSilentAudioMovie()
{
    return Format() ? Format()->getSilentAudioMovie() : nullptr;
}

OSErr KXVideoFormatMovieServices::getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect,
                                                        int16_t colorDepth, CodecQ quality, long* size)
{
    return Utils() ? Utils()->getMaxCompressionSize(pixels, sourceRect, colorDepth, quality, anyCodec, size) : paramErr;
}

OSErr KXVideoFormatMovieServices::compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                                                ImageDescriptionHandle description, Ptr data)
{
    return Utils() ? Utils()->compressImage(pixels, sourceRect, quality, description, data) : paramErr;
}
