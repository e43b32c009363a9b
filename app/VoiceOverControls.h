#pragma once
// The audio pane's voice-over controls: the record button with the input
// meter under it, placed in the pane when the window is made, and what the
// microphone asks of the program (whether the audio pane is the one shown,
// where the meter and the button are).
#include "audio/KXMicrophoneController.h"
#include "audio/KXMicrophoneView.h"
#include "audio/RecordButtonView.h"

class KXAppController;

class VoiceOverControls final : public KXMicrophoneHost {
public:
    VoiceOverControls();
    ~VoiceOverControls() override;
    VoiceOverControls(const VoiceOverControls&) = delete;
    VoiceOverControls& operator=(const VoiceOverControls&) = delete;

    // Puts the controls into the controller's audio pane (once).
    void placeIn(KXAppController* controller);

    bool audioTabSelected() override;
    KXMicrophoneView* audioMicrophoneView() override { return mMeter.get(); }
    RecordButtonView* micRecordButton() override { return mButton.get(); }

private:
    KXAppController* mController = nullptr;
    LMRef<KXMicrophoneView> mMeter;
    LMRef<RecordButtonView> mButton;
};
