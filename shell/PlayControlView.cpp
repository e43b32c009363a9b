/*
 * Lays out the three playback buttons, gives them their artwork and keeps them in step with the
 * monitor and the project. Clicks arrive as selectors, which handlerForAction turns into calls of
 * the ks methods; these reset the play button and pass the command to the application controller.
 * The running look follows the began-playing and stopped-playing notifications that
 * awakeFromLayout subscribes to, unless the play button is locked. Selection and list
 * notifications cause a fresh count of what there is to play, and the result switches all three
 * buttons together.
 */
#include "shell/PlayControlView.h"

#include "core/RKAudioClip.h"
#include "core/RKClipCopies.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/KXAppController.h"
#include "shell/KXNotifications.h"

// The buttons carry the addresses of these three objects and handlerForAction compares with the
// same addresses, so both sides must use these very objects.
const LMSelectorName KXHomeAction{"ksHome:"};
const LMSelectorName KXPlayAction{"ksPlay:"};
const LMSelectorName KXPlayFullScreenAction{"ksPlayFullScreen:"};

namespace {

// Does not own the view: the first awakeFromLayout sets it and that view's destructor clears it.
PlayControlView* gSharedPlayControls = nullptr;

constexpr float kSmallButton = 28.0f;
constexpr float kPlayButton = 32.0f;
constexpr float kGap = 8.0f;

} // namespace

PlayControlView::PlayControlView(LMRect frame) : LMView(frame)
{
    // Home, play and full screen side by side, the play button at the centre.
    const float centre = frame.size.width / 2;
    const float middle = frame.size.height / 2;
    // In a frame of 200 by 40 the centre is 100 and the middle 20. Play then covers x 84 to 116,
    // home 48 to 76 and full screen 124 to 152, with 8 between neighbours. The smaller buttons
    // start at y = 6 and play at y = 4, so all three share one middle line.
    mHomeButton = LMMake<GraphicalButton>(LMMakeRect(centre - kPlayButton / 2 - kGap - kSmallButton,
                                                     middle - kSmallButton / 2, kSmallButton, kSmallButton));
    mPlayButton = LMMake<GraphicalButton>(
        LMMakeRect(centre - kPlayButton / 2, middle - kPlayButton / 2, kPlayButton, kPlayButton));
    mPlayFullScreenButton = LMMake<GraphicalButton>(
        LMMakeRect(centre + kPlayButton / 2 + kGap, middle - kSmallButton / 2, kSmallButton, kSmallButton));
    // Both side margins are flexible and the width is not, so the buttons keep their size when the
    // view gets wider.
    mHomeButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin);
    mPlayButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin);
    mPlayFullScreenButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin);
    for (GraphicalButton* button : {mHomeButton.get(), mPlayButton.get(), mPlayFullScreenButton.get()}) {
        button->setBordered(false);
        button->setTarget(this);
        addSubview(button);
    }
    // The play button shows two states: off, and on (running) while the movie plays.
    mPlayButton->setButtonType(LMToggleButton);
    mHomeButton->setAction(&KXHomeAction);
    mPlayButton->setAction(&KXPlayAction);
    mPlayFullScreenButton->setAction(&KXPlayFullScreenAction);
}

PlayControlView::~PlayControlView()
{
    // The observer registrations name this object, so they have to go before it does, or a later
    // notification would reach a destroyed view.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // Destroying any other view leaves the shared one in place. Once the shared view is gone,
    // sharedInstance() is null until another view runs awakeFromLayout; one that has already done
    // so does not take over.
    if (gSharedPlayControls == this)
        gSharedPlayControls = nullptr;
}

PlayControlView* PlayControlView::sharedInstance()
{
    return gSharedPlayControls;
}

void PlayControlView::awakeFromLayout()
{
    // Later views leave the shared pointer alone but still subscribe below, so each one follows
    // the notifications for its own buttons.
    if (!gSharedPlayControls)
        gSharedPlayControls = this;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &PlayControlView::playingStarted, KXMovieViewBeganPlayingNotification);
    center.addObserver(this, &PlayControlView::playingStopped, KXMovieViewStoppedPlayingNotification);
    center.addObserver(this, &PlayControlView::clipSelected, KXNotifications::RKSelectionChangedNotification);
    center.addObserver(this, &PlayControlView::clipListChanged, KXNotifications::RKListChangedNotification);
    configureButtons();
    mPlayButtonIsLocked = false;
    // The row starts disabled. Nothing is counted here, so it stays that way until a selection or
    // list notification arrives or a caller enables it.
    setControlsEnabled(false);
}

void PlayControlView::configureButtons()
{
    // Home gets images for the off state only, since this class never sets its state to anything
    // but 0. The same holds for the full-screen button below.
    mHomeButton->setImageNamesForTheme(LMAppearanceBlueThemeIdentifier, {.off = "HomeButton-Normal",
                                                .offRollover = "HomeButton-Normal-Rollover",
                                                .offPressed = "HomeButton-Hilighted-Blue",
                                                .disabled = "HomeButton-Disabled"});
    mHomeButton->setImageNamesForTheme(LMAppearanceGraphiteThemeIdentifier, {.off = "HomeButton-Normal",
                                                    .offRollover = "HomeButton-Normal-Rollover",
                                                    .offPressed = "HomeButton-Hilighted-Graphite",
                                                    .disabled = "HomeButton-Disabled"});
    mHomeButton->setState(0);
    // The themes differ in the pressed image and in the running, running rollover and running
    // background images. Normal, rollover, disabled and running pressed artwork is shared.
    mPlayButton->setImageNamesForTheme(LMAppearanceBlueThemeIdentifier, {.off = "PlayButton-Normal",
                                                .offRollover = "PlayButton-Normal-Rollover",
                                                .offPressed = "PlayButton-Hilighted-Blue",
                                                .on = "PlayButton-Running-Blue",
                                                .onRollover = "PlayButton-Running-Rollover-Blue",
                                                .onPressed = "PlayButton-Running-Hilighted",
                                                .onBackground = "PlayButton-Running-Background-Blue",
                                                .disabled = "PlayButton-Disabled"});
    mPlayButton->setImageNamesForTheme(LMAppearanceGraphiteThemeIdentifier, {.off = "PlayButton-Normal",
                                                    .offRollover = "PlayButton-Normal-Rollover",
                                                    .offPressed = "PlayButton-Hilighted-Graphite",
                                                    .on = "PlayButton-Running-Graphite",
                                                    .onRollover = "PlayButton-Running-Rollover-Graphite",
                                                    .onPressed = "PlayButton-Running-Hilighted",
                                                    .onBackground = "PlayButton-Running-Background-Graphite",
                                                    .disabled = "PlayButton-Disabled"});
    mPlayButton->setState(0);
    mPlayFullScreenButton->setImageNamesForTheme(LMAppearanceBlueThemeIdentifier, {.off = "PlayFullScreenButton-Normal",
                                                          .offRollover = "PlayFullScreenButton-Normal-Rollover",
                                                          .offPressed = "PlayFullScreenButton-Hilighted-Blue",
                                                          .disabled = "PlayFullScreenButton-Disabled"});
    mPlayFullScreenButton->setImageNamesForTheme(LMAppearanceGraphiteThemeIdentifier, {.off = "PlayFullScreenButton-Normal",
                                                              .offRollover = "PlayFullScreenButton-Normal-Rollover",
                                                              .offPressed = "PlayFullScreenButton-Hilighted-Graphite",
                                                              .disabled = "PlayFullScreenButton-Disabled"});
    mPlayFullScreenButton->setState(0);
}

void PlayControlView::setPlayButtonLockState(bool state, bool lockIt)
{
    // The state is applied even if the button is already locked; the lock holds back only the two
    // playback notifications. After (true, true) the button keeps its running look through a
    // playingStopped. Notifications ignored meanwhile are not replayed, so whoever unlocks must
    // pass the state that is right at that moment.
    mPlayButton->setState(state ? 1 : 0);
    mPlayButtonIsLocked = lockIt;
}

void PlayControlView::playingStarted(LMNotification*)
{
    if (!mPlayButtonIsLocked)
        mPlayButton->setState(1);
    mHomeButton->setState(0);
}

void PlayControlView::playingStopped(LMNotification*)
{
    if (!mPlayButtonIsLocked) {
        mPlayButton->setState(0);
        mPlayButton->display();
    }
    mHomeButton->setState(0);
}

void PlayControlView::clipSelected(LMNotification*)
{
    enableDisableMoviePlaybackControls();
}

void PlayControlView::clipListChanged(LMNotification*)
{
    enableDisableMoviePlaybackControls();
}

// Counts afresh on every call instead of adjusting a kept total, so it does not matter which
// notification came or how many changes it stands for.
void PlayControlView::enableDisableMoviePlaybackControls()
{
    _RKProject* project = RKGetProject();
    const bool selection = RKGetCurrentSelection() != nullptr;
    // The audio list's records are counted as the list's items (no
    // sub-lists either way).
    const int64_t clips = static_cast<int64_t>(RKCountClips(project->timelineClips, false)) +
                          RKCountListItems(project->audioClips);
    // A selection is enough even when both lists are empty. Without one, no timeline clips and 2
    // audio records give 2, which enables the row, while 0 and 0 disables it.
    setControlsEnabled(selection || clips > 0);
}

// The play button's lock has no say here: it guards the state shown, not whether the button can be
// clicked.
void PlayControlView::setControlsEnabled(bool enabled)
{
    mHomeButton->setEnabled(enabled);
    mPlayButton->setEnabled(enabled);
    mPlayFullScreenButton->setEnabled(enabled);
}

bool PlayControlView::playButtonIsEnabled() const
{
    return mPlayButton->isEnabled();
}

void PlayControlView::ksHome(LMObject* sender)
{
    // The running look goes at once, even while the button is locked, without waiting for a stop
    // notification.
    mPlayButton->setState(0);
    if (KXAppController* app = KXAppController::sharedInstance())
        app->ksHome(sender);
}

void PlayControlView::ksPlay(LMObject* sender)
{
    // The running look comes back only with the began-playing notification.
    mPlayButton->setState(0);
    // With no application controller a click changes only the look of the button.
    if (KXAppController* app = KXAppController::sharedInstance())
        app->ksPlay(sender);
}

void PlayControlView::ksPlayFullScreen(LMObject* sender)
{
    mHomeButton->setState(0);
    mPlayButton->setState(0);
    if (KXAppController* app = KXAppController::sharedInstance())
        app->ksPlayFullScreen(sender);
}

LMPoint PlayControlView::centerOfPlayButtonInWindowCoordinates() const
{
    // Takes the middle of the view's own bounds, which is where the constructor centres the play
    // button, instead of asking the button for its frame.
    const LMRect own = bounds();
    return convertPointToView(LMMakePoint(own.origin.x + own.size.width / 2, own.origin.y + own.size.height / 2),
                              nullptr);
}

// The returned handlers capture this as a bare pointer, so they may be called only while the view
// is alive. A selector other than the three goes on to LMView.
LMResponder::ActionHandler PlayControlView::handlerForAction(LMSelector action)
{
    if (action == &KXHomeAction)
        return [this](LMObject* sender) { ksHome(sender); };
    if (action == &KXPlayAction)
        return [this](LMObject* sender) { ksPlay(sender); };
    if (action == &KXPlayFullScreenAction)
        return [this](LMObject* sender) { ksPlayFullScreen(sender); };
    return LMView::handlerForAction(action);
}
