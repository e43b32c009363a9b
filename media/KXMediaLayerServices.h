#pragma once
// What this part of the media layer answers when its neighbours ask through
// their service interfaces: the core's registry entries for the video
// format, the format singleton's class operations, the MPEG-4 utility and
// the movie manager; and the movie object's questions about the current
// format. The application installs them at start-up (the DV file object,
// the main movie and the renderers add their entries where they are built).
#include "media/KXMovieServices.h"
#include "core/RKMediaLayerServices.h"

class KXMediaLayerCoreServices : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override;
    int32_t KXGetTimeUnitsPerFrame() override;
    int32_t KXGetVideoTimescale() override;
    int32_t KXGetFrameBufferSize() override;
    int32_t KXGetVideoWidth() override;
    int32_t KXGetVideoHeight() override;
    double KXGetPixelAspectRatio() override;
    uint8_t KXGetVideoFormatId() override;
    uint32_t KXGetVideoCodecType() override;
    void KXReconfigureVideoFactory() override;
    // flag: give the clip a new unique identifier.
    _RKClip* KXCreateClip(uint8_t flag) override;
    _RKClip* KXCreateSpecialClip(uint8_t kind) override;
    RKDVDrawPort* KXInitDrawPort() override;
    void KXCompressPort(RKDVDrawPort** port, void* destination) override;
    void KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer) override;
    int32_t KXGetBufferSizeNeededForCompression(PixMapHandle pixels) override;
    void KXSetWidescreenBitIfNecessary(void* compressedFrame) override;
    bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t mediaFrame, GWorldPtr world, bool ignoreCroppedPixels) override;
    bool KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr world, bool ignoreCroppedPixels) override;
    void KXFramesToTimecode(int32_t frames, char* text, int32_t flags) override;
    ComponentInstance KXGetCompressorComponentInstance() override;
    bool KXIsMPEG4Clip(_RKClip* clip) override;
    uint32_t KXCreationDateSecondsForMPEG4File(const FLRef* file) override;

    bool formatRequiresTweencode(uint8_t formatId) override;
    double getEstimatedDiskSpacePerSecond() override;
    double getDisplayAspectRatio() override;
    uint32_t getComponentSubType() override;
    int64_t getMovieDurationFrames(Movie movie) override;
    void setTrackDimensions(Movie movie) override;
    ComponentInstance openAndPrepareExporterComponent(Movie movie) override;
    void adjustExporterAspectRatio(ComponentInstance exporter, Movie movie) override;

    void rebuildTimelineMovieFromProject(_RKProject* project) override;
    void writeTimelineMovieToCache() override;
    void makeCopyOfTimelineMovieForPlatterly() override;

    bool isMPEG4Guts(const FLRef* file) override;
};

class KXVideoFormatMovieServices : public KXMovieServices {
public:
    LMRef<KXKSMovie> getSilentAudioMovie() override;
    OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth, CodecQ quality,
                                long* size) override;
    OSErr compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality, ImageDescriptionHandle description,
                        Ptr data) override;
};
