/*
 * Builds the preferences window in code and keeps its controls in step with the stored
 * preferences. The constructor registers a layout function and then loads the window through it,
 * which creates the tabs, fills the controller's outlets and records the bound check boxes and
 * radio buttons in mBindings. From then on a click writes its preference at once from an action
 * handler, while readControls carries stored values back to the controls. Showing the window first
 * corrects preferences that the machine cannot use and reads the controls only afterwards.
 * Switching tabs measures the chosen tab's controls and resizes the window around them before that
 * tab appears.
 */
#include "shell/KXPreferencesController.h"

#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <algorithm>

namespace {

// Shared by the window and the rows laid out in it: a row without indent is 480 - 2 * 20 = 440
// wide.
constexpr float kWindowWidth = 480;
constexpr float kStripHeight = 58;   // the tab buttons' strip above the tabs
constexpr float kMargin = 20;        // above the first control of a tab
constexpr float kRowHeight = 24;
// Identifies an empty tab that has no button in the strip; switchToTab selects it while the window
// takes its new height.
constexpr const char* kBlankTab = "Blank";

// The preferences panel closes on Escape, as the host's panels do.
class KXPreferencesPanel : public LMPanel {
public:
    using LMPanel::LMPanel;
    void keyDown(LMEvent* event) override
    {
        // Escape is consumed here; other keys, and a null event, go on to the base class.
        if (event && event->firstCharacterIgnoringModifiers() == LMEscapeCharacter) {
            close();
            return;
        }
        LMPanel::keyDown(event);
    }
};

// One tab's controls, laid out from the top down, pinned to the top edge.
class TabBuilder {
public:
    // Coordinates grow upwards, so mTop starts at the view's height less the margin and falls with
    // each row taken.
    TabBuilder(KXPreferencesController& owner, LMTabView& tabs, const char* identifier)
        : mOwner(owner), mView(LMMake<LMView>(tabs.contentRect()))
    {
        auto item = LMMake<LMTabViewItem>(identifier);
        item->setView(mView.get());
        tabs.addTabViewItem(item.get());
        mTop = mView->bounds().size.height - kMargin;
    }
    LMView* view() const { return mView.get(); }

    // Takes the next strip below the previous one. With mTop at 282, a default row lies at y 258
    // and leaves mTop at 254, so rows repeat every 28 units.
    LMRect nextRow(float indent = 0, float height = kRowHeight)
    {
        mTop -= height;
        LMRect row = LMMakeRect(kMargin + indent, mTop, kWindowWidth - 2 * kMargin - indent, height);
        mTop -= 4;
        return row;
    }
    // The flexible margin lies below the control, so its distance from the top edge survives a
    // change of height. switchToTab depends on this: it measures the margin above the controls and
    // repeats it below them.
    template <typename V> V* add(LMRef<V> view)
    {
        view->setAutoresizingMask(LMViewMinYMargin);
        mView->addSubview(view.get());
        return view.get();
    }
    void label(const char* key) { add(LMTextField::labelWithString(StringUtil::localizedString(key)->utf8(), nextRow())); }

    // A check box for a boolean preference; after writes it calls then.
    LMButton* checkBox(const char* titleKey, const char* prefKey,
                       void (KXPreferencesController::*then)(LMObject*) = nullptr)
    {
        auto box = LMMake<LMButton>(nextRow(), LMSwitchButton);
        box->setTitle(StringUtil::localizedString(titleKey)->utf8());
        // The handler outlives this builder, so it holds the controller itself and its own copy of
        // the key. The box is captured as a plain pointer, because a counted reference held by the
        // box's own handler would be a cycle.
        KXPreferencesController* owner = &mOwner;
        LMButton* raw = box.get();
        std::string key = prefKey;
        box->setActionHandler([owner, raw, key, then](LMObject* sender) {
            // The value is written before the callback runs, so whatever the callback redraws or
            // restarts already finds the new setting.
            KXPreferences::setBool(raw->state() != 0, key);
            if (then)
                (owner->*then)(sender);
        });
        // -1 marks a check box. readControls tells the two kinds apart by sign, so the value of a
        // radio button must be 0 or more.
        mOwner.mBindings.push_back({box, prefKey, -1});
        return add(box);
    }

    // One radio button of an integer preference's group.
    LMButton* radio(LMView& into, LMRect frame, const char* titleKey, const char* prefKey, int32_t value)
    {
        // The caller supplies the parent view and the frame because the radio buttons live in the
        // nested quality tabs, outside the row layout of nextRow.
        auto button = LMMake<LMButton>(frame, LMRadioButton);
        button->setTitle(StringUtil::localizedString(titleKey)->utf8());
        button->setAutoresizingMask(LMViewMinYMargin);
        KXPreferencesController* owner = &mOwner;
        std::string key = prefKey;
        button->setActionHandler([owner, key, value](LMObject*) {
            KXPreferences::setInteger(value, key);
            // Reading all bound controls again switches off the rest of the group: only the button
            // whose value equals the stored integer stays on.
            owner->readControls();
        });
        mOwner.mBindings.push_back({button, prefKey, value});
        into.addSubview(button.get());
        return button.get();
    }

private:
    KXPreferencesController& mOwner;
    LMRef<LMView> mView;
    float mTop;
};

LMRef<LMWindow> buildPreferencesWindow(LMObject* owner)
{
    // The layout stores its outlets in the controller, so an owner that is null or of another
    // class raises an exception instead of giving a window without outlets.
    auto* controller = dynamic_cast<KXPreferencesController*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the preferences window's layout needs its controller");
    // The height of 360 is only a starting value; the constructor's first switchToTab fits it to
    // the General tab.
    auto window = LMMake<KXPreferencesPanel>(LMMakeRect(0, 0, kWindowWidth, 360), LMTitledWindowMask | LMClosableWindowMask);
    window->setTitle(StringUtil::localizedString("PrefsWindowTitle")->utf8());
    LMView* content = window->contentView();
    const LMSize size = content->bounds().size;

    // The tab strip: one button per tab, its image above its label.
    float x = 10;
    // Buttons are 90 wide and start 96 apart, at x 10, 106 and 202, which leaves gaps of 6.
    for (const KXPreferencesController::ToolbarItem& item : KXPreferencesController::toolbarItems()) {
        auto button = LMMake<LMButton>(LMMakeRect(x, size.height - kStripHeight + 4, 90, kStripHeight - 8), LMPushOnPushOffButton);
        button->setTitle(StringUtil::localizedString(item.labelKey)->utf8());
        // An item whose image is not found keeps a button with its title alone.
        if (LMRef<LMImage> image = KXImageUtil::imageNamed(item.imageName)) {
            button->setImage(image.get());
            button->setImagePosition(LMImageAbove);
        }
        button->setAutoresizingMask(LMViewMinYMargin);
        const std::string tab = item.tab;
        button->setActionHandler([controller, tab](LMObject*) { controller->switchToTab(tab, true); });
        content->addSubview(button.get());
        // Pushed in the order of toolbarItems, since chooseToolbarItem matches buttons and items
        // by index.
        controller->mToolbarButtons.push_back(button);
        x += 96;
    }

    // The tab view fills everything below the strip and grows with the window, so the difference
    // between the two heights stays constant. switchToTab relies on that difference as its chrome.
    controller->mTabView = LMMake<LMTabView>(LMMakeRect(0, 0, size.width, size.height - kStripHeight));
    controller->mTabView->setTabViewType(LMNoTabsNoBorder);
    controller->mTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    content->addSubview(controller->mTabView.get());
    LMTabView& tabs = *controller->mTabView;

    {
        TabBuilder general(*controller, tabs, "General");
        // Kept as an outlet because showWindow enables or disables this box according to the
        // machine's speed.
        controller->mKeepPlayHeadCenteredCB = LMRef<LMButton>(general.checkBox("PrefsCenterPlayHead", "CenterPlayHeadDuringPlayback"));
        general.checkBox("PrefsTimelineSnapping", "EnableTimelineSnapping");
        general.checkBox("PrefsSnapSounds", "PlaySnapSounds");
        general.checkBox("PrefsShowWaveforms", "ShowWaveforms", &KXPreferencesController::prefChangedSoRedrawClips);
        general.checkBox("PrefsLockedAudioPins", "ShowLockedAudioPinsOnlyWhenSelected",
                         &KXPreferencesController::prefChangedSoRedrawClips);
        general.checkBox("PrefsResizeWindow", "ResizeWindowToMatchProjectFormat");
        general.checkBox("PrefsAutoSave", "EnableAutoSave");
        general.checkBox("PrefsUpgradeCheck", "AutoUpgradeCheck");
        // The row is divided by hand: a label 200 wide, a gap of 10, then the pop-up, 150 wide.
        LMRect row = general.nextRow(0, 26);
        LMRect labelRect = row;
        labelRect.size.width = 200;
        general.add(LMTextField::labelWithString(StringUtil::localizedString("PrefsDefaultFrameRate")->utf8(), labelRect));
        auto popup = LMMake<LMPopUpButton>(LMMakeRect(row.origin.x + 210, row.origin.y, 150, 26));
        popup->addItemWithTitle(StringUtil::localizedString("PrefsFrameRate2997")->utf8());
        // The tags carry the meaning, not the titles: frameRatePrefChanged stores 1 for tag 1 and
        // 0 otherwise, and makeSureFrameRateIsSetCorrectly selects by tag.
        popup->itemAtIndex(0)->setTag(0);
        popup->addItemWithTitle(StringUtil::localizedString("PrefsFrameRate25")->utf8());
        popup->itemAtIndex(1)->setTag(1);
        // Its items are choices, not commands: always enabled.
        popup->menu()->setAutoenablesItems(false);
        popup->itemAtIndex(0)->setEnabled(true);
        popup->itemAtIndex(1)->setEnabled(true);
        popup->setActionHandler([controller](LMObject* sender) { controller->frameRatePrefChanged(sender); });
        // The pop-up has no entry in mBindings, so readControls does not touch it;
        // makeSureFrameRateIsSetCorrectly refreshes it instead.
        controller->mDefaultFrameRateButton = popup;
        general.add(popup);
    }
    {
        TabBuilder importing(*controller, tabs, "Importing");
        importing.checkBox("PrefsImportToTimeline", "ImportToTimeline");
        importing.checkBox("PrefsDetectSceneBreaks", "DetectSceneBreaks");
        importing.checkBox("PrefsFilterAudio", "FilterAudioDuringImport");
        importing.checkBox("PrefsAutoBoxing", "DoAutoDvPillarLetterboxing");
        importing.checkBox("PrefsExtractAudioInPasteOver", "ExtractAudioInPasteOver");
    }
    {
        TabBuilder playback(*controller, tabs, "Playback");
        playback.label("PrefsPlaybackQuality");
        // The quality choice for the project's format: HDV or DV.
        LMRect area = playback.nextRow(20, 3 * kRowHeight + 8);
        controller->mQualityHDV_DVTabView = LMMake<LMTabView>(area);
        controller->mQualityHDV_DVTabView->setTabViewType(LMNoTabsNoBorder);
        LMTabView& quality = *playback.add(controller->mQualityHDV_DVTabView);
        auto hdv = LMMake<LMTabViewItem>("HDV");
        auto hdvView = LMMake<LMView>(quality.contentRect());
        hdv->setView(hdvView.get());
        quality.addTabViewItem(hdv.get());
        auto dv = LMMake<LMTabViewItem>("DV");
        auto dvView = LMMake<LMView>(quality.contentRect());
        dv->setView(dvView.get());
        quality.addTabViewItem(dv.get());
        const float h = area.size.height;
        const float w = area.size.width;
        // These two titles hold only until the window is shown for an HDV format, when showWindow
        // replaces them with those from hdvQualityTitleKeys. The HDV and DV groups write different
        // keys, so a choice in one leaves the other alone.
        controller->mQualityHDV_HighCell = LMRef<LMButton>(playback.radio(
            *hdvView, LMMakeRect(0, h - kRowHeight, w, kRowHeight), "PrefsQuality_HDV1080iHigh", "HDVPlaybackQuality", 1));
        controller->mQualityHDV_HighestCell = LMRef<LMButton>(playback.radio(
            *hdvView, LMMakeRect(0, h - 2 * kRowHeight, w, kRowHeight), "PrefsQuality_HDV1080iHighest", "HDVPlaybackQuality", 2));
        playback.radio(*dvView, LMMakeRect(0, h - kRowHeight, w, kRowHeight), "PrefsQuality_Standard", "PlaybackQuality", 0);
        playback.radio(*dvView, LMMakeRect(0, h - 2 * kRowHeight, w, kRowHeight), "PrefsQuality_High", "PlaybackQuality", 1);
        // Value 2 is the one showWindow lowers to 1 where field blending is not supported.
        controller->mFieldBlendingButtonCell = LMRef<LMButton>(playback.radio(
            *dvView, LMMakeRect(0, h - 3 * kRowHeight, w, kRowHeight), "PrefsQuality_FieldBlending", "PlaybackQuality", 2));
        playback.checkBox("PrefsPlayThroughToCamera", "PlayVideoThroughToCamera",
                          &KXPreferencesController::videoPlayThroughChanged);
        playback.checkBox("PrefsBeepWhenExportCompletes", "BeepWhenExportCompletes");
    }
    auto blank = LMMake<LMTabViewItem>(kBlankTab);
    blank->setView(LMMake<LMView>(tabs.contentRect()).get());
    tabs.addTabViewItem(blank.get());
    return window;
}

} // namespace

const std::vector<KXPreferencesController::ToolbarItem>& KXPreferencesController::toolbarItems()
{
    // The last column must match the identifiers given to the tab builders, because switchToTab
    // ignores a name it cannot find. The order here is also the order of the strip's buttons.
    static const std::vector<ToolbarItem> items = {
        {"KXPrefsToolbarGeneralItem", "PrefsToolbar_General", "PrefsToolbarGeneral", "General"},
        {"KXPrefsToolbarImportingItem", "PrefsToolbar_Importing", "PrefsToolbarImporting", "Importing"},
        {"KXPrefsToolbarPlaybackItem", "PrefsToolbar_Playback", "PrefsToolbarPlayback", "Playback"},
    };
    return items;
}

std::pair<const char*, const char*> KXPreferencesController::hdvQualityTitleKeys(int32_t formatId)
{
    if (formatId == 4 || formatId == 9)
        return {"PrefsQuality_HDV720pHigh", "PrefsQuality_HDV720pHighest"};
    return {"PrefsQuality_HDV1080iHigh", "PrefsQuality_HDV1080iHighest"};
}

float KXPreferencesController::fittedWindowHeight(LMRect u, LMRect b, float chrome)
{
    // The margin is the gap between the top of the controls and the top of the view. With bounds
    // 302 high, controls from y 60 to 282 and chrome 80, the margin is 20 and the result 222 + 40
    // + 80 + 2 = 344.
    const float margin = (b.origin.y + b.size.height) - (u.origin.y + u.size.height);
    return u.size.height + 2 * margin + chrome + 2.0f;
}

KXPreferencesController::KXPreferencesController()
{
    // A static initialiser runs once, so further controllers do not register the layout again.
    static const bool registered = [] {
        LMLayout::registerLayout("KXPreferences", buildPreferencesWindow);
        return true;
    }();
    (void)registered;
    setWindowLayoutName("KXPreferences");
    // Asking for the window loads the layout and fills mTabView, which the switchToTab call below
    // dereferences.
    LMWindow* panel = window();
    switchToTab("General", false);
    // showWindow looks the saved frame up under this same name, so the two strings must stay
    // equal.
    panel->setFrameAutosaveName("TorvelPreferencesWindow");
}

void KXPreferencesController::readControls()
{
    // A stored integer that matches no button leaves its whole group off. With 2 stored, only the
    // button of value 2 is switched on.
    for (const Binding& binding : mBindings) {
        const bool on = binding.value < 0 ? KXPreferences::boolForKey(binding.key)
                                          : KXPreferences::integerForKey(binding.key) == binding.value;
        binding.button->setState(on ? 1 : 0);
    }
}

void KXPreferencesController::showWindow(LMObject* sender)
{
    LMWindow* panel = window();
    const int32_t formatId = RKMediaLayer().KXGetVideoFormatId();
    if (KXNeighbours().KXIsFastMachine()) {
        mKeepPlayHeadCenteredCB->setEnabled(true);
    } else {
        // On a slower machine the preference itself is turned off, not just its box dimmed, so
        // playback code reading it agrees with the window.
        KXPreferences::setCenterPlayHeadDuringPlayback(false);
        mKeepPlayHeadCenteredCB->setEnabled(false);
    }
    makeSureFrameRateIsSetCorrectly();
    if (RKMediaLayer().formatRequiresTweencode(static_cast<uint8_t>(formatId))) {
        mQualityHDV_DVTabView->selectTabViewItemWithIdentifier("HDV");
        const auto [high, highest] = hdvQualityTitleKeys(formatId);
        mQualityHDV_HighCell->setTitle(StringUtil::localizedString(high)->utf8());
        mQualityHDV_HighestCell->setTitle(StringUtil::localizedString(highest)->utf8());
    } else {
        mQualityHDV_DVTabView->selectTabViewItemWithIdentifier("DV");
    }
    const bool blending = KXNeighbours().KXFieldBlendingSupported();
    mFieldBlendingButtonCell->setEnabled(blending);
    // Must come before readControls, or the disabled field blending button would still be shown as
    // chosen.
    if (!blending && KXPreferences::playbackQuality() == 2)
        KXPreferences::setPlaybackQuality(1);
    readControls();
    // The panel is centred only when no saved frame could be applied.
    if (!panel->setFrameUsingName("TorvelPreferencesWindow"))
        panel->center();
    LMWindowController::showWindow(sender);
}

bool KXPreferencesController::windowIsVisible()
{
    // Checking for a loaded window first keeps this question from loading one.
    return isWindowLoaded() && window()->isVisible();
}

void KXPreferencesController::closeWindow()
{
    if (windowIsVisible())
        window()->close();
}

void KXPreferencesController::makeSureFrameRateIsSetCorrectly()
{
    mDefaultFrameRateButton->selectItemWithTag(KXPreferences::getDefaultVideoFrameRateMenuItem());
}

void KXPreferencesController::chooseToolbarItem(std::string_view tab)
{
    const auto& items = toolbarItems();
    // Stops at the shorter of the two lists. A name without a strip button, such as the blank
    // tab's, switches every button off.
    for (size_t i = 0; i < items.size() && i < mToolbarButtons.size(); ++i)
        mToolbarButtons[i]->setState(tab == items[i].tab ? 1 : 0);
}

void KXPreferencesController::switchToTab(std::string_view identifier, bool animate)
{
    // An unknown identifier changes neither the tab, the window nor the strip.
    const int32_t index = mTabView->indexOfTabViewItemWithIdentifier(identifier);
    if (index < 0)
        return;
    LMTabViewItem* item = mTabView->tabViewItemAtIndex(index);
    LMView* view = item->view();
    LMRect u{};
    bool first = true;
    for (const auto& sub : view->subviews()) {
        // The first frame is taken as it is, so the zero rectangle that u starts with is never
        // part of the union.
        u = first ? sub->frame() : LMUnionRect(u, sub->frame());
        first = false;
    }
    LMWindow* panel = window();
    const LMRect frame = panel->frame();
    // Everything of the window's height that is not the tab view: the title
    // bar and the tab strip.
    const float chrome = frame.size.height - mTabView->frame().size.height;
    const float height = fittedWindowHeight(u, view->bounds(), chrome);
    if (height != frame.size.height) {
        if (animate)
            mTabView->selectTabViewItemWithIdentifier(kBlankTab);
        // The origin is the bottom edge, so it moves by the change in height. A window at y 100
        // and 500 high that becomes 344 high moves to y 256, and its top stays at 600.
        const LMRect fitted =
            LMMakeRect(frame.origin.x, frame.origin.y + frame.size.height - height, frame.size.width, height);
        panel->setFrame(fitted, true);
    }
    // Selected after the resize, so it also replaces the blank tab if that was shown meanwhile.
    mTabView->selectTabViewItem(item);
    chooseToolbarItem(identifier);
}

void KXPreferencesController::frameRatePrefChanged(LMObject*)
{
    LMMenuItem* chosen = mDefaultFrameRateButton->selectedItem();
    // No selection counts as the first choice, 0.
    KXPreferences::setDefaultVideoFrameRate(chosen && chosen->tag() == 1 ? 1 : 0);
}

void KXPreferencesController::prefChangedSoRedrawClips(LMObject*)
{
    // Without an open project there are no clips to redraw, and the lists below could not be
    // reached.
    _RKProject* project = RKGetProject();
    if (!project)
        return;
    KXNotifications::notifyListChanged(&project->timelineClips);
    KXNotifications::notifyListChanged(&project->shelfClips);
}

void KXPreferencesController::videoPlayThroughChanged(LMObject* sender)
{
    KXMainWindowServices& monitor = KXMainWindowNeighbours();
    // Read before the stop, since afterwards the monitor could no longer tell whether it had been
    // playing. A monitor that was idle is not started.
    const bool playing = monitor.monitorIsPlaying();
    if (playing)
        monitor.monitorStop(sender);
    // The check box has stored the new preference by now; the change is applied between stop and
    // start so that playback resumes with it.
    KXMenu().updateVideoPlayThrough();
    if (playing)
        monitor.monitorStart(sender);
}
