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
    int16_t getPixelWidth() override;
    int16_t getPixelHeight() override;
    void KXReconfigureVideoFactory() override;
    // Frames of the current format in the movie file.
    int32_t movieFileDurationFrames(const FLRef* file) override;
    // flag: give the clip a new unique identifier.
    _RKClip* KXCreateClip(uint8_t flag) override;
    _RKClip* KXCreateSpecialClip(uint8_t kind) override;
    // The movie a clip's cell shows and the timeline movie takes its
    // stretch from (none when the clip's media cannot be opened).
    LMRef<LMObject> createMovieForRKClip(_RKClip* clip) override;
    // The movie of a media file (sound files included); none when it does
    // not open.
    LMRef<LMObject> movieObjectForFile(const FLRef* file) override;
    // The movie of a movie object (a cell's, a file's); none for an object
    // that is not a movie.
    Movie KSMovie(LMObject* movieObject) override;
    // A movie of one colour (16 bits a channel) that many frames long.
    LMRef<LMObject> movieWithSolidColor(uint16_t red, uint16_t green, uint16_t blue, int64_t durationFrames) override;
    RKDVDrawPort* KXInitDrawPort() override;
    void KXCompressPort(RKDVDrawPort** port, void* destination) override;
    void KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer) override;
    int32_t KXGetBufferSizeNeededForCompression(PixMapHandle pixels) override;
    void KXSetWidescreenBitIfNecessary(void* compressedFrame) override;
    bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t mediaFrame, GWorldPtr world, bool ignoreCroppedPixels) override;
    bool KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr world, bool ignoreCroppedPixels) override;
    void KXFramesToTimecode(int32_t frames, char* text, int32_t flags) override;
    // A captured clip's frame-drawing record goes with the clip.
    void RKDisposeFormatSequence(_RKFormatSequence* sequence) override;
    ComponentInstance KXGetCompressorComponentInstance() override;
    bool KXIsMPEG4Clip(_RKClip* clip) override;
    uint32_t KXCreationDateSecondsForMPEG4File(const FLRef* file) override;

    bool formatRequiresTweencode(uint8_t formatId) override;
    double getEstimatedDiskSpacePerSecond() override;
    double getDisplayAspectRatio() override;
    LMRect bestVideoRectWithinRect(LMRect rect, bool adjustForAperture) override;
    double RKGetVolumeFreeBytes(int16_t volumeRefNum) override;
    uint32_t getComponentSubType() override;
    int64_t getMovieDurationFrames(Movie movie) override;
    void setTrackDimensions(Movie movie) override;
    ComponentInstance openAndPrepareExporterComponent(Movie movie) override;
    void adjustExporterAspectRatio(ComponentInstance exporter, Movie movie) override;

    void rebuildTimelineMovieFromProject(_RKProject* project) override;
    void writeTimelineMovieToCache() override;
    void makeCopyOfTimelineMovieForPlatterly() override;

    bool isMPEG4Guts(const FLRef* file) override;

    // Importing files into clips and writing stills.
    int16_t RKGetDVFileVideoStandard(const FLRef* file) override;
    bool RKSetDVFileWidescreen(const FLRef* file, bool widescreen) override;

    // The buffered DV file object (RKDVFiles.h) and the disk measurement.
    RKDVFileRecord* RKNewDVFileRef(int16_t forkRefNum) override;
    int16_t RKOpenDVFileForRead(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount) override;
    int16_t RKOpenDVFileForWrite(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount) override;
    bool RKReadDVFile(RKDVFileRecord* file, void* buffer, int64_t count, int64_t* countRead) override;
    void RKWriteDVFileFrame(RKDVFileRecord* file, const void* frame, int64_t size) override;
    void RKCloseDVFile(RKDVFileRecord* file) override;
    void RKDisposeDVFileRef(RKDVFileRecord** file) override;
    int64_t RKMeasureDiskReadRate(int16_t volume, int64_t blockSize, double* rate, int32_t count) override;
    int64_t RKMeasureDiskWriteRate(int16_t volume, int64_t blockSize, double* rate, int32_t count) override;
    GWorldPtr drawPortWorld(RKDVDrawPort* port) override;
    ImageDescriptionHandle drawPortImageDescription(RKDVDrawPort* port) override;
    PixMapHandle gWorldPixMap(GWorldPtr world) override;
    void RKFitMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect) override;
    void RKZoomMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX,
                              double shiftY) override;
    void drawMovieStill(Movie movie, GWorldPtr world) override;
    void paintRect(const Rect* rect, const RGBColor* colour) override;
    // Black and colour clips' frames: the cached black frame and a new frame
    // of the current format in a colour, with silent audio (the caller frees it).
    void prepareBlackDVFrame() override;
    Ptr newColorDVFrame(uint8_t formatByte, const RGBColor* colour) override;
    // A clip's thumbnail world.
    void DisposeGWorld(GWorldPtr world) override;
    void writeSilentDVFrameAudio(void* frame) override;
    void setMovieProgressProc(Movie movie, MovieProgressUPP procedure, long refcon) override;
    void setMovieActive(Movie movie, bool active) override;
    OSErr canOpenDataRef(Handle dataRef, OSType dataRefType, bool* asImage) override;
    bool trackMediaTime(Track track, TimeValue* duration, TimeScale* timeScale) override;
    TimeValue mediaDuration(Media media) override;
    OSErr insertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue duration,
                               Fixed rate) override;
    OSErr updateMovieInStorage(Movie movie, DataHandler dataHandler) override;
    OSErr KXConvertMovieToFile(Movie movie, FLRef* file, LMString* title, LMString* text, OSType fileType) override;

    // Movies in files and movies written frame by frame.
    OSErr newDataReferenceForFile(const FLRef* file, Handle* dataRef, OSType* dataRefType) override;
    OSErr openMovieStorage(Handle dataRef, OSType dataRefType, int32_t flags, DataHandler* dataHandler) override;
    TimeValue movieDuration(Movie movie) override;
    TimeScale movieTimeScale(Movie movie) override;
    OSErr createMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag, int32_t createFlags,
                             DataHandler* dataHandler, Movie* movie) override;
    OSErr closeMovieStorage(DataHandler dataHandler) override;
    OSErr newMovieFromDataRef(Movie* movie, int16_t flags, int16_t* id, Handle dataRef, OSType dataRefType) override;
    Track movieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags) override;
    OSErr convertMovieToDataRef(Movie movie, Track onlyTrack, Handle dataRef, OSType dataRefType, OSType fileType,
                                OSType creator, int32_t flags, ComponentInstance exporter) override;
    OSErr moviesError() override;
    OSErr createMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* dataHandler) override;
    Track newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) override;
    Media newTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef, OSType dataRefType) override;
    void setMediaTimeScale(Media media, TimeScale scale) override;
    OSErr beginMediaEdits(Media media) override;
    OSErr addMediaSample(Media media, Handle data, int32_t offset, uint32_t size, TimeValue durationPerSample,
                         SampleDescriptionHandle description, int32_t sampleCount, int16_t flags,
                         TimeValue* sampleTime) override;
    OSErr endMediaEdits(Media media) override;
    void KXDisposeMovie(Movie movie) override;
};

class KXVideoFormatMovieServices : public KXMovieServices {
public:
    LMRef<KXKSMovie> getSilentAudioMovie() override;
    OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth, CodecQ quality,
                                long* size) override;
    OSErr compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality, ImageDescriptionHandle description,
                        Ptr data) override;
};
