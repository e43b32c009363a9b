#pragma once
// The project trash on the interface side. Clips that an edit takes out of
// the project go to the trash lists of the project record, never straight
// to deletion; their media files stay in the package until the trash is
// emptied. The controller computes the trash size for the trash well, runs
// the trash window (a list of the trashed clips with a preview, a name and a
// size per row, counts, a delete-selected and an empty-trash button), lets
// clips be dragged in to trash them and out to put them back, and empties.
//
// Rows: the video clips of the trash in list order, then its audio clips.
//
// Emptying deletes only files that no clip outside the emptied part uses,
// and only files that lie inside the project's package; a file that cannot
// be deleted is named in one alert at the end. Afterwards the project is
// saved, the undo history cleared and the saved state taken anew.
#include "core/RKForeignTypes.h"
#include "platform/loom/views/LMDragging.h"
#include "shell/KXPasteboardUtil.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/LMWindowController.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class LMButton;
class LMImage;
class LMTextField;
class KXTrashListView;
class KXTrashPreview;
struct _RKClipFileRef;

class KXNewTrashController : public LMWindowController,
                            public LMDraggingSource,
                            public LMPasteboardOwner,
                            public KXClipDragOwner,
                            public LMWindowDelegate {
public:
    // The questions emptying asks, and what is shown when files stay. The
    // answers: true to go on. Tests replace them; the alerts by default.
    enum class Question { RendersPending, LockedFiles, EmptySelected, EmptyAll };
    using Asker = std::function<bool(Question)>;
    using FailureReport = std::function<void(const std::vector<std::string>& paths)>;
    void setAsker(Asker asker) { mAsker = std::move(asker); }
    void setFailureReport(FailureReport report) { mFailureReport = std::move(report); }

    static KXNewTrashController& instance();

    std::string windowLayoutName() const override { return "KXTrashWindow"; }
    void awakeFromLayout() override;
    bool isWindowLoaded() const { return mList != nullptr; }
    bool isWindowVisible();
    void openTrashWindow();
    void openTrashWindowAfterDelay();
    void closeTrashWindow();
    // The preview stops when the window stops being the key window.
    void windowDidResignKey(LMWindow* window) override;
    void windowWillClose(LMWindow* window) override;

    // Queries over the current project's trash lists.
    static bool haveTrash();
    static int64_t currentTrashSize();
    static std::set<_RKClipFileRef*> setOfFileRefsInTrashWindow();
    static int32_t numberOfRows();
    // The row's video clip or audio clip (the other null), or neither.
    static void getClipAtRow(int32_t row, _RKClip** video, _RKAudioClip** audio);
    static LMRef<LMString> sizeStringForClipFileRef(_RKClipFileRef* ref);
    // A row's picture: a video clip's is the thumbnail of its video cell,
    // which the core makes (from the cache or the movie's poster frame)
    // first; none when the clip has no video cell or its media gives no
    // picture. Every audio clip shows the image "TrashAudioClip".
    static LMRef<LMImage> thumbnailForVideoClip(_RKClip* clip);
    static LMRef<LMImage> thumbnailForAudioClip(_RKAudioClip* clip);
    // Makes the thumbnails of the trashed video clips under a progress
    // panel (none without video clips).
    static void preloadThumbnailsWithProgress();

    // Selection of the window's rows, in row order.
    const std::vector<int32_t>& selectedRows() const { return mSelectedRows; }
    void setSelectedRows(std::vector<int32_t> rows);
    void getSelectedClips(std::vector<_RKClip*>* video, std::vector<_RKAudioClip*>* audio) const;
    // The row the preview shows: the one last clicked (or reached with an
    // arrow) while it stays selected, else the last selected row; -1
    // without a selection.
    int32_t selectedRow() const;
    // Where a Shift click or a Shift arrow extends the selection from.
    int32_t anchorRow() const;
    // The selected row's clip in the preview (black without one), played
    // with play. A change of selection shows it; a double click plays it.
    void showMovieForSelectionAndPlay(bool play);
    // After the trash lists changed: the preview shown anew when the
    // selected row no longer holds the clip it shows.
    void refreshPreviewIfRowChanged();

    // Display: the well's size, the window's texts and list.
    void updateTrashSize(bool size, bool table);
    void adjustControls();
    LMRef<LMString> countText() const;
    LMRef<LMString> deleteButtonTitle() const;

    // Filling.
    void addVideoClipToTrash(_RKClip* clip);
    void addAudioClipToTrash(_RKAudioClip* clip);
    bool putStrayFilesIntoTrash(const std::vector<std::string>& paths);
    // A drop of clips from a clip track: the track clears its selected
    // clips, which the core hands to the trash.
    bool moveDraggedObjectsIntoTrash(LMDraggingInfo* info);

    // Dragging rows out of the window.
    bool writeRowsToPasteboard(const std::vector<int32_t>& rows, LMPasteboard* pasteboard);
    void deleteRows(const std::vector<int32_t>& rows, bool video, bool audio);
    const std::vector<int32_t>& draggedOutRows() const { return mDraggedOutRows; }
    void dragOutCompleted();
    // A destination took the dragged rows' clips: they leave the trash
    // (video rows for the video pointer type, audio rows for the audio one),
    // unless the destination is the trash itself.
    bool relinquishOwnershipOfDraggedData(const void* receiver, std::string_view type) override;
    LMDragOperation draggingSourceOperationMaskForLocal(bool isLocal) override;
    void draggedImageEndedAt(LMImage* image, LMPoint screenPoint, LMDragOperation operation) override;

    // The project closed: the window closes, the well shows no trash.
    void projectClosed();

    // Emptying. Delete Selected and Empty Trash stop the preview and the
    // main window's monitor first; the well's command stops the preview.
    void deleteSelectedItems(bool commandDown);
    void emptyTrash(bool commandDown);
    void emptyTrashWithoutWindowButConfirm(bool confirm);
    bool emptyTrashGuts(bool selectedOnly, bool confirm);
    bool prepareToEmptyTrash(bool selectedOnly, bool confirm);
    std::set<_RKClipFileRef*> setOfFileRefsWhichCanBeDeleted(bool selectedOnly) const;
    bool willLockedFilesBeEmptied(bool selectedOnly) const;
    // Deletes the record's file when it lies inside the project's package
    // (a busy file goes to the desktop trash) and frees the record; the
    // path of a file that stays is added to failures.
    void deleteClipFileRef(_RKClipFileRef* ref, std::vector<std::string>* failures);
    void deleteStillSourceImage(_RKClipFileRef* ref, bool moveToTrash, std::vector<std::string>* failures);

    // Where the window's parts are, for its list view.
    void listClicked(int32_t row, bool extend, bool toggle, int32_t clickCount);
    // Delete keys empty the selected rows; the up and down arrows move the
    // selection a row, and the preview follows. With Shift (click or arrow)
    // the selection runs from the anchor to the row reached, so it grows
    // away from the anchor and shrinks back towards it.
    bool listKeyDown(char16_t key, bool commandDown, bool shiftDown = false);
    void moveSelection(int32_t step, bool extend);

    KXTrashListView* listView() const { return mList; }
    LMButton* deleteSelectedButton() const { return mDeleteButton; }
    LMButton* emptyTrashButton() const { return mEmptyButton; }
    LMTextField* countTextField() const { return mCountText; }
    LMTextField* sizeTextField() const { return mSizeText; }
    KXTrashPreview* movieView() const { return mMovieView; }

private:
    friend LMRef<LMWindow> buildTrashWindow(LMObject* owner);
    bool ask(Question question);
    void stopPlayingBeforeEmptying();
    static std::vector<int32_t> rowsBetween(int32_t from, int32_t to);
    void cleanUpAfterEmptyingTrash();

    // The clip the preview shows: kind (0 none, 1 video, 2 audio), unique
    // ID, and the record of a clip without one.
    struct ShownClip {
        int kind = 0;
        uint64_t id = 0;
        const void* record = nullptr;
        bool operator==(const ShownClip&) const = default;
    };
    static ShownClip shownClipOf(_RKClip* video, _RKAudioClip* audio);

    KXTrashListView* mList = nullptr;
    ShownClip mShownClip;
    KXTrashPreview* mMovieView = nullptr;
    int32_t mClickedRow = -1;
    int32_t mAnchorRow = -1;
    LMTextField* mCountText = nullptr;
    LMTextField* mSizeText = nullptr;
    LMButton* mDeleteButton = nullptr;
    LMButton* mEmptyButton = nullptr;
    std::vector<int32_t> mSelectedRows;
    std::vector<int32_t> mDraggedOutRows;
    Asker mAsker;
    FailureReport mFailureReport;
};

