#pragma once
// Neighbours of the video formats and the timeline movie for their tests:
// the real formats answer the core (KXMediaLayerCoreServices); the shell,
// timeline, effects and audio doubles record what they are told; the cells
// carry numbered clip movies whose pictures say which clip and frame they
// show, so a timeline movie can be read back frame by frame.
#include "media/KXMediaLayerServices.h"
#include "media/KXTimelineMovieServices.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/RKAudioServices.h"
#include "core/RKEffectsServices.h"

#include <map>
#include <string>
#include <vector>

namespace timelinetest {

// A volume marker that archives itself as "KXMarker".
class ArchivedMarker : public movietest::TestMarker, public LMCoding {
public:
    ArchivedMarker(int32_t location, float volume, int32_t flags = 0)
        : movietest::TestMarker(location, volume), flags(flags) {}
    int32_t flags;
    std::string classNameForArchiving() const override { return "KXMarker"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    static LMRef<LMObject> decode(LMKeyedUnarchiver& coder);
};
LMRef<LMMutableArray> Markers(std::initializer_list<std::pair<int32_t, float>> points);

class Format : public KXMediaLayerCoreServices {
public:
    bool panZoomRendering = false;
    bool panZoomRendersInProgress() override { return panZoomRendering; }
};

class MovieServices : public movietest::TestMovieServices {
public:
    KXVideoFormatMovieServices real;
    LMRef<KXKSMovie> getSilentAudioMovie() override { return real.getSilentAudioMovie(); }
    OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* rect, int16_t depth, CodecQ quality,
                                long* size) override
    {
        return real.getMaxCompressionSize(pixels, rect, depth, quality, size);
    }
    OSErr compressImage(PixMapHandle pixels, const Rect* rect, CodecQ quality, ImageDescriptionHandle description,
                        Ptr data) override
    {
        return real.compressImage(pixels, rect, quality, description, data);
    }
};

class Shell : public movietest::TestShell {
public:
    std::vector<std::string> upperTexts; // one per clip the builder inserts
    int opened = 0, closed = 0;
    std::string projectNameText = "Project";
    uint8_t defaultFormat = 1;
    bool canOpen = true;
    LMRef<LMString> localizedString(const char* key) override;
    bool KXMainProgressCanOpen() override { return canOpen; }
    void KXMainProgressOpen(LMString*, LMString*, LMString*, uint8_t, double, uint8_t, uint8_t) override { ++opened; }
    void KXMainProgressClose() override { ++closed; }
    void KXMainProgressSetUpperText(LMString* text) override { upperTexts.push_back(text ? text->utf8() : ""); }
    void progressBeResponsive() override {}
    void progressBeginSubtaskWithMaxValue(double) override {}
    void progressEndSubtask() override {}
    LMRef<LMString> projectName(_RKProject*) override { return LMString::string(projectNameText); }
    uint8_t KXPrefsDefaultVideoFormat() override { return defaultFormat; }
};

class Timeline : public movietest::TestTimeline {
public:
    // Requests for a cell's movie; with openMovies a cell without one gets
    // a numbered movie of 10 frames, as opening its clip would give it.
    int movieRequests = 0;
    bool openMovies = false;
    LMRef<LMObject> cellMovie(LMObject* cell) override;
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override;
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override;
};

class Effects : public RKEffectsServices {
public:
    int32_t renders = 0;
    int32_t RKCountEffectRenders() override { return renders; }
};

class Audio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
};

class Neighbours : public KXTimelineMovieServices {
public:
    std::string cacheFolder;      // empty: no project open
    std::string platterlyFolder;  // empty: no disc-authoring folder
    std::map<LMObject*, bool> thumbnails;
    std::vector<KXKSMovie*> monitorMovies;
    int monitorChanges = 0;
    bool playsSelectionOnly = false;
    bool playing = false, windowVisible = true, mouseDown = false, animating = false, modal = false, sheet = false,
         active = true;
    bool haveEvent = false;
    KXEventSummary event;
    LMPoint mouse;
    double now = 100.0;
    int dvOutUpdates = 0;
    double progress = 0;

    bool cellHasMovie(LMObject* cell) override;
    bool isVideoClipCell(LMObject* cell) override { return dynamic_cast<movietest::TestCell*>(cell) != nullptr; }
    bool cellHasThumbnail(LMObject* cell) override { return thumbnails[cell]; }
    LMRef<LMObject> decodeMarker(LMKeyedUnarchiver& coder) override { return ArchivedMarker::decode(coder); }
    LMRef<LMArray> applyKSEffectToMovieInVideoClip(_RKClip*) override { return nullptr; }
    void setMonitorMovie(KXKSMovie* movie) override { monitorMovies.push_back(movie); }
    void monitorMovieChangedByKestrel() override { ++monitorChanges; }
    void setMonitorPlaysSelectionOnly(bool only) override { playsSelectionOnly = only; }
    bool isMonitorPlaying() override { return playing; }
    void updateDVOut(Movie, bool) override { ++dvOutUpdates; }
    LMRef<LMString> pathForSharedPlatterlyMovieWithName(LMString* name) override;
    LMRef<LMString> cacheFolderPathToFileWithName(LMString* name) override;
    void progressIncrementSubtaskValueBy(double amount) override { progress += amount; }
    bool isProjectWindowVisible() override { return windowVisible; }
    bool isMouseButtonDown() override { return mouseDown; }
    bool isClipViewerAnimating() override { return animating; }
    bool isModalWindowUp() override { return modal; }
    bool projectWindowHasSheet() override { return sheet; }
    bool isApplicationActive() override { return active; }
    bool currentEvent(KXEventSummary* summary) override;
    LMPoint mouseLocation() override { return mouse; }
    double secondsSinceStartup() override { return now; }
};

// Installs every double for its lifetime, with the project open in the format.
class Scope {
public:
    explicit Scope(uint8_t formatId = 1);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    void SetFormat(uint8_t formatId);

    Format format;
    MovieServices movie;
    Shell shell;
    Timeline timeline;
    Effects effects;
    Audio audio;
    movietest::TestCapture capture;
    Neighbours neighbours;
};

// A clip movie of frames 100 units long at the format's time scale: 4 × 4
// uncompressed pictures whose first two bytes are the clip number and whose
// next two bytes are the frame number.
LMRef<KXKSMovie> MakeNumberedClipMovie(int32_t clipNumber, int32_t frames);
// What the movie shows at the frame: clip number × 10000 + frame number, or
// -1 when no enabled video track shows a numbered picture there.
int32_t NumberShownAt(Movie movie, int64_t frame);

// A timeline clip of a numbered movie (its cell keeps the movie), with a
// unique identifier; freed by FreeClips with every clip of the list.
_RKClip* MakeNumberedClip(int32_t clipNumber, int32_t mediaFrames, int64_t inPoint, int64_t outPoint);
void FreeClipList(_RKClip** list);

} // namespace timelinetest
