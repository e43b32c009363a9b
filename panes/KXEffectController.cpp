/*
 * Builds the effects page and keeps its controls in step with gRKCurrentFilterInfo, the shared
 * settings from which sliders are filled and into which their changes go. makePage has to run
 * before the layout methods, which use most of its views without a null test. Three layouts share
 * the same controls: captioned sliders with fades, one speed slider with the reverse box, or none
 * of them, so a layout must reset what another left behind. A moved slider or edited field is
 * stored first and then drawn as a quick preview. Applying hands the selected effect to the
 * timeline's clips, then refreshes the clip list and the play head.
 */
#include "panes/KXEffectController.h"

#include "panes/KXEffectsSlider.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "effects/KXFrameworkEffects.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKFilterApply.h"
#include "effects/RKEffectRender.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginLists.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "panes/KXSmallPreview.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXAppController.h"
#include "shell/KXDurationFields.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXSmallPreviews.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <vector>

namespace {

// Lies outside the setting sliders' tags 1 to 3, so updateSliderSetting would turn this slider
// away. updateFadeInOut tells the fades apart by object, not by tag.
constexpr int32_t kFadeInCellTag = 4;

} // namespace

// Created on first use and never deleted, so the control handlers, which capture nothing and come
// back through here, find it for as long as the process runs.
KXEffectController& KXEffectController::sharedInstance()
{
    static KXEffectController* controller = new KXEffectController;
    return *controller;
}

LMView* KXEffectController::makePage(LMRect frame)
{
    LMView* page = beginPage(frame);
    // With no page to fill, the caller gets the tab view instead and no controls are made.
    if (!page)
        return mTabView.get();
    const float w = frame.size.width;
    const float h = frame.size.height;
    makeOutline(page, LMMakeRect(8, 262, w - 16, h - 270), kKXEffectsListTag);

    // Both previews get this one frame, so they lie on top of each other and KXShowLivePreview
    // decides which is in front.
    const LMRect previewFrame = LMMakeRect(w - 140, 152, 132, 99);
    mFilterPreview = LMMake<KXSmallPreview>(previewFrame);
    page->addSubview(mFilterPreview.get());
    mBlackPreview = LMMake<KXSmallBlackEffectsPreview>(previewFrame);
    page->addSubview(mBlackPreview.get());
    mBlackPreview->awakeFromLayout();

    const float sliderWidth = w - 160;
    // Rows are 44 apart, at y = 222, 178 and 134. For n = 1 the caption sits at 196, the slider at
    // 178 and the two range labels at 164.
    for (int32_t n = 0; n < 3; ++n) {
        const float y = 222 - 44.0f * static_cast<float>(n);
        mLabels[n] = KXPaneCaption(page, LMMakeRect(8, y + 18, sliderWidth, 16), 11);
        mSliders[n] = LMMake<KXEffectsSettingsSlider>(LMMakeRect(8, y, sliderWidth, 20));
        // Tags count from 1 because updateSliderSetting reads a null slider as tag 0. It subtracts
        // 1 again to find the settings index.
        mSliders[n]->setTag(n + 1);
        mSliders[n]->setMinValue(0);
        mSliders[n]->setMaxValue(1);
        page->addSubview(mSliders[n].get());
        mMinLabels[n] = KXPaneCaption(page, LMMakeRect(8, y - 14, sliderWidth / 2, 14), 9);
        mMaxLabels[n] = KXPaneCaption(page, LMMakeRect(8 + sliderWidth / 2, y - 14, sliderWidth / 2, 14), 9);
        mMaxLabels[n]->setAlignment(LMRightTextAlignment);
    }

    // The fades: captions, sliders 0 to 1 (fade-out reversed) and fields.
    const float half = (w - 16) / 2;
    mFadeCaptions[0] = KXPaneCaption(page, LMMakeRect(8, 104, half, 16), 11);
    mFadeCaptions[0]->setStringValue(StringUtil::localizedString("FadeInLabel")->utf8());
    mFadeCaptions[1] = KXPaneCaption(page, LMMakeRect(8 + half, 104, half, 16), 11);
    mFadeCaptions[1]->setStringValue(StringUtil::localizedString("FadeOutLabel")->utf8());
    // Each half holds a slider and then its field. With w = 316, half is 150: the fade-in slider
    // spans 8 to 98 and its field 102 to 154, and the fade-out half starts at 158.
    mEffectInSlider = LMMake<KXEffectsFadeSlider>(LMMakeRect(8, 84, half - 60, 20));
    mEffectInSlider->setTag(kFadeInCellTag);
    mEffectOutSlider = LMMake<KXEffectsFadeSlider>(LMMakeRect(8 + half, 84, half - 60, 20));
    // The fade-out scale runs backwards, from 10 down to 0, so 1 means no fade and agrees with the
    // field's starting 0.
    mEffectOutSlider->setFloatValue(1.0f);
    page->addSubview(mEffectInSlider.get());
    page->addSubview(mEffectOutSlider.get());
    mFadeCaptions[2] = KXPaneCaption(page, LMMakeRect(8, 70, 30, 14), 9);
    mFadeCaptions[2]->setStringValue("0");
    mFadeCaptions[3] = KXPaneCaption(page, LMMakeRect(half - 80, 70, 30, 14), 9);
    mFadeCaptions[3]->setStringValue("10");
    mFadeCaptions[4] = KXPaneCaption(page, LMMakeRect(8 + half, 70, 30, 14), 9);
    mFadeCaptions[4]->setStringValue("10");
    mFadeCaptions[5] = KXPaneCaption(page, LMMakeRect(2 * half - 80, 70, 30, 14), 9);
    mFadeCaptions[5]->setStringValue("0");
    mFadeInText = LMMake<KXDurationTextField>(LMMakeRect(half - 48, 82, 52, 22));
    mFadeOutText = LMMake<KXDurationTextField>(LMMakeRect(2 * half - 48, 82, 52, 22));
    KXDurationTextField* fields[2] = {mFadeInText.get(), mFadeOutText.get()};
    LMSlider* companions[2] = {mEffectInSlider.get(), mEffectOutSlider.get()};
    // The limits 0 and 10 must agree with the captions and with the factor 10 in updateFadeInOut.
    // Only the fields get an action handler here; the fade sliders report through their
    // mouseUpTask when the mouse is released.
    for (int i = 0; i < 2; ++i) {
        auto formatter = KXPaneDurationFormatter(0.0, 10.0);
        fields[i]->setFormatter(formatter.get());
        mFadeDelegates[i] = LMMake<KXDurationFormatterDelegate>(0.0f, 10.0f, companions[i], 0.0f);
        fields[i]->setDelegate(mFadeDelegates[i].get());
        fields[i]->setActionHandler([](LMObject* sender) { sharedInstance().updateFadeInOut(sender); });
        page->addSubview(fields[i]);
    }
    // Index 1 is the fade-out field, whose companion slider is the reversed one.
    mFadeDelegates[1]->setAuxSliderIsReversed(true);
    mFadeDelegates[1]->setDefault(10.0f);
    mFadeInText->setFloatValue(0);
    mFadeOutText->setFloatValue(0);

    // Starts at the same point as the fade-in slider, so the two must not be shown together.
    // setFadesHidden swaps them.
    mReverseCheckBox = LMMake<LMButton>(LMMakeRect(8, 84, 160, 20));
    mReverseCheckBox->setButtonType(LMSwitchButton);
    mReverseCheckBox->setTitle(StringUtil::localizedString("ReverseLabel")->utf8());
    mReverseCheckBox->setActionHandler([](LMObject*) { sharedInstance().updateReverse(); });
    mReverseCheckBox->setHidden(true);
    page->addSubview(mReverseCheckBox.get());

    makeCustomAndFileButtons(page, LMMakeRect(8, 42, 90, 24), LMMakeRect(102, 42, 90, 24));
    mPreviewButton = LMMake<LMButton>(LMMakeRect(8, 8, 90, 28));
    mPreviewButton->setTitle(StringUtil::localizedString("Preview")->utf8());
    mPreviewButton->setTag(kKXEffectsListTag);
    mPreviewButton->setActionHandler(
        [](LMObject*) { KXPluginController::sharedInstance().previewLarge(kKXEffectsListTag); });
    page->addSubview(mPreviewButton.get());
    mApplyButton = LMMake<LMButton>(LMMakeRect(w - 98, 8, 90, 28));
    mApplyButton->setTitle(StringUtil::localizedString("Apply")->utf8());
    mApplyButton->setActionHandler([](LMObject*) { sharedInstance().applyEffect(); });
    page->addSubview(mApplyButton.get());
    return page;
}

// Null when nothing is selected, which the callers here test for. The cast is unchecked, so
// gRKEffectPlugins must hold nothing but plug-in records.
_PluginRec* KXEffectController::selectedPlugin()
{
    return static_cast<_PluginRec*>(RKGetFirstSelectedListItem(gRKEffectPlugins));
}

// Counts from 1 like the slider tags: 3 gives mSliders[2], while 0 or 4 gives null.
LMSlider* KXEffectController::effectsSlider(int32_t n) const
{
    return n >= 1 && n <= 3 ? mSliders[n - 1].get() : nullptr;
}

LMTextField* KXEffectController::sliderLabel(int32_t n) const
{
    return n >= 1 && n <= 3 ? mLabels[n - 1].get() : nullptr;
}

LMSlider* KXEffectController::effectInSlider() const
{
    return mEffectInSlider.get();
}

LMSlider* KXEffectController::effectOutSlider() const
{
    return mEffectOutSlider.get();
}

// Called last after a redraw, to put the placeholder back in front; removeBlackPreviewAndText
// comes before the drawing.
void KXEffectController::addBlackPreviewAndText()
{
    KXShowLivePreview(mFilterPreview.get(), mBlackPreview.get(), false);
}

void KXEffectController::removeBlackPreviewAndText()
{
    KXShowLivePreview(mFilterPreview.get(), mBlackPreview.get(), true);
}

// Hiding the fades shows the reverse box and the other way round, so a layout that wants neither
// must hide the box afterwards. The null tests let this run before the page exists.
void KXEffectController::setFadesHidden(bool hidden)
{
    for (auto& caption : mFadeCaptions)
        if (caption)
            caption->setHidden(hidden);
    for (LMView* view : {static_cast<LMView*>(mEffectInSlider.get()), static_cast<LMView*>(mEffectOutSlider.get()),
                         static_cast<LMView*>(mFadeInText.get()), static_cast<LMView*>(mFadeOutText.get())})
        if (view)
            view->setHidden(hidden);
    if (mReverseCheckBox)
        mReverseCheckBox->setHidden(!hidden);
}

// A null plug-in leaves the sliders alone and only brings the fades back.
void KXEffectController::drawEffectLabelsAndSliders(_PluginRec* plugin)
{
    if (plugin) {
        // Leaves before anything is changed, so the sliders, the fades and the reverse box stay as
        // the previous layout set them.
        if (RKIsPluginLoaded(plugin))
            return;
        _RKAppPluginInfo info;
        RKGetPluginInfo(plugin, &info);
        // Has to come before the sliders are filled below, since they take their values from
        // gRKCurrentFilterInfo. Without a menu name there is no key to look up and the current
        // values stay.
        if (plugin->menuName)
            mSliderMemory.recall(plugin->menuName->utf8(), &gRKCurrentFilterInfo);
        for (int32_t n = 0; n < 3; ++n) {
            const _RKPluginFilterSliderInfo& slider = info.sliders[n];
            KXPluginController::setLabel(mLabels[n].get(), slider.label);
            KXPluginController::setLabel(mMinLabels[n].get(), slider.minLabel);
            KXPluginController::setLabel(mMaxLabels[n].get(), slider.maxLabel);
        }
        for (int32_t n = 0; n < 3; ++n) {
            // An empty label marks a slider the plug-in does not use. If only the first label has
            // text, row 1 is shown and rows 2 and 3 are hidden.
            const bool shown = info.sliders[n].label[0] != '\0';
            LMView* row[] = {mLabels[n].get(), mMinLabels[n].get(), mMaxLabels[n].get(), mSliders[n].get()};
            if (!shown) {
                // Hidden with its captions, so no empty row is left.
                for (LMView* view : row)
                    view->setHidden(true);
                continue;
            }
            // Only the first slider needs its range restored, because adjustUIForSpeed changes no
            // other. Left alone, a value meant for 0 to 1 would sit on a scale from −4 to 4.
            if (n == 0) {
                mSliders[0]->setMinValue(0);
                mSliders[0]->setMaxValue(1);
                mSliders[0]->setNumberOfTickMarks(0);
            }
            for (LMView* view : row)
                view->setHidden(false);
            addControl(mSliders[n].get(), gRKCurrentFilterInfo.sliders[n]);
        }
        updateCustomAndFileButtons(&info);
    }
    setFadesHidden(false);
}

void KXEffectController::updateEffectsUIFromInfo(const _RKAppPluginInfo*, _PluginRec* plugin)
{
    float point[2] = {0, 0};
    if (plugin) {
        // A point of (0, 0) counts as not set, and the default is written into the plug-in's own
        // record, so it lasts beyond this call. With a default of (0.5, 0.5), both previews get
        // (0.5, 0.5); a null plug-in gives them (0, 0).
        if (plugin->point[0] == 0.0f && plugin->point[1] == 0.0f) {
            plugin->point[0] = plugin->defaultPoint[0];
            plugin->point[1] = plugin->defaultPoint[1];
        }
        point[0] = plugin->point[0];
        point[1] = plugin->point[1];
    }
    if (mBlackPreview)
        mBlackPreview->setXAndY(point[0], point[1]);
    if (auto* live = LMCast<KXSmallPreview>(mFilterPreview.get()))
        live->setXAndY(point[0], point[1]);
}

void KXEffectController::adjustUIForSpeed()
{
    for (int32_t n = 1; n < 3; ++n)
        for (LMView* view : {static_cast<LMView*>(mLabels[n].get()), static_cast<LMView*>(mMinLabels[n].get()),
                             static_cast<LMView*>(mMaxLabels[n].get()), static_cast<LMView*>(mSliders[n].get())}) {
            view->setHidden(true);
            // The cast yields null for the slider, so only the three captions are emptied.
            if (auto* field = LMCast<LMTextField>(view))
                field->setStringValue("");
        }
    removeControlWithTag(kKXCustomButtonTag);
    removeControlWithTag(kKXFileButtonTag);
    for (LMView* view : {static_cast<LMView*>(mLabels[0].get()), static_cast<LMView*>(mMinLabels[0].get()),
                         static_cast<LMView*>(mMaxLabels[0].get())})
        view->setHidden(false);
    // Nine tick marks over a span of 8 fall on the whole numbers from −4 to 4, with the starting 0
    // in the middle.
    mSliders[0]->setMinValue(-4.0);
    mSliders[0]->setMaxValue(4.0);
    mSliders[0]->setNumberOfTickMarks(9);
    addControl(mSliders[0].get(), 0.0f);
    mLabels[0]->setStringValue(StringUtil::localizedString("SpeedLabel")->utf8());
    mMinLabels[0]->setStringValue(StringUtil::localizedString("FasterLabel")->utf8());
    mMaxLabels[0]->setStringValue(StringUtil::localizedString("SlowerLabel")->utf8());
    setFadesHidden(true);
}

void KXEffectController::adjustUIForFrameworkEffect()
{
    for (int32_t n = 0; n < 3; ++n)
        for (LMView* view : {static_cast<LMView*>(mLabels[n].get()), static_cast<LMView*>(mMinLabels[n].get()),
                             static_cast<LMView*>(mMaxLabels[n].get()), static_cast<LMView*>(mSliders[n].get())}) {
            view->setHidden(true);
            if (auto* field = LMCast<LMTextField>(view))
                field->setStringValue("");
        }
    removeControlWithTag(kKXCustomButtonTag);
    removeControlWithTag(kKXFileButtonTag);
    // This call also shows the reverse box, so hiding the box has to follow it.
    setFadesHidden(true);
    if (mReverseCheckBox)
        mReverseCheckBox->setHidden(true);
}

void KXEffectController::updateSliderSetting(LMSlider* slider)
{
    const int32_t n = slider ? slider->tag() : 0;
    if (n < 1 || n > 3)
        return;
    // Stored before the selection is looked at, so the value is kept even when no effect is there
    // to preview.
    gRKCurrentFilterInfo.sliders[n - 1] = slider->floatValue();
    _PluginRec* effect = selectedPlugin();
    if (!effect)
        return;
    // The live view goes in front before it is drawn into, and the placeholder returns afterwards.
    removeBlackPreviewAndText();
    KXPluginController::sharedInstance().previewPluginQuick(effect, mFilterPreview.get());
    addBlackPreviewAndText();
    // Only the slider that moved is remembered, under the effect's menu name, the same key
    // drawEffectLabelsAndSliders recalls by.
    if (effect->menuName)
        mSliderMemory.remember(effect->menuName->utf8(), n - 1, gRKCurrentFilterInfo);
}

void KXEffectController::updateFadeInOut(LMObject* sender)
{
    KXCellRepository::resetRepository();
    const bool fadeIn = sender == mEffectInSlider.get() || sender == mFadeInText.get();
    // Whichever control was changed sets its partner: a fade-in slider at 0.25 shows 2.5 seconds,
    // and so does the reversed fade-out slider at 0.75.
    if (sender == mEffectInSlider.get()) {
        mFadeInText->setFloatValue(mEffectInSlider->floatValue() * 10.0f);
    } else if (sender == mEffectOutSlider.get()) {
        mFadeOutText->setFloatValue((1.0f - mEffectOutSlider->floatValue()) * 10.0f);
    } else if (auto* field = LMCast<KXDurationTextField>(sender)) {
        // The entered number is set again as seconds and frames before floatValue is read for the
        // slider. A result of 2.5 seconds puts the fade-in slider at 0.25 or the fade-out slider
        // at 0.75.
        field->setFloatValueAsSecondsAndFrames(field->superFloatValue());
        const float seconds = field->floatValue();
        if (fadeIn)
            mEffectInSlider->setFloatValue(seconds / 10.0f);
        else
            mEffectOutSlider->setFloatValue(1.0f - seconds / 10.0f);
    } else {
        return;
    }
    // Frames are worked out from the slider in both cases, which is why a field edit must move its
    // slider first.
    if (fadeIn)
        gRKCurrentFilterInfo.fadeInFrames = KXFadeInFramesForSlider(mEffectInSlider->floatValue(), KXPaneFrameRate());
    else
        gRKCurrentFilterInfo.fadeOutFrames = KXFadeOutFramesForSlider(mEffectOutSlider->floatValue(), KXPaneFrameRate());
    if (_PluginRec* effect = selectedPlugin()) {
        removeBlackPreviewAndText();
        KXPluginController::sharedInstance().previewPluginQuick(effect, mFilterPreview.get());
        addBlackPreviewAndText();
    }
}

void KXEffectController::updateReverse()
{
    // Only state 1 counts as checked. The flag is stored whatever effect is selected, but only a
    // speed effect is previewed again.
    if (mReverseCheckBox)
        gRKCurrentSpeedReverse = mReverseCheckBox->state() == 1;
    _PluginRec* effect = selectedPlugin();
    if (!effect || !RKIsSpeedPlugin(effect))
        return;
    removeBlackPreviewAndText();
    KXPluginController::sharedInstance().previewPluginQuick(effect, mFilterPreview.get());
    addBlackPreviewAndText();
}

void KXEffectController::applyEffect()
{
    _PluginRec* effect = selectedPlugin();
    if (!effect)
        return;
    if (KXAppController* app = KXAppController::sharedInstance()) {
        // The clip viewer takes the keyboard focus only when a timeline clip is selected; the
        // movie view is displayed either way.
        if (RKGetFirstSelectedListItem(RKGetProject()->timelineClips))
            if (LMWindow* window = app->projectWindow())
                window->makeFirstResponder(app->clipViewer());
        app->displayMovieView();
    }
    if (KXIsFrameworkEffectPlugin(effect)) {
        // The framework's dialog asks for the settings; the clips hold the
        // description and the monitor's movie is made again with it.
        KXApplyEffectToSelectedClips([] { return KXGetEffectParameters(); });
        KXNotifyListChanged(&RKGetProject()->timelineClips);
        KXSetMovieViewPlayHead();
        addBlackPreviewAndText();
        return;
    }
    // Read again from the box, so the speed effect is applied with the direction the pane shows at
    // this moment.
    if (mReverseCheckBox && RKIsSpeedPlugin(effect))
        gRKCurrentSpeedReverse = mReverseCheckBox->state() == 1;
    // The clips must have the effect before the movie is updated and the plug-ins are rendered, or
    // both would work from the clips as they were.
    applyFilterEffectToSelection(effect);
    KXMainWindowNeighbours().updateMainMovie();
    KXPluginController::sharedInstance().renderPlugins();
    KXNotifyListChanged(&RKGetProject()->timelineClips);
    KXSetMovieViewPlayHead();
    addBlackPreviewAndText();
}

void KXEffectController::applyFilterEffectToSelection(_PluginRec* effect)
{
    RKApplyFilterEffectToSelectionWithUndo(effect, nullptr);
}

bool KXEffectController::selectionContainsSpeededClips()
{
    // Without a video track the answer is false. Cells of another type or without a clip are
    // passed over, and the first speeded clip ends the search.
    KXTimelineVideoTrack* track = KXPaneVideoTrack();
    if (!track)
        return false;
    LMRef<LMArray> cells = track->selectedCells();
    for (size_t i = 0; i < cells->count(); ++i) {
        auto* cell = LMCast<DynamicTrackCell>(cells->objectAtIndex(i));
        if (_RKClip* clip = cell ? cell->rkClip() : nullptr)
            if (RKClipHasSpeedEffect(clip))
                return true;
    }
    return false;
}
