#pragma once
// The voice-over record button: "disabled" while no input device is
// metered, "stopped" and "started" around a recording. A click in "stopped"
// or "started" turns the state over and asks the microphone controller to
// start or stop recording; a music preview starting, a pane switch or the
// input going away (the button disabled) stops a recording that runs.
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMView.h"
#include "shell/RolloverButton.h"
#include "shell/UIElement.h"

#include <string>

extern const LMSelectorName KXRecordToggleAction;
extern const LMSelectorName KXRecordDoNothingAction;

class RecordButtonView : public LMView {
public:
    explicit RecordButtonView(LMRect frame);
    ~RecordButtonView() override;
    // The first view loaded becomes the shared one.
    static RecordButtonView* sharedInstance();
    void awakeFromLayout();

    void setEnabled(bool enabled);
    void toggle();
    void stopRecording(LMNotification* notification);
    const std::string& state() const;
    void setState(std::string_view state);
    void doNothing() {}
    void formatButton(LMButton* button);
    void configureButtons();
    void distributeTarget();
    RolloverButton* button() const { return mRecordButton.get(); }
    ActionHandler handlerForAction(LMSelector action) override;

private:
    // Asks the microphone controller to follow the state; a failure is
    // shown, never passed on to the event loop or the notification's poster.
    void askController();

    LMRef<RolloverButton> mRecordButton;
    LMRef<UIElement> mRecordButtonElement;
};
