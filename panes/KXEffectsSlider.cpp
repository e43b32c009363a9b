/*
 * Wraps a slider's mouse tracking in two hooks, through which each kind of slider switches its
 * pane's preview and, except for the title slider, stores the final value on release.
 */
#include "panes/KXEffectsSlider.h"

#include "panes/KXEffectController.h"
#include "panes/KXTitleController.h"
#include "panes/KXTransitionController.h"

void KXEffectsSlider::mouseDown(LMEvent* event)
{
    // Holds a reference to the slider, so it still exists for mouseUpTask even if a hook or the
    // tracking drops the last other one.
    LMRef<KXEffectsSlider> keep(this);
    mouseDownTask();
    LMSlider::mouseDown(event);
    mouseUpTask();
}

void KXEffectsSettingsSlider::mouseDownTask()
{
    KXEffectController::sharedInstance().removeBlackPreviewAndText();
}

void KXEffectsSettingsSlider::mouseUpTask()
{
    KXEffectController& effects = KXEffectController::sharedInstance();
    effects.updateSliderSetting(this);
    effects.addBlackPreviewAndText();
}

void KXEffectsFadeSlider::mouseDownTask()
{
    KXEffectController::sharedInstance().addBlackPreviewAndText();
}

void KXEffectsFadeSlider::mouseUpTask()
{
    KXEffectController& effects = KXEffectController::sharedInstance();
    // updateFadeInOut swaps the previews itself only when an effect is selected; the last call
    // here leaves the placeholder in front either way.
    effects.removeBlackPreviewAndText();
    effects.updateFadeInOut(this);
    effects.addBlackPreviewAndText();
}

void KXTransitionSpeedSlider::mouseDownTask()
{
    KXTransitionController::sharedInstance().addTransitionBlackPreview();
}

void KXTransitionSpeedSlider::mouseUpTask()
{
    KXTransitionController& transitions = KXTransitionController::sharedInstance();
    transitions.removeTransitionBlackPreview();
    transitions.updateTransitionSpeed(this);
    transitions.addTransitionBlackPreview();
}

void KXTitleSlider::mouseDownTask()
{
    KXTitleController::sharedInstance().removeTitlePreview();
}
