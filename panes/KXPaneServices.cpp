/*
 * Answers the effects engine and the main window on behalf of the title, transition and effect
 * panes. Most methods fetch a controller's shared instance and forward to it, so the service
 * classes hold no state of their own. The real work here is fitting the previews into their pages,
 * scaling the picked point and applying the speed effect. KXMakePluginPane builds a pane's page by
 * its identifier, and KXInstallPluginPanes ties the end of rendering and the replacement of a clip
 * to the panes.
 */
#include "panes/KXPaneServices.h"
#include "panes/KXSmallPreview.h"
#include "panes/KXSongbankDataSource.h"

#include "panes/KXEffectController.h"
#include "panes/KXTitleController.h"
#include "panes/KXTransitionController.h"

#include "core/RKServiceRegistry.h"
#include "core/RKMediaLayerServices.h"
#include "effects/KXPanZoomRenderer.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKFilterApply.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "shell/KXAppController.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXSmallPreviews.h"
#include "platform/loom/views/LMTabView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <algorithm>

namespace {

// The callers below use the result without a null test, so a new KXPluginPane value needs its own
// case here.
KXPluginControllerCommon* Pane(KXPluginPane pane)
{
    switch (pane) {
    case KXPluginPane::Titles:
        return &KXTitleController::sharedInstance();
    case KXPluginPane::Transitions:
        return &KXTransitionController::sharedInstance();
    case KXPluginPane::Effects:
        return &KXEffectController::sharedInstance();
    }
    return nullptr;
}

} // namespace

_PluginRec* KXPaneEffectsServices::titleStyleList()
{
    return gRKTitlePlugins;
}

_RKPluginTitleInfo* KXPaneEffectsServices::currentTitleSettings()
{
    return RKGetCurrentTitleInfo();
}

// Each pane has two numbers, one for the live preview and one for the black placeholder over it.
// The result is a plain LMObject, which resizePreviewsForCurrentVideoFormat narrows with LMCast;
// an unknown number gives null.
LMObject* KXPaneEffectsServices::previewView(int32_t which)
{
    switch (which) {
    case kRKTitlePreview:
        return KXTitleController::sharedInstance().titlePreview();
    case kRKTitleBlackPreview:
        return KXTitleController::sharedInstance().titleBlackPreview();
    case kRKFilterPreview:
        return KXEffectController::sharedInstance().filterPreview();
    case kRKFilterBlackPreview:
        return KXEffectController::sharedInstance().filterBlackPreview();
    case kRKTransitionPreview:
        return KXTransitionController::sharedInstance().transitionPreview();
    case kRKTransitionBlackPreview:
        return KXTransitionController::sharedInstance().transitionBlackPreview();
    default:
        return nullptr;
    }
}

namespace {

// Shifts a view by the least amount that brings it inside its superview's bounds, without changing
// its size. A frame 200 wide at x = 150 in a page 300 wide moves to min(150, 300 - 200) = 100. The
// outer max has the last word, so a view larger than its page lines up with the page's origin and
// overhangs on the far side.
void KeepInsideSuperview(LMView* view)
{
    LMView* page = view->superview();
    if (!page)
        return;
    const LMRect room = page->bounds();
    LMRect frame = view->frame();
    frame.origin.x = std::max(room.origin.x, std::min(frame.origin.x, room.origin.x + room.size.width - frame.size.width));
    frame.origin.y =
        std::max(room.origin.y, std::min(frame.origin.y, room.origin.y + room.size.height - frame.size.height));
    // A view that already fits is left alone, which avoids a needless frame change.
    if (frame != view->frame())
        view->setFrame(frame);
}

} // namespace

void KXPaneEffectsServices::resizePreviewsForCurrentVideoFormat()
{
    // Both resizing loops have to finish before the last loop, which clamps the frames they
    // produce. A preview that is null or of another class fails the cast and is skipped.
    for (int32_t which : {kRKTitleBlackPreview, kRKFilterBlackPreview, kRKTransitionBlackPreview})
        if (auto* preview = LMCast<KXSmallBlackPreview>(previewView(which)))
            preview->resizeForCurrentVideoFormat();
    for (int32_t which : {kRKTitlePreview, kRKFilterPreview, kRKTransitionPreview})
        if (auto* preview = LMCast<KXSmallPreview>(previewView(which)))
            preview->resizeForCurrentVideoFormat();
    // The previews share one laid-out size, so a pane whose preview is
    // smaller than another pane's can see its box grow past the page's
    // edge: it is moved back inside.
    for (int32_t which : {kRKTitleBlackPreview, kRKFilterBlackPreview, kRKTransitionBlackPreview, kRKTitlePreview,
                          kRKFilterPreview, kRKTransitionPreview})
        if (auto* preview = LMCast<LMView>(previewView(which)))
            KeepInsideSuperview(preview);
}

// Scales the stored point to the current video size. With 1280 x 960 video, a stored (320, 120)
// becomes 320 * 1280 / 640 = 640 and 120 * 960 / 480 = 240. An axis whose video size is zero or
// less returns its stored value unscaled.
void KXPaneEffectsServices::pluginPickedPoint(float* x, float* y)
{
    // The parameters keep the point on a 640 x 480 picture.
    const _PluginParams* shared = RKGetPluginParamsTemplate();
    const int32_t width = RKMediaLayer().KXGetVideoWidth();
    const int32_t height = RKMediaLayer().KXGetVideoHeight();
    *x = width > 0 ? shared->pointX * static_cast<float>(width) / 640.0f : shared->pointX;
    *y = height > 0 ? shared->pointY * static_cast<float>(height) / 480.0f : shared->pointY;
}

// The coordinates go on exactly as given; the scaling in pluginPickedPoint has no counterpart at
// this level.
void KXPaneEffectsServices::setPluginPickedPoint(float x, float y)
{
    RKSetPickedPoint(x, y);
}

void KXPaneEffectsServices::addBlackPreviewAndText() { KXEffectController::sharedInstance().addBlackPreviewAndText(); }
void KXPaneEffectsServices::addTitlePreview() { KXTitleController::sharedInstance().addTitlePreview(); }
void KXPaneEffectsServices::removeTitlePreview() { KXTitleController::sharedInstance().removeTitlePreview(); }

void KXPaneEffectsServices::removeTransitionBlackPreview()
{
    KXTransitionController::sharedInstance().removeTransitionBlackPreview();
}

void KXPaneEffectsServices::addTransitionBlackPreview()
{
    KXTransitionController::sharedInstance().addTransitionBlackPreview();
}

// Brings a pane's live preview into sight. The title pane adds its preview, while the other two
// take away the black placeholder instead; a number outside these three does nothing.
void KXPaneEffectsServices::displaySmallPreview(int32_t which)
{
    if (which == kRKTitlePreview)
        KXTitleController::sharedInstance().addTitlePreview();
    else if (which == kRKFilterPreview)
        KXEffectController::sharedInstance().removeBlackPreviewAndText();
    else if (which == kRKTransitionPreview)
        KXTransitionController::sharedInstance().removeTransitionBlackPreview();
}

bool KXPaneEffectsServices::previewPluginQuick(_PluginRec* plugin, LMObject* view)
{
    return KXPluginController::sharedInstance().previewPluginQuick(plugin, LMCast<LMView>(view));
}

// Finds the pane in front through the app controller's tab view and asks that pane for its
// plug-in. A missing app controller, tab view or selected item ends in null, as does a tab that is
// not one of the three panes.
_PluginRec* KXPaneEffectsServices::RKGetSelectedPluginOfCurrentTab()
{
    KXAppController* app = KXAppController::sharedInstance();
    LMTabView* panes = app ? app->pluginsTabView() : nullptr;
    LMTabViewItem* item = panes ? panes->selectedTabViewItem() : nullptr;
    const std::string tab = item ? item->identifier() : std::string();
    if (tab == "titles")
        return KXTitleController::sharedInstance().selectedPlugin();
    if (tab == "transitions")
        return KXTransitionController::sharedInstance().selectedPlugin();
    if (tab == "effects")
        return KXEffectController::sharedInstance().selectedPlugin();
    return nullptr;
}

_PluginRec* KXPaneEffectsServices::RKGetSelectedTransitionPlugin()
{
    return KXTransitionController::sharedInstance().selectedPlugin();
}

void KXPaneEffectsServices::RKSetTransitionDirection(uint8_t direction)
{
    KXTransitionController::setTransitionDirection(direction);
}

void KXPaneEffectsServices::renderPlugins()
{
    KXPluginController::sharedInstance().renderPlugins();
}

void KXPaneWindowServices::ensurePluginUserInterfaceInitialized()
{
    KXPluginController::sharedInstance().ensurePluginUserInterfaceInitialized();
}

// Has an effect only when the pane's list has no selected row: the first plug-in row is then
// selected and its controls are set without a preview.
void KXPaneWindowServices::insureItemSelected(KXPluginPane pane)
{
    Pane(pane)->insureItemSelected();
}

// Stands in for a user's click on the row now selected in the pane's list. The caller decides
// about the preview here, whereas a real click derives it from whether the monitor is playing.
void KXPaneWindowServices::pluginsOutlineClicked(KXPluginPane pane, bool preview, bool activeClick)
{
    KXPluginController::sharedInstance().pluginsOutlineClicked(Pane(pane)->outlineView(), preview, activeClick);
}

LMOutlineView* KXPaneWindowServices::pluginOutlineView(KXPluginPane pane)
{
    return Pane(pane)->outlineView();
}

_PluginRec* KXPaneWindowServices::selectedEffectPlugin()
{
    return KXEffectController::sharedInstance().selectedPlugin();
}

_PluginRec* KXPaneWindowServices::selectedTransitionPlugin()
{
    return KXTransitionController::sharedInstance().selectedPlugin();
}

bool KXPaneWindowServices::isSpeedPlugin(_PluginRec* plugin)
{
    return plugin && RKIsSpeedPlugin(plugin);
}

// The plug-in's kind, or 0 when there is no plug-in.
uint8_t KXPaneWindowServices::transitionKind(_PluginRec* plugin)
{
    return plugin ? plugin->kind : 0;
}

bool KXPaneWindowServices::selectionContainsSpeededClips()
{
    return KXEffectController::sharedInstance().selectionContainsSpeededClips();
}

// Sets the pane's controls, the shared filter settings and the list selection to the speed effect,
// then applies it to the selection with undo. It returns false, with nothing changed, when the
// plug-in lists have no Fast_Slow_Reverse; true says that the effect was handed on, not how many
// clips it reached.
bool KXPaneWindowServices::applySpeedEffectToSelection(_RKClip** list, bool reverse, float speedSlider)
{
    _PluginRec* speed = RKFindPluginByName("Fast_Slow_Reverse");
    if (!speed)
        return false;
    KXEffectController& effects = KXEffectController::sharedInstance();
    // The slider and the check box are updated where they exist. The shared settings further down
    // are written either way, so the effect does not depend on the pane having its controls.
    if (effects.effectsSlider(1)) {
        effects.adjustUIForSpeed();
        effects.effectsSlider(1)->setFloatValue(speedSlider);
    }
    if (LMButton* box = effects.reverseCheckBox())
        box->setState(reverse ? 1 : 0);
    gRKCurrentFilterInfo.sliders[0] = speedSlider;
    gRKCurrentSpeedReverse = reverse;
    // The whole list is cleared before one record is marked, which leaves the speed plug-in as the
    // single selected effect.
    RKDeselectAllListItems(gRKEffectPlugins);
    speed->selected = 1;
    RKApplyFilterEffectToSelectionWithUndo(speed, list);
    return true;
}

// False without a timeline view, a video track or a transition; otherwise the track decides from
// the transition's kind.
bool KXPaneWindowServices::canApplyToSelectedCells(_PluginRec* transition)
{
    KXTimelineView* view = KXTimelineView::instance();
    KXTimelineVideoTrack* track = view ? view->videoTrack() : nullptr;
    return track && transition && track->canApplyKindToSelectedCells(transition->kind);
}

// Looks up the button first and enables it in one place at the end, so a button that its pane has
// not made is passed over.
void KXPaneWindowServices::setPaneButtonEnabled(KXPaneButton button, bool enabled)
{
    LMButton* target = nullptr;
    switch (button) {
    case KXPaneButton::EffectsApply:
        target = KXEffectController::sharedInstance().effectsApplyButton();
        break;
    case KXPaneButton::EffectsPreview:
        target = KXEffectController::sharedInstance().effectsPreviewButton();
        break;
    case KXPaneButton::TitleUpdate:
        target = KXTitleController::sharedInstance().titleUpdateButton();
        break;
    case KXPaneButton::TransitionUpdate:
        target = KXTransitionController::sharedInstance().updateButton();
        break;
    case KXPaneButton::TransitionApply:
        target = KXTransitionController::sharedInstance().applyButton();
        break;
    case KXPaneButton::TransitionPreview:
        target = KXTransitionController::sharedInstance().previewButton();
        break;
    // No controller is asked for this button, so target stays null and the call changes nothing.
    case KXPaneButton::StillPreviewApply:
        break;
    }
    if (target)
        target->setEnabled(enabled);
}

// These identifiers are also compared in RKGetSelectedPluginOfCurrentTab and listed in PaneOfTag
// of the plug-in controller. Renaming a pane means changing all three places, or its clicks and
// previews stop matching its tab.
LMView* KXMakePluginPane(const std::string& identifier, LMRect frame)
{
    if (identifier == "titles")
        return KXTitleController::sharedInstance().makePage(frame);
    if (identifier == "transitions")
        return KXTransitionController::sharedInstance().makePage(frame);
    if (identifier == "effects")
        return KXEffectController::sharedInstance().makePage(frame);
    return nullptr;
}

// The hooks capture nothing and look up the controllers when they fire, so they can be installed
// before the panes or the app controller exist. The second one refreshes the effects tab's buttons
// after the selected clip has been replaced, and does nothing while the app controller or its
// delegate is missing.
void KXInstallPluginPanes()
{
    RKSetRenderFinishedHook([] { KXPluginController::sharedInstance().renderingFinished(); });
    KXPanZoomRenderer::setSelectedClipReplacedHook([] {
        if (KXAppController* app = KXAppController::sharedInstance())
            if (KXMainAppDelegate* delegate = app->mainAppDelegate())
                delegate->updateEffectsTabButtons();
    });
}

// Without a songbank data source the level is dropped, not kept for later.
void KXPaneWindowServices::setSongPreviewVolume(int16_t level)
{
    if (KXSongbankDataSource* songs = KXSongbankDataSource::sharedInstance())
        songs->setPreviewVolume(level);
}
