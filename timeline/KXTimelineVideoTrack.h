#pragma once
// The video row of the lower editing area: one cell per record of the
// timeline clip list, in list order (a video clip cell for every record but
// transitions, a transition cell for those). In the clip viewer the cells
// are equal slides overlapping by one point; in the timeline they are bars
// as wide as the clips play; between the two the sizes interpolate with the
// view's mode ratio. The selection lives in the records' selected bytes.
#include "timeline/DynamicTrack.h"
#include "timeline/KXPlayHeadMgr.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMColor.h"

#include <cstdint>
#include <string>
#include <vector>

class KXTimelineView;
class KXVideoClipTrackCell;
class KXTransitionTrackCell;

// Plug-in kinds of transitions: at a clip's start, between clips, at its end.
inline constexpr int32_t KXTransitionKindClipStart = 102;
inline constexpr int32_t KXTransitionKindBetweenClips = 103;
inline constexpr int32_t KXTransitionKindClipEnd = 104;

class KXTimelineVideoTrack : public DynamicTrack, public KXPlayHeadObserver {
public:
    // A transition is this wide in the clip viewer.
    static constexpr float kTransitionWidth = 26.0f;
    static constexpr float kBlackClipAlpha = 0.7f;

    explicit KXTimelineVideoTrack(DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~KXTimelineVideoTrack() override;

    void setProject(_RKProject* project);
    _RKProject* project() const noexcept { return mProject; }
    // The timeline and shelf list heads of the current project.
    static _RKClip** clips();
    static _RKClip** otherClips();

    KXTimelineView* timelineView() const;

    // Rebuilds the cells from the list, then reflows with animation.
    void updateContents();
    void addCellWithClip(_RKClip* clip, bool addToList);
    // The cell of a record (made when missing: a transition cell for kind 2).
    // The track's cell of the repository's cell of the record (both made
    // when missing: a transition cell for kind 2), and the one it has.
    static DynamicTrackCell* cellForRKClip(_RKClip* clip);
    static DynamicTrackCell* existingCellForRKClip(const _RKClip* clip);
    static bool isTransitionCell(const DynamicTrackCell* cell);

    // Following the play head: in the clip viewer the slides it leaves and
    // enters are repainted; in the timeline, while a varispeed trim runs,
    // each move trims the clip's edge by the frames the play head moved
    // (counted from the clip's edge when it started beyond a free edge).
    // Nothing while the selection is on the shelf.
    void playHeadWasChangedBySender(LMObject* sender) override;
    void varispeedTrimClip(int32_t frames);
    // A varispeed trim of the cell's edge (side 1 left, 2 right): one undo
    // step of its own, the monitor prepared as for a trim, the play head
    // counted from where it stands then. Called outside a drag it starts the
    // trim of that edge itself. The clean-up ends the trim, rebuilds the
    // monitor's movie from the lists and puts the play head on the edge.
    void prepareForVarispeedTrim(uint8_t side, DynamicTrackCell* cell);
    void cleanupAfterVarispeedTrim();
    bool isVarispeeding() const noexcept { return mVarispeeding; }

    void setMode(uint8_t mode) noexcept { mClipViewerMode = mode; }
    uint8_t mode() const noexcept { return mClipViewerMode; }

    // Geometry.
    LMSize sizeForCell(const DynamicTrackCell* cell, float modeRatio) const;
    void reflowWithAnimation(bool animate) override;
    void animate() override;
    LMRect occupiedRect() override;
    float scaleThatFits() const;

    // Drawing.
    void drawInRect(LMRect rect) override;
    void drawCellBackingInRect(LMRect rect, bool selected, float alpha, float modeRatio, _RKClip* clip);
    static void drawSpacedTickMarksInRect(LMRect rect, LMRect visibleRect, float interval, const LMColor* color);
    // The alpha a cell of the record draws at for the mode ratio.
    static float cellAlpha(_RKClip* clip, float modeRatio);
    // Whether a cell this wide at this left edge is drawn as an outline
    // (true) or left out (false); wider cells get their backing.
    static bool thinCellIsOutlined(LMRect rect) { return static_cast<int32_t>(rect.origin.x) % 3 == 0; }
    // Whether the backing's left or right cap is the cut edge.
    bool leftCapIsCut(_RKClip* clip, LMRect rect) const;
    bool rightCapIsCut(_RKClip* clip, LMRect rect) const;
    // Trimmed edges of a clip (its media reaches beyond its in or out point).
    virtual bool trimmedOnLeft(_RKClip* clip) const;
    virtual bool trimmedOnRight(_RKClip* clip) const;

    // Following the list.
    void trackDidChange(LMNotification* notification);
    void clipDidChange(LMNotification* notification);

    // Selection, clicks and menus.
    void mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell) override;
    void clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp) override;
    void gutsOfClickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp);
    LMMenu* menuForEventOnCell(const LMEvent* event, DynamicTrackCell* cell) override;
    // The menu's name for the selection: "" for none, else one of the
    // contextual menus' names.
    static std::string_view contextualMenuName();
    LMRef<LMArray> selectedCells() override;
    void setSelectedOfCells(bool selected, int32_t first, int32_t last, bool exclusively) override;
    void selectAllCells();
    void deselectAllCells() override;
    void notifyRestOfProjectAboutSelection();
    static bool isTransitionClip(const _RKClip* clip);
    bool onlyTransitionCellsSelected();
    bool transitionCellSelected();
    bool nonTransitionCellSelected();
    bool selectionIsContinuous();
    bool transitionBeforeSelection();
    bool transitionAfterSelection();
    bool canApplyKindToSelectedCells(int32_t pluginKind);
    bool canApplyEffectsToSelection();
    bool canUpdateTitlesOfSelectedCells();
    DynamicTrackCell* clipCellAtLocation(int32_t frame);
    // The number of delayed selection announcements still to run.
    int32_t pendingSelectionNotices() const noexcept { return mPendingSelectionNotices; }

    // Editing gestures in the timeline. A drag on a cell trims an edge
    // grabbed within its trim zone, otherwise moves the selected run; the
    // modifier (Command) keeps positions instead of rippling. Every gesture
    // is one undo step.
    bool dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                  const LMEvent* previousEvent) override;
    void startDragging() override;
    void doneDragging() override;
    float dragAlpha() override { return 0.9f; }
    void modifiersDidChangeWhileDragging() override;
    bool isDragAndDropAppropriate(const LMEvent* mouseDown, const LMEvent* dragEvent);
    float verticalDistanceToMouse();

    // Trimming.
    static constexpr float kTrimZone = 5.0f;
    static float trimZoneWidth(float cellWidth);
    static int32_t getTrimQuantum(const _RKClip* clip);
    static int32_t bestQuantum(int32_t a, int32_t b);
    // Starts a trim when the x (view) lies in a trim zone of the cell.
    bool tryToStartTrimming(DynamicTrackCell* cell, _RKClip* clip, float x, bool modifier);
    bool trimming() const noexcept { return mTrimmingLeft || mTrimmingRight; }
    bool trimmingLeft() const noexcept { return mTrimmingLeft; }
    bool trimmingRight() const noexcept { return mTrimmingRight; }
    int32_t trimTotalFrames() const noexcept { return mTrimTotalFrames; }
    // The frames actually trimmed (a multiple of the quantum).
    int32_t trimClip(DynamicTrackCell* cell, _RKClip* clip, float frames, bool modifier, bool skipSnap);
    bool doSnappingWhenTrimming(DynamicTrackCell* cell, _RKClip* clip, float* frames);
    void updateDuringTrimming(int32_t framesTrimmed, const LMEvent* dragEvent);
    // The monitor's movie is built with the clip's whole media around it, so
    // the frames beyond its edges show while an edge is dragged; the lists
    // keep their state. The play head goes to the clip's first frame (side
    // 1) or its last (side 2). The movie is built from the lists again when
    // the gesture ends.
    void prepareMovieAndPlayheadForTrimming(uint8_t side, DynamicTrackCell* cell);
    bool movieIsPreparedForTrimming() const noexcept { return mMoviePreparedForTrim; }
    void stopTrimming();
    void doDelayedTrim();

    // Moving runs of clips and the black gaps between them.
    static _RKClip* determineBeginClipForMove(_RKClip* clip);
    static _RKClip* determineEndClipForMove(_RKClip* clip);
    // The net frames moved.
    int32_t moveClips(int32_t frames, _RKClip* begin, _RKClip* end, bool modifier);
    bool doSnappingWhenMoving(_RKClip* begin, _RKClip* end, int32_t* frames);
    bool rippleFramesUpstream(int32_t frames, _RKClip* firstMoved, _RKClip* lastMoved, bool insertBlackAfter);
    // The frames a black clip could not absorb (all of them for any other
    // clip); a black clip used up is unlinked and disposed of.
    static int32_t trimBlack(int32_t frames, _RKClip* clip);
    static void insertBlack(int32_t frames, _RKClip* left, _RKClip* right);
    static bool canTrimBlack(int32_t frames, _RKClip* clip, int32_t* untrimmable);
    // The cell of the neighbour left out of snapping, while it is in the list.
    DynamicTrackCell* ignoredSnappingCell() const;

    // Drag and drop. Clips arrive by address (moved or copied, one undo
    // step), plug-ins by their record, files, web addresses and one file
    // specification are handed to the importer at the drop position. As a
    // source the track offers its video cells by address and as their files.
    static constexpr float kClipViewerInsertWidth = 100.0f;
    static constexpr float kTimelineInsertWidth = 50.0f;
    static constexpr float kTransitionInsertWidth = 34.0f;
    static constexpr uint8_t kDropClipsUndoKind = 6;
    static constexpr uint8_t kDropTransitionUndoKind = 16;
    static constexpr uint8_t kDropTitleUndoKind = 18;
    std::vector<std::string> handledDraggedTypes() override;
    uint32_t recognizedOperationsForDraggedType(const std::string& type, const DynamicTrackDragInfo& info) override;
    uint32_t preferredOperation(uint32_t allowed, uint32_t* insertMode, const std::string& type) override;
    DynamicTrackCell* insertAnchorAtPoint(LMPoint point, uint32_t* mode, const DynamicTrackDragInfo& info) override;
    bool canInsertBetweenCells(DynamicTrackCell* left, DynamicTrackCell* right);
    bool prepareForDragOperation(const DynamicTrackDragInfo& info) override;
    bool performDragOperation(const DynamicTrackDragInfo& info) override;
    void concludeDragOperation(const DynamicTrackDragInfo& info) override;
    void resetDragging() { setInsertAnchor(nullptr, kInsertModeNone); }
    bool performVideoCellDragOperation(const DynamicTrackDragInfo& info);
    bool performPluginDragOperation(const DynamicTrackDragInfo& info);
    bool performFilenameDragOperation(const DynamicTrackDragInfo& info);
    bool performHPFLDragOperation(const DynamicTrackDragInfo& info);
    bool performURLDragOperation(const DynamicTrackDragInfo& info);
    // Links the records into the timeline list before the clip (appended
    // without one), in order, each with its cell.
    void insertClips(const std::vector<_RKClip*>& records, _RKClip* before);
    // The list index a drop goes to (the number of clips at the end).
    int32_t dropIndex();

    uint32_t draggingSourceOperationMask(bool local) override;
    std::vector<std::string> draggableTypesOfCell(DynamicTrackCell* cell) override;
    void putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard, const std::string& type) override;
    void willBeginOutboundDrag() override;
    bool answersRelinquishOwnership() const override { return true; }
    bool relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type) override;
    bool firstSelectedClipWouldInvalidate(DynamicTrackCell* cell);
    bool lastSelectedClipWouldInvalidate(DynamicTrackCell* cell);
    bool cellIsBoundByTransitions(DynamicTrackCell* cell);

private:
    // Lets go of the track cells whose repository cell has no record left.
    void forgetUnboundCells();
    void drawAudioPins(DynamicTrackCell* cell, LMRect rect);
    void announceSelectionChange();

    _RKProject* mProject = nullptr;
    uint8_t mClipViewerMode = 1;
    _RKClip* mClipListAtMouseDown = nullptr;
    _RKClip* mLastCapturingClip = nullptr;
    LMRect mLastCapturingRect = LMZeroRect;
    int32_t mPendingSelectionNotices = 0;

    // Gesture state.
    float mMouseDownOffsetFromLeft = 0.0f;
    float mMouseDownOffsetFromRight = 0.0f;
    _RKClip* mIgnoreSnappingForClip = nullptr;
    bool mTrimmingLeft = false;
    bool mTrimmingRight = false;
    int32_t mTrimStartFrame = -1;
    int32_t mTrimTotalFrames = 0;
    bool mTrimmingWithModifier = false;
    _RKClip* mTrimClip = nullptr;
    _RKClip* mTrimOverwriteClip = nullptr;
    int32_t mTrimOverwriteFrames = 0;
    bool mEditedDuringGesture = false;
    bool mMoviePreparedForTrim = false;
    bool mVarispeeding = false;
    uint8_t mVarispeedSide = 2;
    int32_t mVarispeedPlayhead = 0;
    LMRef<DynamicTrackCell> mVarispeedCell;
};
