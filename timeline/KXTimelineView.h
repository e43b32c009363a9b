#pragma once
// The lower editing area of the main window: one view that shows the
// project's timeline clips either as a clip viewer (a row of equal slides)
// or as a timeline (bars as wide as the clips play, a time bar above, the
// voice and music rows below) and slides between the two layouts. It hosts
// three tracks (video, voice, music, visited in that order), keeps the
// horizontal scale (pixels per frame and the zoom the slider shows) and
// answers the program as a singleton. Its coordinates are not flipped: y
// grows upwards.
#include "timeline/DynamicTrack.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXPlayHeadOverlay.h"
#include "timeline/KXSnapOverlay.h"
#include "timeline/KXTimelineSnapping.h"

#include "shell/KXApplication.h"

#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KXBookmarkOverlay;
class KXChapterMarkerOverlay;
class KXTimelineToggle;
class KXTimelineVideoTrack;
class KXTimelineVolumeControls;
class KXVolumeController;
class LMCursor;
class LMMenuItem;
struct _RKAudioClip;
struct _RKClip;
class LMSlider;

// The mode byte: 1 the clip viewer, 0 the timeline.
enum KXTimelineViewerMode : uint8_t {
    KXTimelineMode = 0,
    KXClipViewerMode = 1,
};

// The running mode animation: the ratio at its start, the ratio to reach,
// its absolute start time and its length, in seconds.
struct KXTimelineModeTracker {
    float initial = 0;
    float target = 0;
    double start = 0;
    double duration = 0;
};

class KXTimelineView : public LMView,
                       public DynamicTrackHost,
                       public KXPlayHeadObserver,
                       public KXMarkerOverlayDelegate,
                       public KXMouseMovedReceiver {
public:
    // The unbounded width of a track and of the time bar (2^32 points).
    static constexpr float kUnboundedWidth = 4294967296.0f;
    static constexpr float kTimeBarHeight = 13.0f;
    static constexpr float kVideoRowHeight = 33.0f;
    // The voice and music rows' height (their tracks' preferred height).
    static constexpr float kAudioRowHeight = 40.0f;
    // A full switch lasts 0.75 s towards the clip viewer, 0.5 s towards
    // the timeline; the animation ticks every 0.02 s.
    static constexpr double kToClipViewerSeconds = 0.75;
    static constexpr double kToTimelineSeconds = 0.5;
    static constexpr double kModeTickSeconds = 0.02;
    // The scroll view is 18 points narrower in the timeline.
    static constexpr float kScrollViewWidthChange = 18.0f;

    // The clock runs the mode animation (the run loop's unless one is given).
    explicit KXTimelineView(LMRect frame, DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~KXTimelineView() override;

    // The view made last; none before.
    static KXTimelineView* instance();

    KXTimelineVideoTrack* videoTrack() const noexcept { return mVideoTrack.get(); }
    KXTimelineAudioTrack* voiceTrack() const noexcept { return static_cast<KXTimelineAudioTrack*>(mVoiceTrack.get()); }
    KXTimelineAudioTrack* musicTrack() const noexcept { return static_cast<KXTimelineAudioTrack*>(mMusicTrack.get()); }
    LMSlider* zoomSlider() const noexcept { return mZoomSlider; }

    uint8_t mode() const noexcept { return mViewerMode; }
    float modeRatio() const noexcept { return mTimelineVsClipViewerRatio; }
    float zoom() const noexcept { return mZoom; }
    float pixelsPerFrame() const noexcept { return mPixelsPerFrame; }
    float framesPerPixel() const noexcept { return mPixelsPerFrame == 0.0f ? 0.0f : 1.0f / mPixelsPerFrame; }
    LMRect timeBarRect() const noexcept { return mTimeBarRect; }
    const KXTimelineModeTracker& modeTracker() const noexcept { return mTimelineModeTracker; }
    bool isAnimatingMode() const noexcept { return mModeTransitionTimer != nullptr; }
    bool isLoadingProject() const noexcept { return mLoadingProject; }

    // The window's controls (none until the window connects them).
    void setTimelineToggle(KXTimelineToggle* toggle) noexcept { mTimelineToggle = toggle; }
    void setZoomSlider(LMSlider* slider);
    void setTimelineToggleMenuItem(LMMenuItem* item) noexcept { mTimelineToggleMenuItem = item; }
    // Registers the observers and takes the clip-viewer mode.
    void awakeFromLayout();
    void viewDidMoveToSuperview() override;

    // Modes.
    void setMode(uint8_t mode, bool animate);
    void toggleTimelineMode();
    // The toggle's action: its mode, animated, then the scale follows.
    void changeView(KXTimelineToggle* sender);
    void changeViewToClipViewerModeAndAnimate(bool animate);
    void changeViewToTimelineModeAndAnimate(bool animate);
    void animateToMode(uint8_t mode);
    // One tick of the mode animation.
    void animateMode();

    // Layout and frame.
    void positionTracks(float ratio);
    void fitFrameToTrackBounds() override;
    void viewDidEndLiveResize() override;
    LMRect occupiedRectOfTrack(DynamicTrack* track);

    // Scale.
    float calculateFrameToPixelRatio() const;
    float calculateZoom() const;
    void setZoom(float zoom, bool quickly, LMObject* sender);
    void recalculateZoomSliderEndPoints();
    void tracksDidChangeAdjustScale();
    void tracksDidChangeAdjustFrame();
    // The play head's x as a fraction of the visible width, clamped, and
    // the scroll that puts it at a fraction.
    float positionOfPlayHeadRelativeToVisRect(float lowerLimit, float upperLimit);
    float positionOfPlayHead();
    void scrollToPlayHeadProportion(float proportion);
    // The play head with 15 points either side made visible, with the least
    // scrolling; centred when it lies within 15 points of an edge or beyond
    // (moderate); centred (aggressive, also the menu command).
    void scrollToPlayHeadMinimal();
    void scrollToPlayHeadModerate();
    void scrollToPlayHeadAggressive();
    void scrollToPlayhead(LMObject* sender);
    // Each play-head move of playback: in the timeline a page jump that puts
    // the play head a tenth from the left edge once it comes within 50 points
    // of the right edge (or leaves on the left); with centring on a fast
    // machine the view locks instead and from then on keeps the play head
    // under the play button until playback stops.
    void scrollToPlayHeadDuringPlayback();
    bool isPlayHeadLockedAtCenter() const noexcept { return mLockPlayHeadAtCenter; }
    void playingStopped(LMNotification* notification);
    // The selection with a tenth of the visible width on either side,
    // centred when narrower than the visible part.
    void scrollToSelection();
    // The selection zoomed to nine tenths of the visible width, centred.
    void zoomToSelection(LMObject* sender);
    // The zoom slider's action: to the timeline, then the slider's zoom.
    void zoomTimeLine(LMObject* sender);
    // The chapter and bookmark overlays over the time bar, from x 0 to the
    // tracks' right end, local x counting frames of the movie.
    void fitOverlaysToTimeline();
    KXChapterMarkerOverlay* chapterMarkerOverlay() const noexcept { return mChapterMarkerOverlay.get(); }
    KXBookmarkOverlay* bookmarkOverlay() const noexcept { return mBookmarkOverlay.get(); }
    // The project's chapter markers and bookmarks in the time bar; a press
    // on one moves the play head to it.
    void drawTimeBarMarks(LMRect rect);
    bool mouseDownOnTimeBarMarks(LMEvent* event);

    // Model changes.
    void updateForEdit();
    void trackChanged(LMNotification* notification);
    void selectionChanged(LMNotification* notification);
    void redraw(LMNotification* notification);
    void didBeginLoadingProject();
    void didFinishLoadingProject();
    void deselectAllTracks();
    void deselectAudioTracks();
    void playHeadWasChangedBySender(LMObject* sender) override;

    // Drawing.
    void drawRect(LMRect dirtyRect) override;
    void drawTimeBarInRect(LMRect rect);
    void drawHelpfulTimelineText();
    // The key of the hint text the view shows over the video row and over
    // the voice row for the selected pane; empty for none.
    std::string_view videoHintKey(std::string_view pane) const;
    std::string_view voiceHintKey(std::string_view pane) const;
    // The spacing of the time bar's ticks at the present zoom.
    float timeBarTickSpacing() const;
    // The identifier of the main window's selected pane; the one set here
    // while there is no main window.
    std::string selectedPane() const;
    void setSelectedPane(std::string_view pane);
    // Volume markers show (and thumbnails dim) only in the timeline with
    // volume editing on.
    bool shouldDisplayClipVolumeMarkers() const;
    // The frame at an x of the timeline: 0 while the scale is not positive.
    int32_t frameAtX(float x) const;

    // The host of the tracks.
    LMRect visibleRect() const override { return LMView::visibleRect(); }
    bool isFlipped() const override { return false; }
    using LMView::setNeedsDisplay;
    void setNeedsDisplay() override { LMView::setNeedsDisplay(true); }
    void setNeedsDisplayInRect(LMRect rect) override { LMView::setNeedsDisplayInRect(rect); }
    LMPoint convertEventLocation(const LMEvent* event) const override;
    LMPoint currentMouseLocation() const override;
    void dragImage(const LMImage* image, LMPoint origin, const LMEvent* mouseDown, LMPasteboard* pasteboard,
                   DynamicTrack* source) override;

    // Snapping for one drag: collected when it starts, asked for every
    // proposed position, disposed of when it ends. The dragged cells give no
    // candidates. Snapping follows the preference, inverted while Shift is
    // down; a call while nothing is collected answers false.
    void collectSnapLocations(bool video, bool audio, bool chapters, bool bookmarks, bool ghostPlayHead,
                              const LMArray* ignoredCells);
    bool snapWithStartFrame(int32_t* start, int32_t* end, float top, float bottom);
    void disposeSnapLocations();
    bool hasSnapLocations() const noexcept { return mSnapCollected; }
    const std::vector<KXSnapLocation>& snapLocations() const noexcept { return mSnapArray; }
    const std::vector<KXSnapLine>& snapLines() const noexcept { return mSnapLines; }
    // The lines are drawn by the snap overlay, over the movie's frames.
    KXSnapOverlay* snapOverlay() const noexcept { return mSnapOverlay.get(); }
    void drawSnapLines(LMRect rect);

    // The clips' volume envelopes: drawn over the cells while they show; the
    // overlays tell the view of their clicks and drags.
    void drawVolumeMarkersInRect(LMRect rect);
    // The envelope under a press takes it first; false when none did.
    bool mouseDownOnVolumeMarkers(LMEvent* event, LMPoint point);
    void markerOverlayWantsDeselectAll(KXMarkerOverlay* overlay) override;
    void markerOverlayDidChangeSelection(KXMarkerOverlay* overlay) override;
    void markerOverlayDidDragMarker(KXMarker* marker, KXMarkerOverlay* overlay) override;

    // The controls beside the tracks: the zoom slider shows in the timeline
    // only (enabled while there are clips), the clip-volume controls show there too and are
    // enabled while a volume marker or a clip that takes a volume is
    // selected. The volume markers of the video, voice and music tracks'
    // clips are asked and told in that order.
    void setVolumeControls(KXTimelineVolumeControls* controls);
    void adjustControlStates();
    bool canSelectionInTimelineBeVolumeAdjusted() const;
    float volumeOfSelection() const;
    void didShowHideVolumeLevels(LMObject* sender);
    KXMarker* firstSelectedMarker() const;
    bool areDeleteableMarkersSelected() const;
    void deselectAllMarkers();
    void deleteSelectedMarkers();
    // The clip volume controls with their pop-up (none until the window
    // makes them); setting them also connects them as the controls above.
    KXVolumeController* volumeController() const noexcept { return mVolumeController; }
    void setVolumeController(KXVolumeController* controller);

    // The play head over the timeline: from the bottom to 2 points above
    // the time bar, as wide as the movie, shown in the timeline only.
    KXPlayHeadOverlay* playHeadOverlay() const noexcept { return mPlayHeadOverlay.get(); }
    // Plays the movie under the mouse (the play head's varispeed drag) until
    // the button of the mouse-down comes up.
    void doVarispeedPlay(LMEvent* mouseDown)
    {
        if (mPlayHeadOverlay)
            mPlayHeadOverlay->doVarispeedPlay(mouseDown);
    }
    void configurePlayHeadOverlay();

    // Mouse: a press on the play head's row drags the play head; a press on a cell goes to its track (after its volume envelope
    // while envelopes show); a right click asks the track for its menu.
    void mouseDown(LMEvent* event) override;
    LMMenu* menuForEvent(LMEvent* event) override;

    // Drag and drop: the view takes the types its tracks handle and hands
    // each drag to the track under the pointer; a track's dragged cells
    // leave through the framework's drag.
    void updateDragSettings();
    DynamicTrack* trackAtPoint(LMPoint point) const;
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override;
    void draggingExited(LMDraggingInfo* info) override;
    bool prepareForDragOperation(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;
    void concludeDragOperation(LMDraggingInfo* info) override;
    // The zoom the timeline had when the present drag entered; 0 once a
    // drop has given it back.
    float zoomWhenDragEntered() const noexcept { return mZoomWhenDragEntered; }

    // Keys: Delete clears the selection; up and down arrows change the
    // selected audio cells' wave height; Control(+Shift)-left and -right
    // nudge the selected clip by 1 (10) frames, and the timeline movie is
    // built again once, when the key is released.
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(LMEvent* event) override;
    void keyUp(LMEvent* event) override;
    // The edit commands the view answers while it has the keyboard: clear,
    // paste, select all, split and the audio lock.
    ActionHandler handlerForAction(LMSelector action) override;
    // The menu items that reach the view: the mode check first, then its
    // own rules for clear (313), the shelf's (705), the selection's extent
    // (715) and the timeline mode (720); the program's rules for the rest.
    bool validateMenuItem(LMMenuItem* item) override;
    // Deletes the selected volume markers when there are any; otherwise
    // the selected clips (the core's clear), and tells the views.
    void clear(LMObject* sender);
    // Clips or files of the general pasteboard inserted; the play head goes
    // to the first pasted clip and is brought into view.
    void paste(LMObject* sender);
    // Every audio clip when one is selected; otherwise, while no shelf clip
    // is selected, the timeline's clips (without its gaps in the timeline).
    void selectAll(LMObject* sender);
    // The selected clip split at the play head.
    void splitClip(LMObject* sender);
    // The selected audio clips locked to the video clip at their place, or
    // unlocked.
    void lockAudio(LMObject* sender);
    // The selected audio clips moved by a number of frames, the play head
    // with them when the core moved them; the arrow keys' form.
    void moveAudioClip(int32_t frames);
    void moveAudioClip(char16_t key, int32_t frames);
    // The selected cells of the voice track, then of the music track.
    LMRef<LMMutableArray> getSelectedAudioCells();
    bool timelineChangedByKeyDown() const noexcept { return mTimelineChangedByKeyDown; }

    // Trimming cursors: in the timeline the pointer over a trimmable edge
    // shows whether the edge can move both ways or only inwards.
    void kxMouseMoved(LMPoint point) override;
    LMCursor* cursorForCell(DynamicTrackCell* cell, DynamicTrack* track, LMPoint point);
    static LMCursor* trimmingCursorForLeftSideOfVideoClip(_RKClip* clip);
    static LMCursor* trimmingCursorForRightSideOfVideoClip(_RKClip* clip);
    static LMCursor* trimmingCursorForLeftSideOfAudioClip(const _RKAudioClip* clip);
    static LMCursor* trimmingCursorForRightSideOfAudioClip(const _RKAudioClip* clip);
    // The four cursors, each made once: left or right edge, both ways or one.
    static LMCursor* trimmingCursor(bool leftSide, bool bothDirections);
    // The pointer leaving the view gets the arrow back; the tracking
    // rectangle follows the view's frame.
    void mouseExited(LMEvent* event) override;
    void setFrame(LMRect frame) override;
    void viewDidMoveToWindow() override;

private:
    void forEachTrack(void (DynamicTrack::*operation)(bool), bool flag);
    LMDragOperation dragStatusChanged(LMDraggingInfo* info);

    DynamicTrack* mFocusedDragTrack = nullptr;
    float mZoomWhenDragEntered = 0.0f;
    bool mTimelineChangedByKeyDown = false;
    LMTrackingRectTag mTrackingTag = 0;
    void viewFrameDidChange();
    int32_t mLastDraggingSequenceNumber = 0;

    void improveScrollViewWidth(float change);

    DynamicTrackClock& mClock;
    LMRef<KXTimelineVideoTrack> mVideoTrack;
    // Audio tracks, held as the base the loops over all tracks visit.
    LMRef<DynamicTrack> mVoiceTrack;
    LMRef<DynamicTrack> mMusicTrack;
    LMRect mTimeBarRect = LMZeroRect;
    uint8_t mViewerMode = KXClipViewerMode;
    float mZoom = 1.0f;
    KXTimelineModeTracker mTimelineModeTracker;
    float mTimelineVsClipViewerRatio = 0.0f;
    std::unique_ptr<DynamicTrackClock::Timer> mModeTransitionTimer;
    float mPixelsPerFrame = 1.0f;
    float mRelativePlayHeadPosDuringAnimation = 0.0f;
    LMSlider* mZoomSlider = nullptr;
    KXTimelineToggle* mTimelineToggle = nullptr;
    LMMenuItem* mTimelineToggleMenuItem = nullptr;
    bool mLoadingProject = false;
    bool mObserving = false;
    // The debug log's context of the view ("timeline view"), registered
    // when the view joins the window.
    uint32_t mDebugContext = 0;
    std::string mSelectedPane = "clips";
    bool mSnapCollected = false;
    std::vector<KXSnapLocation> mSnapArray;
    std::vector<KXSnapLine> mSnapLines;
    LMRef<KXPlayHeadOverlay> mPlayHeadOverlay = KXPlayHeadOverlay::playHeadOverlay();
    // The controls beside the tracks (not owned; none until connected).
    KXTimelineVolumeControls* mVolumeControls = nullptr;
    KXVolumeController* mVolumeController = nullptr;
    LMRef<KXSnapOverlay> mSnapOverlay = KXSnapOverlay::snapOverlay();
    LMRef<KXChapterMarkerOverlay> mChapterMarkerOverlay;
    LMRef<KXBookmarkOverlay> mBookmarkOverlay;
    bool mLockPlayHeadAtCenter = false;
};
