#pragma once
// The window in which the user prepares an automatic movie: the movie's
// title (the project's name at first), whether to add transitions and which
// one (item 0 of the pop-up draws a random one per pair of clips), whether to
// add music and which songs at which volume (Choose Music), and whether to
// send the movie to the disc-authoring application. It runs modally, as a sheet on the project window when there
// is one; Start keeps the check boxes and the transition in the preferences.
#include "capture/autoreel/KXAutoreelRules.h"
#include "capture/autoreel/KXDVDMusicPanel.h"

#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

#include <string>
#include <vector>

class KXAutoreelSetupPanel : public LMWindowController {
public:
    // The transition plug-ins the panel offers, by programmer name, in order.
    static const std::vector<std::string>& autoreelTransitionPlugins();

    static LMRef<KXAutoreelSetupPanel> panel();
    std::string windowLayoutName() const override { return "KXAutoreelSetupPanel"; }

    // Runs the panel modally; userCanceled tells how it ended.
    void runPanel();
    void start(LMObject* sender);
    void cancel(LMObject* sender);
    void toggleCheckBox(LMObject* sender);
    // Runs the song choice with the songs chosen so far and takes its songs
    // and volume.
    void chooseMusic(LMObject* sender);
    void setMusicPlaylist(KXDVDMusicPanel::Songs songs, float volume);
    bool userCanceled() const noexcept { return mDidCancel; }

    std::string titleString() const;
    std::string transitionName() const;
    bool shouldAddTransitions() const;
    bool shouldAddMusic() const;
    bool shouldSendToDiscAuthoring() const;
    bool didUserRequestRandomTransitions() const;
    // The menu names the random pick draws from (the items after the base).
    std::vector<std::string> offeredTransitions() const;
    std::string nameOfRandomlySelectedTransition() const;
    const std::vector<KXAutoreelSong>& musicPlaylist() const noexcept { return mMusicPlaylist; }
    // The songs the movie gets: none while "add music" is off (the panel
    // keeps its choice for the next time the box is ticked).
    std::vector<KXAutoreelSong> songsToAdd() const;
    float volume() const noexcept { return mMusicVolume; }

    void loadPreferences();
    void savePreferences();
    void adjustControls();
    void updatePlaylistText();
    // Menu names of the offered transition plug-ins that are installed.
    static std::vector<std::string> namesOfAutoreelTransitions();

    // Outlets, connected by the layout.
    LMRef<LMTextField> mTitleTextField;
    LMRef<LMButton> mTransitionsCheckBox;
    LMRef<LMPopUpButton> mTransitionPopup;
    LMRef<LMButton> mMusicCheckBox;
    LMRef<LMTextField> mPlaylistTextField;
    LMRef<LMButton> mChooseMusicButton;
    LMRef<LMButton> mSendCheckBox;
    LMRef<LMButton> mStartButton;
    LMRef<LMButton> mCancelButton;

private:
    void setUp();

    int32_t mNumberOfBaseItemsInTransitionPopup = 0;
    KXDVDMusicPanel::Songs mMusicItems;
    std::vector<KXAutoreelSong> mMusicPlaylist;
    float mMusicVolume = 1.0f;
    bool mDidCancel = false;
};
