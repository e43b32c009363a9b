#pragma once
// What the core needs of the rest of the media layer: the video-format
// bridge, the buffered DV file object, disk throughput tests, the movie
// manager, the main movie and the pan-and-zoom renderer. Every entry point
// not overridden throws the programmer failure with its own name.
#include "core/RKForeignTypes.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/media/KSMovies.h"

#include <cstdint>

class RKMediaLayerServices {
public:
    virtual ~RKMediaLayerServices() = default;

    // Video-format bridge.
    virtual double KXGetVideoFrameRate() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetTimeUnitsPerFrame() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetVideoTimescale() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetFrameBufferSize() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetVideoWidth() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetVideoHeight() { RKThrowServiceMissing(__func__); }
    virtual double KXGetPixelAspectRatio() { RKThrowServiceMissing(__func__); }
    // The current format's pixel aspect terms (`getPixelWidth`,
    // `getPixelHeight`): DV NTSC 10 and 11, DV PAL 59 and 54.
    virtual int16_t getPixelWidth() { RKThrowServiceMissing(__func__); }
    virtual int16_t getPixelHeight() { RKThrowServiceMissing(__func__); }
    virtual uint8_t KXGetVideoFormatId() { RKThrowServiceMissing(__func__); }
    virtual uint32_t KXGetVideoCodecType() { RKThrowServiceMissing(__func__); }
    virtual void KXReconfigureVideoFactory() { RKThrowServiceMissing(__func__); }
    virtual _RKClip* KXCreateClip(uint8_t kind) { RKThrowServiceMissing(__func__); }
    virtual _RKClip* KXCreateSpecialClip(uint8_t kind) { RKThrowServiceMissing(__func__); }
    virtual RKDVDrawPort* KXInitDrawPort() { RKThrowServiceMissing(__func__); }
    virtual void KXCompressPort(RKDVDrawPort** port, void* destination) { RKThrowServiceMissing(__func__); }
    virtual void KXCleanupDrawPort(RKDVDrawPort** port, void* frameBuffer) { RKThrowServiceMissing(__func__); }
    virtual int32_t KXGetBufferSizeNeededForCompression(PixMapHandle pixels) { RKThrowServiceMissing(__func__); }
    virtual void KXSetWidescreenBitIfNecessary(void* compressedFrame) { RKThrowServiceMissing(__func__); }
    virtual bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t mediaFrame, GWorldPtr world,
                                         bool ignoreCroppedPixels) { RKThrowServiceMissing(__func__); }
    virtual bool KXDrawMovieFrameIntoPort(Movie movie, int32_t frame, GWorldPtr world,
                                          bool ignoreCroppedPixels) { RKThrowServiceMissing(__func__); }
    virtual void KXFramesToTimecode(int32_t frames, char* text, int32_t flags) { RKThrowServiceMissing(__func__); }
    virtual ComponentInstance KXGetCompressorComponentInstance() { RKThrowServiceMissing(__func__); }
    virtual bool KXIsMPEG4Clip(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual uint32_t KXCreationDateSecondsForMPEG4File(const FLRef* file) { RKThrowServiceMissing(__func__); }

    // Video-format singleton (class operations the core reaches).
    virtual bool formatRequiresTweencode(uint8_t formatId) { RKThrowServiceMissing(__func__); }
    virtual double getEstimatedDiskSpacePerSecond() { RKThrowServiceMissing(__func__); }
    virtual double getDisplayAspectRatio() { RKThrowServiceMissing(__func__); }
    // The largest rectangle of the current format's picture shape within the
    // rectangle, centred in it (the aperture is left alone when not asked).
    virtual LMRect bestVideoRectWithinRect(LMRect rect, bool adjustForAperture) { RKThrowServiceMissing(__func__); }
    // The disk layer's free-byte figure of a volume (an estimate while it
    // records).
    virtual double RKGetVolumeFreeBytes(int16_t volumeRefNum) { RKThrowServiceMissing(__func__); }
    virtual uint32_t getComponentSubType() { RKThrowServiceMissing(__func__); }
    virtual int64_t getMovieDurationFrames(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual void setTrackDimensions(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual ComponentInstance openAndPrepareExporterComponent(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual void adjustExporterAspectRatio(ComponentInstance exporter, Movie movie) { RKThrowServiceMissing(__func__); }

    // The buffered DV file object over an open fork.
    virtual RKDVFileRecord* RKNewDVFileRef(int16_t forkRefNum) { RKThrowServiceMissing(__func__); }
    // Buffers of bufferSize bytes, bufferCount of them; answers the bound fork.
    virtual int16_t RKOpenDVFileForRead(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount) { RKThrowServiceMissing(__func__); }
    virtual int16_t RKOpenDVFileForWrite(RKDVFileRecord* file, uint64_t bufferSize, uint64_t bufferCount) { RKThrowServiceMissing(__func__); }
    virtual bool RKReadDVFile(RKDVFileRecord* file, void* buffer, int64_t count, int64_t* countRead) { RKThrowServiceMissing(__func__); }
    virtual void RKWriteDVFileFrame(RKDVFileRecord* file, const void* frame, int64_t size) { RKThrowServiceMissing(__func__); }
    virtual void RKCloseDVFile(RKDVFileRecord* file) { RKThrowServiceMissing(__func__); }
    virtual void RKDisposeDVFileRef(RKDVFileRecord** file) { RKThrowServiceMissing(__func__); }
    virtual int64_t RKMeasureDiskReadRate(int16_t volume, int64_t blockSize, double* rate, int32_t count) { RKThrowServiceMissing(__func__); }
    virtual int64_t RKMeasureDiskWriteRate(int16_t volume, int64_t blockSize, double* rate, int32_t count) { RKThrowServiceMissing(__func__); }

    // Movie manager, main movie and renderers.
    virtual void rebuildTimelineMovieFromProject(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual void writeTimelineMovieToCache() { RKThrowServiceMissing(__func__); }
    virtual void makeCopyOfTimelineMovieForPlatterly() { RKThrowServiceMissing(__func__); }
    // The main movie's `update`: brings it up to date with the play head and the lists.
    virtual void updateMainMovie() { RKThrowServiceMissing(__func__); }
    virtual bool panZoomRendersInProgress() { RKThrowServiceMissing(__func__); }
    // The movie object's reference-movie file-name suffix.
    virtual LMRef<LMString> refMovieSuffix() { RKThrowServiceMissing(__func__); }
    virtual int32_t KXEffectSourceTrack(Movie movie, Track* track) { RKThrowServiceMissing(__func__); }

    // Frees what a clip owns of the media layer: its frame decoding record
    // and its thumbnail's offscreen world (the graphics toolbox's call).
    virtual void RKDisposeFormatSequence(_RKFormatSequence* sequence) { RKThrowServiceMissing(__func__); }
    virtual void DisposeGWorld(GWorldPtr world) { RKThrowServiceMissing(__func__); }
    // Ends the record's decompression sequence (never failing) and frees it.
    virtual void RKEndAndDisposeFormatSequence(_RKFormatSequence** sequence) { RKThrowServiceMissing(__func__); }

    // The movie object (a clip cell's movie) and the Kestrel movie it wraps.
    // Objects come autoreleased; the Kestrel movie lives as long as its object.
    virtual LMRef<LMObject> movieWithSolidColor(uint16_t red, uint16_t green, uint16_t blue, int64_t durationFrames) { RKThrowServiceMissing(__func__); }
    // `initWithURL:byReference:` with YES for the file; nil when it cannot be opened.
    virtual LMRef<LMObject> movieObjectForFile(const FLRef* file) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMObject> createMovieForRKClip(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual Movie KSMovie(LMObject* movieObject) { RKThrowServiceMissing(__func__); }
    virtual void disableSoundTracks(LMObject* movieObject) { RKThrowServiceMissing(__func__); }
    // A new movie of the object's sound tracks only, owned by the caller; NULL when it has none.
    virtual Movie audioOnlyMovie(LMObject* movieObject) { RKThrowServiceMissing(__func__); }
    virtual void SetMovieTimeScale(Movie movie, int32_t timeScale) { RKThrowServiceMissing(__func__); }
    // Sets the media time scale of the movie's enabled video track; false when it has none.
    virtual bool setEnabledVideoMediaTimeScale(Movie movie, int32_t timeScale) { RKThrowServiceMissing(__func__); }
    virtual OSErr ConvertMovieToFile(Movie movie, const FLSpec* output, OSType fileType, OSType creator) { RKThrowServiceMissing(__func__); }
    virtual void KXDisposeMovie(Movie movie) { RKThrowServiceMissing(__func__); }
    // The media sample at the time into a buffer of that size (`GetMediaSample`); false on failure.
    virtual bool readMediaSample(Media media, int64_t time, Ptr buffer, int32_t bufferSize) { RKThrowServiceMissing(__func__); }

    // Import.
    virtual bool isMPEG4Guts(const FLRef* file) { RKThrowServiceMissing(__func__); }
    // The disk manager: makes the folder when it is missing (with the custom
    // icon of that resource when it is not 0) and answers its identifier; 0
    // when it cannot be made.
    virtual int32_t createFolderWithCustomIcon(const FLSpec* folder, int16_t iconID) { RKThrowServiceMissing(__func__); }

    // Movies in files (the media framework's calls). A data reference is a
    // handle that its caller disposes.
    virtual OSErr newDataReferenceForFile(const FLRef* file, Handle* dataRef, OSType* dataRefType) { RKThrowServiceMissing(__func__); }
    // The reference for a new file of that name in the folder.
    virtual OSErr newDataReferenceForName(const FLRef* folder, LMString* name, Handle* dataRef,
                                                      OSType* dataRefType) { RKThrowServiceMissing(__func__); }
    virtual OSErr createMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, int16_t scriptTag,
                                     int32_t createFlags, DataHandler* dataHandler, Movie* movie) { RKThrowServiceMissing(__func__); }
    virtual OSErr openMovieStorage(Handle dataRef, OSType dataRefType, int32_t flags, DataHandler* dataHandler) { RKThrowServiceMissing(__func__); }
    virtual OSErr closeMovieStorage(DataHandler dataHandler) { RKThrowServiceMissing(__func__); }
    virtual OSErr newMovieFromDataRef(Movie* movie, int16_t flags, int16_t* id, Handle dataRef, OSType dataRefType) { RKThrowServiceMissing(__func__); }
    virtual TimeValue movieDuration(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual TimeScale movieTimeScale(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual void setMovieSelection(Movie movie, TimeValue start, TimeValue duration) { RKThrowServiceMissing(__func__); }
    // A new movie of the selection, owned by the caller; NULL on failure.
    virtual Movie copyMovieSelection(Movie movie) { RKThrowServiceMissing(__func__); }
    virtual Track movieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags) { RKThrowServiceMissing(__func__); }
    // Exports the movie (only the track when one is given) into the file
    // that the data reference names, in the file type's format.
    virtual OSErr convertMovieToDataRef(Movie movie, Track onlyTrack, Handle dataRef, OSType dataRefType, OSType fileType,
                                        OSType creator, int32_t flags, ComponentInstance exporter) { RKThrowServiceMissing(__func__); }
    virtual OSErr moviesError() { RKThrowServiceMissing(__func__); }
    // Frame movies: the clip's movie and storage (made on first use, raising
    // the interface layer's exception when the clip has no data reference),
    // its video track and media, and samples added one by one.
    virtual OSErr createMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* dataHandler) { RKThrowServiceMissing(__func__); }
    virtual Track newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) { RKThrowServiceMissing(__func__); }
    virtual Media newTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef, OSType dataRefType) { RKThrowServiceMissing(__func__); }
    virtual void setMediaTimeScale(Media media, TimeScale scale) { RKThrowServiceMissing(__func__); }
    virtual OSErr beginMediaEdits(Media media) { RKThrowServiceMissing(__func__); }
    virtual OSErr addMediaSample(Media media, Handle data, int32_t offset, uint32_t size, TimeValue durationPerSample,
                                 SampleDescriptionHandle description, int32_t sampleCount, int16_t flags,
                                 TimeValue* sampleTime) { RKThrowServiceMissing(__func__); }
    virtual OSErr endMediaEdits(Media media) { RKThrowServiceMissing(__func__); }
    // The movie utilities: a movie file's length in frames, 0 when it cannot be opened.
    virtual int32_t movieFileDurationFrames(const FLRef* file) { RKThrowServiceMissing(__func__); }

    // Importing files into clips. The video standard of a raw DV file (1
    // 525/60, 2 625/50, 0 when its first frame cannot be read); the 16:9
    // flag written into every frame of one (false on a file failure).
    virtual int16_t RKGetDVFileVideoStandard(const FLRef* file) { RKThrowServiceMissing(__func__); }
    virtual bool RKSetDVFileWidescreen(const FLRef* file, bool widescreen) { RKThrowServiceMissing(__func__); }
    // A draw port's offscreen world and the image description of its frames.
    virtual GWorldPtr drawPortWorld(RKDVDrawPort* port) { RKThrowServiceMissing(__func__); }
    virtual ImageDescriptionHandle drawPortImageDescription(RKDVDrawPort* port) { RKThrowServiceMissing(__func__); }
    virtual PixMapHandle gWorldPixMap(GWorldPtr world) { RKThrowServiceMissing(__func__); }
    // Placing a movie's picture in a rectangle: fitted for the pixel aspect
    // ratio, or at a zoom with offsets.
    virtual void RKFitMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect) { RKThrowServiceMissing(__func__); }
    virtual void RKZoomMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX,
                                      double shiftY) { RKThrowServiceMissing(__func__); }
    // Draws the movie's current frame once into the world at high quality,
    // leaving the movie's active state as it was.
    virtual void drawMovieStill(Movie movie, GWorldPtr world) { RKThrowServiceMissing(__func__); }
    virtual void setMovieProgressProc(Movie movie, MovieProgressUPP procedure, long refcon) { RKThrowServiceMissing(__func__); }
    virtual void setMovieActive(Movie movie, bool active) { RKThrowServiceMissing(__func__); }
    // `CanKestrelOpenDataRef`: noErr when the framework can open the file;
    // asImage tells whether a graphics importer can.
    virtual OSErr canOpenDataRef(Handle dataRef, OSType dataRefType, bool* asImage) { RKThrowServiceMissing(__func__); }
    // The duration and time scale of the track's media; false when it has none.
    virtual bool trackMediaTime(Track track, TimeValue* duration, TimeScale* timeScale) { RKThrowServiceMissing(__func__); }
    virtual TimeValue mediaDuration(Media media) { RKThrowServiceMissing(__func__); }
    virtual OSErr insertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue duration,
                                       Fixed rate) { RKThrowServiceMissing(__func__); }
    virtual OSErr updateMovieInStorage(Movie movie, DataHandler dataHandler) { RKThrowServiceMissing(__func__); }
    // The movie utilities' conversion: the movie into the file in the file
    // type's format, with the main progress panel showing the title and text.
    // Silent sound written into a DV frame's audio blocks.
    virtual void writeSilentDVFrameAudio(void* frame) { RKThrowServiceMissing(__func__); }
    virtual OSErr KXConvertMovieToFile(Movie movie, FLRef* file, LMString* title, LMString* text, OSType fileType) { RKThrowServiceMissing(__func__); }

    // DV frames: the cached black frame, a new frame in a colour (the
    // caller frees it with RKDisposePtr), a frame's recording date in host
    // seconds (1 when it carries neither date nor time pack; the flag tells
    // whether the date pack was there) and formatted, and the sample rate
    // of its audio source pack (0 when the pack is missing).
    virtual void prepareBlackDVFrame() { RKThrowServiceMissing(__func__); }
    virtual Ptr newColorDVFrame(uint8_t formatByte, const RGBColor* colour) { RKThrowServiceMissing(__func__); }
    virtual uint32_t dvFrameRecordingSeconds(const uint8_t* frame, bool* recordDateFound) { RKThrowServiceMissing(__func__); }
    virtual void formatRecordingDate(uint32_t seconds, int16_t dateForm, char* text) { RKThrowServiceMissing(__func__); }
    virtual int32_t dvFrameAudioSampleRate(const uint8_t* frame) { RKThrowServiceMissing(__func__); }
    // A frame decoding record for the format, drawing into the world (or
    // none), and the format it was made for.
    virtual _RKFormatSequence* newFormatSequence(uint8_t formatByte, GWorldPtr world) { RKThrowServiceMissing(__func__); }
    virtual uint8_t formatSequenceFormat(_RKFormatSequence* sequence) { RKThrowServiceMissing(__func__); }

    // Graphics toolbox: offscreen worlds, their pixels, the current port,
    // its clip region, painting and copying.
    virtual OSErr newGWorld(GWorldPtr* world, int16_t depth, const Rect* bounds) { RKThrowServiceMissing(__func__); }
    virtual uint32_t pixelsState(GWorldPtr world) { RKThrowServiceMissing(__func__); }
    virtual void setPixelsState(GWorldPtr world, uint32_t state) { RKThrowServiceMissing(__func__); }
    virtual bool lockPixels(GWorldPtr world) { RKThrowServiceMissing(__func__); }
    virtual void unlockPixels(GWorldPtr world) { RKThrowServiceMissing(__func__); }
    virtual void currentGWorld(GWorldPtr* port, GDHandle* device) { RKThrowServiceMissing(__func__); }
    virtual void setGWorld(GWorldPtr port, GDHandle device) { RKThrowServiceMissing(__func__); }
    virtual RgnHandle newRegion() { RKThrowServiceMissing(__func__); }
    virtual void disposeRegion(RgnHandle region) { RKThrowServiceMissing(__func__); }
    virtual void getClipRegion(RgnHandle region) { RKThrowServiceMissing(__func__); }
    virtual void setClipRegion(RgnHandle region) { RKThrowServiceMissing(__func__); }
    // Paints the rectangle of the current port in the colour.
    virtual void paintRect(const Rect* rect, const RGBColor* colour) { RKThrowServiceMissing(__func__); }
    // Copy mode, no mask; a NULL destination is the current port.
    virtual void copyBits(GWorldPtr source, GWorldPtr destination, const Rect* sourceRect,
                          const Rect* destinationRect) { RKThrowServiceMissing(__func__); }
    virtual void flushPortBuffer(GWorldPtr port) { RKThrowServiceMissing(__func__); }
};
