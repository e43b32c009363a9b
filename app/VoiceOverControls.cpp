/*
 * Registers itself as the microphone controller's host for its whole lifetime, while the button
 * and meter exist only after placeIn has found the audio pane. Until then the host's answers are
 * null or false.
 */
#include "VoiceOverControls.h"

#include "platform/loom/views/LMTabView.h"
#include "shell/KXAppController.h"

VoiceOverControls::VoiceOverControls()
{
    KXMicrophoneController::setHost(this);
}

VoiceOverControls::~VoiceOverControls()
{
    // The listener is ended while the host is still registered; the other order would leave it
    // running without one.
    KXMicrophoneController::endMicListener();
    KXMicrophoneController::setHost(nullptr);
}

void VoiceOverControls::placeIn(KXAppController* controller)
{
    LMTabView* panes = controller ? controller->pluginsTabView() : nullptr;
    const int32_t index = panes ? panes->indexOfTabViewItemWithIdentifier("audio") : -1;
    LMTabViewItem* item = index >= 0 ? panes->tabViewItemAtIndex(index) : nullptr;
    // Nothing has been stored yet at this point, so a call that finds no pane can be repeated
    // later, while one after a success changes nothing.
    if (mButton || !item || !item->view())
        return;
    mController = controller;
    LMView* pane = item->view();
    // The record button at the pane's lower left, the meter under it.
    mButton = LMMake<RecordButtonView>(LMMakeRect(12, 26, 40, 40));
    mButton->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    // The meter spans heights 10 to 20 and the button starts at 26, which leaves a gap of 6.
    mMeter = LMMake<KXMicrophoneView>(LMMakeRect(12, 10, 66, 10));
    mMeter->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    pane->addSubview(mButton.get());
    pane->addSubview(mMeter.get());
    mButton->awakeFromLayout();
    // Disabled until the audio pane shows and an input device is found.
    KXMicrophoneController::disableMicButton();
}

bool VoiceOverControls::audioTabSelected()
{
    LMTabView* panes = mController ? mController->pluginsTabView() : nullptr;
    LMTabViewItem* selected = panes ? panes->selectedTabViewItem() : nullptr;
    return selected && selected->identifier() == "audio";
}
