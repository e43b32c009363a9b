#pragma once
// The audio pane: one popup over the music library's playlists, the sound
// effects and the audio discs; the song list (the music library browser) or
// the sound-effects list below it, following the popup; the Play button
// that previews the selection and Import that brings it onto the music
// track at the play head. The first time the pane shows, the music library
// is read and the sound effects are scanned (under the progress panel).
// Sound effects are shown exactly when the popup's selected item is the
// sound-effects item.
#include "panes/PQSongbankDataSource.h"

#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KXListDataSource;
class KXSoundPreview;
class LMButton;
class LMMutableArray;
class LMOutlineView;
class LMPopUpButton;
class LMScrollView;
class LMTabView;
class LMTextField;
class LMTimer;
class LMView;
struct RKSoundFXRec;

// What moving the tray of the first idle drive came to.
enum class KXTrayOutcome { Moved, Refused, NoIdleDrive };
using KXTrayJob = std::function<KXTrayOutcome()>;
// Looks for the drives (the disc-burning framework's, in order) and at the
// first whose medium is not busy closes the tray when it is open, else opens
// it. Blocks while the drives are looked for: never on the main thread.
KXTrayOutcome KXMoveTrayOfFirstIdleDrive();

class KXSongbankDataSource : public PQSongbankDataSource {
public:
    KXSongbankDataSource();
    ~KXSongbankDataSource() override;

    // The last one made.
    static KXSongbankDataSource* sharedInstance();

    // The pane's view at the frame (made once).
    LMView* makePane(LMRect frame);

    LMTabView* musicSoundTabView() const { return mMusicSoundTabView.get(); }
    LMTableView* songbankTableView() const { return mTableView.get(); }
    LMOutlineView* soundEffectsOutline() const { return mOutline.get(); }
    // The shared instance's current song (what a drop of its file is named after).
    static PQSongbankPlaylistItem* currentSongOfSharedInstance();
    bool hasBeenInitialized() const noexcept { return mHasBeenInitialized; }
    bool playlistsNeedRefresh() const noexcept { return mPlaylistsNeedRefresh; }

    // The pane's first use: the progress panel titled "progressLoadingMusic"
    // while the sound effects are scanned and listed. Once.
    void ensureInitialization() override;
    bool soundEffectsCurrent() const;
    void setSoundEffectsEnabled(bool enabled);
    // The popup's items: the music part, the sound-effects item, the
    // audio-disc heading.
    void appendItemsToPlaylistPopup(LMPopUpButton* popup) override;
    void changePlaylist() override;
    // Deferred while sound effects are shown.
    void updateInterface() override;
    void loadMusic() override;
    // The popup always keeps its sound-effects item: nothing to disable.
    void disableBrowser() override {}
    bool haveSomePlaylists() override { return true; }
    // Selects item 1 when item 0 is a separator, else item 0, and handles it
    // as chosen; a disabled or separator item gives way to the sound effects.
    void selectFirstRealPopupItem();

    void tabViewDidChange(LMNotification* notification);
    void outlineSelectionChanged(LMNotification* notification);
    void stopSongbankPlayback(LMNotification* notification);

    // The selected sound effect, if any.
    RKSoundFXRec* selectedSoundEffect() const;
    void playSelection() override;
    void stopSelection() override;
    void setSongForImmediatePlayback() override;
    bool shouldImportSelectionIfNotPlaying() override;
    void importSelection() override;
    // A song dragged out of the list: the view turns to the timeline.
    bool writeRowsToPasteboard(LMTableView* table, const std::vector<int32_t>& rows, LMPasteboard* pasteboard) override;
    // "PQImportSong": the song's file onto the music track at the play head,
    // named after the song.
    void importSong(LMNotification* notification);

    // Audio discs. Eject: the selected disc, else the first disc listed, is
    // unmounted and ejected on a thread of its own (a disc track's preview
    // stops first and lets go of its file); with no disc listed the first
    // idle drive's tray opens, or closes when open, also on a thread of its
    // own; with no idle drive, no drive answering within
    // kTrayTimeoutSeconds or an eject that fails, a beep. While an eject is
    // under way the Eject button is disabled and a press does nothing: a
    // disc's eject lasts until its unmount is reported (kEjectReportSeconds
    // at most after the unmount).
    void ejectDisc();
    bool ejectUnderWay() const noexcept;
    static void threadedUnmount(const std::string& mountPoint, uint64_t ejectNumber);
    // A disc came or left: an eject waiting for its disc to leave ends.
    void discsChanged();
    static constexpr double kTrayTimeoutSeconds = 45;
    static constexpr double kEjectReportSeconds = 10;
    // The job that moves a tray when no disc is listed and how long it is
    // waited for (tests give their own); no job restores the drives' own.
    static void setTrayJob(KXTrayJob job, double timeoutSeconds);
    // The timer of a new disc (its user info the disc's playlist): once a
    // project is open and the progress panel may open, the popup is rebuilt
    // and the disc's item chosen, and the timer ends.
    void selectPlaylistWhenHaveProject(LMTimer* timer);
    // Selects the popup's item at the index and handles it as chosen.
    void selectPlaylistAtIndex(int index);
    LMButton* ejectButton() const { return mEjectButton.get(); }

    // The labels of the popup's fixed items.
    static std::string soundEffectsLabel();
    static std::string audioDiscLabel();

private:
    void appendFixedItems(LMPopUpButton* popup);
    // The ends of an eject, on the main thread; an end that is not the
    // current eject's (numbered by mEjectNumber) changes nothing.
    void discEjectEnded(uint64_t number, bool ejected, const std::string& mountPoint, const std::string& error);
    void trayMoveEnded(uint64_t number, std::optional<KXTrayOutcome> outcome);
    void endEject();
    void updateEjectButton();
    void loadSoundEffects();
    void updateButtons();

    LMRef<LMView> mPane;
    LMRef<LMButton> mEjectButton;
    LMRef<LMTabView> mMusicSoundTabView;
    LMRef<LMScrollView> mOutlineScroll;
    LMRef<LMScrollView> mSongScroll;
    LMRef<LMOutlineView> mOutline;
    LMRef<LMMutableArray> mRows;
    LMRef<KXListDataSource> mSource;
    bool mPlaylistsNeedRefresh = false;
    bool mHasBeenInitialized = false;
    // The eject under way: a disc's, or a drive tray's.
    LMRef<PQSongbankPlaylist> mEjectingDisc;
    bool mMovingTray = false;
    uint64_t mEjectNumber = 0;
};
