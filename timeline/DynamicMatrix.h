#pragma once
// A view that hosts animated tracks of cells: it draws them in order, keeps
// a flat list of the cells' hot spots for hit testing, routes clicks,
// contextual menus and drags to the track under the pointer, carries the
// edit commands cut, clear, paste and split to the editing core, keeps its
// frame large enough for its tracks and rebuilds the cells' tool tips once
// they have stopped moving. The clip shelf is one.
#include "timeline/BlockList.h"
#include "timeline/DynamicTrack.h"
#include "timeline/DynamicTrackHost.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMView.h"

#include <memory>
#include <string>
#include <vector>

class DynamicMatrix;

// The framework's drag source for a track's outbound drag.
class DynamicTrackDragSource final : public LMDraggingSource {
public:
    explicit DynamicTrackDragSource(DynamicTrack* track) : mTrack(track) {}
    LMDragOperation draggingSourceOperationMaskForLocal(bool local) override;
    void draggedImageEndedAt(LMImage* image, LMPoint point, LMDragOperation operation) override;
    DynamicTrack* track() const noexcept { return mTrack; }

private:
    DynamicTrack* mTrack;
};

// Starts the framework's drag of a track's cells from the view that hosts
// it, with slide-back; without a window the drag ends at once.
void DynamicTrackDragImage(LMView* view, const LMImage* image, LMPoint origin, const LMEvent* mouseDown,
                           LMPasteboard* pasteboard, DynamicTrack* source);

// A drag over a view that hosts tracks (a matrix, the timeline) as its
// tracks see it.
class DynamicMatrixDragInfo final : public DynamicTrackDragInfo {
public:
    DynamicMatrixDragInfo(LMView* matrix, LMDraggingInfo* info) : mMatrix(matrix), mInfo(info) {}
    std::vector<std::string> pasteboardTypes() const override;
    uint32_t sourceOperationMask() const override;
    LMPoint locationInView() const override;
    LMPoint imageLocationInView() const override;
    LMDraggingInfo* info() const noexcept { return mInfo; }
    LMPasteboard* pasteboard() const;
    // The track the drag started from, when a matrix of this program.
    DynamicTrack* sourceTrack() const;
    // Whether the drag started in one of the program's own windows.
    bool cameFromThisProgram() const;
    // Whether the source still holds the clips it dragged by address and
    // gives them up on request: a track of this program, or another owner
    // of dragged clips (the trash window).
    bool sourceRelinquishesOwnership() const;
    // Asks that source to give the clips up to the receiver; false when it
    // refuses or is none.
    bool relinquishOwnership(DynamicTrack* receiver, const std::string& type) const;

private:
    LMView* mMatrix;
    LMDraggingInfo* mInfo;
};

// What the matrix needs of the program above it: the monitor, the camera
// switch, the clip pasteboard's lists, the import of files and the refresh
// of every list. The program installs one; tests install a double; asking
// while none is installed raises LMGenericException naming the entry point.
class DynamicMatrixNeighbours {
public:
    virtual ~DynamicMatrixNeighbours() = default;
    virtual bool monitorIsPlaying();
    virtual void stopMonitor(LMObject* sender);
    virtual bool isInCameraMode();
    virtual void setCameraMode(bool on);
    // The clip pasteboard's video and audio lists (new lists, the caller
    // disposes of them; null when it holds none), and whether its clips
    // came from the current project.
    virtual _RKClip* videoListFromPasteboard(LMPasteboard* pasteboard);
    virtual _RKAudioClip* audioListFromPasteboard(LMPasteboard* pasteboard);
    virtual bool didPasteboardComeFromCurrentProject(LMPasteboard* pasteboard);
    // Whether the pasteboard's files include sound files.
    virtual bool audioFilesOnPasteboard(LMPasteboard* pasteboard);
    // The paths of the media files the clips use.
    virtual std::vector<std::string> filesUsedByClips(const std::vector<_RKClip*>& clips);
    // The import controller: the files (paths, URL texts or one file
    // specification) imported into the lists at a grid position ((-1, -1)
    // for none), at once (finished when it returns) or 0.1 s later (the
    // lists must then outlive it: only the project's own lists are given).
    virtual void importFiles(const std::vector<std::string>& names, _RKClip** videoList, _RKAudioClip** audioList,
                             LMPoint location, bool afterDelay);
    virtual void importFileSpecification(const LMData* specification, _RKClip** videoList, LMPoint location);
    // Sound files (paths, or one file specification's bytes) imported onto
    // the audio track of the bar, named by the titles when given (else by
    // their files), at once or a turn of the run loop later.
    virtual void importAudioFiles(const std::vector<std::string>& names, uint8_t audioBar,
                                  const std::vector<std::string>& titles, bool afterDelay);
    virtual void importAudioFileSpecification(const LMData* specification, uint8_t audioBar);
    // The files of the songs the music library's own drag flavour carries,
    // in its playlists' order; none when it carries none.
    virtual std::vector<std::string> songbankFilesOnPasteboard(LMPasteboard* pasteboard);
    // The pasting progress panel: opened when it may open; true when it did.
    virtual bool openPasteProgress();
    virtual void closePasteProgress();
    // The list-changed notices of every list; and with every selection
    // cleared first.
    virtual void updateEverything();
    virtual void deselectAndUpdateEverything();
    // The update buttons of the titles and transitions panes.
    virtual void disableUpdateButtons();
    // The contextual menu of shelf clips; none when the program has none.
    virtual LMMenu* shelfClipMenu();
};

// Keeps the pointer (not owned); null uninstalls.
void DynamicMatrixInstallNeighbours(DynamicMatrixNeighbours* neighbours);
DynamicMatrixNeighbours& DynamicMatrixNeighbour();

class DynamicMatrix : public LMView, public DynamicTrackHost, public LMToolTipOwner {
public:
    // Tool tips come back this long after the last cell moved.
    static constexpr double kToolTipDelay = 0.3;
    // More clips than this open the progress panel while they are pasted.
    static constexpr uint32_t kPasteProgressThreshold = 5;

    explicit DynamicMatrix(LMRect frame, DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~DynamicMatrix() override;

    // Tracks.
    void addTrack(DynamicTrack* track);
    void removeTrack(DynamicTrack* track);
    bool containsTrack(const DynamicTrack* track) const;
    const std::vector<LMRef<DynamicTrack>>& tracks() const noexcept { return mTracks; }
    void updateDragSettings();
    void removeAllCellsFromAllTracks();
    virtual void deselectAllTracks();

    // Drawing and hit tests.
    void drawRect(LMRect rect) override;
    virtual void drawBackgroundInRect(LMRect rect) {}
    void drawAllTracksInRect(LMRect rect);
    void updateHitDetectionInAllTracks();
    // The hot spot under the point, the one drawn last winning; valid
    // until the next drawing pass. Null when none.
    const HotSpot* cellHitTest(LMPoint point);
    DynamicTrack* trackHitTest(LMPoint point);

    // Mouse and menus.
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool becomeFirstResponder() override;
    void mouseDown(LMEvent* event) override;
    virtual void unhandledMouseDown(LMEvent* event, LMPoint point);
    LMMenu* menuForEvent(LMEvent* event) override;
    DynamicTrack* focusedTrack() const noexcept { return mFocusedTrack; }

    // Drag destination: the track under the pointer does the work.
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override;
    void draggingExited(LMDraggingInfo* info) override;
    bool prepareForDragOperation(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;
    void concludeDragOperation(LMDraggingInfo* info) override;
    LMDragOperation dragStatusChanged(LMDraggingInfo* info);
    // The drag under way (retained while it lasts); none between drags.
    LMDraggingInfo* draggingInfo() const noexcept { return mDraggingInfo.get(); }

    // Edit commands.
    virtual void cut(LMObject* sender);
    virtual void clear(LMObject* sender);
    virtual void paste(LMObject* sender);
    // The delete action is the clear command (the trash's drops send it).
    ActionHandler handlerForAction(LMSelector action) override;
    // The core's split at the play head: the second part, or null.
    _RKClip* splitClip();
    virtual void prepareForClear() {}
    virtual void updateForEdit();

    // Frame, tool tips and animation.
    void frameChanged();
    void fitFrameToTrackBounds() override;
    void setIgnoreNextFrameChangedNotification(bool ignore) noexcept { mIgnoreNextFrameChangedNotification = ignore; }
    void invalidateMouseRects() override;
    void rebuildMouseRects();
    bool toolTipRebuildPending() const noexcept { return mMouseRectsRebuildTimer != nullptr; }
    size_t toolTipCount() const noexcept { return mToolTipCount; }
    bool isAnimating() const;

    // The host of the tracks.
    LMRect visibleRect() const override { return LMView::visibleRect(); }
    using LMView::setNeedsDisplay;
    void setNeedsDisplay() override { LMView::setNeedsDisplay(true); }
    void setNeedsDisplayInRect(LMRect rect) override { LMView::setNeedsDisplayInRect(rect); }
    LMPoint convertEventLocation(const LMEvent* event) const override;
    LMPoint currentMouseLocation() const override;
    void dragImage(const LMImage* image, LMPoint origin, const LMEvent* mouseDown, LMPasteboard* pasteboard,
                   DynamicTrack* source) override;
    void addToolTipRect(LMRect rect, DynamicTrack* owner) override;
    LMRef<LMString> stringForToolTip(LMView* view, LMToolTipTag tag, LMPoint point, void* userData) override;

protected:
    DynamicTrackClock& clock() const noexcept { return mClock; }

private:
    void scheduleToolTipRebuild();

    DynamicTrackClock& mClock;
    std::vector<LMRef<DynamicTrack>> mTracks;
    DynamicTrack* mFocusedTrack = nullptr;
    int32_t mLastDraggingSequenceNumber = 0;
    BlockList mHitDetection{sizeof(HotSpot)};
    bool mIgnoreNextFrameChangedNotification = false;
    LMRef<LMDraggingInfo> mDraggingInfo;
    std::unique_ptr<DynamicTrackClock::Timer> mMouseRectsRebuildTimer;
    double mLastMouseRectInvalidationTime = 0;
    size_t mToolTipCount = 0;
};
