/*
 * Builds the transitions page and carries the transition chosen in the list to the timeline's
 * selected clips. The duration is stored as the slider's position: updateTransitionSpeed writes it
 * to gRKCurrentTransitionInfo and the interface state, and seconds are worked out from it with one
 * frame as the lower end. Applying and updating both start from selectedPlugin and the track's
 * selected cells, and finish by rendering and setting the play head. The page's callbacks reach
 * the controller through sharedInstance, and the speed methods test their controls for null
 * because those exist only once makePage has run.
 */
#include "panes/KXTransitionController.h"

#include "panes/KXEffectsSlider.h"
#include "panes/KXPaneValues.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTransitionSettings.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "panes/KXSmallPreview.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXAppController.h"
#include "shell/KXDurationFields.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXPluginDirectionView.h"
#include "shell/KXSmallPreviews.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <cstring>

namespace {

// The slider's position on a new page, and the one speedInSeconds falls back on while there is no
// slider.
constexpr float kSliderStart = 0.093496f;

LMRef<LMButton> PaneButton(LMView* page, LMRect frame, const char* titleKey, std::function<void()> action)
{
    auto button = LMMake<LMButton>(frame);
    button->setTitle(StringUtil::localizedString(titleKey)->utf8());
    button->setActionHandler([action = std::move(action)](LMObject*) { action(); });
    page->addSubview(button.get());
    return button;
}

} // namespace

KXTransitionController& KXTransitionController::sharedInstance()
{
    // Allocated once and never deleted, so the button handlers and the notification observer can
    // reach it for as long as the process runs.
    static KXTransitionController* controller = new KXTransitionController;
    return *controller;
}

LMView* KXTransitionController::makePage(LMRect frame)
{
    // When beginPage gives no page the tab view is answered as it stands, and no second set of
    // controls or second observer is made.
    LMView* page = beginPage(frame);
    if (!page)
        return mTabView.get();
    const float w = frame.size.width;
    const float h = frame.size.height;
    makeOutline(page, LMMakeRect(8, 200, w - 16, h - 208), kKXTransitionsListTag);

    // Both previews take this one rectangle; addTransitionBlackPreview and
    // removeTransitionBlackPreview switch between them.
    const LMRect previewFrame = LMMakeRect(8, 84, 144, 108);
    mTransitionPreview = LMMake<KXSmallPreview>(previewFrame);
    page->addSubview(mTransitionPreview.get());
    mBlackPreview = LMMake<KXSmallBlackTransitionsPreview>(previewFrame);
    page->addSubview(mBlackPreview.get());
    mBlackPreview->awakeFromLayout();

    mDirectionView = LMMake<KXPluginDirectionView>(LMMakeRect(w - 72, 130, 56, 56));
    page->addSubview(mDirectionView.get());

    mSpeedSlider = LMMake<KXTransitionSpeedSlider>(LMMakeRect(160, 104, w - 168, 22));
    mSpeedSlider->setMinValue(0);
    mSpeedSlider->setMaxValue(1);
    mSpeedSlider->setFloatValue(kSliderStart);
    // Slider and field share one action. The sender is passed on because updateTransitionSpeed
    // tells by it which of the two must follow the other.
    mSpeedSlider->setActionHandler([](LMObject* sender) { sharedInstance().updateTransitionSpeed(sender); });
    page->addSubview(mSpeedSlider.get());
    mSpeedText = LMMake<KXDurationTextField>(LMMakeRect(160, 76, 64, 22));
    auto formatter = KXPaneDurationFormatter(0.01, 10.0);
    mSpeedText->setFormatter(formatter.get());
    mSpeedText->setActionHandler([](LMObject* sender) { sharedInstance().updateTransitionSpeed(sender); });
    page->addSubview(mSpeedText.get());
    // Called once both the slider and the field exist, because the delegate made there is given
    // the slider and set on the field.
    setUpSpeedText();
    // Another video standard can change the length of a frame, and with it the shortest duration,
    // so the field's delegate is made anew.
    LMNotificationCenter::defaultCenter().addObserver(
        this, [](LMNotification*) { sharedInstance().setUpSpeedText(); }, KXVideoStandardDidChangeNotification);

    makeCustomAndFileButtons(page, LMMakeRect(160, 44, 80, 24), LMMakeRect(244, 44, 80, 24));
    mPreviewButton =
        PaneButton(page, LMMakeRect(8, 8, 90, 28), "Preview", [] { KXPluginController::sharedInstance().previewLarge(kKXTransitionsListTag); });
    mPreviewButton->setTag(kKXTransitionsListTag);
    mUpdateButton = PaneButton(page, LMMakeRect(104, 8, 90, 28), "Update", [] { sharedInstance().updateTransition(); });
    mApplyButton = PaneButton(page, LMMakeRect(w - 98, 8, 90, 28), "Apply", [] { sharedInstance().applyTransition(); });
    return page;
}

_PluginRec* KXTransitionController::selectedPlugin()
{
    return static_cast<_PluginRec*>(RKGetFirstSelectedListItem(gRKTransitionPlugins));
}

LMSlider* KXTransitionController::speedSlider() const
{
    return mSpeedSlider.get();
}

float KXTransitionController::minSpeedInSeconds()
{
    // At 25 frames a second this gives 0.04. The same 0.04 stands in when there is no format or no
    // positive rate, which also keeps the division from meeting zero.
    KXVideoFormat* format = KXVideoFactory::format();
    const double rate = format ? format->getFrameRate() : 0;
    return rate > 0 ? static_cast<float>(1.0 / rate) : 0.04f;
}

float KXTransitionController::speedInSeconds() const
{
    return KXTransitionSecondsForSlider(mSpeedSlider ? mSpeedSlider->floatValue() : kSliderStart, minSpeedInSeconds());
}

void KXTransitionController::setTransitionDirection(uint8_t direction)
{
    gRKCurrentTransitionInfo.direction = direction;
    RKGetInterfaceStateRecord()->transitionSettings.direction = direction;
}

void KXTransitionController::setUpSpeedText()
{
    if (!mSpeedText)
        return;
    const float m = minSpeedInSeconds();
    // The stored speed is a slider position, not seconds, so it is converted before the delegate
    // gets it.
    const float current = RKGetInterfaceStateRecord()->transitionSettings.speed;
    mSpeedDelegate = LMMake<KXDurationFormatterDelegate>(m, 10.0f, mSpeedSlider.get(),
                                                         KXTransitionSecondsForSlider(current, m));
    mSpeedText->setDelegate(mSpeedDelegate.get());
}

void KXTransitionController::updateTransitionSpeed(LMObject* sender)
{
    if (!mSpeedSlider || !mSpeedText)
        return;
    // A null sender, or any other than the two controls, moves neither here; the slider's present
    // position is then stored as it is.
    const bool fromField = sender == mSpeedText.get();
    if (sender == mSpeedSlider.get()) {
        mSpeedText->setFloatValue(speedInSeconds());
    } else if (fromField) {
        // The typed value is set back as seconds and frames first, and the slider then follows
        // what the field holds after that, not the raw entry.
        mSpeedText->setFloatValueAsSecondsAndFrames(mSpeedText->superFloatValue());
        mSpeedSlider->setFloatValue(KXTransitionSliderForSeconds(mSpeedText->floatValue(), minSpeedInSeconds()));
    }
    // Whichever control changed, the slider has the final position by now, so the stored value is
    // read from it alone.
    const float speed = mSpeedSlider->floatValue();
    gRKCurrentTransitionInfo.speed = speed;
    RKGetInterfaceStateRecord()->transitionSettings.speed = speed;
    if (!sender)
        mSpeedText->setFloatValue(speedInSeconds());
    if (sender == mSpeedSlider.get() || fromField) {
        // The live preview has to be showing while the quick preview runs in it; the black one is
        // put back afterwards.
        removeTransitionBlackPreview();
        KXPluginController::sharedInstance().previewPluginQuick(selectedPlugin(), mTransitionPreview.get());
        addTransitionBlackPreview();
    }
}

void KXTransitionController::applyTransition()
{
    // The second pass is made only for what the first left undone: a pass
    // with nothing to apply would still record an undo step of its own, and
    // the first Undo after Apply would change nothing.
    bool leftUndone = false;
    // This pass runs without shortening. Its answer, the user's choice when a clip was too short
    // and false otherwise, becomes the autoAdjust of the second pass.
    const bool adjust = applyTransitionGuts(true, false, &leftUndone);
    if (leftUndone)
        applyTransitionGuts(false, adjust);
}

// Puts the transition beside each selected clip, before it for kind 102 and after it for the other
// kinds. A null track or plugin, or an empty selection, returns before an undo step is recorded.
// False is also the answer of a pass that was not stopped, so a caller learns of other failures
// only through leftUndone.
bool KXTransitionController::applyTransitionGuts(bool stopAtFirstFailure, bool autoAdjust, bool* leftUndone)
{
    KXTimelineVideoTrack* track = KXPaneVideoTrack();
    _PluginRec* transition = selectedPlugin();
    if (!track || !transition)
        return false;
    LMRef<LMArray> cells = track->selectedCells();
    auto n = static_cast<int32_t>(cells->count());
    if (n == 0)
        return false;
    const uint8_t kind = transition->kind;
    // Kind 103 is left off the last selected cell: four selected cells get three transitions, one
    // after each of the first three.
    if (kind == 103)
        --n;
    // Recorded before the first change and handed to each application, so the clips of one pass
    // share one undo step.
    RKUndoSnapshot* step = RKRecordUndoStep(16);
    _RKClip** list = &RKGetProject()->timelineClips;
    bool applied = false;
    bool stopped = false;
    for (int32_t i = 0; i < n; ++i) {
        auto* cell = LMCast<DynamicTrackCell>(cells->objectAtIndex(static_cast<size_t>(i)));
        _RKClip* clip = cell ? cell->rkClip() : nullptr;
        if (clip && clip->kind != kRKTransitionClip) {
            // Looked up afresh for each clip, because a transition inserted for an earlier one
            // shifts the indexes. For a clip at index 4, kind 102 goes in at 4 and the other kinds
            // at 5.
            const int16_t x = RKGetListItemIndex(*list, clip);
            const int16_t insertAt = kind == 102 ? x : static_cast<int16_t>(x + 1);
            auto* neighbour = static_cast<_RKClip*>(kind == 102 ? clip->prev : clip->next);
            bool skip = false;
            // A transition already on that side can block the new one: any blocks kind 103, a 102
            // or 103 blocks kind 102, and a 104 or 103 blocks kind 104. This also keeps the second
            // pass from doubling, for these three kinds, what the first pass put in. A neighbour
            // without a plugin counts as kind 0.
            if (neighbour && neighbour->kind == kRKTransitionClip && neighbour->effect) {
                _PluginRec* other = neighbour->effect->plugin;
                const uint8_t otherKind = other ? other->kind : 0;
                skip = kind == 103 || (kind == 102 && (otherKind == 102 || otherKind == 103)) ||
                       (kind == 104 && (otherKind == 104 || otherKind == 103));
            }
            if (!skip) {
                try {
                    RKApplyPluginToSelection(transition, list, nullptr, insertAt, 0, 0, !stopAtFirstFailure, step,
                                             false, false, autoAdjust);
                    applied = true;
                } catch (const RKException&) {
                    // Only a clip too short for the transition asks the user;
                    // any other failure is left to the second pass, which
                    // shows it.
                    if (leftUndone)
                        *leftUndone = true;
                    const int16_t code = RKGetLastApplyCode();
                    if (stopAtFirstFailure && (code == kRKApplyBeforeTooShort || code == kRKApplyAfterTooShort ||
                                               code == kRKApplyBothTooShort)) {
                        stopped = true;
                        break;
                    }
                }
            }
        }
        // The flag stays set after the first success, so clips done before a stop are already
        // rendered when the alert comes up.
        if (applied) {
            KXPluginController::sharedInstance().renderPlugins();
            KXSetMovieViewPlayHead();
        }
    }
    if (!stopped)
        return false;
    const int32_t answer = RKShell().KXRunAlertPanel(
        KXLocalizedString("kSomeClipsTooShort").get(), KXLocalizedString("kExplainAutoAdjust").get(), nullptr,
        KXLocalizedString("kChangeItForMe").get(), nullptr);
    // An answer of 0 is taken as the wish to have the transitions shortened.
    return answer == 0;
}

void KXTransitionController::applyTransitionWithProgrammerName(const char* programmerName, const char* menuName,
                                                               float speed)
{
    // Everything is deselected first, because applyTransitionGuts takes the first selected plugin.
    // When no name matches, the list is left with nothing selected and nothing is applied.
    RKDeselectAllListItems(gRKTransitionPlugins);
    for (_RKListBaseItem* item = gRKTransitionPlugins; item; item = item->next) {
        auto* plugin = static_cast<_PluginRec*>(item);
        // menuName counts only when programmerName is null; a programmer name that matches nothing
        // does not fall back on it.
        const LMString* name = programmerName ? plugin->programmerName.get() : plugin->menuName.get();
        const char* wanted = programmerName ? programmerName : menuName;
        if (!wanted || !name || name->utf8() != wanted)
            continue;
        plugin->selected = 1;
        gRKCurrentTransitionInfo.speed = speed;
        applyTransitionGuts(false, true);
        return;
    }
}

void KXTransitionController::updateTransition()
{
    KXTimelineVideoTrack* track = KXPaneVideoTrack();
    if (!track)
        return;
    LMRef<LMArray> cells = track->selectedCells();
    bool updated = false;
    for (size_t i = 0; i < cells->count(); ++i) {
        auto* cell = LMCast<DynamicTrackCell>(cells->objectAtIndex(i));
        _RKClip* clip = cell ? cell->rkClip() : nullptr;
        // Selected cells that carry no transition are passed over; updating never adds one.
        if (!clip || !clip->effect || !clip->effect->transitionInfo)
            continue;
        try {
            RKReapplyTransition(clip, selectedPlugin(), true, false, true);
            updated = true;
        } catch (const RKException&) {
            // This clip keeps its transition; the next one follows.
        }
    }
    // One rendering after the loop covers all the clips, and none is made when no clip took the
    // change.
    if (updated) {
        KXPluginController::sharedInstance().renderPlugins();
        KXSetMovieViewPlayHead();
    }
}

void KXTransitionController::addTransitionBlackPreview()
{
    KXShowLivePreview(mTransitionPreview.get(), mBlackPreview.get(), false);
}

void KXTransitionController::removeTransitionBlackPreview()
{
    KXShowLivePreview(mTransitionPreview.get(), mBlackPreview.get(), true);
}

void KXTransitionController::updateTransitionsUIFromInfo(const _RKAppPluginInfo* info, _PluginRec* plugin)
{
    // The slider goes first, because speedInSeconds reads the field's value from it.
    if (mSpeedSlider)
        mSpeedSlider->setFloatValue(gRKCurrentTransitionInfo.speed);
    if (mSpeedText)
        mSpeedText->setFloatValue(speedInSeconds());
    if (info)
        KXPluginController::sharedInstance().setDirectionFromInfo(*info, mDirectionView.get());
    if (plugin) {
        // A point of (0, 0) is taken as not yet set and is filled from the plugin's default before
        // the previews get it.
        if (plugin->point[0] == 0.0f && plugin->point[1] == 0.0f) {
            plugin->point[0] = plugin->defaultPoint[0];
            plugin->point[1] = plugin->defaultPoint[1];
        }
        if (mBlackPreview)
            mBlackPreview->setXAndY(plugin->point[0], plugin->point[1]);
        if (auto* live = LMCast<KXSmallPreview>(mTransitionPreview.get()))
            live->setXAndY(plugin->point[0], plugin->point[1]);
    }
    updateCustomAndFileButtons(info);
    if (KXAppController* app = KXAppController::sharedInstance())
        if (KXMainAppDelegate* delegate = app->mainAppDelegate())
            delegate->updateTransitionsTabButtons();
}
