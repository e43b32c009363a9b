/*
 * Runs a row of seven tab buttons from one table, which ties each button to its element, frame,
 * texts, tab identifier and select method. The buttons are made on the first draw or selection. A
 * click is mapped by handlerForAction to a select method, which marks the buttons at once and
 * queues the switch itself, carried out later by mTarget. A tab changed elsewhere arrives as a
 * notification and takes the same select path. A new theme has the buttons configured again and
 * the current tab selected anew.
 */
#include "shell/TabviewControlView.h"

#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/LMImageMatrix.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <span>

const LMSelectorName KXSelectClipsTabAction{"selectClipsTab"};
const LMSelectorName KXSelectPhotosTabAction{"selectPhotosTab"};
const LMSelectorName KXSelectAudioTabAction{"selectAudioTab"};
const LMSelectorName KXSelectTitlesTabAction{"selectTitlesTab"};
const LMSelectorName KXSelectTransitionsTabAction{"selectTransitionsTab"};
const LMSelectorName KXSelectEffectsTabAction{"selectEffectsTab"};
const LMSelectorName KXSelectDVDTabAction{"selectDVDTab"};

// Buttons and elements are reached through pointers to members, so that one loop can serve all
// seven panes. The identifier is compared with that of the tab view's item. The tag is not the
// position in the row: photos stands second with tag 5.
struct TabviewControlView::Pane {
    LMRef<RolloverButton> TabviewControlView::*button;
    LMRef<UIElement> TabviewControlView::*element;
    LMRect frame;
    int32_t tag;
    const char* identifier;
    const char* artwork;
    const char* titleKey;
    const char* toolTipKey;
    LMSelector action;
    void (TabviewControlView::*select)();
};

// The row's order: clips, photos, audio, titles, transitions, effects, disc.
const TabviewControlView::Pane* TabviewControlView::paneTable()
{
    static const Pane kPanes[kPaneCount] = {
    {&TabviewControlView::mClipsButton, &TabviewControlView::mClipsElement, {{0, 0}, {50, 40}}, 1, "clips",
     "ClipsTab", "TabViewControl_Clips", "TabViewControl_ClipsToolTip", &KXSelectClipsTabAction,
     &TabviewControlView::selectClipsTab},
    {&TabviewControlView::mPhotosButton, &TabviewControlView::mPhotosElement, {{50, 0}, {46, 40}}, 5, "photos",
     "PhotosTab", "TabViewControl_Photos", "TabViewControl_PhotosToolTip", &KXSelectPhotosTabAction,
     &TabviewControlView::selectPhotosTab},
    {&TabviewControlView::mAudioButton, &TabviewControlView::mAudioElement, {{96, 0}, {46, 40}}, 6, "audio",
     "AudioTab", "TabViewControl_Audio", "TabViewControl_AudioToolTip", &KXSelectAudioTabAction,
     &TabviewControlView::selectAudioTab},
    {&TabviewControlView::mTitlesButton, &TabviewControlView::mTitlesElement, {{142, 0}, {46, 40}}, 2, "titles",
     "TitlesTab", "TabViewControl_Titles", "TabViewControl_TitlesToolTip", &KXSelectTitlesTabAction,
     &TabviewControlView::selectTitlesTab},
    {&TabviewControlView::mTransitionsButton, &TabviewControlView::mTransitionsElement, {{188, 0}, {46, 40}}, 3,
     "transitions", "TransitionsTab", "TabViewControl_Transitions", "TabViewControl_TransitionsToolTip",
     &KXSelectTransitionsTabAction, &TabviewControlView::selectTransitionsTab},
    {&TabviewControlView::mEffectsButton, &TabviewControlView::mEffectsElement, {{234, 0}, {46, 40}}, 4, "effects",
     "EffectsTab", "TabViewControl_Effects", "TabViewControl_EffectsToolTip", &KXSelectEffectsTabAction,
     &TabviewControlView::selectEffectsTab},
    {&TabviewControlView::mDVDButton, &TabviewControlView::mDVDElement, {{280, 0}, {50, 40}}, 7, "dvd", "DVDTab",
     "TabViewControl_Platterly", "TabViewControl_PlatterlyToolTip", &KXSelectDVDTabAction,
     &TabviewControlView::selectDVDTab},
    };
    return kPanes;
}

namespace {

// Titles are formatted in this order (disc before the plug-in panes), and
// the selected look is set in the pane tab view's order.
constexpr int kFormatOrder[] = {0, 1, 2, 6, 3, 4, 5};
// These are indexes into the table that follow the tags: 0, 3, 4, 5, 1, 2, 6 carry the tags 1 to
// 7. Each index must be present, as a pane left out would keep its old look.
constexpr int kMarkOrder[] = {0, 3, 4, 5, 1, 2, 6};

} // namespace


TabviewControlView::TabviewControlView(LMRect frame) : LMView(frame) {}

TabviewControlView::~TabviewControlView()
{
    *mAlive = false;
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mLastTheme = nullptr;
}

void TabviewControlView::drawRect(LMRect)
{
    // The buttons draw themselves.
    ensureInitialization();
}

void TabviewControlView::ensureInitialization()
{
    if (mInitialized)
        return;
    // Set before the work, because reconfigureButtonsForCurrentTheme below can come back here
    // through tabViewDidChange and a select method; with the flag still false, that would make a
    // second row of buttons.
    mInitialized = true;
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        this->*pane.button = RolloverButton::rolloverButtonWithFrame(pane.frame);
        addSubview((this->*pane.button).get());
    }
    configureButtons();
    for (const Pane& pane : std::span(paneTable(), kPaneCount))
        (this->*pane.button)->setTag(pane.tag);
    distributeTarget();
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &TabviewControlView::tabViewDidChange,
                       KXNotifications::KXSelectedMainTabViewItemDidChangeNotification);
    center.addObserver(
        this, [this](LMNotification*) { reconfigureButtonsForCurrentTheme(); }, LMApplicationDidBecomeActiveNotification);
    center.addObserver(this, &TabviewControlView::themeDidChange, LMControlTintDidChangeNotification);
    // While no theme is recorded, this configures the buttons a second time, records the theme
    // and, with a target set, marks the current tab.
    reconfigureButtonsForCurrentTheme();
}

// Runs at the start and again for each new theme, on the same buttons. Artwork is loaded in table
// order, because the last loop matches artwork[i] to pane i. Elements are made only where missing,
// so a theme change keeps the existing ones; they must be there before the last loop, which uses
// them unchecked.
void TabviewControlView::configureButtons()
{
    std::vector<LMRef<LMImageMatrix>> artwork;
    for (const Pane& pane : std::span(paneTable(), kPaneCount))
        artwork.push_back(LMImageMatrix::matrixWithImageNamed(pane.artwork, LMMakeSize(2, 3)));
    for (int index : kFormatOrder)
        formatButton((this->*paneTable()[index].button).get(), StringUtil::localizedString(paneTable()[index].titleKey).get());
    for (const Pane& pane : std::span(paneTable(), kPaneCount))
        (this->*pane.button)->setToolTip(StringUtil::localizedString(pane.toolTipKey).get());
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if (!(this->*pane.element))
            this->*pane.element = UIElement::elementWithView((this->*pane.button).get());
    }
    for (size_t i = 0; i < kPaneCount; ++i) {
        const Pane& pane = paneTable()[i];
        (this->*pane.element)->configureRolloverWith2By3(artwork[i].get(), pane.action, pane.action);
    }
}

void TabviewControlView::formatButton(RolloverButton* button, const LMString* title)
{
    button->setButtonType(LMMomentaryChangeButton);
    button->setFont("SystemSans", 9.0f);
    button->setImagePosition(LMImageOverlaps);
    button->setBordered(false);
    button->setTitle(title);
    // 27 points from the button's top edge, under its image.
    const LMRect own = button->bounds();
    // For a 50 × 40 button with its origin at (0, 0) the point is (25, 27) when flipped and (25,
    // 13) when not, as 40 - 27 = 13 counts from the bottom. Having a point also makes
    // RolloverButton draw the title itself rather than leave it to the base class.
    const float y = button->isFlipped() ? own.origin.y + 27.0f : own.origin.y + own.size.height - 27.0f;
    button->setTitleCenterPoint(LMMakePoint(own.origin.x + own.size.width / 2, y));
}

void TabviewControlView::distributeTarget()
{
    for (const Pane& pane : std::span(paneTable(), kPaneCount))
        (this->*pane.button)->setTarget(this);
}

void TabviewControlView::selectClipsTab()
{
    ensureInitialization();
    selectTabViewTab(mClipsButton.get());
}

void TabviewControlView::selectPhotosTab()
{
    ensureInitialization();
    selectTabViewTab(mPhotosButton.get());
}

void TabviewControlView::selectAudioTab()
{
    ensureInitialization();
    selectTabViewTab(mAudioButton.get());
}

void TabviewControlView::selectTitlesTab()
{
    ensureInitialization();
    selectTabViewTab(mTitlesButton.get());
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.loadTitleFonts();
    // Comes before the target's switch, which selectTabViewTab has only queued.
    neighbours.pluginsOutlineClicked(KXPluginPane::Titles, false, false);
}

void TabviewControlView::selectTransitionsTab()
{
    ensureInitialization();
    selectTabViewTab(mTransitionsButton.get());
    KXMainWindowNeighbours().pluginsOutlineClicked(KXPluginPane::Transitions, false, false);
}

void TabviewControlView::selectEffectsTab()
{
    ensureInitialization();
    selectTabViewTab(mEffectsButton.get());
    KXMainWindowNeighbours().pluginsOutlineClicked(KXPluginPane::Effects, false, false);
}

void TabviewControlView::selectDVDTab()
{
    ensureInitialization();
    selectTabViewTab(mDVDButton.get());
}

// Marks first and switches later: the look follows the click at once, while the target is called
// from the event loop. The button is matched by address, so one outside the row would leave all
// panes "Normal".
void TabviewControlView::selectTabViewTab(RolloverButton* button)
{
    ensureInitialization();
    for (int index : kMarkOrder) {
        const Pane& pane = paneTable()[index];
        (this->*pane.element)->setState((this->*pane.button).get() == button ? "Selected" : "Normal");
    }
    // A pending switch to the same button is replaced, so repeated clicks
    // within one turn of the event loop switch once.
    auto pending = std::find_if(mPendingSwitches.begin(), mPendingSwitches.end(),
                                [button](const auto& entry) { return entry.first == button; });
    // Each queued switch shares a flag with its list entry. The queued call is not taken back;
    // lowering the flag makes it return without effect. Switches queued for other buttons stay, so
    // clips followed by audio makes two switches.
    if (pending != mPendingSwitches.end()) {
        *pending->second = false;
        mPendingSwitches.erase(pending);
    }
    auto request = std::make_shared<bool>(true);
    mPendingSwitches.emplace_back(button, request);
    std::weak_ptr<bool> alive = mAlive;
    LMRef<RolloverButton> keep(button);
    LMPerformAfterDelay(
        [this, alive, request, keep] {
            // These tests read only captured values, and `this` is used after them, because the
            // view may be gone by now.
            if (!*request || alive.expired() || !*alive.lock())
                return;
            // The entry goes before the target is called, so a selection made from inside that
            // call does not find a spent request.
            std::erase_if(mPendingSwitches, [&](const auto& entry) { return entry.second == request; });
            if (mTarget)
                mTarget->selectTabViewTabFromController(keep.get());
        },
        0.0);
}

// Also serves the notification that reconfigureButtonsForCurrentTheme makes by hand, so
// mNotificationsEnabled switches both off. It runs the full select method, not just the marking.
void TabviewControlView::tabViewDidChange(LMNotification* notification)
{
    if (!mNotificationsEnabled || !notification)
        return;
    auto* tabView = LMCast<LMTabView>(notification->object());
    LMTabViewItem* item = tabView ? tabView->selectedTabViewItem() : nullptr;
    if (item)
        selectTabWithIdentifier(item->identifier());
}

void TabviewControlView::selectTabWithIdentifier(std::string_view identifier)
{
    ensureInitialization();
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if (identifier == pane.identifier) {
            (this->*pane.select)();
            return;
        }
    }
}

// Checks the theme one second later. Several notices within that second queue several checks, but
// once the first has recorded the new theme, the others find it equal and stop.
void TabviewControlView::themeDidChange(LMNotification*)
{
    std::weak_ptr<bool> alive = mAlive;
    LMPerformAfterDelay(
        [this, alive] {
            if (!alive.expired() && *alive.lock())
                reconfigureButtonsForCurrentTheme();
        },
        1.0);
}

void TabviewControlView::reconfigureButtonsForCurrentTheme()
{
    if (mLastTheme && UserInterfaceUtil::isCurrentThemeEqualTo(mLastTheme.get()))
        return;
    setLastTheme(UserInterfaceUtil::currentTheme().get());
    configureButtons();
    if (mTarget) {
        // The current pane's button takes the selected look again.
        LMRef<LMTabView> panes(mTarget->pluginsTabView());
        // tabViewDidChange reads only the object, so the name is a filler; without a tab view or a
        // selected item nothing is marked.
        auto note = LMMake<LMNotification>("N/A", panes, nullptr);
        tabViewDidChange(note.get());
    }
}

std::vector<RolloverButton*> TabviewControlView::buttons() const
{
    std::vector<RolloverButton*> all;
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if (RolloverButton* button = (this->*pane.button).get())
            all.push_back(button);
    }
    return all;
}

// Null for an unknown identifier, and also before the buttons exist, as this lookup does not
// create them.
RolloverButton* TabviewControlView::buttonForIdentifier(std::string_view identifier) const
{
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if (identifier == pane.identifier)
            return (this->*pane.button).get();
    }
    return nullptr;
}

UIElement* TabviewControlView::elementForButton(const RolloverButton* button) const
{
    const Pane* pane = paneOfButton(button);
    return pane ? (this->*pane->element).get() : nullptr;
}

const TabviewControlView::Pane* TabviewControlView::paneOfButton(const RolloverButton* button) const
{
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if ((this->*pane.button).get() == button)
            return &pane;
    }
    return nullptr;
}

// The select method is copied into the handler and the sender is dropped. The handler holds a
// plain pointer to this view, so it must not be called once the view is gone. Actions outside the
// table go to the base class.
LMResponder::ActionHandler TabviewControlView::handlerForAction(LMSelector action)
{
    for (const Pane& pane : std::span(paneTable(), kPaneCount)) {
        if (action == pane.action)
            return [this, select = pane.select](LMObject*) { (this->*select)(); };
    }
    return LMView::handlerForAction(action);
}
