/*
 * Fills the three plug-in lists and turns a click in one of them into updated controls and, when
 * wanted, a preview. The lists are built and loaded once, at the first click or at an explicit
 * ensurePluginUserInterfaceInitialized. A click then marks the plug-in as selected, sets the
 * controls of its pane and starts the preview through the installed previewer.
 * KXPluginControllerCommon supplies the page, list and buttons that the pane controllers share. An
 * outline's tag ties it to its plug-in list, its pane name and its stored rows.
 */
#include "panes/KXPluginController.h"

#include "panes/KXEffectController.h"
#include "panes/KXPaneValues.h"
#include "panes/KXTitleController.h"
#include "panes/KXTransitionController.h"

#include "core/KXObjectBridge.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "effects/KXFrameworkEffects.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKRenderTimer.h"
#include "effects/RKTransitionSettings.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/ImageAndTextCell.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXListDataSource.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPluginDirectionView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <cstring>

namespace {

// Null until KXSetPluginPreviewer is called; previewPlugin returns false in the meantime.
KXPluginPreviewer gPreviewer = nullptr;

std::string SelectedTab()
{
    KXAppController* app = KXAppController::sharedInstance();
    LMTabView* panes = app ? app->pluginsTabView() : nullptr;
    LMTabViewItem* item = panes ? panes->selectedTabViewItem() : nullptr;
    return item ? item->identifier() : std::string();
}

_PluginRec* ListOfTag(int32_t tag)
{
    switch (tag) {
    case kKXEffectsListTag:
        return gRKEffectPlugins;
    case kKXTransitionsListTag:
        return gRKTransitionPlugins;
    case kKXTitlesListTag:
        return gRKTitlePlugins;
    default:
        return nullptr;
    }
}

// The order has to follow the list tags, and the strings have to equal the tab identifiers,
// because a click compares this name with SelectedTab before it previews. A tag outside 0..2 has
// no pane name.
const char* PaneOfTag(int32_t tag)
{
    static const char* const names[] = {"effects", "transitions", "titles"};
    return tag >= 0 && tag < 3 ? names[tag] : "";
}

} // namespace

KXTimelineVideoTrack* KXPaneVideoTrack()
{
    KXTimelineView* view = KXTimelineView::instance();
    return view ? view->videoTrack() : nullptr;
}

// Falls back to 25 when there is no video format or it reports no positive rate, so callers can
// divide by the result.
double KXPaneFrameRate()
{
    KXVideoFormat* format = KXVideoFactory::format();
    const double rate = format ? format->getFrameRate() : 0;
    return rate > 0 ? rate : 25.0;
}

LMRef<LMTextField> KXPaneCaption(LMView* page, LMRect frame, float size)
{
    auto label = LMTextField::labelWithString("", frame);
    label->setFont(LMFont::systemFontOfSize(size).get());
    page->addSubview(label.get());
    return label;
}

// The colon takes the place of the decimal point, so 2.5 is shown as 2:50. The digits after it are
// hundredths of a second, not frames.
LMRef<LMNumberFormatter> KXPaneDurationFormatter(double minimum, double maximum)
{
    auto formatter = LMMake<LMNumberFormatter>();
    formatter->setDecimalSeparator(":");
    formatter->setMinimumFractionDigits(2);
    formatter->setMaximumFractionDigits(2);
    formatter->setMaximum(LMNumber::numberWithDouble(maximum).get());
    formatter->setMinimum(LMNumber::numberWithDouble(minimum).get());
    return formatter;
}

// The two views get opposite states, so the black placeholder and the live preview are not both
// visible. Either may be null.
void KXShowLivePreview(LMView* live, LMView* black, bool showLive)
{
    if (live)
        live->setHidden(!showLive);
    if (black)
        black->setHidden(showLive);
}

void KXSetPluginPreviewer(KXPluginPreviewer previewer)
{
    gPreviewer = previewer;
}

// Finds the members of a named group, adding the group at the end of rows when it is not there
// yet. A group is a dictionary whose one key is its name and whose value is the member array. The
// returned pointer owns nothing: the array lives on through the group held by rows, so it must not
// be used after rows is gone.
LMMutableArray* KXItemsForGroupName(const LMString* name, LMMutableArray* rows)
{
    const std::string key = name ? name->utf8() : std::string();
    for (size_t i = 0; i < rows->count(); ++i)
        if (auto* group = LMCast<LMDictionary>(rows->objectAtIndex(i)))
            if (auto* members = LMCast<LMMutableArray>(group->objectForKey(key)))
                return members;
    auto members = LMMutableArray::array();
    auto group = LMMutableDictionary::dictionary();
    group->setObject(members, key);
    rows->addObject(group);
    return members.get();
}

// Turns the linked plug-in list into top-level rows and groups. A member finds its group by the
// header's name, so it does not matter whether the header or the member comes first, and a header
// without members still yields an empty group. The cast relies on the entries of these lists being
// _PluginRec records.
LMRef<LMMutableArray> KXPluginRowsForList(_PluginRec* first)
{
    auto rows = LMMutableArray::array();
    for (_RKListBaseItem* item = first; item; item = item->next) {
        auto* plugin = static_cast<_PluginRec*>(item);
        if (plugin->isGroupHeader) {
            KXItemsForGroupName(plugin->programmerName.get(), rows.get());
            continue;
        }
        auto wrapped = LMMake<KXListItem>(plugin);
        if (plugin->groupHeader)
            KXItemsForGroupName(plugin->groupHeader->programmerName.get(), rows.get())->addObject(wrapped);
        else
            rows->addObject(wrapped);
    }
    return rows;
}

// ---- The base of the pane controllers.

void KXPluginControllerCommon::setTabView(LMView* view)
{
    mTabView = view;
}

// Hides the control without taking it out of the page, so that addControl can show it again. It
// does nothing before the page exists.
void KXPluginControllerCommon::removeControlWithTag(int32_t tag)
{
    if (LMView* view = mTabView ? mTabView->viewWithTag(tag) : nullptr)
        view->setHidden(true);
}

// The counterpart of removeControlWithTag: sets the value first and then reveals the control, so
// an old value is not shown.
void KXPluginControllerCommon::addControl(LMControl* control, float value)
{
    if (!control)
        return;
    control->setFloatValue(value);
    control->setHidden(false);
}

// Flag 0x1000 shows the custom button, titled from the plug-in's info, and flag 0x800 shows the
// file button. Null info hides both, which is how the panes start. Each call settles both buttons,
// so none is left over from the plug-in selected before.
void KXPluginControllerCommon::updateCustomAndFileButtons(const _RKAppPluginInfo* info)
{
    if (info && (info->flags & 0x1000) && mCustomButton) {
        const LMString* title = info->customButtonTitle.get();
        mCustomButton->setTitle(title ? title->utf8() : std::string());
        addControl(mCustomButton.get(), 0);
    } else {
        removeControlWithTag(kKXCustomButtonTag);
    }
    if (info && (info->flags & 0x800) && mFileButton)
        addControl(mFileButton.get(), 0);
    else
        removeControlWithTag(kKXFileButtonTag);
}

void KXPluginControllerCommon::insureItemSelected()
{
    LMOutlineView* outline = outlineView();
    if (!outline || outline->selectedRow() != -1)
        return;
    // Group rows do not hold a KXListItem and are passed over. The click is then handled with
    // preview and activeClick off, so the controls match the new selection without a preview
    // starting. A list with nothing but groups stays unselected.
    for (int32_t row = 0; row < outline->numberOfRows(); ++row) {
        if (LMCast<KXListItem>(outline->itemAtRow(row))) {
            outline->selectRow(row, false);
            KXPluginController::sharedInstance().pluginsOutlineClicked(outline, false, false);
            return;
        }
    }
}

// Makes the page once. A later call returns null and keeps the first page, so a caller has to test
// the result before adding controls to it.
LMView* KXPluginControllerCommon::beginPage(LMRect frame)
{
    if (mTabView)
        return nullptr;
    mTabView = LMMake<LMView>(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    mTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    return mTabView.get();
}

// Builds the scrolling list with a single column. The tag matters beyond lookup: loadOutlineView
// and pluginsOutlineClicked use it to choose the rows, the plug-in list and the controls to
// update.
LMOutlineView* KXPluginControllerCommon::makeOutline(LMView* page, LMRect frame, int32_t tag)
{
    mOutlineScroll = LMMake<LMScrollView>(frame);
    mOutlineScroll->setHasVerticalScroller(true);
    mOutlineScroll->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    mOutline = LMMake<LMOutlineView>(LMMakeRect(0, 0, frame.size.width - 16, frame.size.height));
    mOutline->setTag(tag);
    mOutline->setHeaderHidden(true);
    auto column = LMMake<LMTableColumn>("name");
    column->setWidth(frame.size.width - 20);
    column->setEditable(false);
    mOutline->addTableColumn(column.get());
    // The handler uses its sender instead of capturing the outline, so it holds no reference back
    // to its owner.
    mOutline->setActionHandler([](LMObject* sender) {
        if (auto* outline = LMCast<LMOutlineView>(sender))
            KXPluginController::sharedInstance().pluginsOutlineClicked(outline);
    });
    mOutlineScroll->setDocumentView(mOutline.get());
    page->addSubview(mOutlineScroll.get());
    return mOutline.get();
}

// Both buttons start hidden and are revealed by updateCustomAndFileButtons according to the
// plug-in's flags. They are hidden again by tag through the tab view, so the page given here has
// to lie within it.
void KXPluginControllerCommon::makeCustomAndFileButtons(LMView* page, LMRect custom, LMRect file)
{
    mCustomButton = LMMake<LMButton>(custom);
    mCustomButton->setTag(kKXCustomButtonTag);
    mCustomButton->setHidden(true);
    page->addSubview(mCustomButton.get());
    mFileButton = LMMake<LMButton>(file);
    mFileButton->setTag(kKXFileButtonTag);
    mFileButton->setTitle("File…");
    mFileButton->setHidden(true);
    page->addSubview(mFileButton.get());
}

// ---- The shared controller.

KXPluginController& KXPluginController::sharedInstance()
{
    static KXPluginController controller;
    return controller;
}

// Does its work once and returns at once afterwards. The lock is held throughout and std::mutex is
// not recursive, so nothing called from here may come back through pluginsOutlineClicked on the
// same thread.
void KXPluginController::ensurePluginUserInterfaceInitialized()
{
    std::lock_guard<std::mutex> lock(mInitLock);
    if (mPluginUserInterfaceInitialized)
        return;
    // Must come first, because the list heads passed to loadOutlineView are read right after it.
    RKBuildPluginLists();
    KXTitleController& titles = KXTitleController::sharedInstance();
    KXTransitionController& transitions = KXTransitionController::sharedInstance();
    KXEffectController& effects = KXEffectController::sharedInstance();
    loadOutlineView(titles.outlineView(), gRKTitlePlugins);
    loadOutlineView(transitions.outlineView(), gRKTransitionPlugins);
    loadOutlineView(effects.outlineView(), gRKEffectPlugins);
    transitions.addTransitionBlackPreview();
    transitions.updateTransitionSpeed(nullptr);
    effects.addBlackPreviewAndText();
    titles.updateCustomAndFileButtons(nullptr);
    transitions.updateCustomAndFileButtons(nullptr);
    effects.updateCustomAndFileButtons(nullptr);
    // Set last, so an exception on the way leaves the flag false and the next call tries again.
    mPluginUserInterfaceInitialized = true;
}

// Gives an outline its rows, cell and data source. A missing outline, a tag outside 0..2 or an
// empty plug-in list leaves everything as it was.
void KXPluginController::loadOutlineView(LMOutlineView* outline, _PluginRec* first)
{
    if (!outline)
        return;
    const int32_t tag = outline->tag();
    if (tag < 0 || tag > 2)
        return;
    LMRef<LMMutableArray> rows = KXPluginRowsForList(first);
    if (rows->count() == 0)
        return;
    auto cell = LMMake<ImageAndTextCell>();
    // Titles and effects show an icon beside each name; transitions show text alone. An image that
    // cannot be found leaves the cell without one.
    if (tag == kKXTitlesListTag || tag == kKXEffectsListTag) {
        LMRef<LMImage> icon =
            KXImageUtil::imageNamed(tag == kKXTitlesListTag ? "shelf-title_itemicon" : "shelf-effects_itemicon");
        if (icon) {
            icon->setSize(LMMakeSize(14, 14));
            cell->setImage(icon.get());
        }
    }
    cell->setFont(LMFont::systemFontOfSize(11).get());
    cell->setEditable(false);
    outline->setRowHeight(16);
    if (LMTableColumn* column = outline->outlineTableColumn())
        column->setDataCell(cell.get());
    // The rows and the source are kept in members so that they last as long as the controller,
    // whatever the outline itself holds on to.
    mRows[tag] = rows;
    mSources[tag] = LMMake<KXListDataSource>(rows.get());
    outline->setOutlineDataSource(mSources[tag].get());
    outline->reloadData();
    // Groups start open, so every plug-in can be seen.
    for (size_t i = 0; i < rows->count(); ++i)
        if (KXListDataSource::groupChildren(rows->objectAtIndex(i)))
            outline->expandItem(rows->objectAtIndex(i));
}

// The path of a real click: it previews unless the monitor is playing, so browsing the lists does
// not interrupt playback.
void KXPluginController::pluginsOutlineClicked(LMOutlineView* outline)
{
    pluginsOutlineClicked(outline, !KXMainWindowNeighbours().monitorIsPlaying(), true);
}

// Works in two stages. The plug-in is marked and its controls are set in either case; the preview
// follows if preview is true and the list's own pane is in front. Callers such as
// insureItemSelected use the first stage alone.
void KXPluginController::pluginsOutlineClicked(LMOutlineView* outline, bool preview, bool activeClick)
{
    ensurePluginUserInterfaceInitialized();
    if (!outline || outline->selectedRow() < 0)
        return;
    auto* item = LMCast<KXListItem>(outline->itemAtRow(outline->selectedRow()));
    _PluginRec* plugin = item ? item->pluginRecord() : nullptr;
    // A click on a group row ends here, since such a row has no plug-in record, and the earlier
    // selection stays marked.
    if (!plugin)
        return;
    const std::string tab = SelectedTab();
    KXTimelineVideoTrack* track = KXPaneVideoTrack();
    // Read before anything else changes, because the last step needs to know whether the user had
    // cells selected when the click arrived.
    const bool cellSelected = track && track->selectedCells()->count() > 0;
    const int32_t tag = outline->tag();
    // The clicked list alone is cleared, so each pane keeps its own selected plug-in.
    RKDeselectAllListItems(ListOfTag(tag));
    plugin->selected = 1;

    KXEffectController& effects = KXEffectController::sharedInstance();
    KXTransitionController& transitions = KXTransitionController::sharedInstance();
    KXTitleController& titles = KXTitleController::sharedInstance();
    const bool builtIn = RKIsPluginLoaded(plugin);
    // Filled in the last branch alone. A framework effect, or a plug-in that RKIsPluginLoaded
    // accepts, leaves it as constructed.
    _RKAppPluginInfo info;
    if (KXIsFrameworkEffectPlugin(plugin)) {
        effects.adjustUIForFrameworkEffect();
    } else if (builtIn) {
        effects.adjustUIForSpeed();
    } else {
        RKGetPluginInfo(plugin, &info);
        if (tag == kKXEffectsListTag) {
            // The plug-in's own slider values replace those of the previous effect before the
            // labels and sliders are drawn.
            for (int i = 0; i < 3; ++i)
                gRKCurrentFilterInfo.sliders[i] = info.sliders[i].value;
            effects.drawEffectLabelsAndSliders(plugin);
        } else if (tag == kKXTransitionsListTag) {
            setDirectionFromInfo(info, transitions.directionView());
        } else if (tag == kKXTitlesListTag) {
            setDirectionFromInfo(info, titles.directionView());
            titles.drawTitleLabelsAndSliders(plugin);
            titles.updateTitlesUIFromInfo(info);
        }
    }
    if (!preview || tab != PaneOfTag(tag))
        return;
    if (tag == kKXTransitionsListTag)
        transitions.removeTransitionBlackPreview();
    // With no cells on the timeline there is no clip to show an effect or transition on, so the
    // black placeholders return and the click ends. Titles go on to their preview regardless.
    const bool emptyTimeline = !cellSelected && (!track || track->numberOfCells() == 0);
    if (emptyTimeline && tag != kKXTitlesListTag) {
        effects.addBlackPreviewAndText();
        transitions.addTransitionBlackPreview();
        return;
    }
    switch (tag) {
    case kKXEffectsListTag:
        // Skipped for built-in plug-ins, whose info was not filled; their controls were set by
        // adjustUIForSpeed above.
        if (!builtIn)
            effects.updateEffectsUIFromInfo(&info, plugin);
        if (KXAppController* app = KXAppController::sharedInstance())
            if (KXMainAppDelegate* delegate = app->mainAppDelegate())
                delegate->updateEffectsTabButtons();
        // The placeholder comes off before the preview is drawn and goes back afterwards, so the
        // pane does not keep a stale picture.
        effects.removeBlackPreviewAndText();
        previewPluginQuick(plugin, effects.filterPreview());
        effects.addBlackPreviewAndText();
        break;
    case kKXTransitionsListTag:
        transitions.updateTransitionsUIFromInfo(&info, plugin);
        transitions.removeTransitionBlackPreview();
        // previewPlugin catches RKException, so the placeholder below is put back after such a
        // failure too.
        previewPlugin(plugin, transitions.transitionPreview(), 2, 256, activeClick);
        transitions.addTransitionBlackPreview();
        break;
    case kKXTitlesListTag:
        // Text still being typed is completed first, so that the preview can include it. The
        // preview itself starts 0.1 seconds later, after this click has returned, and looks up the
        // controller again at that time.
        titles.completeTextInput();
        titles.showDurations(info);
        LMPerformAfterDelay([] { KXTitleController::sharedInstance().fireTitlePreview(); }, 0.1);
        break;
    default:
        break;
    }
    // Clears cells that became selected along the way; a selection the user already had is kept.
    if (!cellSelected && track)
        track->deselectAllCells();
}

// Previews the selected plug-in of a list in the app's movie view instead of the pane's small one.
// A title's typed text is completed before its plug-in is read, and a playing monitor is stopped
// before the preview. Without an app controller the view is null and previewPlugin declines.
void KXPluginController::previewLarge(int32_t tag)
{
    _PluginRec* plugin = nullptr;
    if (tag == kKXEffectsListTag) {
        plugin = KXEffectController::sharedInstance().selectedPlugin();
    } else if (tag == kKXTransitionsListTag) {
        plugin = KXTransitionController::sharedInstance().selectedPlugin();
    } else if (tag == kKXTitlesListTag) {
        KXTitleController::sharedInstance().completeTextInput();
        plugin = KXTitleController::sharedInstance().selectedPlugin();
    }
    if (!plugin)
        return;
    KXMainWindowServices& window = KXMainWindowNeighbours();
    if (window.monitorIsPlaying())
        window.monitorStop(nullptr);
    KXAppController* app = KXAppController::sharedInstance();
    previewPlugin(plugin, app ? app->movieView() : nullptr, 2, 1023);
}

// False means the preview could not start, for want of a plug-in, a view or a previewer, or
// because the previewer declined the view. A preview broken off by an RKException still counts as
// true; other exceptions pass on to the caller.
bool KXPluginController::previewPlugin(_PluginRec* plugin, LMView* view, int32_t type, int32_t quality,
                                       bool activeClick)
{
    if (!plugin || !view || !gPreviewer)
        return false;
    try {
        return gPreviewer(plugin, view, type, quality, activeClick);
    } catch (const RKException&) {
        // A preview that fails simply ends.
        return true;
    }
}

// Shows the directions a plug-in allows and takes over its default one. Without a view it returns
// early, and the engine's direction is not set either.
void KXPluginController::setDirectionFromInfo(const _RKAppPluginInfo& info, KXPluginDirectionView* view)
{
    if (!view)
        return;
    // Everything is disabled first, so directions allowed by the previous plug-in do not linger.
    // Flags of 0x3 would enable both axes.
    view->disableAll();
    if (info.flags & 0x1)
        view->enableVertical();
    if (info.flags & 0x2)
        view->enableHorizontal();
    view->setDirection(info.defaultDirection);
    view->setNeedsDisplay(true);
    // The kind decides where the default direction goes: 101 sets the effect direction, 102 to 104
    // the transition direction, and other kinds change just the view.
    if (info.kind == 101)
        RKSetEffectDirection(info.defaultDirection);
    else if (info.kind >= 102 && info.kind <= 104)
        KXTransitionController::setTransitionDirection(info.defaultDirection);
}

void KXPluginController::setLabel(LMTextField* field, const char* text)
{
    if (field)
        field->setStringValue(text && *text ? std::string_view(text) : std::string_view());
}

// Places a slider that spans 10 seconds: 50 frames at 25 a second give 0.2, or 0.8 when inverted.
// Unlike KXPaneFrameRate there is no fallback rate, so without a video format, or with a count out
// of range, the slider keeps its position.
void KXPluginController::setSlider(LMSlider* slider, int32_t frames, bool invert)
{
    KXVideoFormat* format = KXVideoFactory::format();
    float value = 0;
    if (slider && format && KXSliderValueForFrames(frames, format->getFrameRate(), invert, &value))
        slider->setFloatValue(value);
}

void KXPluginController::renderPlugins()
{
    RKStartRenderTimer();
}

// Runs when the render timer ends, through the hook set in KXInstallPluginPanes. It brings the
// Apply button up to date if the effects pane is in front; the main movie is updated whichever
// pane is showing.
void KXPluginController::renderingFinished()
{
    if (SelectedTab() == "effects") {
        KXEffectController& effects = KXEffectController::sharedInstance();
        _PluginRec* effect = effects.selectedPlugin();
        LMButton* apply = effects.effectsApplyButton();
        KXTimelineVideoTrack* track = KXPaneVideoTrack();
        if (apply && effect && RKIsSpeedPlugin(effect)) {
            // For the speed effect the button is at most turned off here, when the selection
            // already contains speeded clips; it is not turned on. For other effects the track's
            // answer sets it both ways.
            if (apply->isEnabled() && effects.selectionContainsSpeededClips())
                apply->setEnabled(false);
        } else if (apply) {
            apply->setEnabled(track && track->canApplyEffectsToSelection());
        }
    }
    KXMainWindowNeighbours().updateMainMovie();
}
