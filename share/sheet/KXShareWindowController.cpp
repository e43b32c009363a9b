/*
 * Runs the share sheet: it builds the window in code, switches between destination tabs, gets a
 * movie made, and lets the selected destination write it while progress is shown. One shared
 * controller holds the state, and destinations are registered by tab identifier before the window
 * is built. An export goes from doShare through createMovieToShare to the destination's
 * shareMovie. During the write, KXShareMovieProgressProc calls back into the controller, which
 * updates the bar, runs the modal session and reports a cancel. The rest are helpers for
 * destinations: folders beside the project, clearing a target path, and writing a copy of the
 * movie.
 */
#include "share/sheet/KXShareWindowController.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKException.h"
#include "effects/KXPanZoomRenderer.h"
#include "effects/RKEffectRender.h"
#include "effects/RKSpeedRender.h"
#include "shell/KXMainProgress.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "share/sheet/KXShareSheetServices.h"
#include "share/sheet/KXShareTabController.h"
#include "share/sheet/KXShareToPlatterly.h"
#include "shell/DateTimeUtil.h"
#include "shell/ImprovedView.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <system_error>

namespace {

// A plain pointer that is not owned here, null until setServices is called. Without it no movie
// can be made, and the share methods return empty-handed.
KXShareSheetServices* gServices = nullptr;
// Replaces the system's tick count when set; currentTick falls back to TickCount while it is
// empty.
std::function<uint32_t()> gTicks;

// Ticks after which the time left is first shown (two seconds).
constexpr uint32_t kEstimateDelayTicks = 120;

// The strip behind the tab buttons.
class KXToolbarBackgroundView final : public LMView {
public:
    using LMView::LMView;
    void drawRect(LMRect) override
    {
        LMColor::colorWithDeviceRed(1.0f, 1.0f, 1.0f, 0.6f)->setFill();
        LMRectFill(bounds());
    }
};

// The highlight behind the selected tab button, with a line down each side.
class KXToolbarHilightView final : public LMView {
public:
    using LMView::LMView;
    void drawRect(LMRect) override
    {
        const LMRect box = bounds();
        LMColor::colorWithDeviceRed(0.1f, 0.1f, 0.1f, 0.1f)->setFill();
        LMRectFill(box);
        LMColor::colorWithDeviceRed(0, 0, 0, 0.3f)->setFill();
        LMRectFill(LMMakeRect(box.origin.x, box.origin.y, 1, box.size.height));
        LMRectFill(LMMakeRect(box.origin.x + box.size.width - 1, box.origin.y, 1, box.size.height));
    }
};

LMRef<LMString> sheetText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

void alertPanel(std::string_view titleKey, std::string_view messageKey)
{
    LMRunAlertPanel(sheetText(titleKey).get(), sheetText(messageKey).get(), sheetText("OK").get(), nullptr, nullptr);
}

// The vertical axis points up, so the upper edge is origin plus height: the tab view at 52 with
// height 214 ends at 266.
float topOf(LMRect rect)
{
    return rect.origin.y + rect.size.height;
}

// The sheet's layout: the tab buttons across the top, the tab view, and the
// selected-clips check box, Cancel and Share along the bottom. Each tab item
// holds the destination's own view (KXShareTabViewMaker) or, for "Progress",
// the message, the bar and the time left.
constexpr float kWidth = 540;
// The tab view gets what the two button rows leave: 330 - 64 - 52 = 214. awakeFromLayout measures
// the rows from the finished window, so it follows changes made here.
constexpr float kHeight = 330;
constexpr float kTopButtons = 64;
constexpr float kBottomButtons = 52;

// Besides returning the view, this fills the controller's three progress fields. The progress
// methods test those fields for null, because they can be called before the layout exists.
LMRef<LMView> progressTabView(KXShareWindowController* controller, LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    const float h = frame.size.height;
    // The three rows are placed from the top: their upper edges lie 26, 54 and 78 below the top of
    // the view.
    controller->mProgressTextField = LMTextField::labelWithString("", LMMakeRect(30, h - 44, kWidth - 60, 18));
    controller->mProgressIndicator = LMMake<LMProgressIndicator>(LMMakeRect(30, h - 70, kWidth - 60, 16));
    // The bar runs from 0 to 1, so those who set it pass fractions and not percentages.
    controller->mProgressIndicator->setMinValue(0.0);
    controller->mProgressIndicator->setMaxValue(1.0);
    controller->mProgressTimeField = LMTextField::labelWithString("", LMMakeRect(30, h - 96, kWidth - 60, 18));
    for (LMView* sub : {static_cast<LMView*>(controller->mProgressTextField.get()),
                        static_cast<LMView*>(controller->mProgressIndicator.get()),
                        static_cast<LMView*>(controller->mProgressTimeField.get())}) {
        sub->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(sub);
    }
    return view;
}

// Called by the layout system with the controller as owner. It reads the registered destinations
// once, so a destination set after this has neither a button nor a tab item.
LMRef<LMWindow> buildShareWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXShareWindowController*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the share sheet's layout needs its controller");
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, kWidth, kHeight), LMTitledWindowMask);
    window->setTitle(sheetText("ShareWindow-title")->utf8());
    LMView* content = window->contentView();
    // Tab buttons: one per destination that is present, left to right,
    // sharing the sheet's width.
    size_t present = 0;
    // Counted ahead of the loop that makes the buttons, because the width of each depends on how
    // many there will be.
    for (std::string_view id : kKXShareTabIdentifiers)
        present += controller->controllerForTabIdentifier(id) ? 1 : 0;
    // Five destinations give 516 / 5 - 4 = 99.2 for each button; four would give 125 and are held
    // at 100. Counting at least one avoids a division by zero.
    const float buttonWidth = std::min(100.0f, (kWidth - 24) / static_cast<float>(std::max<size_t>(present, 1)) - 4);
    float x = 12;
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i) {
        const std::string id(kKXShareTabIdentifiers[i]);
        if (!controller->controllerForTabIdentifier(id))
            continue;
        auto button =
            LMMake<LMButton>(LMMakeRect(x, kHeight - kTopButtons + 10, buttonWidth, 44), LMMomentaryLightButton);
        button->setTitle(sheetText("ShareTab_" + id)->utf8());
        button->setAutoresizingMask(LMViewMinYMargin);
        // The identifier is captured by value because the handler outlives this loop. The bare
        // controller pointer stays valid because sharedInstance keeps the controller alive.
        button->setActionHandler([controller, id](LMObject*) { controller->switchToTab(id, true); });
        content->addSubview(button.get());
        // Stored at the identifier's own index, so a destination that is absent leaves an empty
        // slot and the arrays stay in step.
        controller->mTabButtons[i] = button;
        x += buttonWidth + 4;
    }
    // The tab view draws no tabs of its own; the buttons above take their place and drive it
    // through switchToTab.
    controller->mTabView = LMMake<LMTabView>(
        LMMakeRect(0, kBottomButtons, kWidth, kHeight - kTopButtons - kBottomButtons));
    controller->mTabView->setTabViewType(LMNoTabsNoBorder);
    controller->mTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    content->addSubview(controller->mTabView.get());
    const LMRect itemFrame = controller->mTabView->contentRect();
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i) {
        const std::string id(kKXShareTabIdentifiers[i]);
        if (!controller->controllerForTabIdentifier(id))
            continue;
        auto item = LMMake<LMTabViewItem>(id);
        item->setView(controller->controllerForTabIdentifier(id)->makeTabView(itemFrame).get());
        controller->mTabView->addTabViewItem(item.get());
    }
    // These two items exist whatever destinations are present: one shows the progress of an
    // export, the other is empty and stands in while the window changes height.
    for (std::string_view id : {kKXShareProgressTab, kKXShareBlankTab}) {
        auto item = LMMake<LMTabViewItem>(id);
        // The view made in either branch is held by a temporary reference that lasts until the end
        // of this statement, so the pointer is still good when setView receives it.
        item->setView(id == kKXShareProgressTab ? progressTabView(controller, itemFrame).get()
                                                : LMMake<LMView>(itemFrame).get());
        controller->mTabView->addTabViewItem(item.get());
    }
    controller->mSelectedClipsCheckbox = LMMake<LMButton>(LMMakeRect(20, 14, 260, 22), LMSwitchButton);
    controller->mSelectedClipsCheckbox->setTitle(sheetText("ShareSelectedClipsOnly")->utf8());
    controller->mSelectedClipsCheckbox->setActionHandler([controller](LMObject*) { controller->doSelectedOnlyCheckbox(); });
    controller->mCancelButton = LMMake<LMButton>(LMMakeRect(kWidth - 220, 10, 96, 30), LMMomentaryLightButton);
    controller->mCancelButton->setTitle(sheetText("Cancel")->utf8());
    // Escape presses Cancel, and Return presses Share below.
    controller->mCancelButton->setKeyEquivalent("\x1b");
    controller->mCancelButton->setActionHandler([controller](LMObject*) { controller->cancelShare(); });
    controller->mShareButton = LMMake<LMButton>(LMMakeRect(kWidth - 116, 10, 96, 30), LMMomentaryLightButton);
    controller->mShareButton->setTitle(sheetText("ShareButton")->utf8());
    controller->mShareButton->setKeyEquivalent("\r");
    controller->mShareButton->setActionHandler([controller](LMObject*) { controller->doShare(); });
    for (LMView* view : {static_cast<LMView*>(controller->mSelectedClipsCheckbox.get()),
                         static_cast<LMView*>(controller->mCancelButton.get()),
                         static_cast<LMView*>(controller->mShareButton.get())})
        content->addSubview(view);
    return window;
}

void registerLayout()
{
    // The static makes the registration happen a single time, however often this function is
    // called.
    static const bool registered = [] {
        LMLayout::registerLayout("KXShareWindow", buildShareWindow);
        return true;
    }();
    (void)registered;
}

} // namespace

// ---- The single controller ----

KXShareWindowController* KXShareWindowController::sharedInstance()
{
    // Made on first use. The extra retain keeps the controller alive after the local reference
    // goes, for as long as the program runs. The layout is registered first, so that it is known
    // when the window is first asked for.
    static KXShareWindowController* controller = [] {
        registerLayout();
        auto made = LMMake<KXShareWindowController>();
        made->retain();
        return made.get();
    }();
    return controller;
}

KXShareWindowController::~KXShareWindowController() = default;

void KXShareWindowController::setServices(KXShareSheetServices* services)
{
    gServices = services;
}

KXShareSheetServices* KXShareWindowController::services()
{
    return gServices;
}

// Passing an empty function brings the system's tick count back. A change in the middle of an
// estimate would mix two clocks, because the start tick is kept from the old source.
void KXShareWindowController::setTickSource(std::function<uint32_t()> ticks)
{
    gTicks = std::move(ticks);
}

uint32_t KXShareWindowController::currentTick()
{
    return gTicks ? gTicks() : TickCount();
}

// An identifier that is not in the list is ignored. Destinations have to be set before the window
// is first loaded, since the layout makes buttons and tab items for those present at that time.
void KXShareWindowController::setController(std::string_view identifier, KXShareTabController* controller)
{
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i)
        if (kKXShareTabIdentifiers[i] == identifier)
            mControllers[i] = controller;
}

// Null means either an unknown identifier or a destination that is not present. Callers rely on
// this to tell real destinations from the progress and blank tabs.
KXShareTabController* KXShareWindowController::controllerForTabIdentifier(std::string_view identifier) const
{
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i)
        if (kKXShareTabIdentifiers[i] == identifier)
            return mControllers[i];
    return nullptr;
}

LMButton* KXShareWindowController::buttonForTabIdentifier(std::string_view identifier) const
{
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i)
        if (kKXShareTabIdentifiers[i] == identifier)
            return mTabButtons[i].get();
    return nullptr;
}

// The null test matters: without it a null controller would match the first empty slot and return
// the name of an absent destination.
std::string KXShareWindowController::tabIdentifierForController(const KXShareTabController* controller) const
{
    for (size_t i = 0; i < kKXShareTabIdentifiers.size(); ++i)
        if (controller && mControllers[i] == controller)
            return std::string(kKXShareTabIdentifiers[i]);
    return {};
}

// The checks come first, so a refused share loads no window. On false the user has already seen
// the alert from doPreflight.
bool KXShareWindowController::prepareShareWindow()
{
    KXShareWindowController* controller = sharedInstance();
    if (!controller->doPreflight())
        return false;
    controller->window();
    controller->shareWindowWillOpen();
    return true;
}

void KXShareWindowController::runShareWindow()
{
    if (!prepareShareWindow())
        return;
    KXShareWindowController* controller = sharedInstance();
    // A stored tab that names no destination here opens the movie-file tab.
    std::string tab = KXPreferences::defaultShareWindowTab()->utf8();
    if (!controller->controllerForTabIdentifier(tab))
        tab = "Kestrel";
    // Done without animation while the window is still to be shown, so it opens at the right
    // height for its tab.
    controller->switchToTab(tab, false);
    // Without a project window to attach to, the controller's window opens on its own. endSheet
    // and windowHeightForTab ask isSheet to tell the two cases apart.
    KXAppController* app = KXAppController::sharedInstance();
    LMWindow* parent = app ? static_cast<LMWindow*>(app->projectWindow()) : nullptr;
    if (!parent) {
        controller->window()->makeKeyAndOrderFront(nullptr);
        return;
    }
    LMApplication::sharedApplication().beginSheet(controller->window(), parent,
                                                  [controller](int32_t code) { controller->sheetDidEnd(code); });
}

// Shares the whole project without showing the sheet. It follows the order of the normal path,
// from checks over slowed clips and movie to destination, but opens no modal session on the sheet.
// False covers a refusal, a cancel and a failed share alike.
bool KXShareWindowController::shareToPlatterlyWithoutShareWindowAndShowProgress(bool showProgress)
{
    KXShareWindowController* controller = sharedInstance();
    if (!controller->doPreflight())
        return false;
    if (!renderSpeedChangedClipsWithProgressPanel())
        return false;
    // Loads the layout without showing it, so the progress fields and controls exist if the
    // destination reaches for them.
    controller->window();
    if (!gServices)
        return false;
    KXShareTabController* destination = controller->controllerForTabIdentifier("Platterly");
    if (!destination)
        return false;
    LMRef<KXKSMovie> movie = gServices->generateProjectMovieSuitableForExport(false);
    if (!movie)
        return false;
    // Null when the destination registered under this name is of another type; the share then
    // still runs, and the progress setting is left alone.
    auto* disc = dynamic_cast<KXShareToPlatterly*>(destination);
    // The destination shows its progress again after this share, whatever
    // happens in it.
    struct ProgressRestored {
        KXShareToPlatterly* disc;
        ~ProgressRestored()
        {
            if (disc)
                disc->setShouldShowProgress(true);
        }
    } restored{disc};
    if (disc)
        disc->setShouldShowProgress(showProgress);
    return destination->shareMovie(movie.get());
}

// Takes its measurements from the freshly built layout, before the first switchToTab changes the
// height. windowHeightForTab depends on these three values, so they must be set first.
void KXShareWindowController::awakeFromLayout()
{
    LMWindow* sheet = window();
    LMView* content = sheet->contentView();
    const LMRect contentBounds = content->bounds();
    mHeightNeededForWindowBorder = sheet->frame().size.height - contentBounds.size.height;
    // With the layout's own sizes the content is 330 high and the tab view ends at 266, so the top
    // row needs 64; the bottom row is the tab view's origin, 52.
    mHeightNeededForTopButtons = topOf(contentBounds) - topOf(mTabView->frame());
    mHeightNeededForBottomButtons = mTabView->frame().origin.y;
    // The size is a placeholder; switchToTab moves the highlight behind the selected button.
    auto hilight = LMMake<KXToolbarHilightView>(LMMakeRect(0, 0, 100, 100));
    // Both views go behind everything already in the window. The highlight is added first, so the
    // background added after it ends up beneath; the other way round, the strip would cover the
    // highlight.
    content->addSubview(hilight.get(), LMWindowBelow, nullptr);
    hilight->setAutoresizingMask(LMViewMinYMargin);
    const float y = topOf(mTabView->frame()) + 2.0f;
    auto background = LMMake<KXToolbarBackgroundView>(
        LMIntegralRect(LMMakeRect(contentBounds.origin.x, y, contentBounds.size.width, topOf(contentBounds) - y)));
    content->addSubview(background.get(), LMWindowBelow, nullptr);
    background->setAutoresizingMask(LMViewMinYMargin);
    mToolbarHilightView = hilight;
    mToolbarBackgroundView = background;
    // Gives the window a valid tab from the start. runShareWindow replaces it with the tab the
    // user last shared from.
    switchToTab(controllerForTabIdentifier("Mail") ? "Mail" : "Kestrel", false);
}

// Each refusal shows its own alert, and the first one that applies wins, so the user sees at most
// one.
bool KXShareWindowController::doPreflight()
{
    // Clips selected on the shelf count as something to share even when the timeline is empty.
    if (!KXProject::hasVideoClipsInTimeline() && !KXProject::hasAudioClipsInTimeline() && !RKIsShelfSelection()) {
        alertPanel("exportTimelineEmpty-title", "exportTimelineEmpty-msg");
        return false;
    }
    if (RKEffectRendersPending() || KXPanZoomRenderer::rendersInProgress() > 0) {
        KXAlertWithMessageKey(0, "kAlertCantDoThatWhileRendering", false);
        return false;
    }
    // Protected audio is refused only when there is no video beside it; a timeline with both goes
    // ahead.
    if (KXProject::hasProtectedAudioInTimeline() && !KXProject::hasVideoClipsInTimeline()) {
        alertPanel("exportTimelineHasProtectedAudioWithNoVideo-title", "exportTimelineHasProtectedAudioWithNoVideo-msg");
        return false;
    }
    return true;
}

// Every control is enabled first and the switch to the current tab then narrows them to what that
// destination allows. Without that last step, Share could stay enabled for a destination that
// refuses it.
void KXShareWindowController::shareWindowWillOpen()
{
    enableButtons(true);
    resetProgress();
    for (KXShareTabController* controller : mControllers)
        if (controller)
            controller->shareWindowWillOpen();
    if (LMTabViewItem* item = mTabView->selectedTabViewItem())
        switchToTab(item->identifier(), false);
}

// Empty before the layout is loaded or when no item is selected. No controller is looked up for it
// then, and doShare does nothing.
std::string KXShareWindowController::selectedTabIdentifier() const
{
    LMTabViewItem* item = mTabView ? mTabView->selectedTabViewItem() : nullptr;
    return item ? item->identifier() : std::string();
}

// Reading clears the mark, so a second call returns false until the blank tab is selected again.
bool KXShareWindowController::takeBlankWasShown()
{
    const bool shown = mBlankShown;
    mBlankShown = false;
    return shown;
}

void KXShareWindowController::selectTabItem(std::string_view identifier)
{
    if (identifier == kKXShareBlankTab)
        mBlankShown = true;
    mTabView->selectTabViewItemWithIdentifier(identifier);
}

// Works out how high the window must be to fit the tab's controls: the space above them is kept,
// the unused space below them is dropped. In a view 214 high with controls from 94 to 194, that is
// 64 + 20 + 100 + 52 - 3 = 233.
float KXShareWindowController::windowHeightForTab(std::string_view identifier) const
{
    const int32_t index = mTabView->indexOfTabViewItemWithIdentifier(identifier);
    LMTabViewItem* item = index >= 0 ? mTabView->tabViewItemAtIndex(index) : nullptr;
    // A tab that is unknown or has no view keeps the present height, so switchToTab sees no
    // difference and does not resize.
    if (!item || !item->view())
        return const_cast<KXShareWindowController*>(this)->window()->frame().size.height;
    const LMRect u = UserInterfaceUtil::unionRectOfSubViewsWithinView(item->view());
    const LMRect b = item->view()->bounds();
    float height = mHeightNeededForTopButtons + (topOf(b) - topOf(u)) + u.size.height + mHeightNeededForBottomButtons - 3.0f;
    // A window standing on its own has a border that counts in its frame height, so it is added
    // here; for a sheet it is left out.
    if (!const_cast<KXShareWindowController*>(this)->window()->isSheet())
        height += mHeightNeededForWindowBorder;
    return height;
}

// Sets the controls, moves the highlight, resizes the window and then shows the tab. Selecting the
// tab last means the new view appears at its final height.
void KXShareWindowController::switchToTab(std::string_view identifier, bool animate)
{
    LMWindow* sheet = window();
    // Runs even for a tab that turns out not to exist; without a destination, it disables the
    // check box and Share. This is what locks both while the progress tab is shown.
    adjustControlStatesForTabIdentifier(identifier);
    if (mTabView->indexOfTabViewItemWithIdentifier(identifier) < 0)
        return;
    const float height = windowHeightForTab(identifier);
    // The progress tab has no button, so the highlight stays at the destination being shared to.
    if (LMButton* button = buttonForTabIdentifier(identifier); button && mToolbarHilightView) {
        const LMRect contentBounds = sheet->contentView()->bounds();
        const float y = topOf(mTabView->frame()) + 2.0f;
        improvedSetFrame(mToolbarHilightView.get(),
                         LMIntegralRect(LMMakeRect(button->frame().origin.x, y, button->frame().size.width,
                                                   topOf(contentBounds) - y)),
                         true);
    }
    const LMRect frame = sheet->frame();
    if (height != frame.size.height) {
        // The empty tab is up while the frame changes, so no controls are seen shifting during the
        // resize.
        if (animate)
            selectTabItem(kKXShareBlankTab);
        // Keeps the upper edge in place. A window at y 100 that shrinks from 330 to 250 moves to y
        // 180, and its top stays at 430.
        sheet->setFrame(LMMakeRect(frame.origin.x, frame.origin.y + frame.size.height - height, frame.size.width, height),
                        true);
    }
    selectTabItem(identifier);
    if (KXShareTabController* controller = controllerForTabIdentifier(identifier))
        controller->updateEstimatedSizeText();
}

// Decides whether the selected-clips box can be changed and whether Share is available. Where
// sharing a selection is impossible the box is also switched off, so selectedClipsOnly cannot
// answer with a leftover state.
void KXShareWindowController::adjustControlStatesForTabIdentifier(std::string_view identifier)
{
    KXShareTabController* controller = controllerForTabIdentifier(identifier);
    if (!controller) {
        mSelectedClipsCheckbox->setEnabled(false);
        mShareButton->setEnabled(false);
        return;
    }
    const bool timelineHasClips = KXProject::hasVideoClipsInTimeline() || KXProject::hasAudioClipsInTimeline();
    if (!controller->supportsSharingSelection()) {
        mSelectedClipsCheckbox->setEnabled(false);
        mSelectedClipsCheckbox->setState(LMOffState);
    } else if (RKIsShelfSelection()) {
        // With clips in the timeline the user may choose between them and the shelf selection.
        // With an empty timeline the selection is all there is, so the box is locked on.
        mSelectedClipsCheckbox->setEnabled(timelineHasClips);
        if (!timelineHasClips)
            mSelectedClipsCheckbox->setState(LMOnState);
    } else if (RKAreSelectedClipsContiguous()) {
        // The selected timeline clips form one run, so the box is free and keeps the state the
        // user gave it. A selection with gaps is refused below.
        mSelectedClipsCheckbox->setEnabled(true);
    } else {
        mSelectedClipsCheckbox->setEnabled(false);
        mSelectedClipsCheckbox->setState(LMOffState);
    }
    mShareButton->setEnabled(controller->canEnableShareButton());
    // Comes after the destination's own answer and can only take Share away: without the check box
    // the whole timeline would be shared, and it is empty.
    if (mSelectedClipsCheckbox->state() != LMOnState && !timelineHasClips)
        mShareButton->setEnabled(false);
}

// Cancel is left out on purpose, because it must keep working during an export when the other
// controls are locked.
void KXShareWindowController::enableButtons(bool enable)
{
    for (const LMRef<LMButton>& button : mTabButtons)
        if (button)
            button->setEnabled(enable);
    mSelectedClipsCheckbox->setEnabled(enable);
    mShareButton->setEnabled(enable);
}

bool KXShareWindowController::selectedClipsOnly() const
{
    return mSelectedClipsCheckbox && mSelectedClipsCheckbox->intValue() == 1;
}

// Estimates for the clips doShare would export, so the check box decides between selection and
// whole movie. The frame count is held between 0 and the largest 32-bit value before the cast,
// which would otherwise garble a longer one.
KXShareWindowController::ShareEstimate KXShareWindowController::estimateForExportType(int16_t exportType) const
{
    const int64_t frames = selectedClipsOnly() ? RKGetSelectionSpanFrames() : RKGetMovieLength(true);
    ShareEstimate estimate;
    LMRef<LMString> description;
    KXKSMovie::estimatedDiskUsageForExportType(
        exportType, static_cast<int32_t>(std::clamp<int64_t>(frames, 0, std::numeric_limits<int32_t>::max())),
        RKGetProjectVideoFormat(), &estimate.low, &estimate.high, &description);
    if (description)
        estimate.description = description->utf8();
    return estimate;
}

void KXShareWindowController::doSelectedOnlyCheckbox()
{
    if (KXShareTabController* controller = controllerForTabIdentifier(selectedTabIdentifier()))
        controller->updateEstimatedSizeText();
}

// Both branches reach sheetDidEnd: an attached sheet through the handler given to beginSheet, a
// window on its own by the direct call.
void KXShareWindowController::endSheet(int32_t code)
{
    LMWindow* sheet = window();
    if (sheet->isSheet())
        LMApplication::sharedApplication().endSheet(sheet, code);
    else
        sheetDidEnd(code);
}

// Runs one share from the Share button. The order matters: the movie is made before the export's
// modal session begins, because rendering slowed clips opens and ends a session of its own in the
// same member.
void KXShareWindowController::doShare()
{
    const std::string identifier = selectedTabIdentifier();
    KXShareTabController* controller = controllerForTabIdentifier(identifier);
    if (!controller)
        return;
    // Stored before the movie is made, so the choice is remembered even when the share is
    // cancelled or fails.
    KXPreferences::setDefaultShareWindowTab(LMString::string(identifier).get());
    LMRef<KXKSMovie> movie = createMovieToShare();
    if (!movie)
        return;
    // This destination does its work after the sheet has closed, so the sheet is put back to rest
    // first and no modal session or progress tab is used.
    if (identifier == "Camera") {
        endSheet(LMRunStoppedResponse);
        switchToTab(identifier, false);
        enableButtons(true);
        resetProgress();
        (void)controller->shareMovie(movie.get());
        return;
    }
    LMApplication& app = LMApplication::sharedApplication();
    mProgressUPP = KXShareMovieProgressProc;
    // Cleared before the session begins; a cancel left over from an earlier export would otherwise
    // stop this one at its first progress call.
    mCancelRequested = false;
    mModalSessionDuringExport = app.beginModalSessionForWindow(window());
    enableButtons(false);
    resetProgress();
    switchToTab(kKXShareProgressTab, true);
    // Draws the progress tab now, because the export that follows holds up the normal event loop.
    window()->display();
    bool shared = false;
    try {
        shared = shareMovieForTabIdentifier(movie.get(), identifier);
    } catch (...) {
        // Repeats the normal clean-up before passing the exception on. A session left open would
        // keep the program modal and make cancelShare believe an export was still running.
        mProgressUPP = nullptr;
        app.endModalSession(mModalSessionDuringExport);
        mModalSessionDuringExport = nullptr;
        endSheet(LMRunStoppedResponse);
        switchToTab(identifier, false);
        enableButtons(true);
        resetProgress();
        throw;
    }
    mProgressUPP = nullptr;
    app.endModalSession(mModalSessionDuringExport);
    mModalSessionDuringExport = nullptr;
    // The destination carries on after this method returns, so the progress tab and locked
    // controls stay. It must later call one of the two sharingDidFinish methods; until then,
    // Cancel goes to its requestAbort.
    if (shared && controller->shouldKeepWindowOpenAfterSharing()) {
        mControllerKeepingWindowOpen = controller;
        return;
    }
    endSheet(LMRunStoppedResponse);
    switchToTab(identifier, false);
    enableButtons(true);
    resetProgress();
}

// Returns nothing when the user cancels, a render fails or no services are set; doShare then stops
// and leaves the sheet open.
LMRef<KXKSMovie> KXShareWindowController::createMovieToShare()
{
    const bool selectedOnly = selectedClipsOnly();
    const std::string identifier = selectedTabIdentifier();
    KXShareTabController* destination = controllerForTabIdentifier(identifier);
    if (destination && destination->wantsDeinterlace() &&
        RKCountClipsToRender(RKGetProject(), nullptr, selectedOnly) > 0) {
        // An answer other than render or cancel goes on with the clips as they are. A render that
        // fails or is stopped is treated as a cancel.
        int16_t answer = KXRunSlowMotionRenderAlert();
        if (answer == kSlowMotionRender && !renderSpeedChangedClipsInSheet(identifier, selectedOnly))
            answer = kSlowMotionCancel;
        if (answer == kSlowMotionCancel)
            return {};
    }
    if (!gServices)
        return {};
    return selectedOnly ? gServices->generateMovieForSelectedVideoClipsSuitableForExport()
                        : gServices->generateProjectMovieSuitableForExport(false);
}

// Borrows the export's session, progress procedure and progress tab for the render, then gives
// them all back before it returns, so doShare can set them up afresh.
bool KXShareWindowController::renderSpeedChangedClipsInSheet(const std::string& identifier, bool selectedOnly)
{
    LMApplication& app = LMApplication::sharedApplication();
    mProgressUPP = KXShareMovieProgressProc;
    mCancelRequested = false;
    mModalSessionDuringExport = app.beginModalSessionForWindow(window());
    enableButtons(false);
    resetProgress();
    switchToTab(kKXShareProgressTab, true);
    window()->display();
    // Whatever the render does, the sheet comes back to the destination's
    // tab with its buttons and an empty progress.
    struct BackToTab {
        KXShareWindowController* sheet;
        // A reference, so the caller's string must outlive the guard; createMovieToShare holds it
        // in a local.
        const std::string& identifier;
        ~BackToTab()
        {
            sheet->endTimeEstimator();
            sheet->mProgressUPP = nullptr;
            // The session ends before the member is cleared, and both come before the tab switch,
            // so the controls are unlocked with no session left.
            LMApplication::sharedApplication().endModalSession(sheet->mModalSessionDuringExport);
            sheet->mModalSessionDuringExport = nullptr;
            sheet->switchToTab(identifier, false);
            sheet->enableButtons(true);
            sheet->resetProgress();
        }
    } back{this, identifier};
    setProgressMessage(sheetText("kProgressRenderSlowMotion").get());
    beginTimeEstimator();
    try {
        // Called as the render advances. Besides showing progress it runs the modal session, which
        // is how a click on Cancel is noticed; returning false asks the render to stop.
        RKRenderSpeedChangedClips(RKGetProject(), selectedOnly, [this](const char*, double fraction) {
            setProgressPercent(fraction);
            showTimeEstimateForPercentDone(static_cast<float>(fraction));
            return respondToUserInterface() == LMRunContinuesResponse;
        });
    } catch (const RKException&) {
        // A render that failed or was cancelled shares nothing.
        return false;
    }
    return true;
}

// The counterpart for a share without the sheet. True means the share may go on, which includes
// having nothing to render and the user choosing not to render.
bool KXShareWindowController::renderSpeedChangedClipsWithProgressPanel()
{
    if (RKCountClipsToRender(RKGetProject(), nullptr, false) == 0)
        return true;
    const int16_t answer = KXRunSlowMotionRenderAlert();
    if (answer == kSlowMotionCancel)
        return false;
    if (answer != kSlowMotionRender)
        return true;
    // Another panel up (the caller's) keeps its place: the render then
    // reports nowhere and cannot be cancelled.
    const bool panel = KXMainProgressCanOpen();
    // This panel counts from 0 to 100, unlike the sheet's bar, so the fraction is multiplied by
    // 100 below.
    if (panel)
        KXMainProgressOpen(sheetText("kProgressRenderSlowMotion").get(), nullptr, nullptr, 0, 100.0, 1, 0);
    // Closes the panel on every way out, including an exception, but only if it was opened here; a
    // caller's panel must stay up.
    struct PanelClosed {
        bool panel;
        ~PanelClosed()
        {
            if (panel)
                KXMainProgressClose();
        }
    } closed{panel};
    try {
        RKRenderSpeedChangedClips(RKGetProject(), false, [panel](const char*, double fraction) {
            if (!panel)
                return true;
            KXMainProgressSetValue(fraction * 100.0);
            KXMainProgressUpdateTimeEstimate();
            return !KXMainProgressDidUserCancel();
        });
    } catch (const RKException&) {
        return false;
    }
    return true;
}

bool KXShareWindowController::shareMovieForTabIdentifier(KXKSMovie* movie, std::string_view identifier)
{
    KXShareTabController* controller = controllerForTabIdentifier(identifier);
    return controller ? controller->shareMovie(movie) : false;
}

// Cancel means three things: stop the export under way, ask a destination that kept the window
// open to abort, or close the sheet when nothing runs. The first two leave the sheet to be closed
// by whoever notices the cancel.
void KXShareWindowController::cancelShare()
{
    if (mModalSessionDuringExport) {
        // The export may have put a session of its own (the main progress
        // panel's) above the sheet's, which stopModal would end instead:
        // the sheet's session answers "stopped" from now on either way.
        mCancelRequested = true;
        LMApplication::sharedApplication().stopModal();
    }
    else if (mControllerKeepingWindowOpen)
        mControllerKeepingWindowOpen->requestAbort();
    else
        endSheet(LMRunAbortedResponse);
}

// For a destination that kept the window open and is now done. Closes the window and puts it back
// on that destination's tab, ready for the next time.
void KXShareWindowController::sharingDidFinishCloseWindowForController(KXShareTabController* controller)
{
    endSheet(LMRunStoppedResponse);
    enableButtons(true);
    resetProgress();
    switchToTab(tabIdentifierForController(controller), false);
    mControllerKeepingWindowOpen = nullptr;
}

// Like the method above, but the window stays open on the destination's tab. A message is held for
// a second first, since the switch and the reset would otherwise wipe it at once.
void KXShareWindowController::sharingDidFinishWithProgressMessage(const LMString* message,
                                                                  KXShareTabController* controller)
{
    if (message) {
        setProgressMessage(message);
        DateTimeUtil::waitForSeconds(1.0);
    }
    switchToTab(tabIdentifierForController(controller), true);
    enableButtons(true);
    resetProgress();
    mControllerKeepingWindowOpen = nullptr;
}

// The result code is not used. Stopping the bar here covers an animation started by
// startIndeterminateThreadedAnimation.
void KXShareWindowController::sheetDidEnd(int32_t)
{
    if (mProgressIndicator)
        mProgressIndicator->stopAnimation(nullptr);
    window()->orderOut(nullptr);
}

// ---- "Shared Movies" ----

LMRef<LMString> KXShareWindowController::pathToSharedMoviesFolder() const
{
    // The override wins even when a project is open, and it also works with none open.
    if (!mProjectFileOverride.empty())
        return sharedMoviesFolderForProjectFile(mProjectFileOverride);
    LMRef<LMString> file = RKIsProjectOpen() ? KXProject::projectFilePath(RKGetProject()) : LMRef<LMString>();
    return file ? sharedMoviesFolderForProjectFile(file->utf8()) : LMRef<LMString>();
}

// The folder sits beside the project file, in the directory that holds it: for
// "/Movies/Trip/project" it is inside "/Movies/Trip". This builds the path and touches nothing on
// disk.
LMRef<LMString> KXShareWindowController::sharedMoviesFolderForProjectFile(const std::string& projectFile)
{
    if (projectFile.empty())
        return {};
    const std::filesystem::path package = std::filesystem::path(projectFile).parent_path();
    return LMString::string((package / std::string(kKXSharedMoviesFolderName)).string());
}

namespace {

// The folder at the path, made when nothing is there; none when it cannot
// be made or something else is there.
LMRef<LMString> folderMadeAt(const std::string& path)
{
    std::error_code error;
    // Looks at the entry itself without following links, so a link is never taken for the folder,
    // not even one that points at a directory. One level is made, so the parent must exist.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        std::filesystem::create_directory(path, error);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        return {};
    return LMString::string(path);
}

} // namespace

LMRef<LMString> KXShareWindowController::createSharedMoviesFolder() const
{
    LMRef<LMString> path = pathToSharedMoviesFolder();
    return path ? folderMadeAt(path->utf8()) : LMRef<LMString>();
}

// The name has to be a single plain component; a slash, "." or ".." would lead out of the shared
// folder and gives nothing. The shared folder itself is made before the name is checked.
LMRef<LMString> KXShareWindowController::createFolderInSharedMoviesFolder(std::string_view name) const
{
    LMRef<LMString> base = createSharedMoviesFolder();
    if (!base || name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return {};
    return folderMadeAt((std::filesystem::path(base->utf8()) / std::string(name)).string());
}

// ---- Progress and the time estimate ----

void KXShareWindowController::setProgressMessage(const LMString* text)
{
    if (!mProgressTextField)
        return;
    const std::string wanted = text ? text->utf8() : std::string();
    // The same text again causes no redraw, which matters for callers that repeat their message
    // with every progress step.
    if (mProgressTextField->stringValue()->utf8() == wanted)
        return;
    mProgressTextField->setStringValue(wanted);
    mProgressTextField->setNeedsDisplay(true);
}

void KXShareWindowController::setProgressPercent(double fraction)
{
    if (mProgressIndicator)
        mProgressIndicator->setDoubleValue(fraction);
}

// Lets a caller without a modal session on the sheet answer the progress calls. An empty function
// removes both the callback and the progress procedure.
void KXShareWindowController::setRunModalSessionCallback(std::function<int32_t()> callback)
{
    mModalSessionCallback = std::move(callback);
    // Tests the member, since the parameter has just been moved from.
    mProgressUPP = mModalSessionCallback ? KXShareMovieProgressProc : nullptr;
}

// The sheet's own session goes first, then a callback set from outside; with neither there is
// nobody to cancel, so the work continues.
int32_t KXShareWindowController::respondToUserInterface()
{
    if (mModalSessionDuringExport) {
        // The session is run even after a cancel, so the window keeps responding until the export
        // stops.
        const int32_t response = LMApplication::sharedApplication().runModalSession(mModalSessionDuringExport);
        return mCancelRequested ? LMRunStoppedResponse : response;
    }
    if (mModalSessionCallback)
        return mModalSessionCallback();
    return LMRunContinuesResponse;
}

// Starts the clock at once. Until this is called, showTimeEstimateForPercentDone does nothing.
void KXShareWindowController::beginTimeEstimator()
{
    if (mProgressTimeField)
        mProgressTimeField->setStringValue("");
    mTimeEstimatorStartTick = currentTick();
    mTimeEstimatorRunning = true;
}

void KXShareWindowController::beginTimeEstimatorAtNextProgressUpdate()
{
    beginTimeEstimator();
    // Zero marks a clock that has not started; the first estimate then takes the current tick, so
    // time spent before the first progress step is not counted.
    mTimeEstimatorStartTick = 0;
}

void KXShareWindowController::endTimeEstimator()
{
    if (mProgressTimeField)
        mProgressTimeField->setStringValue("");
    mTimeEstimatorRunning = false;
    mTimeEstimatorStartTick = 0;
}

void KXShareWindowController::showTimeEstimateForPercentDone(float fraction)
{
    if (!mTimeEstimatorRunning)
        return;
    if (mTimeEstimatorStartTick == 0)
        mTimeEstimatorStartTick = currentTick();
    // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 is 16
    // ticks. At exactly 120 ticks nothing is shown yet; 121 is the first that counts.
    if (currentTick() - mTimeEstimatorStartTick <= kEstimateDelayTicks)
        return;
    if (mProgressTimeField) {
        mProgressTimeField->setStringValue(
            DateTimeUtil::timeRemainingStringForPercentDone(fraction, mTimeEstimatorStartTick).get());
        mProgressTimeField->setNeedsDisplay(true);
    }
}

// For work whose length is unknown. resetProgress puts the bar back to showing fractions.
void KXShareWindowController::startIndeterminateThreadedAnimation()
{
    if (!mProgressIndicator)
        return;
    mProgressIndicator->setIndeterminate(true);
    mProgressIndicator->setUsesThreadedAnimation(true);
    mProgressIndicator->startAnimation(nullptr);
}

// The animation is stopped before the bar's mode is changed. The time estimator is not touched, so
// it has to be ended separately.
void KXShareWindowController::resetProgress()
{
    if (mProgressIndicator) {
        mProgressIndicator->stopAnimation(nullptr);
        mProgressIndicator->setUsesThreadedAnimation(false);
        mProgressIndicator->setIndeterminate(false);
        mProgressIndicator->setDoubleValue(0.0);
    }
    if (mProgressTextField)
        mProgressTextField->setStringValue("");
    if (mProgressTimeField)
        mProgressTimeField->setStringValue("");
}

// The movie toolbox calls this during a write, and an error returned from here makes it give up.
// That is how the sheet's Cancel reaches the export.
OSErr KXShareMovieProgressProc(Movie, short message, short, Fixed percentDone, long)
{
    // Other messages, such as those for the start and end of an operation, carry no new percentage
    // and let the write go on.
    if (message != movieProgressUpdatePercent)
        return noErr;
    // Fixed holds 16 bits of fraction, so 32768 becomes 0.5 and 65536 becomes 1.
    const float fraction = static_cast<float>(percentDone) / 65536.0f;
    KXShareWindowController* controller = KXShareWindowController::sharedInstance();
    if (LMProgressIndicator* bar = controller->progressIndicator()) {
        bar->setDoubleValue(fraction);
        bar->setNeedsDisplay(true);
    }
    controller->showTimeEstimateForPercentDone(fraction);
    const auto response = static_cast<int16_t>(controller->respondToUserInterface());
    return response == static_cast<int16_t>(LMRunContinuesResponse) ? noErr : userCanceledErr;
}

// Makes sure a write to the path creates or replaces an ordinary file. The path is examined
// without following a link, so a link is seen as itself and not as its target.
OSErr KXShareWindowController::clearPlaceForSharedMovie(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status found = std::filesystem::symlink_status(path, error);
    switch (found.type()) {
    case std::filesystem::file_type::not_found:
    // A regular file is left where it is for the write to deal with. A missing file may also set
    // the error code, which is why the type is tested and not the code.
    case std::filesystem::file_type::regular:
        return noErr;
    case std::filesystem::file_type::directory:
        // A directory is refused and kept, since removing it could take other things with it.
        return notAFileErr;
    case std::filesystem::file_type::none:
        // The type could not be found out at all; the system's error is passed on, or ioErr when
        // there is none.
        return error ? FLErrnoToOSErr(error.value()) : ioErr;
    default:
        // Opening a pipe for writing would wait for a reader, and a link
        // would carry the movie over whatever it points at.
        if (!std::filesystem::remove(path, error))
            return error ? FLErrnoToOSErr(error.value()) : ioErr;
        return noErr;
    }
}

// Writes a copy of the movie for a destination and cleans up after itself: on success the file is
// complete, and if the write fails or is cancelled nothing should remain at the path. Failures
// before the write return without touching a regular file already there.
OSErr KXShareWindowController::exportMovieCopy(KXKSMovie* movie, const std::string& path, bool flattened,
                                               bool addChapters, int16_t exportKind)
{
    if (!movie || !movie->KSMovie())
        return paramErr;
    // A movie short of pictures that could not be made is not the
    // project's movie: nothing is written.
    if (movie->missingPicturesStatus() != noErr)
        return movie->missingPicturesStatus();
    if (const OSErr status = clearPlaceForSharedMovie(path); status != noErr)
        return status;
    Movie copy = KXKSUtils::NewMovieCopy(movie->KSMovie());
    if (!copy)
        return memFullErr;
    // Only an unflattened write needs this step. The copy is disposed here by hand because the
    // common clean-up lies further down.
    if (!flattened) {
        if (const OSErr status = KXKSMovie::prepareCopyForWriting(copy); status != noErr) {
            KXDisposeMovie(&copy);
            return status;
        }
    }
    // Switches on the time left for the write. The progress procedure asks for an estimate at each
    // step, and it stays blank unless the estimator runs.
    beginTimeEstimator();
    bool cancelled = false;
    OSErr status = KXKSMovie::writeMovie(copy, LMString::string(path).get(), flattened, addChapters, exportKind,
                                         progressUPP(), &cancelled);
    endTimeEstimator();
    KXDisposeMovie(&copy);
    // A cancel can come with a good status; turning it into an error makes the block below remove
    // the incomplete file.
    if (status == noErr && cancelled)
        status = userCanceledErr;
    if (status != noErr) {
        if (KXShareSheetServices* sheetServices = services())
            sheetServices->updateViewer();
        // What the failed write left at the path is no movie to share.
        std::error_code error;
        // A failure to remove is ignored, so the caller gets the status of the write and not that
        // of the clean-up.
        std::filesystem::remove(path, error);
    }
    return status;
}
