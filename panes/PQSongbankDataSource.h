#pragma once
// The music library browser of the audio pane: the popup of the library's
// playlists, the three-column song list (song, artist, time) with its search
// field and count line, Play/Stop that previews the selected song through
// the sound output, Import that brings it onto the music track, and songs
// dragged out of the list onto the timeline. The library database is found
// through "SongbankRecentDatabases" of the suite's shared preferences (the
// user's music folder when that holds none), read whole, and read again when
// the program becomes active and the library changed; it is never written.
//
// The pane's source (KXSongbankDataSource) derives from it and overrides the
// virtual steps for its sound effects.
#include "audio/PQSongbankPlaylist.h"
#include "panes/PQSongbankSearchField.h"

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMTextField.h"

#include <memory>
#include <string>

class KXSoundPreview;
class LMButton;
class LMPopUpButton;

// The shared preferences domain the music library's location is read from.
inline constexpr std::string_view PQSongbankSharedDomain = "org.torvel.suite";
inline constexpr std::string_view PQSongbankPBoardType = "PQSongbankPBoardType";

class PQSongbankDataSource : public LMObject,
                             public LMTableViewDataSource,
                             public LMTableViewDelegate,
                             public LMTextFieldDelegate {
public:
    PQSongbankDataSource();
    ~PQSongbankDataSource() override;

    // First use: the table's delegate and double action, the library's
    // location, the column widths, the first reading. Once.
    virtual void ensureInitialization();
    // Reads the library database.
    virtual void loadMusic();
    // On activation: reads again when the file changed or vanished.
    void checkSongbankDB(LMNotification* notification);
    virtual void updateInterface();
    void rebuildPlaylistMenu();
    virtual void appendItemsToPlaylistPopup(LMPopUpButton* popup);
    void selectAndDisplayFirstPlaylist();
    virtual bool haveSomePlaylists();
    virtual void disableBrowser();
    virtual void changePlaylist();
    void displayMusicForPlaylist(const std::string& name);
    // Shows the playlist's songs (none for no playlist).
    void displayPlaylist(PQSongbankPlaylist* playlist);
    // Stores the playlist under the name; with no playlist removes the name.
    void addToPlaylistData(PQSongbankPlaylist* playlist, const std::string& name);

    PQSongbankPlaylist* currentPlaylist() const { return mCurrentPlaylist.get(); }
    PQSongbankPlaylist* playlistNamed(const std::string& name) const;
    const std::vector<std::string>& playlistNames() const { return mPlaylistNames; }
    PQSongbankPlaylistItem* currentSong() const { return mCurrentSong.get(); }
    void setCurrentSong(PQSongbankPlaylistItem* song) { mCurrentSong = song; }
    void setDatabaseURL(LMURL* url) { mDBUrl = url; }
    LMURL* databaseURL() const { return mDBUrl.get(); }
    void setLastUpdate(LMDate* date) { mLastUpdate = date; }
    LMDate* lastUpdate() const { return mLastUpdate.get(); }
    // How many times the library was read (for tests).
    int readCount() const { return mReads; }

    // Preview. fromTable: the double action of the song list.
    void togglePlayStop(bool fromTable);
    virtual void playSelection();
    virtual void stopSelection();
    bool isPlaying() const { return mIsPlaying; }
    // The song or sound effect playing follows the master volume (8.8).
    void setPreviewVolume(int32_t level);
    virtual void setSongForImmediatePlayback();

    virtual void importSelection();
    virtual bool shouldImportSelectionIfNotPlaying();

    void controlTextDidChange(LMNotification* notification) override;
    void filterByText(LMString* text);
    void showAll();
    void updateCounts();

    int32_t numberOfRowsInTableView(LMTableView* table) override;
    LMRef<LMObject> objectValueForTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) override;
    void willDisplayCell(LMTableView* table, LMCell* cell, LMTableColumn* column, int32_t row) override;
    bool shouldSelectRow(LMTableView* table, int32_t row) override;
    void tableViewSelectionDidChange(LMNotification* notification) override;
    void mouseDownInHeaderOfTableColumn(LMTableView* table, LMTableColumn* column) override;
    bool writeRowsToPasteboard(LMTableView* table, const std::vector<int32_t>& rows, LMPasteboard* pasteboard) override;
    unsigned draggingSourceOperationMaskForLocal(bool isLocal) override;

    void selectSongAtIndex(int32_t row);
    void enablePlayStopImport(bool enabled);
    // The Delete keys of the song list: songs never leave the library.
    void removeSelectedSong();
    void setAllowsDrag(bool allows) { mAllowsDrag = allows; }
    bool allowsDrag() const { return mAllowsDrag; }
    int32_t draggedRow() const { return mDraggedRow; }

    // "1:02:03", " 3:07", "12:34", " 0:07"; "0:00" under 100 ms, empty for 0 or less.
    static std::string stringForSongbankDuration(int32_t milliseconds);
    // The popup's title of the library's master playlist.
    static std::string libraryTitle();
    // The sort order each column keeps for the process (artist, song, time).
    static void resetSortOrders();

    LMPopUpButton* playlistPopup() const { return mPlaylistPopup.get(); }
    LMTableView* songTable() const { return mTableView.get(); }
    LMTextField* searchField() const { return mSearchText.get(); }
    // The rounded field around it; none until the pane is made.
    PQSongbankSearchField* searchBox() const { return mSearchBox.get(); }
    LMTextField* countLine() const { return mSearchCount.get(); }
    LMButton* playButton() const { return mPlayButton.get(); }
    LMButton* importButton() const { return mImportButton.get(); }

protected:
    // Outlets, made by the pane.
    LMRef<LMPopUpButton> mPlaylistPopup;
    LMRef<LMTableView> mTableView;
    LMRef<LMTextField> mSearchText;
    LMRef<PQSongbankSearchField> mSearchBox;
    LMRef<LMTextField> mSearchCount;
    LMRef<LMButton> mPlayButton;
    LMRef<LMButton> mImportButton;

    // The preview of a song or a sound effect; made on first use.
    KXSoundPreview& preview();
    // Starts the current song's file; false (nothing plays) when it cannot.
    bool startCurrentSong();
    std::unique_ptr<KXSoundPreview> mPreview;
    bool mIsPlaying = false;
    bool mButtonsEnabled = false;
    bool mSelectingSongAtIndex = false;
    bool mInitialized = false;
    // A preview ended the level meter's listener.
    bool mListenerEnded = false;

private:
    int32_t mDraggedRow = -1;
    LMRef<LMDate> mLastUpdate;
    LMRef<PQSongbankPlaylistItem> mCurrentSong;
    LMRef<LMURL> mDBUrl;
    std::vector<std::string> mPlaylistNames;
    LMRef<LMMutableDictionary> mPlaylistData;
    LMRef<LMMutableDictionary> mTrackData;
    LMRef<PQSongbankPlaylist> mCurrentPlaylist;
    bool mHaveLoadedData = false;
    bool mAllowsDrag = true;
    int mReads = 0;
};
