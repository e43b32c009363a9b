#pragma once
// Plain entry points to the current video format, for the editing core, the
// DV layer, capture and effects: each asks the video factory for the current
// format or utilities object (KXVideoFactory.h) and forwards one operation,
// so every call serves the format current at that moment. The first call
// makes the factory. The getters of constants take no lock and may be
// called from the DV capture thread; the others belong to the main thread.
#include "core/RKForeignTypes.h"
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSImageCompression.h"

#include <cstdint>

struct RKDVDrawPort;

void KXReconfigureVideoFactory();
int32_t KXGetVideoFormatId();
uint32_t KXGetVideoCodecType();
double KXGetVideoFrameRate();
int32_t KXGetVideoWidth();
int32_t KXGetVideoHeight();
// 2997 or 2500.
int32_t KXGetVideoTimescale();
// Movie time units per frame: always 100.
int32_t KXGetTimeUnitsPerFrame();
int32_t KXGetFrameBufferSize();
double KXGetDisplayAspectRatio();
double KXGetPixelAspectRatio();
int32_t KXGetSamplesNotDisplayedPerLine();
int32_t KXGetEstimatedDiskSpacePerSecond();
// The caller closes the instance; nil when the framework may pick any.
ComponentInstance KXGetCompressorComponentInstance();
OSType KXGetExporterSubType();
OSType KXGetVideoFileType();
bool KXAspectRatiosAreSame(double ratio1, double ratio2);
int32_t KXGetBufferSizeNeededForCompression(PixMapHandle pixels);
RKDVDrawPort* KXInitDrawPort();
void KXCompressPort(RKDVDrawPort** port, void* destination);
void KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer);
OSErr KXCompressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality, ImageDescriptionHandle description,
                      Ptr data);
void KXFramesToTimecode(int32_t frames, char* timeCode, int32_t flags);
void KXGetVideoSizeForFullResolutionDisplay(bool fullResolution, bool ignoreCroppedPixels, float* width,
                                            float* height);
bool KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr port, bool ignoreCroppedPixels);
bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t frame, GWorldPtr port, bool ignoreCroppedPixels);
void KXSetWidescreenBitIfNecessary(uint8_t* frame);
bool KXSetMovieWidescreenBit(Movie movie, Handle dataRef, OSType dataRefType);
_RKClip* KXCreateClip(bool newUniqueID);
_RKClip* KXCreateSpecialClip(int32_t kind);
bool KXCameraFormatIsCompatible(int32_t cameraFormatId);
