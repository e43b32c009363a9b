#pragma once
// The row under the monitor: the home button (to the start), the play
// button (play and stop) and the full-screen play button. Its buttons show
// whether the movie plays and are enabled only when there is something to
// play; while the play button is locked (the user scrubbing) the playback
// notifications leave its look alone.
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMView.h"
#include "shell/GraphicalButton.h"

extern const LMSelectorName KXHomeAction;
extern const LMSelectorName KXPlayAction;
extern const LMSelectorName KXPlayFullScreenAction;

class PlayControlView : public LMView {
public:
    // Makes the three buttons in the row: home at the left, play at the
    // centre, full screen at the right.
    explicit PlayControlView(LMRect frame);
    ~PlayControlView() override;

    // The first play control view loaded; nil before.
    static PlayControlView* sharedInstance();
    void awakeFromLayout();

    void configureButtons();
    GraphicalButton* homeButton() const noexcept { return mHomeButton.get(); }
    GraphicalButton* playButton() const noexcept { return mPlayButton.get(); }
    GraphicalButton* playFullScreenButton() const noexcept { return mPlayFullScreenButton.get(); }
    bool playButtonIsLocked() const noexcept { return mPlayButtonIsLocked; }

    void setPlayButtonLockState(bool state, bool lockIt);
    void playingStarted(LMNotification* notification);
    void playingStopped(LMNotification* notification);
    void clipSelected(LMNotification* notification);
    void clipListChanged(LMNotification* notification);
    void enableDisableMoviePlaybackControls();
    void setControlsEnabled(bool enabled);
    bool playButtonIsEnabled() const;

    void ksHome(LMObject* sender);
    void ksPlay(LMObject* sender);
    void ksPlayFullScreen(LMObject* sender);
    LMPoint centerOfPlayButtonInWindowCoordinates() const;

    ActionHandler handlerForAction(LMSelector action) override;

private:
    LMRef<GraphicalButton> mHomeButton;
    LMRef<GraphicalButton> mPlayButton;
    LMRef<GraphicalButton> mPlayFullScreenButton;
    bool mPlayButtonIsLocked = false;
};

// The monitor's playback notifications.
inline constexpr std::string_view KXMovieViewBeganPlayingNotification = "KXMovieViewBeganPlayingNotification";
inline constexpr std::string_view KXMovieViewStoppedPlayingNotification = "KXMovieViewStoppedPlayingNotification";
