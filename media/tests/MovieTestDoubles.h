#pragma once
// Doubles of the movie object's neighbours for the movie tests: a DV video
// format (its bridge entry points and its codec's compression), the shell's
// strings, audio list and preferences, the timeline's cells, volume
// markers and chapters, and the capture and voice-over states. Installed by
// MovieServicesScope for one test.
#include "media/KXKSMovie.h"
#include "media/KXMovieServices.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMArray.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace movietest {

class TestMarker : public LMObject {
public:
    TestMarker(int32_t location, float volume) : location(location), volume(volume) {}
    int32_t location;
    float volume;
    bool hidden = false;
};

class TestCell : public LMObject {
public:
    bool videoClipCell = true;
    _RKClip* clip = nullptr;
    LMRef<KXKSMovie> movie;
    int32_t startPos = 0;
    LMRef<LMMutableArray> markers;
    float volume = 1.0f;
};

class TestChapter : public LMObject {
public:
    TestChapter(int32_t location, std::string title) : location(location), title(std::move(title)) {}
    int32_t location;
    std::string title;
};

// DV-NTSC (1), DV-PAL (2) and their 16:9 forms (5, 6); HDV 1080i (7) for hints.
class TestFormat : public RKMediaLayerServices {
public:
    uint8_t formatId = 1;
    bool Pal() const { return formatId == 2 || formatId == 6; }
    double KXGetVideoFrameRate() override { return Pal() ? 25.0 : 29.97; }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return Pal() ? 2500 : 2997; }
    int32_t KXGetFrameBufferSize() override { return Pal() ? 144000 : 120000; }
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return Pal() ? 576 : 480; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    int64_t durationFramesOverride = -1;
    // The disk speed tests answer these rates (bytes a second) by volume.
    std::map<int16_t, double> writeRates;
    int64_t RKMeasureDiskWriteRate(int16_t volume, int64_t blockSize, double* rate, int32_t count) override;
    uint32_t KXGetVideoCodecType() override;
    double getDisplayAspectRatio() override { return formatId == 5 || formatId == 6 ? 16.0 / 9.0 : 4.0 / 3.0; }
    void setTrackDimensions(Movie movie) override;
    int64_t getMovieDurationFrames(Movie movie) override;
    bool isMPEG4Guts(const FLRef* file) override;
};

class TestMovieServices : public KXMovieServices {
public:
    TestFormat* format = nullptr;
    std::vector<LMRef<LMObject>> chapters;
    std::string platterlyPath;
    int32_t monitorWidth = 640, monitorHeight = 480;
    int32_t screenWidth = 1280, screenHeight = 800;
    // Not noErr: the codec refuses every picture with this status.
    OSErr compressStatus = noErr;

    LMRef<KXKSMovie> getSilentAudioMovie() override;
    OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth, CodecQ quality,
                                long* size) override;
    OSErr compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality, ImageDescriptionHandle description,
                        Ptr data) override;
    CGrafPtr projectWindowPort() override { return nullptr; }
    LMRef<LMURL> urlForFLRef(const FLRef* file) override;
    LMRef<LMColor> colorFromRGBColor(const RGBColor& color) override;
    bool monitorViewSize(int32_t* width, int32_t* height) override;
    bool mainScreenSize(int32_t* width, int32_t* height) override;
    LMRef<LMString> pathForAppWithSignature(OSType signature) override;
    bool isCommonVideoClipCell(LMObject* cell) override;
    _RKClip* rkClip(LMObject* cell) override;
    int32_t startPos(LMObject* cell) override;
    LMRef<LMArray> volumeMarkers(LMObject* cell) override;
    float volume(LMObject* cell) override;
    int32_t markerLocation(LMObject* marker) override;
    void setMarkerLocation(LMObject* marker, int32_t location) override;
    float markerVolume(LMObject* marker) override;
    LMRef<LMObject> markerWithMarker(LMObject* marker) override;
    void sortMarkerArray(LMMutableArray* markers) override;
    LMRef<LMMutableArray> adjustClipMarkers(LMArray* markers, int32_t audioStartFrame, int32_t audioEndFrame,
                                            float clipVolume) override;
    void addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                   int32_t endLocation) override;
    void removeRedundantMarkersFromArray(LMMutableArray* markers) override;
    void bumpLocationsOfMarkersInArray(LMMutableArray* markers, int32_t offset) override;
    LMRef<LMArray> createChapterReferenceArrayForProject() override;
    int32_t globalLocation(LMObject* chapterReference) override;
    LMRef<LMString> chapterTitle(LMObject* chapterReference) override;

private:
    LMRef<KXKSMovie> mSilence;
};

class TestShell : public RKShellServices {
public:
    std::vector<_RKAudioClip*> audioClips;
    bool fieldBlending = false;
    int32_t hdvQuality = 1;
    std::vector<double> progressValues;
    bool cancelAfterProgress = false;
    LMRef<LMString> localizedString(const char* key) override;
    LMRef<LMArray> musicTrackList(_RKProject* project) override;
    bool prefsShouldUseFieldBlending() override { return fieldBlending; }
    int32_t prefsHDVPlaybackQuality() override { return hdvQuality; }
    void KXSetFileRefLocked(const FLRef* file, bool locked) override;
    bool KXMainProgressCanOpen() override { return true; }
    void KXMainProgressOpen(LMString*, LMString*, LMString*, uint8_t, double, uint8_t, uint8_t) override {}
    void KXMainProgressClose() override {}
    void KXMainProgressSetValue(double value) override { progressValues.push_back(value); }
    void KXMainProgressUpdateTimeEstimate() override {}
    bool KXMainProgressDidUserCancel() override { return cancelAfterProgress && !progressValues.empty(); }
    // File paths as FilePath answers them, on the real file system.
    LMRef<LMString> pathForFLRef(const FLRef* file) override;
    bool makeFLRef(LMString* path, FLRef* ref) override;
    LMRef<LMString> makeUniquePath(LMString* path, LMString* delimiter) override;
    bool deleteFileAtPath(LMString* path, bool moveToTrash) override;
};

class TestTimeline : public RKTimelineServices {
public:
    bool aboutToPlayFullscreen = false;
    LMRef<LMObject> cellForRKClip(_RKClip* clip) override;
    LMRef<LMObject> cellMovie(LMObject* cell) override;
    void adjustClipMarkersForSpeed(LMMutableArray* markers, _RKClip* clip) override;
    bool isAboutToPlayFullscreen() override { return aboutToPlayFullscreen; }
};

class TestCapture : public RKCaptureServices {
public:
    int32_t pendingCloses = 0;
    bool capturing = false;
    uint64_t bytesWritten = 0;
    int32_t hdvClipsPendingCloseCount() override { return pendingCloses; }
    bool isCaptureInProgress() override { return capturing; }
    uint64_t RKCaptorGetBytesWritten() override { return capturing ? bytesWritten : 0; }
};

// The voice-over recording state, which the recording activity reads.
class TestAudio : public RKAudioServices {
public:
    bool microphoneRecording = false;
    bool RKIsMicrophoneRecording() override { return microphoneRecording; }
};

// Installs the doubles for its lifetime (and the format in the project).
class MovieServicesScope {
public:
    explicit MovieServicesScope(uint8_t formatId = 1);
    ~MovieServicesScope();
    MovieServicesScope(const MovieServicesScope&) = delete;
    MovieServicesScope& operator=(const MovieServicesScope&) = delete;

    void SetFormat(uint8_t formatId);

    TestFormat format;
    TestMovieServices movie;
    TestShell shell;
    TestTimeline timeline;
    TestCapture capture;
    TestAudio audio;
};

// Records made for tests (freed by the test).
_RKClip* MakeClip(RKClipKind kind, int64_t inPoint, int64_t outPoint);
// A clip file reference for a file (listed in the project's clip files).
_RKClipFileRef* MakeClipFile(const std::string& path, OSType fileType);
_RKAudioClip* MakeAudioClip(const std::string& path, OSType fileType, int32_t startFrame, int64_t inPoint,
                            int64_t outPoint, RKAudioTrack track);
void FreeAudioClip(_RKAudioClip* clip);
LMRef<LMMutableArray> Markers(std::initializer_list<std::pair<int32_t, float>> points);

// A movie at the format's time scale whose video track shows frames of 100
// units, each a 4 × 4 uncompressed picture whose first byte is its number.
Movie MakeIndexMovie(int32_t frames);
// The number of the picture the movie's enabled video tracks show at the
// time (the last track that covers it); -1 when none does.
int32_t FrameIndexAt(Movie movie, TimeValue time);
// Adds a sound track of 48 kHz 16-bit mono, every frame the value, lasting
// the movie units given (at least one sample).
Track AddConstantSound(Movie movie, TimeValue duration, int16_t value);

} // namespace movietest
