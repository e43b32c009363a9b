// The plain entry points to the current format: one forward each.
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"

namespace {

// Every question goes to the format current now; with none (the core names
// no valid format) the answers are 0, nil and false.
KXVideoFormat* Format()
{
    // The pointer is borrowed: the factory holds the reference, and a reconfigure drops it. Fetch
    // it again for each question instead of storing it.
    return KXVideoFactory::format();
}

KXVideoUtils* Utils()
{
    // Set-up builds utilities for the same identifiers, 1 to 10, that have a format, so it leaves
    // either both objects or neither.
    return KXVideoFactory::utils();
}

} // namespace

// Needed after the core's project format changes: the factory reads that identifier only while
// rebuilding, so until then the old format keeps answering.
void KXReconfigureVideoFactory() { KXVideoFactory::reconfigure(); }
int32_t KXGetVideoFormatId() { return Format() ? Format()->getId() : 0; }
uint32_t KXGetVideoCodecType() { return Format() ? Format()->getCodecType() : 0; }
double KXGetVideoFrameRate() { return Format() ? Format()->getFrameRate() : 0.0; }
int32_t KXGetVideoWidth() { return Format() ? Format()->getWidth() : 0; }
int32_t KXGetVideoHeight() { return Format() ? Format()->getHeight() : 0; }
// The rate times 100, so 29.97 gives 2997 and 25 gives 2500.
int32_t KXGetVideoTimescale() { return Format() ? Format()->getTimescale() : 0; }
// Needs no format, because every time scale is 100 times its frame rate: at 2997 units per second
// and 29.97 frames per second, one frame lasts 100 units.
int32_t KXGetTimeUnitsPerFrame() { return 100; }
// May measure instead of just reading: the cached size is emptied whenever a format object is
// made.
int32_t KXGetFrameBufferSize() { return Format() ? Format()->getFrameBufferSize() : 0; }
double KXGetDisplayAspectRatio() { return Format() ? Format()->getDisplayAspectRatio() : 0.0; }
double KXGetPixelAspectRatio() { return Format() ? Format()->getPixelAspectRatio() : 0.0; }
int32_t KXGetSamplesNotDisplayedPerLine() { return Format() ? Format()->getSamplesNotDisplayedPerLine() : 0; }
int32_t KXGetEstimatedDiskSpacePerSecond() { return Format() ? Format()->getEstimatedDiskSpacePerSecond() : 0; }
// For the HDV formats each call opens another instance, so every non-nil result needs its own
// close.
ComponentInstance KXGetCompressorComponentInstance() { return Format() ? Format()->getCompressorComponentInstance() : nullptr; }
OSType KXGetExporterSubType() { return Format() ? Format()->getComponentSubType() : 0; }
// The same value as the exporter subtype: 'dvc!' for DV, 'mpg4' for MPEG-4 and 'MooV' for the HDV
// and Oculet formats.
OSType KXGetVideoFileType() { return Format() ? Format()->getComponentSubType() : 0; }
// A static comparison, so it works without a current format and does not make the factory.
bool KXAspectRatiosAreSame(double ratio1, double ratio2) { return KXVideoUtils::aspectRatiosAreSame(ratio1, ratio2); }

int32_t KXGetBufferSizeNeededForCompression(PixMapHandle pixels)
{
    return Utils() ? Utils()->getBufferSizeNeededForCompression(pixels) : 0;
}

RKDVDrawPort* KXInitDrawPort()
{
    return Utils() ? Utils()->initDrawPort() : nullptr;
}

void KXCompressPort(RKDVDrawPort** port, void* destination)
{
    // Without utilities nothing is written to the destination.
    if (Utils())
        Utils()->compressPort(port, destination);
}

void KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer)
{
    if (Utils())
        Utils()->cleanupDrawPort(port, frameBuffer);
}

OSErr KXCompressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality, ImageDescriptionHandle description,
                      Ptr data)
{
    // Without utilities the answer is paramErr, not noErr, so a caller cannot take the untouched
    // data for a compressed image.
    return Utils() ? Utils()->compressImage(pixels, sourceRect, quality, description, data) : paramErr;
}

void KXFramesToTimecode(int32_t frames, char* timeCode, int32_t flags)
{
    // Without utilities timeCode stays as the caller left it, so a caller that prints it
    // regardless must fill it first.
    if (Utils())
        Utils()->framesToTimecode(frames, timeCode, flags);
}

void KXGetVideoSizeForFullResolutionDisplay(bool fullResolution, bool ignoreCroppedPixels, float* width,
                                            float* height)
{
    // The empty LMSize makes the answer 0 by 0 when there are no utilities.
    const LMSize size =
        Utils() ? Utils()->getVideoSizeForFullResolutionDisplay(fullResolution, ignoreCroppedPixels) : LMSize{};
    // Either pointer may be null when the caller wants only one dimension.
    if (width)
        *width = static_cast<float>(size.width);
    if (height)
        *height = static_cast<float>(size.height);
}

bool KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr port, bool ignoreCroppedPixels)
{
    return Utils() && Utils()->drawMovieFrameIntoPort(movie, frame, port, ignoreCroppedPixels);
}

bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t frame, GWorldPtr port, bool ignoreCroppedPixels)
{
    return Utils() && Utils()->drawClipFrameIntoPort(clip, frame, port, ignoreCroppedPixels);
}

void KXSetWidescreenBitIfNecessary(uint8_t* frame)
{
    if (Utils())
        Utils()->setWidescreenBitIfNecessary(frame);
}

bool KXSetMovieWidescreenBit(Movie movie, Handle dataRef, OSType dataRefType)
{
    return Utils() && Utils()->setMovieWidescreenBit(movie, dataRef, dataRefType);
}

_RKClip* KXCreateClip(bool newUniqueID)
{
    return Utils() ? Utils()->createClip(newUniqueID) : nullptr;
}

_RKClip* KXCreateSpecialClip(int32_t kind)
{
    return Utils() ? Utils()->createSpecialClip(kind) : nullptr;
}

bool KXCameraFormatIsCompatible(int32_t cameraFormatId)
{
    // With no current format, no camera counts as compatible.
    return Utils() && Utils()->cameraFormatIsCompatible(cameraFormatId);
}
