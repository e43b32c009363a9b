/*
 * Answers the main window's tab views, save panels and plug-in and sound-effect lists. A tab
 * change first comes through tabViewWillSelectTabViewItem, which can stop a recording, and then
 * through tabViewDidSelectTabViewItem, which tells each pane whether it is now in front. The
 * effects, titles and transitions panes share one set of clip observers, taken down and set up
 * anew at each switch. List rows depend on the current mouse event: group rows open on a release
 * and are not selected, while selection changes during a release are left to the list's own
 * action.
 */
#include "shell/KXMainAppDelegate.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMCell.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/FilePath.h"
#include "shell/KXAppController.h"
#include "shell/KXListDataSource.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPluginListLooks.h"
#include "shell/KXProject.h"
#include "shell/KXTextUnits.h"
#include "shell/StringUtil.h"

#include <filesystem>
#include <optional>

namespace {

// The most recently built delegate. It is not owned here, and the destructor resets it only if it
// still points to the one being destroyed.
KXMainAppDelegate* gSharedDelegate = nullptr;

// Questions about group rows asked during left-button releases, for all the
// lists together; two make one click.
int32_t gGroupRowClicks = 0;
constexpr int32_t kQuestionsPerClick = 2;

bool isLeftMouseUp()
{
    const LMEvent* event = LMApplication::sharedApplication().currentEvent();
    // Between events there may be no current event, which counts as no release.
    return event && event->type() == LMLeftMouseUp;
}

// The plug-in pane whose list the outline is, if any.
std::optional<KXPluginPane> paneOfList(const LMOutlineView* outline)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    for (KXPluginPane pane : {KXPluginPane::Titles, KXPluginPane::Transitions, KXPluginPane::Effects})
        if (outline && neighbours.pluginOutlineView(pane) == outline)
            return pane;
    return std::nullopt;
}

LMOutlineView* soundEffectsList()
{
    KXAppController* app = KXAppController::sharedInstance();
    return app ? app->audioFXBrowser() : nullptr;
}

// Names longer than this (in UTF-16 units) are refused.
constexpr size_t kMaximumProjectNameLength = 240;

// The white-space set of the name check: Unicode space separators and tab.
bool isWhiteSpace(char16_t unit)
{
    return unit == u'\t' || unit == u' ' || unit == 0x00A0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) ||
           unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// An empty text is blank too, since the loop then has nothing to refuse.
bool isBlank(const std::u16string& text)
{
    // From the last character towards the first, stopping at the first other.
    for (auto unit = text.rbegin(); unit != text.rend(); ++unit) {
        if (!isWhiteSpace(*unit))
            return false;
    }
    return true;
}

// An application-modal alert with one "OK" button; the message is shown as
// the localized text says it.
void alertWithOneButton(const char* titleKey, LMString* message)
{
    LMRunAlertPanel(StringUtil::localizedString(titleKey).get(), message, StringUtil::localizedString("OK").get(),
                    nullptr, nullptr);
}

std::string lastPathPart(const std::string& path)
{
    std::filesystem::path p(path);
    // A path ending in a slash has an empty last part, so its parent is taken: "/Movies/Trip/"
    // becomes "/Movies/Trip" and gives "Trip".
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

} // namespace

KXMainAppDelegate::KXMainAppDelegate()
{
    gSharedDelegate = this;
}

KXMainAppDelegate::~KXMainAppDelegate()
{
    // The observers registered by observeClipSelection hold a plain pointer to this object, so
    // they must be gone before it is.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    if (gSharedDelegate == this)
        gSharedDelegate = nullptr;
}

KXMainAppDelegate* KXMainAppDelegate::sharedInstance()
{
    return gSharedDelegate;
}

// Runs while the old tab is still selected, which is how leaving the audio pane is noticed.
// Choosing the audio tab again while it is in front does not stop a recording.
void KXMainAppDelegate::tabViewWillSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item)
{
    LMTabViewItem* current = tabView ? tabView->selectedTabViewItem() : nullptr;
    if (current && current->identifier() == "audio" && current != item) {
        LMRef<LMObject> object(tabView);
        LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXStopRecordingNotification,
                                                                   object);
    }
}

// Serves both the main window's pane tabs and the camera and movie switch, told apart by the tab
// view itself. Tab views other than these two are ignored.
void KXMainAppDelegate::tabViewDidSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item)
{
    const std::string identifier = item ? item->identifier() : std::string();
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    if (tabView && tabView == mMainWindowTabView) {
        // Choosing a pane tab also ends camera mode, before the panes learn of the change.
        if (neighbours.isInCameraMode())
            neighbours.setCameraMode(false);
        if (identifier == "clips") {
            KXAppController* app = KXAppController::sharedInstance();
            // The clips pane starts with the shelf as its first responder and keeps a shelf
            // selection; the other panes drop such a selection in the branch below.
            if (item && app)
                item->setInitialFirstResponder(app->shelf());
        } else {
            RKGetCurrentSelection();
            if (RKIsShelfSelection()) {
                // The shelf is no longer in front, so its selection goes, and the scrubber and the
                // movie view are brought in line with having nothing selected.
                RKSelectNothing();
                KXResetScrubberSelection();
                KXUpdateMovieViewAtPlayHead();
            }
        }
        const bool effects = identifier == "effects";
        const bool titles = identifier == "titles";
        const bool transitions = identifier == "transitions";
        // The lists have to exist before effectsTabIsSelected below, which asks for the selected
        // plug-in and has an item selected in the pane.
        if (effects || titles || transitions)
            neighbours.ensurePluginUserInterfaceInitialized();
        // Every pane is told at every switch, with false for those not in front, so the pane being
        // left can clean up without this code knowing which one it was.
        audioTabIsSelected(identifier == "audio");
        photosTabIsSelected(identifier == "photos");
        dvdTabIsSelected(identifier == "dvd");
        effectsTabIsSelected(effects, titles, transitions);
        LMRef<LMObject> object(tabView);
        // Posted last, so observers find the panes already switched.
        LMNotificationCenter::defaultCenter().postNotificationName(
            KXNotifications::KXSelectedMainTabViewItemDidChangeNotification, object);
    } else if (tabView && tabView == mKSCameraTabView) {
        cameraTabIsSelected(identifier == "camera");
        movieTabIsSelected(identifier == "kestrel");
    }
}

// The false case also runs for a switch between two other panes, say from clips to titles, so
// stopping the playback and the microphone listener is requested even when neither was started.
void KXMainAppDelegate::audioTabIsSelected(bool selected)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    if (selected) {
        neighbours.ensurePluginUserInterfaceInitialized();
        neighbours.beginMicListener();
        return;
    }
    LMRef<LMObject> object(this);
    LMNotificationCenter::defaultCenter().postNotificationName(KXStopSongbankPlaybackNotification, object);
    neighbours.endMicListener();
}

void KXMainAppDelegate::photosTabIsSelected(bool selected)
{
    if (!selected)
        return;
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // The still preview follows the first of these that applies: the cells selected on the video
    // track, the photo browser's selection, or else the browser's first image.
    if (neighbours.videoTrackSelectedCellCount() > 0) {
        neighbours.stillPreviewClipChanged();
    } else if (neighbours.photoBrowserHasSelection()) {
        neighbours.showFirstBrowserSelectionInStillPreview();
    } else {
        // A browser with no image refuses; the pane still switches.
        try {
            neighbours.photoBrowserSelectFirstImage();
        } catch (const LMException&) {
        }
    }
}

void KXMainAppDelegate::dvdTabIsSelected(bool selected)
{
    KXMainWindowNeighbours().dvdTabWasSelected(selected);
}

// The monitor is stopped and given the updated timeline movie before the camera view learns that
// it is visible. Leaving is handled by movieTabIsSelected.
void KXMainAppDelegate::cameraTabIsSelected(bool selected)
{
    if (!selected)
        return;
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.monitorStop(this);
    neighbours.showUpdatedTimelineMovieInMonitor();
    neighbours.cameraViewDidBecomeVisible();
    if (mMainWindowTabView) {
        // Making the window its own first responder takes the keyboard focus away from whichever
        // view had it.
        if (LMWindow* window = mMainWindowTabView->window())
            window->makeFirstResponder(window);
    }
}

void KXMainAppDelegate::movieTabIsSelected(bool selected)
{
    if (selected)
        KXMainWindowNeighbours().cameraViewDidBecomeHidden();
}

// Has the given update method called at each change of the clip selection and, with withClipList,
// of the clip list too. It does not look for earlier registrations, so the caller removes those
// first.
void KXMainAppDelegate::observeClipSelection(void (KXMainAppDelegate::*update)(), bool withClipList)
{
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // Captures a plain pointer and keeps nothing alive; removing the observers in the destructor
    // is what makes that valid. The same pointer is the key under which they are removed.
    auto action = [this, update](LMNotification*) { (this->*update)(); };
    center.addObserver(static_cast<const void*>(this), action, KXVideoClipCellSelectionStateDidChangeNotification);
    if (withClipList)
        center.addObserver(static_cast<const void*>(this), action, KXNotifications::RKListChangedNotification,
                           KXNotifications::RKClipListKey());
}

void KXMainAppDelegate::effectsTabIsSelected(bool effects, bool titles, bool transitions)
{
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // Both registrations go whichever pane was in front, so going from transitions to titles
    // leaves no transition update behind, and choosing the same pane twice does not double its
    // updates. With all three flags false this removal is the whole work.
    center.removeObserver(this, KXVideoClipCellSelectionStateDidChangeNotification);
    center.removeObserver(this, KXNotifications::RKListChangedNotification, KXNotifications::RKClipListKey());
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    if (effects) {
        updateEffectsTabButtons();
        // Effects and transitions also follow the clip list, because their preview buttons depend
        // on the number of cells on the video track. The titles pane has no such button and
        // follows the selection alone.
        observeClipSelection(&KXMainAppDelegate::updateEffectsTabButtons, true);
        neighbours.insureItemSelected(KXPluginPane::Effects);
    } else if (titles) {
        updateTitlesTabButtons();
        observeClipSelection(&KXMainAppDelegate::updateTitlesTabButtons, false);
        neighbours.insureItemSelected(KXPluginPane::Titles);
    } else if (transitions) {
        updateTransitionsTabButtons();
        observeClipSelection(&KXMainAppDelegate::updateTransitionsTabButtons, true);
        neighbours.insureItemSelected(KXPluginPane::Transitions);
    }
}

void KXMainAppDelegate::updateEffectsTabButtons()
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    _PluginRec* effect = neighbours.selectedEffectPlugin();
    // The speed effect cannot be applied when the selection already contains clips with a changed
    // speed; other effects are not held back by such clips.
    const bool speedOverSpeeded = neighbours.isSpeedPlugin(effect) && neighbours.selectionContainsSpeededClips();
    neighbours.setPaneButtonEnabled(KXPaneButton::EffectsApply,
                                    !speedOverSpeeded && neighbours.canApplyEffectsToSelection());
    // Previewing needs a clip on the video track but no selection, so this button can be on while
    // the apply button is off.
    neighbours.setPaneButtonEnabled(KXPaneButton::EffectsPreview, neighbours.videoTrackCellCount() > 0);
    neighbours.setPaneButtonEnabled(KXPaneButton::StillPreviewApply, true);
}

// Runs when the titles pane comes to the front and again at each change of the clip selection,
// since the answer depends on the selected cells.
void KXMainAppDelegate::updateTitlesTabButtons()
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.setPaneButtonEnabled(KXPaneButton::TitleUpdate, neighbours.canUpdateTitlesOfSelectedCells());
}

void KXMainAppDelegate::updateTransitionsTabButtons()
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.setPaneButtonEnabled(KXPaneButton::TransitionUpdate, neighbours.transitionCellSelected());
    _PluginRec* transition = neighbours.selectedTransitionPlugin();
    const int32_t selectedCells = neighbours.videoTrackSelectedCellCount();
    // Applying needs a selected cell, a chosen transition and cells that accept it. The exceptions
    // by kind below can only take the permission away.
    bool apply = selectedCells > 0 && neighbours.canApplyToSelectedCells(transition) && transition != nullptr;
    if (apply) {
        const uint8_t kind = neighbours.transitionKind(transition);
        // Kind 103 needs more than one cell: with one selected the button goes off, with two it
        // stays on. Kind 102 is refused when a transition already stands before the selection,
        // kind 104 when one stands after it.
        if (kind == 103 && selectedCells == 1)
            apply = false;
        else if (kind == 102 && neighbours.transitionBeforeSelection())
            apply = false;
        else if (kind == 104 && neighbours.transitionAfterSelection())
            apply = false;
    }
    neighbours.setPaneButtonEnabled(KXPaneButton::TransitionApply, apply);
    neighbours.setPaneButtonEnabled(KXPaneButton::TransitionPreview, neighbours.videoTrackCellCount() > 0);
}

// Returns the name to use, or null to keep the panel open after an alert. While the user is still
// typing, with confirmed false, the name passes unchecked. The checks run in the order folder,
// length, blank, and the first that fails is the only one to show an alert.
LMRef<LMString> KXMainAppDelegate::userEnteredFilename(LMSavePanel* panel, const LMString* filename, bool confirmed)
{
    // The const is dropped only so that the same string object can be handed back; it is not
    // changed here.
    LMRef<LMString> entered(const_cast<LMString*>(filename));
    if (!confirmed)
        return entered;
    const std::string folder = panel ? panel->directory() : std::string();
    if (!folder.empty()) {
        LMRef<LMString> folderText = LMString::string(folder);
        if (LMRef<LMString> outside = KXProject::isPathInProjectPackage(folderText.get())) {
            LMRef<LMString> message = StringUtil::localizedString("badSaveLocation-msg");
            alertWithOneButton("badSaveLocation-msg", message.get());
            // Moves the panel to the folder that isPathInProjectPackage gave back, so the next try
            // does not start inside the package again.
            panel->setDirectory(outside->utf8());
            return nullptr;
        }
    }
    const std::string name = filename ? filename->utf8() : std::string();
    const std::u16string last = KXTextUnits::toUTF16(lastPathPart(name));
    // Only the last part of the path counts towards the limit, in UTF-16 units. A character
    // outside the basic plane takes two, so 120 of them make 240 and pass, while 121 make 242 and
    // are refused.
    if (last.size() > kMaximumProjectNameLength) {
        alertWithOneButton("projectNameInvalid-title", StringUtil::localizedString("projectNameTooLong-msg").get());
        return nullptr;
    }
    // Catches the empty name as well as one made only of spaces and tabs.
    if (isBlank(KXTextUnits::toUTF16(name))) {
        alertWithOneButton("projectNameInvalid-title", StringUtil::localizedString("projectNameInvalid-msg").get());
        return nullptr;
    }
    return entered;
}

// Cuts the path down to its last part and puts it through the same checks as a confirmed name, so
// a refusal here has already shown its alert.
bool KXMainAppDelegate::isValidFilename(LMSavePanel* panel, const std::string& path)
{
    LMRef<LMString> name = LMString::string(lastPathPart(path));
    return userEnteredFilename(panel, name.get(), true) != nullptr;
}

bool KXMainAppDelegate::shouldShowFilename(LMSavePanel*, const std::string& path)
{
    LMRef<LMString> text = LMString::string(path);
    // Anything that is not an existing folder is shown, and it leaves the remembered answer
    // untouched.
    if (!FilePath::doesDirectoryExist(text.get()))
        return true;
    // The same folder asked about again gets the same answer, without a
    // second alert: a package stays hidden however often it is asked about.
    if (mLastPathExamined && mLastPathExamined->utf8() == path)
        return mLastPathShown;
    // Only the latest folder is remembered. Going from one folder to another and back examines the
    // first again and may repeat its alert.
    mLastPathExamined = text;
    mLastPathShown = true;
    if (!KXProject::isPathInProjectPackage(text.get()))
        return true;
    mLastPathShown = false;
    // A folder named "Media" inside a package means that the user is opening an existing project
    // as if it were a folder. For "/Movies/Trip/Media" the alert names "Trip". Other folders in a
    // package are hidden without an alert.
    if (lastPathPart(path) == "Media") {
        const std::string package = lastPathPart(std::filesystem::path(path).parent_path().string());
        LMRef<LMString> format = StringUtil::localizedString("projectNameAlreadyExists-msg");
        LMRef<LMString> message = LMString::stringWithFormat(format->UTF8String(), LMString::string(package).get());
        alertWithOneButton("projectNameAlreadyExists-title", message.get());
    }
    return false;
}

int32_t KXMainAppDelegate::groupRowClickCount()
{
    return gGroupRowClicks;
}

void KXMainAppDelegate::setGroupRowClickCount(int32_t count)
{
    gGroupRowClicks = count;
}

// Plug-in and sound-effect rows can be selected, group rows cannot. A click on a group row opens
// or closes it instead, as a side effect of the second question asked during the release; the
// first question raises the count from 0 to 1 and does nothing more.
bool KXMainAppDelegate::shouldSelectItem(LMOutlineView* outline, LMObject* item)
{
    if (LMCast<KXListItem>(item))
        return true;
    // Questions asked at other times, such as during keyboard moves, are refused without being
    // counted, so they cannot upset the pairing.
    if (!isLeftMouseUp())
        return false;
    // Raised with wrap-around, as a 32-bit count does.
    gGroupRowClicks = static_cast<int32_t>(static_cast<uint32_t>(gGroupRowClicks) + 1u);
    if (gGroupRowClicks != kQuestionsPerClick)
        return false;
    // The pair is complete whatever the row is: a row that cannot open
    // must not leave the next click's questions out of step.
    gGroupRowClicks = 0;
    if (outline && outline->isExpandable(item)) {
        LMRef<LMOutlineView> keep(outline);
        // A selection change reported from here is ignored by outlineViewSelectionDidChange, since
        // the current event is still the release. The local reference holds the outline through
        // these calls.
        outline->deselectAll(nullptr);
        if (outline->isItemExpanded(item))
            outline->collapseItem(item);
        else
            outline->expandItem(item);
    }
    return false;
}

void KXMainAppDelegate::willDisplayCell(LMOutlineView* outline, LMCell* cell, LMTableColumn* column, LMObject* item)
{
    if (!outline || !cell)
        return;
    if (outline == KXMainWindowNeighbours().pluginOutlineView(KXPluginPane::Transitions)) {
        auto* listItem = LMCast<KXListItem>(item);
        _PluginRec* plugin = listItem ? listItem->pluginRecord() : nullptr;
        // Only the outline column of a plug-in row gets an icon, so group rows and other columns
        // are left as they are.
        if (!plugin || !column || column != outline->outlineTableColumn())
            return;
        if (LMImage* icon = KXPluginListLooks::transitionIconForKind(KXMainWindowNeighbours().transitionKind(plugin)))
            cell->setImage(icon);
        return;
    }
    if (outline == soundEffectsList()) {
        const bool groupName = LMCast<LMDictionary>(item) && column && column->identifier() == "name";
        // The regular font is set explicitly for the other cells too, so that a cell used before
        // for a group name does not stay bold.
        cell->setFont(groupName ? KXPluginListLooks::soundFXBoldFont() : KXPluginListLooks::soundFXRegularFont());
    }
}

void KXMainAppDelegate::outlineViewSelectionDidChange(LMNotification* notification)
{
    auto* outline = notification ? LMCast<LMOutlineView>(notification->object()) : nullptr;
    // What remains are changes made by the keyboard or by the program. The sound-effects list is
    // left out altogether.
    if (!outline || outline == soundEffectsList() || isLeftMouseUp())
        return;
    // A click is handled by the list's own action when the button comes up.
    const std::optional<KXPluginPane> pane = paneOfList(outline);
    LMRef<LMOutlineView> keep(outline);
    outline->scrollRowToVisible(outline->selectedRow());
    // Every remaining list has scrolled its selected row into view by now; only the three plug-in
    // lists go on to have the change treated like a click.
    if (!pane)
        return;
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // The second argument is true only while the monitor is not playing, so the receiver can tell
    // a change made during playback from one made at rest.
    neighbours.pluginsOutlineClicked(*pane, !neighbours.monitorIsPlaying(), false);
}
