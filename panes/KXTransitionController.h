#pragma once
// The transitions pane: the transitions list, the duration (a slider from
// one frame to 10 seconds and a seconds:frames field), the direction, the
// small preview with its black placeholder, and Apply, Update and Preview.
// Apply puts the chosen transition on the selected timeline clips in two
// passes: the first stops at a clip too short for it and asks whether to
// shorten the transitions to fit, the second goes on as answered.
#include "panes/KXPluginController.h"

class KXDurationFormatterDelegate;
class KXDurationTextField;
class KXPluginDirectionView;
class KXSmallBlackPreview;
class KXTransitionSpeedSlider;

class KXTransitionController : public KXPluginControllerCommon {
public:
    static KXTransitionController& sharedInstance();

    // The pane's page, built once at the frame.
    LMView* makePage(LMRect frame);

    _PluginRec* selectedPlugin() override;
    LMOutlineView* outlineView() override { return mOutline.get(); }
    LMView* transitionPreview() const noexcept { return mTransitionPreview.get(); }
    KXSmallBlackPreview* transitionBlackPreview() const noexcept { return mBlackPreview.get(); }
    KXPluginDirectionView* directionView() const noexcept { return mDirectionView.get(); }
    LMSlider* speedSlider() const;
    KXDurationTextField* speedText() const noexcept { return mSpeedText.get(); }
    LMButton* applyButton() const noexcept { return mApplyButton.get(); }
    LMButton* updateButton() const noexcept { return mUpdateButton.get(); }
    LMButton* previewButton() const noexcept { return mPreviewButton.get(); }

    // One frame of the current format, in seconds.
    static float minSpeedInSeconds();
    // The slider's duration in seconds.
    float speedInSeconds() const;
    // The current settings' and the interface state's direction.
    static void setTransitionDirection(uint8_t direction);

    // The seconds field's delegate for the current format.
    void setUpSpeedText();
    // The slider or the seconds field changed (or the lists were built):
    // the two kept in step, the speed stored, a preview after a release or
    // a typed value.
    void updateTransitionSpeed(LMObject* sender);
    void applyTransition();
    // One pass over the selected cells; answers whether the user asked to
    // shorten too-short transitions, and sets *leftUndone when a cell's
    // transition failed or was not tried.
    bool applyTransitionGuts(bool stopAtFirstFailure, bool autoAdjust, bool* leftUndone = nullptr);
    // Selects the transition by programmer name (else menu name), sets the
    // speed and applies it in one shortening pass.
    void applyTransitionWithProgrammerName(const char* programmerName, const char* menuName, float speed);
    void updateTransition();
    void addTransitionBlackPreview();
    void removeTransitionBlackPreview();
    void updateTransitionsUIFromInfo(const _RKAppPluginInfo* info, _PluginRec* plugin);

private:
    KXTransitionController() = default;
    LMRef<LMView> mTransitionPreview;
    LMRef<KXSmallBlackPreview> mBlackPreview;
    LMRef<KXPluginDirectionView> mDirectionView;
    LMRef<KXTransitionSpeedSlider> mSpeedSlider;
    LMRef<KXDurationTextField> mSpeedText;
    LMRef<KXDurationFormatterDelegate> mSpeedDelegate;
    LMRef<LMButton> mApplyButton;
    LMRef<LMButton> mUpdateButton;
    LMRef<LMButton> mPreviewButton;
};
