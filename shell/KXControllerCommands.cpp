// The application controller's menus after the File menu and the edit
// commands behind them: undo and redo, cut, paste, clear, crop, paste over
// at the play head, extract audio, colour clips, the audio lock, restoring
// a clip's trimmed media, a still clip of the frame at the play head,
// letterbox and pillarbox, the panes, scrolling to the selection,
// selecting similar clips, the help book and the web pages. Copy, select
// all, select none and split are the main window's; the controller passes
// them on to it.
#include "shell/KXAppController.h"

#include "core/RKAudioClip.h"
#include "core/RKAudioExtraction.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipInspector.h"
#include "core/RKClipTiming.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKEditCommands.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "core/RKUndoableEdit.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/views/LMHelpViewer.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXAlerts.h"
#include "shell/KXClipInfoController.h"
#include "shell/KXAutoreelHook.h"
#include "shell/KXDiscBurnerHook.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXNotifications.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXPreferences.h"
#include "shell/KXPreferencesController.h"
#include "shell/KXSaveFrameController.h"
#include "shell/KXTabView.h"
#include "shell/KXTrashWell.h"
#include "shell/KXUpgradeChecker.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Actions are compared by the address of their name object, so a second object with the same text
// would not match. This one stands outside the unnamed namespace, where an extern declaration can
// reach it.
const LMSelectorName KXToggleAudioLockAction{"toggleAudioLock:"};

namespace {

// The menu tables and commandHandlerGuts must point at the same object for an action, since the
// address is what ties an item to its handler. A new command needs its name here, an entry in a
// menu and a branch in commandHandlerGuts.
const LMSelectorName KXCreateClipAction{"createClip:"};
const LMSelectorName KXCropAction{"crop:"};
const LMSelectorName KXPasteOverAction{"pasteOverAtCliphead:"};
const LMSelectorName KXExtractAudioAction{"extractAudio:"};
const LMSelectorName KXRestoreClipMediaAction{"restoreClipMedia:"};
const LMSelectorName KXSelectTabViewTabAction{"selectTabViewTab:"};
const LMSelectorName KXScrollToSelectionAction{"scrollToSelection:"};
const LMSelectorName KXSelectSimilarClipsAction{"selectSimilarClips:"};
const LMSelectorName KXZoomToSelectionAction{"zoomToSelection:"};
const LMSelectorName KXPreferencesAction{"preferences:"};
const LMSelectorName KXGetClipInfoAction{"getClipInfo:"};
const LMSelectorName KXCheckForUpgradesAction{"checkForUpgrades:"};
const LMSelectorName KXSaveFrameAsAction{"saveFrameAs:"};
const LMSelectorName KXBurnProjectAction{"burnProjectToDisc:"};
const LMSelectorName KXMakeAutoreelAction{"makeAutoreel:"};
const LMSelectorName KXCreateStillClipAction{"createStillClip:"};
const LMSelectorName KXLetterboxAction{"letterboxClip:"};
const LMSelectorName KXPillarboxAction{"pillarboxClip:"};
const LMSelectorName KXShowFullVideoResolutionAction{"showFullVideoResolution:"};
const LMSelectorName KXShowKeyboardShortcutsAction{"showKeyboardShortcuts:"};
const LMSelectorName KXShowHelpAction{"showHelp:"};
const LMSelectorName KXGoToWebSiteAction{"goToWebSite:"};
const LMSelectorName KXGoToHotTipsSiteAction{"goToHotTipsSite:"};
const LMSelectorName KXGoToSupportSiteAction{"goToSupportSite:"};
const LMSelectorName KXGoToFeedbackSiteAction{"goToFeedbackSite:"};
const LMSelectorName KXGoToBuySiteAction{"goToBuySite:"};

// The undo step of a new still clip.
constexpr uint8_t kNewStillClipStep = 34;

constexpr uint32_t kRestoreTimeCodeFlags = 8;

// One row of a menu table. With a null title the other fields are not read. For a real item key
// must be a string, empty when there is no shortcut, because addMenu looks at its first character.
struct MenuEntry {
    const char* title;            // localized key; nullptr: a separator
    const LMSelectorName* action;
    int32_t tag;
    const char* key;
    uint32_t modifiers;
};

constexpr uint32_t kCommand = LMCommandKeyMask;
constexpr uint32_t kShiftCommand = LMCommandKeyMask | LMShiftKeyMask;

// Appends one top-level menu to the bar, with its items in table order. Every item gets the same
// target, here the controller, even for commands the main window carries out; commandHandlerGuts
// passes those on.
void addMenu(LMMenu& main, LMResponder* target, const char* titleKey, std::initializer_list<MenuEntry> entries)
{
    auto menu = LMMake<LMMenu>(StringUtil::localizedString(titleKey)->utf8());
    for (const MenuEntry& entry : entries) {
        if (!entry.title) {
            menu->addItem(LMMenuItem::separatorItem().get());
            continue;
        }
        LMMenuItem* item = menu->addItemWithTitle(StringUtil::localizedString(entry.title)->utf8(), entry.action,
                                                  entry.key);
        item->setTarget(target);
        item->setTag(entry.tag);
        // Without a key the modifiers mean nothing, so the tables give 0 there and the item's mask
        // is left alone.
        if (*entry.key)
            item->setKeyEquivalentModifierMask(entry.modifiers);
    }
    // The top-level item has no action of its own; it just carries the submenu, and shows the same
    // localized title as the menu.
    main.addItemWithTitle(menu->title()->utf8(), nullptr, "")->setSubmenu(menu.get());
}

// The main window's answer to an action (copy, select all, select none,
// split).
LMResponder::ActionHandler windowHandler(KXAppController* app, LMSelector action)
{
    // Without a project window the handler is empty, which the callers treat as no command for the
    // action.
    KXMainWindow* window = app->projectWindow();
    return window ? window->handlerForAction(action) : LMResponder::ActionHandler();
}

// The common ending of edits that change the clip lists. The views are brought up to date before
// the scrubber and the main movie are told. Commands that call updateEverything alone, such as
// toggleAudioLock, leave out those two neighbour calls.
void refreshAfterEdit(KXAppController* app)
{
    app->updateEverything();
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.scrubberResetSelection();
    neighbours.updateMainMovie();
}

} // namespace

// Expects the application menu at index 0 and the File menu at index 1 of the bar; if either is
// missing, its additions are skipped. The tagging pass runs first and covers the items already
// there, while the items added further down receive their tags as they are made.
void KXAppController::addCommandMenus(LMMenu& main)
{
    namespace T = KXMenuTag;
    KXTraceMenusIfAsked();
    // The application and File menus' items, tagged by their actions.
    for (const auto& top : main.itemArray()) {
        LMMenu* sub = top->submenu();
        // A top-level item without a submenu is given an empty list, so the inner loop simply does
        // nothing for it.
        for (const auto& item : sub ? sub->itemArray() : std::vector<LMRef<LMMenuItem>>()) {
            const LMSelector action = item->action();
            // Items made elsewhere are recognised by their action. One that matches nothing in the
            // chain keeps the tag it had, so running over it changes nothing.
            const int32_t tag = action == &KXShowAboutBoxAction     ? T::kAbout
                                : action == &LMTerminateAction      ? T::kQuit
                                : action == &KXNewDocumentAction    ? T::kNewProject
                                : action == &KXOpenDocumentAction   ? T::kOpenProject
                                : action == &KXCloseDocumentAction  ? T::kCloseProject
                                : action == &KXSaveDocumentAction   ? T::kSaveProject
                                : action == &KXSaveDocumentAsAction ? T::kSaveProjectAs
                                : action == &KXRevertDocumentAction ? T::kRevert
                                                                    : item->tag();
            item->setTag(tag);
            // Quit is pointed at this controller so that validateMenuItem can judge it;
            // commandHandlerGuts then takes the handler from the application.
            if (action == &LMTerminateAction)
                item->setTarget(this);
        }
    }
    if (LMMenu* application = main.itemArray().empty() ? nullptr : main.itemAtIndex(0)->submenu()) {
        // Preferences and the update check after About.
        LMMenuItem* prefs = application->insertItemWithTitle(
            StringUtil::localizedString("menuPreferences")->utf8(), &KXPreferencesAction, ",", 1);
        prefs->setTarget(this);
        prefs->setTag(T::kPreferences);
        // Index 2 counts the Preferences item just inserted at 1, so this item lands directly
        // below it. Swapping the two insertions without changing the indexes would change the
        // order.
        LMMenuItem* updates = application->insertItemWithTitle(
            StringUtil::localizedString("menuCheckForUpdates")->utf8(), &KXCheckForUpgradesAction, "", 2);
        updates->setTarget(this);
        updates->setTag(T::kCheckForUpdates);
    }
    if (LMMenu* file = main.numberOfItems() > 1 ? main.itemAtIndex(1)->submenu() : nullptr) {
        // Other subsystems add their File items (Import, Share) after these.
        file->addItem(LMMenuItem::separatorItem().get());
        // Only Save Frame has a shortcut. The other two carry an empty key, so their modifiers of
        // 0 are not applied.
        for (const MenuEntry& entry : {MenuEntry{"menuSaveFrame", &KXSaveFrameAsAction, T::kSaveFrame, "f", kShiftCommand},
                                       MenuEntry{"menuBurnProject", &KXBurnProjectAction, T::kBurnProject, "", 0},
                                       MenuEntry{"menuMakeAutoreel", &KXMakeAutoreelAction, T::kMakeAutoreel, "", 0}}) {
            LMMenuItem* item =
                file->addItemWithTitle(StringUtil::localizedString(entry.title)->utf8(), entry.action, entry.key);
            item->setTarget(this);
            item->setTag(entry.tag);
            if (*entry.key)
                item->setKeyEquivalentModifierMask(entry.modifiers);
        }
        // Empty Trash: the trash well empties; its key is given at launch.
        file->addItem(LMMenuItem::separatorItem().get());
        // The item is held in a member as well as in the menu, so it can be changed later without
        // searching the bar for its tag.
        mEmptyTrashMenuItem = LMRef<LMMenuItem>(
            file->addItemWithTitle(StringUtil::localizedString("menuEmptyTrash")->utf8(), &KXEmptyTrashAction, ""));
        mEmptyTrashMenuItem->setTarget(this);
        mEmptyTrashMenuItem->setTag(T::kEmptyTrash);
    }
    addMenu(main, this, "menuEdit",
            {{"menuUndo", &LMUndoAction, T::kUndo, "z", kCommand},
             {"menuRedo", &LMRedoAction, T::kRedo, "z", kShiftCommand},
             {nullptr, nullptr, 0, "", 0},
             {"menuCut", &LMCutAction, T::kCut, "x", kCommand},
             {"menuCopy", &LMCopyAction, T::kCopy, "c", kCommand},
             {"menuPaste", &LMPasteAction, T::kPaste, "v", kCommand},
             {"menuClear", &LMDeleteAction, T::kDeleteSelection, "", 0},
             {"menuSelectAll", &LMSelectAllAction, T::kSelectAll, "a", kCommand},
             {"menuSelectNone", &KXSelectNoneAction, T::kSelectNone, "a", kShiftCommand},
             {nullptr, nullptr, 0, "", 0},
             {"kInterfaceSplitVideoClipAtPlayhead", &KXSplitClipAction, T::kSplit, "t", kCommand},
             {"menuCrop", &KXCropAction, T::kCrop, "k", kCommand},
             {"menuCreateStillClip", &KXCreateStillClipAction, T::kCreateStillClip, "", 0},
             {"menuGetClipInfo", &KXGetClipInfoAction, T::kClipInfo, "i", kCommand}});
    addMenu(main, this, "menuAdvanced",
            {{"menuExtractAudio", &KXExtractAudioAction, T::kExtractAudio, "j", kCommand},
             {"menuPasteOver", &KXPasteOverAction, T::kPasteOver, "v", kShiftCommand},
             {"kInterfaceLockAudioClipAtPlayhead", &KXToggleAudioLockAction, T::kLockAudio, "l", kCommand},
             {"menuRestoreClip", &KXRestoreClipMediaAction, T::kRestoreClip, "", 0},
             {"menuCreateColorClip", &KXCreateClipAction, T::kCreateColorClip, "", 0},
             {nullptr, nullptr, 0, "", 0},
             {"menuLetterbox", &KXLetterboxAction, T::kLetterbox, "", 0},
             {"menuPillarbox", &KXPillarboxAction, T::kPillarbox, "", 0}});
    // The pane items all send one action and differ by tag. Their tags 1 to 7 are tab positions
    // counted from one rather than KXMenuTag values, so they must follow the order of the tabs.
    // The contextual menus look up 2 to 5 by the same numbers, and a command elsewhere in the bar
    // with such a tag could be found in their place.
    addMenu(main, this, "menuWindow",
            {{"menuMinimize", &LMPerformMiniaturizeAction, T::kMinimize, "m", kCommand},
             {"menuFullVideoResolution", &KXShowFullVideoResolutionAction, T::kFullVideoResolution, "", 0},
             {nullptr, nullptr, 0, "", 0},
             {"menuScrollToSelection", &KXScrollToSelectionAction, T::kScrollToSelection, "", 0},
             {"menuZoomToSelection", &KXZoomToSelectionAction, T::kZoomToSelection, "", 0},
             {"menuSelectSimilarClips", &KXSelectSimilarClipsAction, T::kSelectSimilarClips, "", 0},
             {nullptr, nullptr, 0, "", 0},
             {"menuPaneClips", &KXSelectTabViewTabAction, 1, "1", kCommand},
             {"menuPaneTitles", &KXSelectTabViewTabAction, 2, "2", kCommand},
             {"menuPaneTransitions", &KXSelectTabViewTabAction, 3, "3", kCommand},
             {"menuPaneEffects", &KXSelectTabViewTabAction, 4, "4", kCommand},
             {"menuPanePhotos", &KXSelectTabViewTabAction, 5, "5", kCommand},
             {"menuPaneAudio", &KXSelectTabViewTabAction, 6, "6", kCommand},
             {"menuPaneDVD", &KXSelectTabViewTabAction, 7, "7", kCommand}});
    addMenu(main, this, "menuHelp",
            {{"menuTorvelHelp", &KXShowHelpAction, T::kHelp, "?", kCommand},
             {"menuKeyboardShortcuts", &KXShowKeyboardShortcutsAction, T::kKeyboardShortcuts, "", 0},
             {nullptr, nullptr, 0, "", 0},
             {"menuWebSite", &KXGoToWebSiteAction, T::kWebSite, "", 0},
             {"menuHotTips", &KXGoToHotTipsSiteAction, T::kHotTips, "", 0},
             {"menuSupport", &KXGoToSupportSiteAction, T::kSupport, "", 0},
             {"menuFeedback", &KXGoToFeedbackSiteAction, T::kFeedback, "", 0},
             {"menuBuy", &KXGoToBuySiteAction, T::kBuy, "", 0}});
}

namespace {

// The edit commands that the view holding the project window's keyboard
// may answer itself.
bool isViewEditCommand(LMSelector action)
{
    // validateMenuItem and commandHandlerGuts both ask this function, so the view that decides
    // whether an item is enabled is also the first asked to run it. An action handled in just one
    // of the two places would break that pairing.
    return action == &LMPasteAction || action == &LMSelectAllAction || action == &LMDeleteAction ||
           action == &KXSplitClipAction || action == &KXToggleAudioLockAction;
}

} // namespace

bool KXAppController::validateMenuItem(LMMenuItem* item)
{
    // The view judges an item only if it responds to the action. Otherwise the item goes on to the
    // general validator, just as commandHandlerGuts goes on to the controller's own command when
    // the view has no handler.
    if (item && isViewEditCommand(item->action()))
        if (LMResponder* view = KXMenu().editingView(); view && view->respondsToAction(item->action()))
            return view->validateMenuItem(item);
    // The timeline decides on zooming to its selection.
    if (item && item->action() == &KXZoomToSelectionAction)
        return KXMenu().timelineValidatesMenuItem(item);
    // Everything not settled above ends here, a null item included, since the earlier tests check
    // the pointer first.
    return KXMenuValidator::validateMenuItem(item);
}

// The entry point for running a command: it takes the bare handler from commandHandlerGuts and
// wraps it so that editing failures become an alert. The single commands can therefore throw
// RKException freely, as long as they first release what they own.
LMResponder::ActionHandler KXAppController::commandHandlerForAction(LMSelector action)
{
    // An empty handler is returned unwrapped. Wrapping it would yield a handler that looks usable
    // and fails when called.
    ActionHandler command = commandHandlerGuts(action);
    if (!command)
        return command;
    // A failure of the editing core is shown, and the views are brought
    // back in step with what the core's lists now hold.
    return [this, command](LMObject* sender) {
        // Only RKException is caught; other exceptions go on to the caller. The command is
        // captured by copy because the local variable is gone by the time the handler runs.
        try {
            command(sender);
        } catch (const RKException& failure) {
            KXShowExceptionAlert(failure);
            updateEverything();
        }
    };
}

// Finds who carries out an action, and the order decides: first the field in use in another
// window, then the view with the project window's keyboard, then the controller's own commands. An
// empty result means nobody can do it now, and some branches use that to withhold a command whose
// conditions are not met.
LMResponder::ActionHandler KXAppController::commandHandlerGuts(LMSelector action)
{
    // A text field of another window (a panel's name field) takes the
    // standard edit actions itself.
    if (action == &LMCutAction || action == &LMCopyAction || action == &LMPasteAction || action == &LMSelectAllAction ||
        action == &LMUndoAction || action == &LMRedoAction || action == &LMDeleteAction) {
        // These seven are the standard edit actions. The project window is left out of this step
        // because its views get their turn further down.
        LMWindow* key = LMApplication::sharedApplication().keyWindow();
        // A window that is its own first responder counts as having no field in use. If the field
        // offers no handler for the action, the search continues with the commands below.
        if (key && key != projectWindow() && key->firstResponder() && key->firstResponder() != key)
            if (ActionHandler own = key->firstResponder()->handlerForAction(action))
                return own;
    }
    // The view that has the project window's keyboard answers its own.
    if (isViewEditCommand(action))
        if (LMResponder* view = KXMenu().editingView())
            if (ActionHandler own = view->handlerForAction(action))
                return own;
    // The hooks supply the complete handler for these two commands, and what they return is final;
    // no later branch is tried.
    if (action == &KXBurnProjectAction)
        return KXBurnProjectCommand(this);
    if (action == &KXMakeAutoreelAction)
        return KXMakeAutoreelCommand(this);
    if (action == &LMUndoAction)
        return [this](LMObject* sender) { undo(sender); };
    if (action == &LMRedoAction)
        return [this](LMObject* sender) { redo(sender); };
    if (action == &LMCutAction)
        return [this](LMObject* sender) { cut(sender); };
    if (action == &LMPasteAction)
        return [this](LMObject* sender) { paste(sender); };
    if (action == &LMDeleteAction)
        return [this](LMObject* sender) { clear(sender); };
    // Quit goes to the application, after validation by its tag here.
    if (action == &LMTerminateAction)
        return LMApplication::sharedApplication().handlerForAction(action);
    // The window's answer is final here. For Select All and Split the editing view was asked
    // before, so the window comes second.
    if (action == &LMCopyAction || action == &LMSelectAllAction || action == &KXSelectNoneAction ||
        action == &KXSplitClipAction || action == &LMPerformMiniaturizeAction)
        return windowHandler(this, action);
    if (action == &KXCropAction)
        return [this](LMObject* sender) { crop(sender); };
    if (action == &KXPasteOverAction)
        return [this](LMObject* sender) { pasteOverAtCliphead(sender); };
    if (action == &KXExtractAudioAction)
        return [this](LMObject* sender) { extractAudio(sender); };
    if (action == &KXCreateClipAction)
        return [this](LMObject* sender) { createClip(sender); };
    if (action == &KXToggleAudioLockAction)
        return [this](LMObject* sender) { toggleAudioLock(sender); };
    if (action == &KXRestoreClipMediaAction)
        return [this](LMObject* sender) { restoreClipMedia(sender); };
    // A sender that is not a menu item turns into null in the cast, and selectTabViewTab ignores
    // null.
    if (action == &KXSelectTabViewTabAction)
        return [this](LMObject* sender) { selectTabViewTab(dynamic_cast<LMMenuItem*>(sender)); };
    if (action == &KXScrollToSelectionAction)
        return [this](LMObject* sender) { scrollToSelection(sender); };
    if (action == &KXZoomToSelectionAction)
        return [](LMObject* sender) { KXMenu().zoomToSelection(sender); };
    // Only the shelf selects similar clips so far.
    if (action == &KXSelectSimilarClipsAction && RKIsProjectOpen() && RKIsShelfSelection())
        return [this](LMObject* sender) { selectSimilarClips(sender); };
    if (action == &KXSaveFrameAsAction)
        return [this](LMObject* sender) { saveFrameAs(sender); };
    if (action == &KXCreateStillClipAction)
        return [this](LMObject* sender) { createStillClip(sender); };
    if (action == &KXLetterboxAction)
        return [this](LMObject* sender) { letterboxClip(sender); };
    if (action == &KXPillarboxAction)
        return [this](LMObject* sender) { pillarboxClip(sender); };
    if (action == &KXShowHelpAction)
        return [this](LMObject* sender) { showHelp(sender); };
    if (action == &KXShowKeyboardShortcutsAction)
        return [this](LMObject* sender) { showKeyboardShortcuts(sender); };
    if (action == &KXGoToWebSiteAction)
        return [this](LMObject* sender) { goToWebSite(sender); };
    if (action == &KXGoToHotTipsSiteAction)
        return [this](LMObject* sender) { goToHotTipsSite(sender); };
    if (action == &KXGoToSupportSiteAction)
        return [this](LMObject* sender) { goToSupportSite(sender); };
    if (action == &KXGoToFeedbackSiteAction)
        return [this](LMObject* sender) { goToFeedbackSite(sender); };
    if (action == &KXGoToBuySiteAction)
        return [this](LMObject* sender) { goToBuySite(sender); };
    if (action == &KXPreferencesAction)
        return [this](LMObject* sender) { preferences(sender); };
    if (action == &KXCheckForUpgradesAction)
        return [](LMObject*) { KXUpgradeChecker::forceCheckForUpdates(); };
    // The trash well answers the empty-trash command, Option and all.
    if (action == &KXEmptyTrashAction)
        if (KXTrashWellView* well = KXTrashWellView::currentWell())
            return well->handlerForAction(action);
    if (action == &KXGetClipInfoAction)
        return [](LMObject*) { KXClipInfoController::sharedInstance().runForSelection(); };
    // The frame is a throwaway: only the yes or no of fullResolutionFrame counts here. Without a
    // project window, or when the answer is no, control falls through to the empty handler and the
    // command is withheld.
    if (action == &KXShowFullVideoResolutionAction) {
        LMRect frame;
        if (mProjectWindow && KXMenu().fullResolutionFrame(&frame))
            return [this](LMObject* sender) { showFullVideoResolution(sender); };
    }
    // Reached for unknown actions and for known ones whose conditions failed, such as Empty Trash
    // without a trash well or Select Similar Clips without a shelf selection.
    return {};
}

// Edit commands.

void KXAppController::undo(LMObject*)
{
    // If the core throws, the refresh on the next line is skipped; the wrapper from
    // commandHandlerForAction then shows the failure and calls updateEverything. The same holds
    // for the other short edit commands.
    RKUndoLastEdit();
    refreshAfterEdit(this);
}

void KXAppController::redo(LMObject*)
{
    RKRedoLastEdit();
    refreshAfterEdit(this);
}

void KXAppController::cut(LMObject*)
{
    RKCutSelection();
    refreshAfterEdit(this);
}

// Both lists read from the pasteboard belong to this method, which disposes of them after a
// successful paste and after a failed one. Anything added between reading and disposing must keep
// to that on each way out.
void KXAppController::paste(LMObject*)
{
    LMPasteboard* board = LMPasteboard::generalPasteboard();
    _RKClip* video = KXPasteboardUtil::videoListFromPasteboard(board);
    _RKAudioClip* audio = KXPasteboardUtil::audioListFromPasteboard(board);
    // One list alone is enough to paste; the method gives up only when the board yields neither
    // video nor audio.
    if (!video && !audio)
        return;
    try {
        RKPasteClips(video, audio, KXPasteboardUtil::didPasteboardComeFromCurrentProject(board));
    } catch (...) {
        // The lists are released before the exception goes on, since the wrapper that shows the
        // alert knows nothing of them.
        RKDisposeClipList(&video);
        RKDisposeAudioClipLIst(&audio);
        throw;
    }
    RKDisposeClipList(&video);
    RKDisposeAudioClipLIst(&audio);
    refreshAfterEdit(this);
}

void KXAppController::clear(LMObject*)
{
    // Selected markers come first: once they have been deleted the clips stay untouched, so one
    // Clear does not remove both.
    if (KXMenu().deleteSelectedMarkers())
        return;
    RKClearSelectedClips();
    refreshAfterEdit(this);
    // Clear also updates the movie view at the play head, after the refresh, when the lists no
    // longer hold the removed clips.
    KXUpdateMovieViewAtPlayHead();
}

void KXAppController::crop(LMObject*)
{
    RKCropToSelection();
    refreshAfterEdit(this);
}

void KXAppController::pasteOverAtCliphead(LMObject*)
{
    // Only the video list is read. A board with nothing but audio makes the command do nothing.
    _RKClip* video = KXPasteboardUtil::videoListFromPasteboard(LMPasteboard::generalPasteboard());
    if (!video)
        return;
    try {
        RKPasteOverAtPlayhead(video);
    } catch (const RKException& failure) {
        // Pasting over a clip that is still rendering is refused quietly.
        const bool rendering = failure.failureMode == kRKBadArgumentFailure && failure.errorMessage &&
                               std::strcmp(failure.errorMessage, "Can't do Edit operation on a rendering clip") == 0;
        // The quiet refusal is recognised by its failure mode together with the exact message
        // text, so rewording that message in the core would make the alert appear. Other
        // RKExceptions release the list here and go on to the wrapper.
        if (!rendering) {
            RKDisposeClipList(&video);
            throw;
        }
    }
    // Reached after success and after the quiet refusal alike, so the list is released and the
    // views refreshed in both cases.
    RKDisposeClipList(&video);
    refreshAfterEdit(this);
}

void KXAppController::extractAudio(LMObject*)
{
    RKExtractAudioFromSelection();
    refreshAfterEdit(this);
}

void KXAppController::createClip(LMObject*)
{
    if (!KXMenuValidator::selectionIsAllBlackClips())
        return;
    // Records whether a selected clip was converted, because the clip under the play head is used
    // only when there was none.
    bool any = false;
    // The selected list is the whole list the selection lies in, so each record's own flag is
    // tested. The loop reads next after RKMakeColorClip, which therefore has to leave the record
    // linked in its list.
    if (_RKClip** list = RKGetSelectedClipList())
        for (_RKClip* each = *list; each; each = static_cast<_RKClip*>(each->next))
            if (each->selected) {
                RKMakeColorClip(each);
                any = true;
            }
    // The fallback serves the timeline only, as the shelf has no play head position to go by. The
    // clip found there is tested for black separately, since the check at the top concerned the
    // selection.
    if (!any && !RKIsShelfSelection()) {
        _RKClip* clip = RKFindClipAtFrame(RKGetProject()->timelineClips, KXMenu().playHead(), nullptr);
        if (clip && RKIsBlackClip(clip))
            RKMakeColorClip(clip);
    }
    updateEverything();
}

void KXAppController::toggleAudioLock(LMObject*)
{
    RKToggleLockSelectedAudio();
    updateEverything();
}

bool KXAppController::canReplaceTitleOverVideo(const _RKClip* clip)
{
    // A title qualifies when it still holds the clips it replaced, so the video can come back, and
    // does not lie over black. The const_cast is there because RKIsTitleOverBlack takes a
    // non-const pointer.
    return clip && clip->kind == kRKTitleClip && clip->effect && clip->replacedClips &&
           !RKIsTitleOverBlack(const_cast<_RKClip*>(clip));
}

// Tells whether the single selected video clip can get something back: the video under a title, or
// trimmed frames at its head or tail. The out parameters may be null. The clip is stored before
// the last tests, so it can be set although the result is false; callers must go by the result.
bool KXAppController::selectionHasRestorableMedia(int32_t* head, int32_t* tail, _RKClip** clip)
{
    if (!RKIsProjectOpen())
        return false;
    _RKSelection* selection = RKGetCurrentSelection();
    // Exactly one selected item is required, because the frame counts and the later restore refer
    // to one clip.
    if (!selection || !RKIsSelectionValid(selection) || selection->isMultiple || !selection->firstSelectedItem)
        return false;
    // This test must come before the cast below, since the selected item may be a record of
    // another type.
    if (selection->firstSelectedItem->itemType != kRKVideoClipItem)
        return false;
    auto* first = static_cast<_RKClip*>(selection->firstSelectedItem);
    if (clip)
        *clip = first;
    // In this case head and tail are not written, so a caller has to set them beforehand;
    // restoreClipMedia starts them at 0.
    if (canReplaceTitleOverVideo(first))
        return true;
    int32_t scratchHead = 0;
    int32_t scratchTail = 0;
    // The caller's counters are used only when both are given. With just one of them, the numbers
    // go to the scratch variables and the caller's stays unchanged.
    const bool both = head && tail;
    return RKGetRestorableFrames(first, both ? head : &scratchHead, both ? tail : &scratchTail);
}

void KXAppController::restoreClipMedia(LMObject*)
{
    int32_t head = 0;
    int32_t tail = 0;
    _RKClip* clip = nullptr;
    if (!selectionHasRestorableMedia(&head, &tail, &clip) || !clip)
        return;
    // Clearing the title is what brings the replaced video back, so no question about frames is
    // asked. The checks in selectionHasRestorableMedia made sure that this one clip is the whole
    // selection.
    if (canReplaceTitleOverVideo(clip)) {
        RKClearSelectedClips();
        refreshAfterEdit(this);
        return;
    }
    LMRef<LMString> headCode = KXMiscUtils::framesToTimeCode(head, kRestoreTimeCodeFlags);
    LMRef<LMString> tailCode = KXMiscUtils::framesToTimeCode(tail, kRestoreTimeCodeFlags);
    LMRef<LMString> detail;
    // The wording depends on which ends have trimmed frames. With head 45 and tail 0 the first
    // test fails on the tail and the second picks the message for the beginning, with the head's
    // time code alone. If both are 0, detail stays null and an empty string takes its place in the
    // message.
    if (head > 0 && tail > 0)
        detail = LMString::stringWithFormat(StringUtil::localizedString("restoreClipMedia-bothMsg")->utf8().c_str(),
                                            headCode, tailCode);
    else if (head > 0)
        detail = LMString::stringWithFormat(StringUtil::localizedString("restoreClipMedia-beginMsg")->utf8().c_str(),
                                            headCode);
    else if (tail > 0)
        detail = LMString::stringWithFormat(StringUtil::localizedString("restoreClipMedia-endMsg")->utf8().c_str(),
                                            tailCode);
    LMBeep();
    LMRef<LMString> message = LMString::stringWithFormat(
        StringUtil::localizedString("restoreClipMedia-msg")->utf8().c_str(), detail ? detail : LMString::string(""));
    const int32_t answer = LMRunAlertPanel(StringUtil::localizedString("restoreClipMedia-title").get(), message.get(),
                                           StringUtil::localizedString("OK").get(),
                                           StringUtil::localizedString("Cancel").get(), nullptr);
    // Only an answer of 1, the OK button, changes the clip. Any other answer skips to the view
    // update at the end.
    if (answer == 1) {
        // The media time must be updated first, because the length it returns becomes the new out
        // point. With the in point at 0 the clip then covers its media from the start: a length of
        // 300 gives 0 to 300.
        const int64_t length = RKUpdateClipMediaTime(clip);
        RKChangeClipInOutPoints(clip, 0, length);
        clip->thumb = 0;
        // The clip came from the current selection, so the kind of selection tells which of the
        // two lists has changed.
        KXNotifications::notifyListChanged(RKIsShelfSelection() ? &RKGetProject()->shelfClips
                                                                : &RKGetProject()->timelineClips);
        KXMainWindowNeighbours().updateMainMovie();
    }
    updateEverything();
}

void KXAppController::createStillClip(LMObject*)
{
    // The object lives until the method ends, so making the clip, adding it and selecting it all
    // fall within this one step. It must stay the first statement, and a failure below ends its
    // life as well.
    RKUndoableEdit step(kNewStillClipStep);
    _RKClip* clip = KXMenu().writeCurrentFrameAsStillClip();
    // Thrown rather than returned so that the user gets the alert from commandHandlerForAction. No
    // list has been touched by this method up to here.
    if (!clip)
        RKThrowFailure(kRKFileIOFailure, 0, "The frame at the play head could not be made into a still clip.");
    // Read once and used for the rest of the method, so the list, the shelf position and the pane
    // switch agree with each other.
    const bool toTimeline = KXPreferences::shouldImportToTimeline();
    _RKProject* project = RKGetProject();
    _RKClip** list = toTimeline ? &project->timelineClips : &project->shelfClips;
    // The shelf coordinates are set before the clip is appended and announced, so whoever reacts
    // to the list change already finds them.
    if (!toTimeline) {
        clip->shelfX = -1;
        clip->shelfY = -1;
    }
    RKAppendListItem(list, clip);
    KXNotifyListChangedAddedItem(list, clip);
    // The new clip is already in one of these lists, so the selection has to be cleared before the
    // clip is selected; the other way round would deselect it again. Clearing all three leaves it
    // as the only selected item.
    RKDeselectAllListItems(project->audioClips);
    RKDeselectAllListItems(project->timelineClips);
    RKDeselectAllListItems(project->shelfClips);
    // The list head is read again here, because appending to an empty list makes the new clip the
    // head.
    RKSelectClipInList(clip, *list);
    KXNotifications::notifySelectionChanged(this);
    // The clips pane is brought up only when the clip went to the shelf. Without pane buttons the
    // switch is left out.
    if (!toTimeline)
        if (TabviewControlView* panes = paneButtons())
            panes->selectClipsTab();
    KXMainWindowNeighbours().updateMainMovie();
}

namespace {

// The selected plain video clips converted and put in their places; the
// replaced records, out of every list now, go.
void boxSelectedClips(KXAppController* app, bool letterbox)
{
    // The records are collected before the conversion, because it puts new records in their places
    // and the old ones could not be found through the lists afterwards.
    const std::vector<_RKClip*> clips = KXMenuValidator::selectedNormalVideoClipsNotRendering();
    if (clips.empty())
        return;
    try {
        KXMenu().boxVideoClips(clips, letterbox);
    } catch (...) {
        // The clips converted before the failure keep their places; the
        // records they replaced go, the others stay as they were.
        app->updateEverything();
        KXAppController::disposeClips(clips);
        KXMainWindowNeighbours().updateMainMovie();
        throw;
    }
    // The views are updated before the old records are freed, giving them the chance to let go of
    // these first. The failure branch above keeps the same order.
    app->updateEverything();
    KXAppController::disposeClips(clips);
    KXMainWindowNeighbours().updateMainMovie();
}

} // namespace

void KXAppController::letterboxClip(LMObject*)
{
    boxSelectedClips(this, true);
}

void KXAppController::pillarboxClip(LMObject*)
{
    boxSelectedClips(this, false);
}

// Frees records that are in neither the timeline nor the shelf and skips the rest, so a mixed
// vector may be passed. If boxing clips A, B and C fails at B, the replaced record of A is freed
// while B and C, still in their list, stay. Pointers to freed records remain in the caller's
// vector and must not be used again.
void KXAppController::disposeClips(const std::vector<_RKClip*>& clips)
{
    _RKProject* project = RKGetProject();
    for (_RKClip* clip : clips) {
        if (!clip)
            continue;
        // Only records no list holds any more.
        if (project && (RKGetListItemIndex(project->timelineClips, clip) >= 0 ||
                        RKGetListItemIndex(project->shelfClips, clip) >= 0))
            continue;
        // This has to come before DisposeClip, as it still needs the record.
        KXNotifications::removeCapturedClipIfNecessary(clip);
        DisposeClip(clip);
    }
}

// Help and the web pages.

namespace {

void openWebAddress(const std::string& address)
{
    // An address the opener cannot take, or no opener: told, not silent.
    const OSErr status = FLOpenWithDesktop(address);
    if (status == noErr)
        return;
    std::fprintf(stderr, "help: could not open %s (%d)\n", address.c_str(), static_cast<int>(status));
    LMRef<LMString> message = LMString::stringWithFormat(
        StringUtil::localizedString("openWebPageFailed-msg")->utf8().c_str(), LMString::string(address));
    LMRunAlertPanel(StringUtil::localizedString("openWebPageFailed-title").get(), message.get(),
                    StringUtil::localizedString("OK").get(), nullptr, nullptr);
}

// The parameter is the key of a localized string and not the anchor itself, so book name and
// anchor can both differ by language. A null key looks up the book with an empty anchor. Any
// status but noErr is logged with its number and reported in an alert.
void openHelpBook(const char* anchorKey)
{
    const std::string book = StringUtil::localizedString("TorvelHelp-bookName")->utf8();
    const std::string anchor = anchorKey ? StringUtil::localizedString(anchorKey)->utf8() : std::string();
    const OSStatus status = AHLookupAnchor(book, anchor);
    if (status == noErr)
        return;
    std::fprintf(stderr, "help: the help book \"%s\" could not be opened (%d)\n", book.c_str(),
                 static_cast<int>(status));
    LMRunAlertPanel(StringUtil::localizedString("helpBookMissing-title").get(),
                    StringUtil::localizedString("helpBookMissing-msg").get(), StringUtil::localizedString("OK").get(),
                    nullptr, nullptr);
}

} // namespace

void KXAppController::showHelp(LMObject*)
{
    openHelpBook(nullptr);
}

void KXAppController::showKeyboardShortcuts(LMObject*)
{
    openHelpBook("TorvelHelp-keyboardShortcuts");
}

// Takes a format with one place for the application's name and opens the resulting address. The
// name goes in as an LMString object, so the localized format needs an object placeholder.
void KXAppController::goToURLWithAppName(const std::string& format)
{
    std::string name = StringUtil::localizedString("AppName")->utf8();
    // Lower case for use in the address: a name like Abc goes in as abc. The unsigned char
    // parameter matters, since tolower is undefined for the negative values a plain char can have
    // with non-ASCII bytes.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    openWebAddress(LMString::stringWithFormat(format.c_str(), LMString::string(name))->utf8());
}

void KXAppController::goToWebSite(LMObject*)
{
    goToURLWithAppName(StringUtil::localizedString("WebSiteURL")->utf8());
}

void KXAppController::goToHotTipsSite(LMObject*)
{
    // This address, like those for support, feedback and buying, is used as it stands, without the
    // name being filled in; a placeholder in it would be opened literally.
    openWebAddress(StringUtil::localizedString("HotTipsURL")->utf8());
}

void KXAppController::goToSupportSite(LMObject*)
{
    openWebAddress(StringUtil::localizedString("SupportURL")->utf8());
}

void KXAppController::goToFeedbackSite(LMObject*)
{
    openWebAddress(StringUtil::localizedString("FeedbackURL")->utf8());
}

void KXAppController::goToBuySite(LMObject*)
{
    openWebAddress(StringUtil::localizedString("WebBuyRealURL")->utf8());
}

void KXAppController::saveFrameAs(LMObject*)
{
    // Made on first use and kept for later calls. The static_cast below relies on nothing but a
    // KXSaveFrameController being stored in this member.
    if (!mSaveFrameController)
        mSaveFrameController = LMMake<KXSaveFrameController>();
    static_cast<KXSaveFrameController*>(mSaveFrameController.get())->saveFrameFromMovieView(mProjectWindow.get());
}

void KXAppController::preferences(LMObject*)
{
    // Kept after first use in the same way as the save-frame controller, so the member must hold a
    // KXPreferencesController for the cast below to be valid.
    if (!mPreferencesController)
        mPreferencesController = LMMake<KXPreferencesController>();
    static_cast<KXPreferencesController*>(mPreferencesController.get())->showWindow(this);
    // The movie view is asked to redraw once the window has been shown; a hidden or absent one is
    // passed over.
    if (LMView* monitor = movieView(); monitor && !monitor->isHidden())
        monitor->setNeedsDisplay(true);
}

// Panes and the views' selection.

void KXAppController::selectTabViewTab(LMMenuItem* sender)
{
    if (!sender || !pluginsTabView())
        return;
    // Takes the keyboard away from a field in the current pane before the pane is switched, so
    // that no view of the hidden pane goes on receiving keys.
    if (mProjectWindow)
        mProjectWindow->makeFirstResponder(nullptr);
    // Tags count from 1 and tab indexes from 0: the Clips item with tag 1 selects index 0, the DVD
    // item with tag 7 index 6.
    pluginsTabView()->selectTabViewItemAtIndex(sender->tag() - 1);
}

void KXAppController::scrollToSelection(LMObject*)
{
    // Without a selection there is nothing to scroll to, and the shelf or timeline choice below
    // would have no basis.
    if (!RKGetCurrentSelection())
        return;
    KXMenu().scrollToSelection(RKIsShelfSelection());
}

void KXAppController::selectSimilarClips(LMObject*)
{
    // commandHandlerGuts offers this command only for an open project with a shelf selection, so a
    // call through the menu is expected to pass true.
    KXMenu().selectSimilarClips(RKIsShelfSelection());
}
