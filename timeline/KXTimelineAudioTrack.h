#pragma once
// One of the two audio rows of the timeline: the voice track (bar 1) and the
// music track (bar 0). Both show cells of the project's one audio-clip list,
// each only the clips of its own bar, in list order, placed by time (cells
// of different clips may overlap). A clip's cell covers its trimmed media;
// only the audible part between its in and out points gets a backing, takes
// clicks and carries the crop handles. A drag on a crop handle moves that
// marker, a drag elsewhere on the audible part moves the selected audio
// clips along the timeline and, when the selection lies on one track, onto
// the other; Option leaves copies behind. Every gesture is one undo step.
#include "timeline/DynamicTrack.h"

#include <string>
#include "timeline/KXPlayHeadMgr.h"

#include "core/RKAudioClip.h"
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMNotificationCenter.h"

#include <cstdint>
#include <memory>
#include <vector>

class KXAudioClipTrackCell;

// The music library's own drag flavour: its songs and playlists.
inline constexpr const char* KXSongbankFlavorType = "CorePasteboardFlavorType 0x7367626B";
class KXTimelineView;
class LMImage;
class LMTrackingEventSource;

// Sides of an audio clip's crop markers.
enum KXCropSide : uint8_t {
    KXCropSideNone = 0,
    KXCropSideLeft = 1,  // the in point
    KXCropSideRight = 2, // the out point
};

// Undo kinds of the audio gestures.
inline constexpr uint8_t kKXUndoMoveAudio = 6;
inline constexpr uint8_t kKXUndoInsertAudioCopies = 9;
inline constexpr uint8_t kKXUndoLeftCropMarker = 25;
inline constexpr uint8_t kKXUndoRightCropMarker = 26;

class KXTimelineAudioTrack : public DynamicTrack, public KXPlayHeadObserver {
public:
    static constexpr float kCropHandleWidth = 5.0f;
    static constexpr double kIdleInterval = 0.1;
    static constexpr float kBackingAlpha = 0.8f;

    KXTimelineAudioTrack(uint8_t audioBar, DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~KXTimelineAudioTrack() override;

    uint8_t audioBar() const noexcept { return mAudioBar; }
    void setProject(_RKProject* project);
    _RKProject* project() const noexcept { return mProject; }
    void setOtherTrack(KXTimelineAudioTrack* other) noexcept { mOtherTrack = other; }
    KXTimelineAudioTrack* otherTrack() const noexcept { return mOtherTrack; }
    KXTimelineView* timelineView() const;

    // Following the list.
    void tracksDidChange(LMNotification* notification);
    void audioClipImported(LMNotification* notification);

    // Layout.
    static float preferredTrackHeight();
    // The title a dropped sound file's clip takes (the audio pane answers
    // its current song's title for that song's file); empty: the file's name.
    using DroppedFileTitle = std::string (*)(const std::string& path);
    static void setDroppedFileTitle(DroppedFileTitle provider);
    void updateContents();
    void reflowWithAnimation(bool animate) override;
    LMRect computeCellBounds(const DynamicTrackCell* cell) const;
    static LMRect cellBoundsForClip(const _RKAudioClip* clip, LMRect trackBounds, float pixelsPerFrame);
    LMRect occupiedRect() override;
    void removeAllCells() override;
    // The track cell of a record (made on first use).
    KXAudioClipTrackCell* cellForAudioClip(_RKAudioClip* clip);
    static KXAudioClipTrackCell* existingCellForAudioClip(const _RKAudioClip* clip);

    // Drawing.
    void drawInRect(LMRect rect) override;
    void drawBackingForCell(const DynamicTrackCell* cell, LMRect rect, bool selected, float alpha);
    // The images of a clip's backing: left, centre and right.
    static void backingImageNames(const _RKAudioClip* clip, bool selected, std::string* left, std::string* centre,
                                  std::string* right);
    // Crop handles work only while volume levels are not being edited.
    static bool canCrop(const _RKAudioClip* clip);

    // Selection and mouse.
    LMRef<LMArray> selectedCells() override;
    void deselectAllCells() override;
    void selectCell(DynamicTrackCell* cell);
    void toggleSelectionState(DynamicTrackCell* cell);
    LMMenu* menuForEventOnCell(const LMEvent* event, DynamicTrackCell* cell) override;
    void mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell) override;
    void clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp) override;
    // The cell whose audible part holds the point (the last drawn wins).
    DynamicTrackCell* audibleCellAtPoint(LMPoint point);
    bool leftCropHandleSelected() const noexcept { return mLeftCropHandleSelected; }
    bool rightCropHandleSelected() const noexcept { return mRightCropHandleSelected; }

    // Geometry of the audible part and the crop handles (view coordinates).
    static LMRect cropHandleRect(LMRect cropped, uint8_t side);
    bool pointInCroppedArea(LMPoint point, const DynamicTrackCell* cell) override;
    bool pointInCropHandle(LMPoint point, const DynamicTrackCell* cell, uint8_t* side, LMRect* rect);

    // Dragging.
    bool dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                  const LMEvent* previousEvent) override;
    // Inserts unselected copies of the list's records in start order.
    void insertAudioList(_RKAudioClip* first);
    // One step of a move: every selected clip's audible start becomes its
    // initial start plus the delta, none before frame 0; nothing moves when
    // the delta goes left and some clip already starts at 0. Answers whether
    // anything moved.
    static bool moveClipsBy(const std::vector<_RKAudioClip*>& clips, const std::vector<int32_t>& initialStarts,
                            int32_t delta);
    // The frame where a clip's played part ends, by its length in seconds.
    static int32_t clipEndFrame(const _RKAudioClip* clip);
    // A crop marker's new frame for a proposed one: kept in the trimmed
    // range and short of the other marker.
    static int64_t clampCropFrame(const _RKAudioClip* clip, uint8_t side, int64_t frame);
    void handleCropHandleDrag(DynamicTrackCell* cell, uint8_t side, LMRect handle, const LMEvent* mouseDown,
                              const LMEvent* dragEvent);

    // Varispeed trim: while it lasts, the crop marker of the side follows
    // the play head's motion inside the clip; the whole clip is audible
    // meanwhile. One undo step.
    void prepareForVarispeedTrim(uint8_t side, DynamicTrackCell* cell);
    void cleanupAfterVarispeedTrim();
    void varispeedTrimClip(int32_t delta);
    bool isVarispeeding() const noexcept { return mVarispeeding; }

    // The drag image: up to three layers of the dragged cells' audible
    // parts, 14 and 9 points apart, each at half the alpha of the one
    // above; a badge with the number of cells when there are several.
    struct DragLayer {
        LMRect rect;
        float alpha;
    };
    static std::vector<DragLayer> dragImageLayers(size_t cellCount, LMSize size, float alpha);
    LMRef<LMImage> getDragImage(LMPoint* origin, const LMArray* cells, float alpha, LMPoint mouseInView,
                                DynamicTrackCell* draggedCell) override;
    float dragAlpha() override { return kBackingAlpha; }

    // The idle timer batches selection notices during the track's loops.
    void createIdleTimer();
    void destroyIdleTimer();
    void processIdleTimer();
    bool hasIdleTimer() const noexcept { return mIdleTimer != nullptr; }
    bool needToSendSelectionChangedMessage() const noexcept { return mNeedToSendSelectionChangedMessage; }

    void playHeadWasChangedBySender(LMObject* sender) override;

    // Drops (KXTimelineAudioTrackDragDrop.cpp): sound effects of the
    // sound-effects list by their checked addresses, sound files by path and
    // one file specification, each imported at the drop frame onto the voice
    // track when the pointer is over it, else onto the music track. Video
    // and still files, clips of the video track and the shelf, and anything
    // while a modal window is up are refused.
    std::vector<std::string> handledDraggedTypes() override;
    uint32_t recognizedOperationsForDraggedType(const std::string& type, const DynamicTrackDragInfo& info) override;
    uint32_t preferredOperation(uint32_t allowed, uint32_t* insertMode, const std::string& type) override;
    uint32_t draggingUpdated(const DynamicTrackDragInfo& info) override;
    void draggingExited(const DynamicTrackDragInfo& info) override;
    bool prepareForDragOperation(const DynamicTrackDragInfo&) override { return true; }
    bool performDragOperation(const DynamicTrackDragInfo& info) override;
    // The frame under the point, snapped.
    int32_t startFrameForDrop(LMPoint pointInView);
    // The frame a drop is being imported at; -1 outside a drop's import.
    static int32_t dropStartFrame();
    // Where the drop indicator stands (view x); -1 when hidden.
    static float dropIndicatorX();
    // The indicator's point (view coordinates); each track draws it only
    // while a drag over it goes on and the point lies in its bounds.
    static LMPoint dropIndicatorPoint();
    static void hideDropIndicator();
    // The indicator's rectangle on this track, or the zero rectangle.
    LMRect dropIndicatorRect();
    bool performSoundEffectDragOperation(const DynamicTrackDragInfo& info);
    // Audio clips by address: moved here from either audio track or the
    // trash, placed one after the other from the drop frame, selected.
    bool performAudioCellDragOperation(const DynamicTrackDragInfo& info);

    // As a drag source: audio clips by address (and their files) inside the
    // program, a copy of the files outside it.
    uint32_t draggingSourceOperationMask(bool local) override;
    std::vector<std::string> draggableTypesOfCell(DynamicTrackCell* cell) override;
    void putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard,
                                      const std::string& type) override;
    bool answersRelinquishOwnership() const override { return true; }
    bool relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type) override;
    bool performAudioFileDragOperation(const DynamicTrackDragInfo& info);

private:
    // Voice (1) when the point lies in the voice track, else music (0).
    uint8_t dropBarAtPoint(LMPoint pointInView);
    void finishDrop(int32_t frame);
    // After a crop or varispeed gesture: the trash's size and list, the
    // clip's volume markers fitted to its new in and out points.
    void finishCropGesture(_RKAudioClip* clip);

    void moveLoop(_RKAudioClip* dragged, const LMEvent* mouseDown, const LMEvent* dragEvent,
                  std::vector<int32_t>& initialStarts, const std::vector<_RKAudioClip*>& selected,
                  int32_t latestFrame, bool canMoveToOtherTrack, bool* shouldBeginDragAndDrop);
    LMTrackingEventSource& events();
    LMPoint eventPoint(const LMEvent* event) const;
    void updateBothTracks();
    void finishLoopNotices();

    uint8_t mAudioBar;
    _RKProject* mProject = nullptr;
    bool mLeftCropHandleSelected = false;
    bool mRightCropHandleSelected = false;
    KXTimelineAudioTrack* mOtherTrack = nullptr;
    DynamicTrackClock& mClock;
    std::unique_ptr<DynamicTrackClock::Timer> mIdleTimer;
    bool mNeedToSendSelectionChangedMessage = false;
    bool mVarispeeding = false;
    uint8_t mVarispeedSide = KXCropSideNone;
    int32_t mVarispeedPlayhead = 0;
    // Kept for the trim's length: a list change during it leaves the
    // record's cell alive.
    LMRef<DynamicTrackCell> mVarispeedCell;
};
