#pragma once
// The chapter markers of clips kept right while the core edits clips: all
// markers of a list moved into one array of absolute frames and back, kept
// and shifted when an in or out point changes, divided at a split, converted
// to played frames by a clip's speed, and cut from the end of slowed clips.
//
// One instance is the controller of the chapter pane (the "dvd" pane): a
// table of every chapter of the movie in order (number, a thumbnail of the
// movie at the chapter, its title, which the user edits, and its time code)
// over three buttons: add a chapter at the play head, delete the selected
// rows, and hand the movie to the disc-authoring application. It owns no
// chapter data: every row, count and lookup reads the project's chapter
// list, built anew. It is also the target of the menu items that add a
// chapter at the play head and delete the one near it (tags 925 and 930).
#include "core/RKForeignTypes.h"

#include "timeline/KXPlayHeadMgr.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/views/LMTableView.h"

#include <cstdint>
#include <functional>
#include <string_view>

class FlexibleImageCache;
class KXChapterMarker;
class LMButton;
class LMImage;
class LMMenu;
class LMMenuItem;
class LMScrollView;
class LMTimer;
class LMView;

namespace KXChapterTag {
inline constexpr int32_t kAdd = 925;
inline constexpr int32_t kDelete = 930;
} // namespace KXChapterTag

extern const LMSelectorName KXAddChapterMarkerAction;
extern const LMSelectorName KXDeleteChapterMarkerViaMenuAction;

class KXChapterMarkerController final : public LMResponder,
                                        public LMTableViewDataSource,
                                        public LMTableViewDelegate,
                                        public KXPlayHeadObserver {
public:
    static constexpr float kThumbnailWidth = 80.0f;
    static constexpr float kThumbnailHeight = 60.0f;
    static constexpr uint8_t kUndoKind = 40;

    // What the pane asks of the program: the hand-over of the movie to the
    // disc-authoring application, the refusals of adding (the beep, then a
    // modal alert with the texts of the keys; the message key may be empty)
    // and the timeline's frames per pixel. Missing ones: the send does
    // nothing, alerts use a panel, the timeline view is asked.
    struct Neighbours {
        std::function<void()> sendMovieToDiscAuthoring;
        std::function<void(std::string_view titleKey, std::string_view messageKey)> alert;
        std::function<float()> framesPerPixel;
    };
    static void installNeighbours(Neighbours neighbours);

    KXChapterMarkerController();
    ~KXChapterMarkerController() override;
    // The pane's controller once made (made on first use).
    static KXChapterMarkerController* sharedInstance();

    // The pane: the table over its three buttons, made once, in the frame.
    LMView* makePaneView(LMRect frame);
    LMView* paneView() const noexcept { return mPaneView.get(); }
    LMTableView* markerTableView() const noexcept { return mMarkerTableView.get(); }
    LMButton* addMarkerButton() const noexcept { return mAddMarkerButton.get(); }
    LMButton* deleteMarkerButton() const noexcept { return mDeleteMarkerButton.get(); }
    LMButton* sendButton() const noexcept { return mSendToPlatterlyButton.get(); }

    // Actions.
    void addChapterMarker(LMObject* sender);
    void deleteChapterMarker(LMObject* sender);
    void deleteChapterMarkerViaMenu(LMObject* sender);
    void sendMovieToPlatterly(LMObject* sender);
    ActionHandler handlerForAction(LMSelector action) override;
    bool validateMenuItem(LMMenuItem* item) override;

    // The table's data source and delegate.
    int32_t numberOfRowsInTableView(LMTableView* table) override;
    LMRef<LMObject> objectValueForTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) override;
    void setObjectValue(LMTableView* table, LMObject* value, LMTableColumn* column, int32_t row) override;
    void tableViewSelectionDidChange(LMNotification* notification) override;
    bool shouldEditTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) override;
    // The "frame" column's cell shows the row's thumbnail.
    void willDisplayCell(LMTableView* table, LMCell* cell, LMTableColumn* column, int32_t row) override;
    // The table's keys (first character): return and enter edit the
    // selected row's title, backspace and the delete keys delete the
    // selected rows; true when the key was used.
    bool tableViewKeyDown(LMTableView* table, char16_t character);

    // The pane shown (true) or left.
    void dvdTabWasSelected(bool selected);
    bool dvdTabIsSelected() const noexcept { return mDVDTabIsSelected; }
    void playHeadWasChangedBySender(LMObject* sender) override;
    void servicePlayHeadChangedTimer();
    bool playHeadTimerPending() const noexcept { return mPlayHeadChangedTimer != nullptr; }
    void trackDidChange(LMNotification* notification);
    void selectionStateDidChange(LMNotification* notification);
    // Refreshes the table (when reload) and the buttons.
    void adjustControls(bool reload);

    // Lookups over the project's chapter list.
    bool findMarker(KXChapterMarker** marker, int32_t* frameInMovie, int32_t row);
    size_t findRowOfMarker(const KXChapterMarker* marker);
    // Strictly nearer than the tolerance; of equal distances the first.
    KXChapterMarker* findMarkerNearFrame(int32_t frame, int32_t tolerance);
    // The 80 x 60 picture of the timeline movie at a frame; nil when it
    // cannot be made. The movie's poster time is always given back.
    LMImage* thumbnailForLocation(int32_t frame);
    FlexibleImageCache* thumbnailCache() const noexcept { return mThumbnailCache.get(); }
    static void removeChaptersInArray(const LMArray* markers, _RKClip* first);
    static void removeChaptersInArray(const LMArray* markers, _RKAudioClip* first);
    // The three checks of adding; true to go on.
    bool warnIfMarkerNearPlayHead();
    bool warnIfPlayHeadToCloseToBeginningAndAdjust();
    bool warnIfTooManyMarkersBeforeAddingAtPlayHead();
    // The format's frame rate rounded; the menu's tolerance (frames within
    // 10 pixels of the timeline).
    static int32_t roundedFrameRate();
    static int32_t menuTolerance();
    // Whether a timeline clip or an audio clip lies under the play head.
    static bool isClipUnderPlayHead();

    // Whether the project's first chapter lies at frame 0.
    static bool doesProjectHaveBeginningChapterMarker();
    // Whether the automatic movie maker may put a chapter at a frame: not in
    // the first second, at most 98 chapters, none within a second of it.
    static bool canAutoreelAddChapterAtFrame(int32_t frame);

    // Copies of every marker of the list at its absolute played frame, in
    // order of frame; the clips' arrays are emptied. Nil for an empty list.
    static LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip* first);
    // Puts absolute markers back into the clips that hold their frames,
    // converted back to media frames; a marker at a clip boundary goes to
    // the later clip, markers past the list's end or before its start are dropped.
    static void applyChapterMarkers(const LMArray* markers, _RKClip* first);
    // Copies shifted by -inAdjust, kept when inside 0 .. outPoint - inPoint.
    static void adjustChapterMarkers(const LMArray* markers, LMMutableArray* output, int64_t inPoint,
                                     int64_t outPoint, int64_t inAdjust);
    static void splitChapterMarkers(const LMArray* markers, int32_t splitLocation, LMMutableArray* first,
                                    LMMutableArray* second);
    // Media frames from the in point to played frames.
    static int32_t getLocationOfMarker(const KXChapterMarker* marker, const _RKClip* clip);
    // Played frames from a clip's start back to media frames from its in
    // point, as a marker added at the play head is placed: by the playback
    // rate in single precision, rounded up for a slowed clip, else truncated.
    static int32_t mediaLocationForPlayedOffset(int32_t played, const _RKClip* clip);
    static void removeBadChapterMarkers();
    // Markers past the media length of slowed clips.
    static void removeBadChapterMarkersFromClipList(_RKClip* first);

private:
    void alert(std::string_view titleKey, std::string_view messageKey);
    void startEditingTitleOfRow(int32_t row);

    LMRef<LMView> mPaneView;
    LMRef<LMScrollView> mTableScrollView;
    LMRef<LMTableView> mMarkerTableView;
    LMRef<LMButton> mAddMarkerButton;
    LMRef<LMButton> mDeleteMarkerButton;
    LMRef<LMButton> mSendToPlatterlyButton;
    LMRef<LMTimer> mPlayHeadChangedTimer;
    bool mDVDTabIsSelected = false;
    bool mObserving = false;
    LMRef<FlexibleImageCache> mThumbnailCache;
};

// The add and delete items at the end of the Advanced menu.
void KXAddChapterMenuItems(LMMenu* mainMenu);
