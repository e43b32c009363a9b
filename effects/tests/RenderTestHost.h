#pragma once
// What the render queue's tests stand on: the plug-in host's services with
// a project media folder, a volume whose free bytes a test sets, clips made
// by the core, and the alerts the user would have seen; a project with an
// empty timeline and the effects engine installed, put back afterwards.
#include "audio/RKAudioServiceEntries.h"
#include "core/RKException.h"
#include "effects/RKRenderTimer.h"
#include "effects/tests/PluginTestHost.h"
#include "media/KXMediaLayerServices.h"
#include "testsupport/TempFolder.h"
#include "platform/loom/foundation/LMArray.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct _RKClip;
struct _RKProject;

struct RenderTestServices : PluginTestServices {
    // An HDV 1080i project (7 at 29.97, 10 at 25 frames a second) is
    // answered by the media layer's own format; renders in it go into
    // movies the media framework writes, from clips it opens.
    bool Hdv() const { return formatId == 7 || formatId == 10; }
    KXMediaLayerCoreServices mediaLayer;
    int32_t KXGetVideoWidth() override { return Hdv() ? mediaLayer.KXGetVideoWidth() : PluginTestServices::KXGetVideoWidth(); }
    int32_t KXGetVideoHeight() override { return Hdv() ? mediaLayer.KXGetVideoHeight() : PluginTestServices::KXGetVideoHeight(); }
    int16_t getPixelWidth() override { return Hdv() ? mediaLayer.getPixelWidth() : PluginTestServices::getPixelWidth(); }
    int16_t getPixelHeight() override { return Hdv() ? mediaLayer.getPixelHeight() : PluginTestServices::getPixelHeight(); }
    uint32_t KXGetVideoCodecType() override
    {
        return Hdv() ? mediaLayer.KXGetVideoCodecType() : PluginTestServices::KXGetVideoCodecType();
    }
    double KXGetVideoFrameRate() override
    {
        return Hdv() ? mediaLayer.KXGetVideoFrameRate() : PluginTestServices::KXGetVideoFrameRate();
    }
    int32_t KXGetFrameBufferSize() override
    {
        return Hdv() ? mediaLayer.KXGetFrameBufferSize() : PluginTestServices::KXGetFrameBufferSize();
    }
    LMRef<LMObject> movieObjectForFile(const FLRef* file) override { return mediaLayer.movieObjectForFile(file); }
    Movie KSMovie(LMObject* movieObject) override { return mediaLayer.KSMovie(movieObject); }
    void SetMovieTimeScale(Movie movie, int32_t timeScale) override { ::SetMovieTimeScale(movie, timeScale); }
    int64_t getMovieDurationFrames(Movie movie) override { return mediaLayer.getMovieDurationFrames(movie); }
    TimeValue movieDuration(Movie movie) override { return mediaLayer.movieDuration(movie); }
    TimeScale movieTimeScale(Movie movie) override { return mediaLayer.movieTimeScale(movie); }
    LMRef<LMObject> createMovieForRKClip(_RKClip* clip) override { return mediaLayer.createMovieForRKClip(clip); }
    Track movieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags) override
    {
        return mediaLayer.movieIndTrackType(movie, index, type, flags);
    }
    bool trackMediaTime(Track track, TimeValue* duration, TimeScale* scale) override
    {
        return mediaLayer.trackMediaTime(track, duration, scale);
    }
    void setMovieActive(Movie movie, bool active) override { mediaLayer.setMovieActive(movie, active); }
    void KXDisposeMovie(Movie movie) override { mediaLayer.KXDisposeMovie(movie); }
    // The movie of a render in a project that is not DV, made by the media
    // framework in the new clip's file.
    OSErr createMovieAndStorage(_RKClip* clip, Movie* movie, DataHandler* storage) override
    {
        return mediaLayer.createMovieAndStorage(clip, movie, storage);
    }
    Track newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) override
    {
        return mediaLayer.newMovieTrack(movie, width, height, volume);
    }
    Media newTrackMedia(Track track, OSType type, TimeScale scale, Handle dataRef, OSType dataRefType) override
    {
        return mediaLayer.newTrackMedia(track, type, scale, dataRef, dataRefType);
    }
    void setMediaTimeScale(Media media, TimeScale scale) override { mediaLayer.setMediaTimeScale(media, scale); }
    OSErr beginMediaEdits(Media media) override { return mediaLayer.beginMediaEdits(media); }
    OSErr addMediaSample(Media media, Handle data, int32_t offset, uint32_t size, TimeValue duration,
                         SampleDescriptionHandle description, int32_t count, int16_t flags, TimeValue* time) override
    {
        return mediaLayer.addMediaSample(media, data, offset, size, duration, description, count, flags, time);
    }
    OSErr endMediaEdits(Media media) override { return mediaLayer.endMediaEdits(media); }
    TimeValue mediaDuration(Media media) override { return mediaLayer.mediaDuration(media); }
    OSErr insertMediaIntoTrack(Track track, TimeValue start, TimeValue mediaTime, TimeValue duration, Fixed rate) override
    {
        return mediaLayer.insertMediaIntoTrack(track, start, mediaTime, duration, rate);
    }
    OSErr updateMovieInStorage(Movie movie, DataHandler storage) override
    {
        return mediaLayer.updateMovieInStorage(movie, storage);
    }
    OSErr closeMovieStorage(DataHandler storage) override { return mediaLayer.closeMovieStorage(storage); }

    double freeBytes = 1e12;
    std::filesystem::path mediaFolder;
    std::vector<std::string> alerts;       // message keys and texts, in order
    std::vector<std::string> panels;       // alert panel titles
    std::vector<RKException> failures;     // exception alerts
    int trashUpdates = 0;

    _RKClip* KXCreateClip(uint8_t) override;
    double RKGetVolumeFreeBytes(int16_t) override { return freeBytes; }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return Hdv() ? mediaLayer.KXGetVideoTimescale() : Pal() ? 2500 : 2997; }
    bool KXIsMPEG4Clip(_RKClip*) override { return false; }
    void prepareBlackDVFrame() override;
    int32_t dvFrameAudioSampleRate(const uint8_t* frame) override;
    LMRef<LMString> projectMediaFolderPath(_RKProject*) override;
    void KXMarkFileRefAsMachineGenerated(const FLRef*) override {}
    void KXTrashUpdateSize(uint8_t, uint8_t) override { ++trashUpdates; }
    void KXShowRKExceptionAlert(RKException failure) override { failures.push_back(failure); }
    int16_t KXAlertWithMessageKey(int16_t, const char* key, bool) override;
    int16_t KXAlertWithText(int16_t, LMString* message, bool) override;
    int16_t KXAlertWithTextAndExplanation(int16_t, LMString* message, LMString*, bool) override;
    int32_t KXRunAlertPanel(LMString* title, LMString*, LMString*, LMString*, LMString*) override;
    LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) override;
    // Nothing shows the project.
    void setProjectWindowEdited(bool) override {}
    void notifyListChanged(void*) override {}
    void notifyListChangedAddedItem(void*, _RKListBaseItem*) override {}
    // Markers are shared by the copies: no test changes one.
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override;
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override;
    // No clip here carries markers the edits would move, and no cells.
    void deselectMarkersInArray(LMArray*, bool) override {}
    void adjustVolumeMarkersForNewInPoint(_RKClip*, int64_t) override {}
    void adjustVolumeMarkersForNewOutPoint(_RKClip*, int64_t) override {}
    void adjustClipMarkersForSpeed(LMMutableArray*, _RKClip*) override {}
    void adjustMarkersForFades(_RKClip*, _RKAudioClip*, bool, bool, int64_t, int64_t) override {}
    void splitChapterMarkers(LMArray*, int32_t, LMMutableArray*, LMMutableArray*) override {}
    void adjustChapterMarkers(LMArray*, LMMutableArray*, int64_t, int64_t, int64_t) override {}
    // The markers an edit keeps: what taking them from a list answers, and
    // each set put back, with the list's first clip at that moment.
    LMRef<LMMutableArray> chapterMarkers;
    std::vector<std::pair<LMRef<LMArray>, _RKClip*>> appliedChapters;
    LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip**) override { return chapterMarkers; }
    void applyChapterMarkers(LMArray* markers, _RKClip** list) override
    {
        appliedChapters.push_back({LMRef<LMArray>(markers), list ? *list : nullptr});
    }
    LMRef<LMObject> cellForRKClip(_RKClip*) override { return nullptr; }
    void setCellForClip(LMObject*, _RKClip*) override {}
    void willDisposeOfRKClip(LMObject*, _RKClip*) override {}
    bool KXClipHasThumbnail(_RKClip*) override { return true; }
    bool KXRestoreClipThumbnail(_RKClip*, int32_t) override { return true; }
    void KXCacheClipThumbnail(_RKClip*, int32_t) override {}
    void KXForgetClipThumbnail(_RKClip*) override {}
    void KXSetClipThumbnailFromGWorld(_RKClip*) override {}
    void KXMakeClipThumbnailFromPoster(_RKClip*) override {}
    void DisposeGWorld(GWorldPtr world) override;
    bool Button() override { return false; }
    // Previews draw into the whole view.
    LMRect bestVideoRectWithinRect(LMRect rect, bool) override { return rect; }
    // Raw DV files: their size in frames; movies their frames.
    int32_t movieFileDurationFrames(const FLRef* file) override;
};

// What a failure says, for a test's message.
std::string Describe(const RKException& failure);

// The media layer's own neighbours in a project that is not DV: the format's
// codec, and files opened by their paths.
// A render's services where the render mixes sound into a file of its own
// under a progress panel: the panel counts its showings, and files are
// found and deleted by their paths.
struct MixingRenderServices : RenderTestServices {
    int opened = 0, closed = 0;
    bool KXMainProgressCanOpen() override { return true; }
    bool KXMainProgressIsOpen() override { return opened > closed; }
    void KXMainProgressOpen(LMString*, LMString*, LMString*, uint8_t, double, uint8_t, uint8_t) override { ++opened; }
    void KXMainProgressClose() override { ++closed; }
    void progressBeResponsive() override {}
    void KXMainProgressSetValue(double) override {}
    void KXMainProgressSetUpperText(LMString*) override {}
    void KXMainProgressUpdateTimeEstimate() override {}
    bool KXMainProgressDidUserCancel() override { return false; }
    void progressBeginSubtaskWithMaxValue(double) override {}
    void progressSetSubtaskValue(double) override {}
    void progressEndSubtask() override {}
    LMRef<LMString> pathForFLRef(const FLRef* file) override;
    bool deleteFileAtPath(LMString* path, bool) override;
};

struct RenderTestMovieServices : KXVideoFormatMovieServices {
    LMRef<LMURL> urlForFLRef(const FLRef* file) override;
};

// The audio subsystem with no voice-over recording.
struct RenderTestAudio : RKAudioServiceEntries {
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

// The project for one test: an empty timeline and shelf in a temporary
// folder with its "Media" folder, the video standard given (the media
// layer's current format too), a fresh undo stack and the effects engine as
// the core's effects services (and for an HDV project the media layer's
// neighbours). Teardown aborts what is still queued and puts
// the project back.
class RenderProject {
public:
    explicit RenderProject(RenderTestServices& services, std::uint8_t format = 1);
    ~RenderProject();
    RenderProject(const RenderProject&) = delete;
    RenderProject& operator=(const RenderProject&) = delete;

    std::filesystem::path folder() const { return mFolder.path(); }
    // A clip of the file's frames [in, out) appended to the timeline.
    _RKClip* AppendFileClip(const std::filesystem::path& file, std::int64_t in, std::int64_t out, const char* name);
    // A black clip of length frames appended to the timeline.
    _RKClip* AppendBlackClip(std::int64_t length, const char* name);

private:
    torvel::testsupport::TempFolder mFolder{"torvel-render"};
    RenderTestServices& mServices;
    RKEffectsEngineServices mEffects;
    RenderTestAudio mAudio;
    RenderTestMovieServices mMovies;
    bool mMoviesInstalled = false;
    _RKProject* mSaved;
};

// The files in a folder (the project's media folder).
std::size_t CountFiles(const std::filesystem::path& folder);
// Steps the queue until it is empty or limit steps ran; answers the steps.
int StepUntilEmpty(int limit);
// Made by ffmpeg: a movie of the HDV 1080i picture (1440 x 1080, top field
// first, JPEG pictures) of frames frames at the rate, with a stereo tone of
// the frequency as long; false with ffmpeg's words on failure.
bool MakeHDVClipFile(const std::filesystem::path& file, bool pal, int frames, int toneHz, const char* pattern,
                     std::string* failure);
// Made by ffmpeg: a DV file of at least frames frames of the standard (test pattern
// and a tone of the frequency); false with ffmpeg's words on failure.
bool MakeDVClipFile(const std::filesystem::path& file, bool pal, int frames, int toneHz, const char* pattern,
                    std::string* failure);
