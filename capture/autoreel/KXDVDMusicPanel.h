#pragma once
// The song choice of the automatic movie: a modal window that borrows the
// audio pane's music library browser while it shows. Songs dragged from the
// browser into the panel's own list are the movie's songs, in the list's
// order; rows of the list are dragged to a new place or removed with the
// Delete keys, and the slider sets the music's volume. OK takes the list
// (or, when the list is empty, the songs selected in the browser); Cancel
// puts back the list the panel was opened with.
#include "audio/PQSongbankPlaylist.h"
#include "capture/autoreel/KXAutoreelRules.h"

#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

#include <vector>

class LMDraggingInfo;
class LMPasteboard;
class PQSongbankDataSource;

class KXDVDMusicPanel : public LMWindowController, public LMTableViewDataSource {
public:
    using Songs = std::vector<LMRef<PQSongbankPlaylistItem>>;

    static LMRef<KXDVDMusicPanel> panel();
    std::string windowLayoutName() const override { return "KXAutoreelMusicSetupPanel"; }

    // Runs the panel modally with the audio pane's browser in it.
    void showWindow();
    void ok(LMObject* sender);
    void cancel(LMObject* sender);
    // Snaps the slider to 1.0 within 5 points of it.
    void volumeChanged(LMObject* sender);

    void setPlaylistItems(Songs songs) { mPlaylistItems = std::move(songs); }
    const Songs& playlistItems() const noexcept { return mPlaylistItems; }
    void setMusicVolume(float volume);
    float musicVolume() const;

    // The song of the list's selected row; nil without one.
    PQSongbankPlaylistItem* currentSong() const;
    // The songs as a music-library playlist named "DVD Playlist".
    LMRef<PQSongbankPlaylist> currentPlaylist() const;
    // Removes every selected row's song (the Delete keys of the list).
    void removeSelectedSong();
    void selectSongAtIndex(int32_t row);
    int32_t draggedRow() const noexcept { return mDraggedRow; }

    // The list as a drag destination: only songs from a music-library list
    // are taken. `fromOwnList` tells a move inside the panel's list from a
    // copy out of the browser; a row past the end appends.
    bool validateDrop(LMTableView* source);
    bool acceptDrop(LMTableView* source, LMPasteboard* pasteboard, int32_t row);
    // The browser's selected rows, in row order (what OK takes into an
    // empty list).
    static Songs selectedBrowserSongs(PQSongbankDataSource* browser);
    // The songs as the maker takes them.
    static std::vector<KXAutoreelSong> autoreelSongs(const Songs& songs);

    int32_t numberOfRowsInTableView(LMTableView* table) override;
    LMRef<LMObject> objectValueForTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) override;
    bool writeRowsToPasteboard(LMTableView* table, const std::vector<int32_t>& rows, LMPasteboard* pasteboard) override;
    unsigned draggingSourceOperationMaskForLocal(bool isLocal) override;

    // Outlets, connected by the layout.
    LMRef<LMTextField> mInstructionText;
    LMRef<LMView> mSongbankBrowserBox;
    LMRef<LMTableView> mDVDPlaylist;
    LMRef<LMSlider> mMusicVolume;
    LMRef<LMView> mDragHereBox;
    LMRef<LMButton> mCancelButton;
    LMRef<LMButton> mOKButton;

private:
    void setUp();

    Songs mPlaylistItems;
    int32_t mDraggedRow = -1;
    // The rows of a drag out of the list, in list order.
    std::vector<int32_t> mDraggedRows;
};
