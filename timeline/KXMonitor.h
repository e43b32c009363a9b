#pragma once
// The monitor of the project window put together: its frame view (which
// keeps the picture at the format's aspect above the scrubber), the movie
// view that shows and plays, and the chooser of what it plays, with the
// answers the timeline movie asks of its neighbours. The program makes one
// for the window and tells it when a project opens and closes:
//
//     monitor->setOpenProject();  // after the project's lists are in place
//     monitor->clearProject();    // before they go
//
// After edits and selection changes the editor calls update() (through the
// main window's and the media layer's updateMainMovie).
#include "timeline/KXMainMovie.h"
#include "timeline/KXMarker.h"
#include "timeline/KXMovieIWView.h"
#include "timeline/KXMovieView.h"

#include "media/KXMediaLayerServices.h"
#include "media/KXTimelineMovieServices.h"

#include <chrono>
#include <functional>

class KXAppController;
class KXTimelineView;
class LMButton;

class KXMonitor final : public KXMainMovieViews,
                        public KXMainMovieOutputs,
                        public KXTimelineMovieServices,
                        public KXVideoFormatMovieServices {
public:
    // The monitor inside frame; the scrubber bar is placed under it. The
    // timeline view is asked for through timelineView (none before the
    // window has one). Installs the timeline movie's neighbours.
    KXMonitor(LMRect frame, std::function<KXTimelineView*()> timelineView, KXMovieIWView::Neighbours window);
    ~KXMonitor() override;
    static KXMonitor* instance();
    // The window as the controller's: fully loaded once its views are
    // connected; its scrubber bar; the current format's best video
    // rectangle.
    static KXMovieIWView::Neighbours windowOf(KXAppController* controller);

    // The view to put in the window (the frame, holding the picture).
    KXMovieIWView* view() const noexcept { return mFrameView.get(); }
    KXMovieView* movieView() const noexcept { return mMovieView.get(); }
    KXMainMovie* mainMovie() const noexcept { return mMainMovie.get(); }

    // Once the window is loaded: the frame takes its place and the mute
    // buttons theirs, under the monitor at the left.
    void awakeFromLayout();

    // The three mute buttons under the monitor, by tag: -1 the clips' own
    // sound, 1 the voice track, 0 the music track. A button is on while its
    // track is heard; a click mutes or unmutes the track in the monitor's
    // movie and in the project (one undo step per change).
    LMButton* muteButton(int32_t tag) const;
    void muteTrack(LMButton* button);
    // The monitor's movie follows the buttons (not for a shelf selection).
    void syncMutingState();
    // The buttons follow the project's mute flags (after an open, an undo
    // or a redo).
    void projectLoaded();

    // The entry points of the project's life.
    void setOpenProject();
    void clearProject();
    // The chooser runs again (after an edit or a selection change).
    void update();
    bool hasOpenProject() const noexcept { return mProjectOpen; }

    // Movies for the share destinations and the camera export: the whole
    // timeline with the project's mutes (shown in the monitor when asked),
    // and the selected clips; none when there are no cells.
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor);
    LMRef<KXKSMovie> generateMovieForSelectedVideoClipsSuitableForExport();
    KXMovieCells selectedVideoCells();
    // The frame Play starts from (the play head, or its offset within the
    // selected shelf clips).
    int32_t playStartFrame();

    // KXMainMovieViews over the timeline view; the shelf and the audio
    // tracks have not joined the window and answer no cells.
    KXMovieCells videoTrackCells() override;
    KXMovieCells videoTrackSelectedCells() override;
    KXMovieCells audioTrackCells() override { return {}; }
    KXMovieCells shelfCells() override { return {}; }
    KXMovieCells shelfSelectedCells() override { return {}; }
    uint8_t timelineMode() override;
    LMRect timelineVisibleRect() override;
    float pixelsPerFrame() override;
    float frameXCoordinate(int32_t frame) override;

    // KXMainMovieOutputs.
    KXKSMovie* updatedTimelineMovie() override;
    LMRef<KXKSMovie> shelfMovieFromCells(const KXMovieCells& cells) override;
    void setMonitorMovie(KXKSMovie* movie) override;
    void scrubberClipChanged() override;

    // KXTimelineMovieServices.
    bool cellHasMovie(LMObject* cell) override;
    bool isVideoClipCell(LMObject* cell) override;
    bool cellHasThumbnail(LMObject* cell) override;
    LMRef<LMArray> applyKSEffectToMovieInVideoClip(_RKClip* clip) override;
    void monitorMovieChangedByKestrel() override;
    void setMonitorPlaysSelectionOnly(bool selectionOnly) override { mPlaysSelectionOnly = selectionOnly; }
    bool isMonitorPlaying() override { return mMovieView->isPlaying(); }
    // The DV output to the camera follows the movie that plays: the
    // program installs who does it (setDVOutUpdater) and who closes it
    // (setDVOutCloser).
    void updateDVOut(Movie movie, bool force) override
    {
        if (mDVOutUpdater && !mDVOutHeld)
            mDVOutUpdater(movie, force);
    }
    void setDVOutUpdater(std::function<void(Movie, bool)> updater) { mDVOutUpdater = std::move(updater); }
    void setDVOutCloser(std::function<void()> closer) { mDVOutCloser = std::move(closer); }
    // While camera mode drives the camcorder the output is closed and the
    // monitor's movie does not go to it; let go, the monitor's movie goes
    // to it again.
    void holdDVOut(bool held);
    bool dvOutHeld() const noexcept { return mDVOutHeld; }
    LMRef<LMString> pathForSharedPlatterlyMovieWithName(LMString*) override { return nullptr; }
    // The timeline movie is kept in the open project's Cache folder.
    LMRef<LMString> cacheFolderPathToFileWithName(LMString* name) override;
    void progressIncrementSubtaskValueBy(double) override {}
    bool isProjectWindowVisible() override;
    bool isMouseButtonDown() override;
    bool isClipViewerAnimating() override;
    bool isModalWindowUp() override;
    bool projectWindowHasSheet() override;
    bool isApplicationActive() override;
    bool currentEvent(KXEventSummary* event) override;
    LMPoint mouseLocation() override;
    double secondsSinceStartup() override;

    // KXMovieServices.
    CGrafPtr projectWindowPort() override { return nullptr; }
    LMRef<LMURL> urlForFLRef(const FLRef* file) override;
    LMRef<LMColor> colorFromRGBColor(const RGBColor& color) override;
    bool monitorViewSize(int32_t* width, int32_t* height) override;
    bool mainScreenSize(int32_t* width, int32_t* height) override;
    LMRef<KXKSMovie> monitorMovie() override;
    LMRef<LMString> pathForAppWithSignature(OSType) override { return nullptr; }
    bool isCommonVideoClipCell(LMObject* cell) override;
    _RKClip* rkClip(LMObject* cell) override;
    int32_t startPos(LMObject* cell) override;
    // The clips' volume envelopes, which the movies' sound follows.
    LMRef<LMArray> volumeMarkers(LMObject* cell) override;
    float volume(LMObject* cell) override;
    int32_t markerLocation(LMObject* marker) override;
    void setMarkerLocation(LMObject* marker, int32_t location) override;
    float markerVolume(LMObject* marker) override;
    LMRef<LMObject> markerWithMarker(LMObject* marker) override;
    void sortMarkerArray(LMMutableArray* markers) override { KXMarker::sortMarkerArray(markers); }
    LMRef<LMMutableArray> adjustClipMarkers(LMArray* markers, int32_t audioStartFrame, int32_t audioEndFrame,
                                            float clipVolume) override
    {
        return KXMarker::adjustClipMarkers(markers, audioStartFrame, audioEndFrame, clipVolume);
    }
    void addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                   int32_t endLocation) override
    {
        KXMarker::addEndPointMarkersToArray(markers, volume, beginLocation, endLocation);
    }
    void removeRedundantMarkersFromArray(LMMutableArray* markers) override
    {
        KXMarker::removeRedundantMarkersFromArray(markers);
    }
    void bumpLocationsOfMarkersInArray(LMMutableArray* markers, int32_t offset) override
    {
        KXMarker::bumpLocationsOfMarkersInArray(markers, offset);
    }
    // The project's chapters, which exported movies carry.
    LMRef<LMArray> createChapterReferenceArrayForProject() override;
    int32_t globalLocation(LMObject* chapterReference) override;
    LMRef<LMString> chapterTitle(LMObject* chapterReference) override;

private:
    std::function<KXTimelineView*()> mTimelineView;
    LMRef<KXMovieIWView> mFrameView;
    LMRef<KXMovieView> mMovieView;
    LMRef<KXMainMovie> mMainMovie;
    LMRef<LMButton> mMuteVideoTrackButton;
    LMRef<LMButton> mMuteVoiceTrackButton;
    LMRef<LMButton> mMuteMusicTrackButton;
    LMRef<LMView> mMuteAudioIcon;
    bool mProjectOpen = false;
    bool mPlaysSelectionOnly = false;
    std::chrono::steady_clock::time_point mStarted = std::chrono::steady_clock::now();
    std::function<void(Movie, bool)> mDVOutUpdater;
    std::function<void()> mDVOutCloser;
    bool mDVOutHeld = false;
};
