#pragma once
// The effects pane: the effects list, up to three effect sliders captioned
// by the plug-in, the fade-in and fade-out sliders and fields, the speed
// layout of the built-in speed effect (one slider from faster to slower and
// the reverse check box), the small preview with its black placeholder, and
// Apply and Preview. The sliders' values are the current filter settings;
// each effect's last values are remembered for the next time it is chosen.
#include "panes/KXPaneValues.h"
#include "panes/KXPluginController.h"

class KXDurationFormatterDelegate;
class KXDurationTextField;
class KXEffectsFadeSlider;
class KXEffectsSettingsSlider;
class KXSmallBlackPreview;

class KXEffectController : public KXPluginControllerCommon {
public:
    static KXEffectController& sharedInstance();

    LMView* makePage(LMRect frame);

    _PluginRec* selectedPlugin() override;
    LMOutlineView* outlineView() override { return mOutline.get(); }
    LMView* filterPreview() const noexcept { return mFilterPreview.get(); }
    KXSmallBlackPreview* filterBlackPreview() const noexcept { return mBlackPreview.get(); }
    // Sliders 1 to 3.
    LMSlider* effectsSlider(int32_t n) const;
    LMTextField* sliderLabel(int32_t n) const;
    LMSlider* effectInSlider() const;
    LMSlider* effectOutSlider() const;
    KXDurationTextField* fadeInText() const noexcept { return mFadeInText.get(); }
    KXDurationTextField* fadeOutText() const noexcept { return mFadeOutText.get(); }
    LMButton* reverseCheckBox() const noexcept { return mReverseCheckBox.get(); }
    LMButton* effectsApplyButton() const noexcept { return mApplyButton.get(); }
    LMButton* effectsPreviewButton() const noexcept { return mPreviewButton.get(); }
    KXEffectSliderMemory& effectsSliderValues() noexcept { return mSliderMemory; }

    void addBlackPreviewAndText();
    void removeBlackPreviewAndText();
    // The sliders and captions for the effect (nothing for the built-in
    // speed effect); the fades shown, the reverse check box hidden.
    void drawEffectLabelsAndSliders(_PluginRec* plugin);
    void updateEffectsUIFromInfo(const _RKAppPluginInfo* info, _PluginRec* plugin);
    // Slider 1 from −4 to 4 at 0, the other sliders, fades and buttons hidden.
    void adjustUIForSpeed();
    // The framework's own effects take their settings in the framework's
    // dialog as they are applied: the pane shows none of its controls.
    void adjustUIForFrameworkEffect();
    void updateSliderSetting(LMSlider* slider);
    void updateFadeInOut(LMObject* sender);
    void updateReverse();
    void applyEffect();
    bool selectionContainsSpeededClips();

private:
    KXEffectController() = default;
    void setFadesHidden(bool hidden);
    // The selected effect on every selected timeline clip, one undo step:
    // the first clip fades in, the last fades out.
    void applyFilterEffectToSelection(_PluginRec* effect);

    LMRef<LMView> mFilterPreview;
    LMRef<KXSmallBlackPreview> mBlackPreview;
    LMRef<KXEffectsSettingsSlider> mSliders[3];
    LMRef<LMTextField> mLabels[3];
    LMRef<LMTextField> mMinLabels[3];
    LMRef<LMTextField> mMaxLabels[3];
    LMRef<KXEffectsFadeSlider> mEffectInSlider;
    LMRef<KXEffectsFadeSlider> mEffectOutSlider;
    LMRef<LMTextField> mFadeCaptions[6];
    LMRef<KXDurationTextField> mFadeInText;
    LMRef<KXDurationTextField> mFadeOutText;
    LMRef<KXDurationFormatterDelegate> mFadeDelegates[2];
    LMRef<LMButton> mReverseCheckBox;
    LMRef<LMButton> mApplyButton;
    LMRef<LMButton> mPreviewButton;
    KXEffectSliderMemory mSliderMemory;
};
