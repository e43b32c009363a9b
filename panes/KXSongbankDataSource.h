#pragma once
// The audio pane: one popup over the music library's playlists, the sound
// effects and the audio discs; the song list or the sound-effects list
// below it, following the popup; the Play button that previews the
// selection and Import that brings it onto the music track at the play
// head. The first time the pane shows, the sound effects are scanned (under
// the progress panel) and put into the list. Sound effects are shown exactly
// when the popup's selected item is the sound-effects item. The music
// library's own part of the popup says that no library was found.
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <memory>

class KXListDataSource;
class KXSoundPreview;
class LMButton;
class LMMutableArray;
class LMOutlineView;
class LMPopUpButton;
class LMScrollView;
class LMTabView;
class LMTextField;
class LMView;
struct RKSoundFXRec;

class KXSongbankDataSource : public LMObject {
public:
    KXSongbankDataSource();
    ~KXSongbankDataSource() override;

    // The last one made.
    static KXSongbankDataSource* sharedInstance();

    // The pane's view at the frame (made once).
    LMView* makePane(LMRect frame);

    LMPopUpButton* playlistPopup() const { return mPopup.get(); }
    LMTabView* musicSoundTabView() const { return mMusicSoundTabView.get(); }
    LMOutlineView* soundEffectsOutline() const { return mOutline.get(); }
    LMButton* playButton() const { return mPlayButton.get(); }
    LMButton* importButton() const { return mImportButton.get(); }
    LMTextField* countLine() const { return mCountLine.get(); }
    bool hasBeenInitialized() const noexcept { return mHasBeenInitialized; }
    bool playlistsNeedRefresh() const noexcept { return mPlaylistsNeedRefresh; }

    // The pane's first use: the progress panel titled "progressLoadingMusic"
    // while the sound effects are scanned and listed. Once.
    void ensureInitialization();
    bool soundEffectsCurrent() const;
    void setSoundEffectsEnabled(bool enabled);
    // Rebuilds the popup: the music part, the sound-effects item, the
    // audio-disc heading.
    void appendItemsToPlaylistPopup();
    void changePlaylist();
    // Deferred while sound effects are shown.
    void updateInterface();
    // Selects item 1 when item 0 is a separator, else item 0, and handles it
    // as chosen; a disabled or separator item gives way to the sound effects.
    void selectFirstRealPopupItem();

    void tabViewDidChange(LMNotification* notification);
    void outlineSelectionChanged(LMNotification* notification);
    void stopSongbankPlayback(LMNotification* notification);

    // The selected sound effect, if any.
    RKSoundFXRec* selectedSoundEffect() const;
    void playSelection();
    void stopSelection();
    bool isPlaying() const;
    void importSelection();

    // The labels of the popup's fixed items.
    static std::string soundEffectsLabel();
    static std::string audioDiscLabel();

private:
    void loadSoundEffects();
    void updateButtons();

    LMRef<LMView> mPane;
    LMRef<LMPopUpButton> mPopup;
    LMRef<LMTabView> mMusicSoundTabView;
    LMRef<LMScrollView> mOutlineScroll;
    LMRef<LMOutlineView> mOutline;
    LMRef<LMButton> mPlayButton;
    LMRef<LMButton> mImportButton;
    LMRef<LMTextField> mCountLine;
    LMRef<LMMutableArray> mRows;
    LMRef<KXListDataSource> mSource;
    std::unique_ptr<KXSoundPreview> mPreview;
    bool mPlaylistsNeedRefresh = false;
    bool mHasBeenInitialized = false;
    bool mListenerEnded = false;
};
