/*
 * Decides whether a menu item is enabled, and retitles a few items on the way. validateMenuItem
 * settles the tags exempt from the mode checks first, then lets the current mode refuse the tag,
 * and only then asks the tag's own rule in ruleAllows. Facts about the program come through
 * KXMenu(), which is either the installed services object or the defaults defined here, while
 * several rules also read the project and its selection directly. The predicates in the later part
 * walk the clip lists on each call, so nothing is cached between two validations.
 */
#include "shell/KXMenuValidator.h"

#include "shell/KXAutoreelHook.h"

#include "core/RKAudioClip.h"
#include "core/RKAudioExtraction.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMScreen.h"
#include "shell/KXAppController.h"
#include "shell/KXFullResolution.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

KXMenuServices gDefaultMenuServices;
// Null means that the default object above answers, so KXMenu() has something to return even
// before anything is installed.
KXMenuServices* gMenuServices = nullptr;

bool listed(std::initializer_list<int32_t> tags, int32_t tag)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

constexpr std::string_view kUndoMenuStrings = "kUndoMenuStrings";
// These two values serve both as step kinds that mean "no step" and as entry numbers in the string
// table, so setStepTitle can look them up directly.
constexpr uint8_t kNothingToUndo = 3;
constexpr uint8_t kNothingToRedo = 4;
constexpr int32_t kPowerPC750 = 264;

bool hasSelection()
{
    return RKIsProjectOpen() && RKGetCurrentSelection() != nullptr;
}

// One match is enough. The types are fetched once for the whole search, and an empty pasteboard
// offers nothing.
bool pasteboardOffers(std::initializer_list<std::string_view> wanted)
{
    const std::vector<std::string> types = KXMenu().pasteboardTypes();
    for (std::string_view type : wanted)
        if (std::find(types.begin(), types.end(), type) != types.end())
            return true;
    return false;
}

// The first selected clip of the timeline, else of the shelf, else the
// timeline clip under the play head.
_RKClip* clipForSaveFrame()
{
    // The project is dereferenced at once, so the caller has to make sure one is open, as the
    // save-frame rule does.
    _RKProject* project = RKGetProject();
    for (_RKClip* list : {project->timelineClips, project->shelfClips})
        if (auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(list)))
            return first;
    // This can still be null, for example in an empty timeline, so the caller tests the result.
    return RKFindClipAtFrame(project->timelineClips, KXMenu().playHead(), nullptr);
}

// The timeline clip under the play head.
_RKClip* timelineClipAtPlayHead()
{
    return RKFindClipAtFrame(RKGetProject()->timelineClips, KXMenu().playHead(), nullptr);
}

// The tag's own rule, once the mode check has passed.
bool ruleAllows(int32_t tag, LMMenuItem* item)
{
    namespace T = KXMenuTag;
    _RKProject* project = RKGetProject();
    switch (tag) {
    case T::kBurnProject:
        // The command is on while the controller holds no burner, and goes off as soon as one
        // exists.
        return !KXMenu().hasBurner();
    case T::kMakeAutoreel:
        return KXAutoreelRunInstalled() && !KXAutoreelCommandBusy();
    case T::kCloseProject:
    case T::kSaveProject:
    case T::kSaveProjectAs:
    case T::kShareMovie:
        return KXMenu().isProjectOpen();
    case T::kSaveFrame: {
        if (!KXMenu().isProjectOpen())
            return false;
        _RKClip* clip = clipForSaveFrame();
        // The play head is tested in the list that holds the selection, whereas the clip comes
        // from the timeline first and then the shelf. Both have to yield a clip, and the chosen
        // one must not be rendering.
        return clip && KXMenuValidator::isVideoAtPlayHead() && !KXMenuValidator::renderingClip(clip);
    }
    case T::kRevert:
        return KXMenu().isProjectOpen() && RKCanRevertProject() != 0;
    case T::kClipInfo: {
        if (!KXMenu().isProjectOpen())
            return false;
        _RKSelection* selection = RKGetCurrentSelection();
        // Info is for a single item, so a multiple selection turns the command off.
        return selection && !selection->isMultiple && RKIsAnythingSelected();
    }
    case T::kEmptyTrash:
        return KXMenu().projectTrashHasClips();
    case T::kImport: {
        const uint8_t format = KXMenu().videoFormatId();
        // With format 3 or 8 an import is allowed only into an empty project; with other formats
        // the project's contents do not matter.
        if (format != 3 && format != 8)
            return true;
        return RKIsProjectEmpty(project);
    }
    case T::kUndo:
        // The title is set before the answer, so an item that ends up disabled for want of a step
        // still gets its "nothing to undo" text. When the mode check refuses the tag, this rule is
        // not reached and the old title stays.
        KXMenuValidator::updateUndoMenuTitle(item);
        return KXMenu().isProjectOpen() && RKGetUndoStepKind() != kNothingToUndo;
    case T::kRedo:
        KXMenuValidator::updateRedoMenuTitle(item);
        return KXMenu().isProjectOpen() && RKGetRedoStepKind() != kNothingToRedo;
    case T::kCut:
    case T::kCopy:
    case T::kClear:
        // A selection made up entirely of black clips is decided by the timeline mode alone: 0
        // turns the commands off, other modes leave them on.
        if (KXMenuValidator::selectionIsAllBlackClips())
            return KXMenu().timelineMode() != 0;
        return hasSelection();
    case T::kPaste:
        return pasteboardOffers({KXVideoClipPropertyListPboardType, KXAudioClipPropertyListPboardType,
                                 LMFilenamesPboardType});
    case T::kSelectAll:
        return true;
    case T::kSelectNone:
        return hasSelection();
    case T::kDeleteSelection:
        // Selected markers count here even when no clip is selected, which the cut and clear rule
        // above does not allow.
        return hasSelection() || KXMenu().areDeleteableMarkersSelected();
    case T::kCrop:
        return KXAppController::sharedInstance() && KXAppController::sharedInstance()->scrubberBar() &&
               KXMenu().scrubberIsCroppable() && RKCanSplitAtSelection(RKGetCurrentSelection());
    case T::kSplit:
        return KXMenu().isProjectOpen() && RKUpdateSplitMenuTitle(RKGetCurrentSelection(), item);
    case T::kCreateStillClip:
        return KXMenuValidator::isVideoAtPlayHead();
    case T::kExtractAudio:
        return KXMenuValidator::shouldEnableExtractAudio();
    case T::kPasteOver: {
        // Only video clips can be pasted over; audio clips and file names, which satisfy the plain
        // paste rule, are not enough here.
        if (!pasteboardOffers({KXVideoClipPropertyListPboardType}))
            return false;
        _RKClip* clip = timelineClipAtPlayHead();
        return clip && !KXMenuValidator::renderingClip(clip) && clip->kind != kRKTransitionClip;
    }
    case T::kLockAudio: {
        // With no project open the selection is taken as null, which makes both flags below false,
        // so the item is disabled under its "lock" title.
        _RKSelection* selection = KXMenu().isProjectOpen() ? RKGetCurrentSelection() : nullptr;
        const bool audio = selection && RKIsAudioSelection(selection);
        // "Unlock" is shown only when none of the selected audio is unlocked. A selection mixing
        // locked and unlocked audio therefore keeps the "lock" title.
        const bool unlock = audio && !RKSelectionHasUnlockedAudio(selection);
        item->setTitle(StringUtil::localizedString(unlock ? "kInterfaceUnlockAudioClip"
                                                          : "kInterfaceLockAudioClipAtPlayhead")
                           ->utf8());
        return audio;
    }
    case T::kRestoreClip: {
        KXAppController* app = KXAppController::sharedInstance();
        return app && KXMenu().isProjectOpen() && app->selectionHasRestorableMedia(nullptr, nullptr, nullptr);
    }
    case T::kCreateColorClip:
        return KXMenuValidator::selectionIsAllBlackClips();
    case T::kLetterbox:
        return KXMenuValidator::shouldEnableLetterBox();
    case T::kPillarbox:
        return KXMenuValidator::shouldEnablePillarBox();
    case T::kSelectSimilarClips:
        return !KXMenuValidator::selectionIsAllBlackClips() && hasSelection();
    case T::kFullVideoResolution:
        return !KXMenu().inFullVideoResolution();
    // A tag without a rule is enabled once the mode checks pass. A new command must also be added
    // to the mode lists below if it is to work during playback, in camera mode, with another
    // window in front or with no project.
    default:
        return true;
    }
}

} // namespace

// The services' defaults.

bool KXMenuServices::coreIsBusy()
{
    return RKIsAppBusy();
}

// With no controller or no project window there is nothing to block, and the answer is false.
bool KXMenuServices::projectWindowDisabledByModalDialogOrSheet()
{
    KXAppController* app = KXAppController::sharedInstance();
    return app && app->projectWindow() && UserInterfaceUtil::isWindowDisabledByModalDialogOrSheet(app->projectWindow());
}

bool KXMenuServices::monitorIsPlaying()
{
    // The neighbour services raise an exception while none are installed, so validating a
    // mode-dependent item needs them in place unless this method is overridden.
    return KXMainWindowNeighbours().monitorIsPlaying();
}

bool KXMenuServices::isInCameraMode()
{
    return RKWindowIsInCameraMode();
}

bool KXMenuServices::projectWindowIsMain()
{
    KXAppController* app = KXAppController::sharedInstance();
    return app && LMApplication::sharedApplication().mainWindow() == app->projectWindow();
}

bool KXMenuServices::isProjectOpen()
{
    return RKIsProjectOpen();
}

bool KXMenuServices::isTweencodeInstalled()
{
    return RKCapture().isTweencodeInstalled();
}

int32_t KXMenuServices::cpuType()
{
    return RKGetCPUType();
}

bool KXMenuServices::hasBurner()
{
    KXAppController* app = KXAppController::sharedInstance();
    return app && app->burner();
}

bool KXMenuServices::projectTrashHasClips()
{
    _RKProject* project = RKGetProject();
    // Whether a project is open is tested before its trash lists are read. Either a video or an
    // audio clip in the trash is enough.
    return RKIsProjectOpen() && (project->videoTrashClips || project->audioTrashClips);
}

uint8_t KXMenuServices::videoFormatId()
{
    return RKMediaLayer().KXGetVideoFormatId();
}

double KXMenuServices::displayAspectRatio()
{
    return RKMediaLayer().getDisplayAspectRatio();
}

// Answers false and leaves *frame unwritten when there is no controller, window or screen, or when
// the wanted video size is not positive. Callers may use the rectangle only after a true answer.
bool KXMenuServices::fullResolutionFrame(LMRect* frame)
{
    KXAppController* app = KXAppController::sharedInstance();
    KXMainWindow* window = app ? app->projectWindow() : nullptr;
    const LMSize wanted = fullResolutionVideoSize();
    if (!window || !window->screen() || wanted.width <= 0 || wanted.height <= 0)
        return false;
    *frame = KXRectRequiredForFullResolution(KXMainWindow::getWindowExtraSpace(), window->screen()->visibleFrame(),
                                             window->minSize(), wanted, window->frame());
    return true;
}

bool KXMenuServices::inFullVideoResolution()
{
    LMRect wanted;
    if (!fullResolutionFrame(&wanted))
        return false;
    // This line relies on the true answer above to imply a controller and a project window, and
    // tests for neither again.
    const LMRect frame = KXAppController::sharedInstance()->projectWindow()->frame();
    // The comparison is exact on all four values, so a window moved by a single point no longer
    // counts as being at full resolution and the command becomes available again.
    return frame.origin.x == wanted.origin.x && frame.origin.y == wanted.origin.y &&
           frame.size.width == wanted.size.width && frame.size.height == wanted.size.height;
}

int32_t KXMenuServices::playHead()
{
    return RKTimeline().KXGetPlayHead();
}

// From here to selectSimilarClips the defaults have no fallback. Each one hands its own name to
// RKThrowServiceMissing, which must not return, since the methods with a result have no return
// statement after it. An installed services object has to override those that its commands reach.
GWorldPtr KXMenuServices::drawFrameForSaving()
{
    RKThrowServiceMissing(__func__);
}

_RKClip* KXMenuServices::writeCurrentFrameAsStillClip()
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::boxVideoClips(const std::vector<_RKClip*>&, bool)
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::updateWidescreenBitForVideoClips(const std::vector<_RKClip*>&)
{
    RKThrowServiceMissing(__func__);
}

KXMenuServices::ClipFit KXMenuServices::capturedClipFit(_RKClip*)
{
    RKThrowServiceMissing(__func__);
}

int32_t KXMenuServices::framesFromTimecode(const std::string&)
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::updateVideoPlayThrough()
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::scrollToSelection(bool)
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::zoomToSelection(LMObject*)
{
    RKThrowServiceMissing(__func__);
}

void KXMenuServices::selectSimilarClips(bool)
{
    RKThrowServiceMissing(__func__);
}

std::vector<std::string> KXMenuServices::pasteboardTypes()
{
    return LMPasteboard::generalPasteboard()->types();
}

KXMenuServices& KXMenu()
{
    return gMenuServices ? *gMenuServices : gDefaultMenuServices;
}

// Keeps the bare pointer without owning it, so the object must outlive its installation. Passing
// null brings the defaults back.
void KXInstallMenuServices(KXMenuServices* services)
{
    gMenuServices = services;
}

// The mode lists.

bool KXMenuValidator::shouldAlwaysEnableMenuTag(int32_t tag)
{
    // Both ends are included: 475 and 484 are always on, 485 goes through the normal checks.
    return tag >= 475 && tag <= 484;
}

bool KXMenuValidator::shouldPlaybackAllowMenuTag(int32_t tag)
{
    return listed({100, 105, 110, 120, 130, 140, 150, 160, 170, 180, 207, 217, 233, 605, 608,
                   610, 700, 705, 710, 715, 717, 720, 800, 900, 905, 910, 915, 920, 925, 930},
                  tag);
}

bool KXMenuValidator::shouldCameraModeSupportMenuTag(int32_t tag)
{
    return listed({100, 105, 110, 120, 130, 140, 150, 160, 170, 180, 201, 205, 207, 210, 211, 217, 225,
                   233, 235, 240, 605, 608, 610, 700, 800},
                  tag);
}

bool KXMenuValidator::shouldNonProjectWindowsSupportMenuTag(int32_t tag)
{
    return listed({100, 105, 110, 120, 130, 140, 150, 160, 170, 180, 201, 205, 207, 210, 211, 217, 220, 225,
                   233, 235, 240, 241, 301, 305, 605, 608, 610, 800},
                  tag);
}

bool KXMenuValidator::shouldSupportMenuTagWhenNoProject(int32_t tag)
{
    return listed({100, 105, 110, 120, 130, 140, 150, 160, 170, 180, 201, 205, 240, 605, 608, 610}, tag);
}

// Each test can only refuse, so a tag must be on the list of every mode that applies at the
// moment. Tag 700, for instance, is allowed during playback and in camera mode, but is refused
// when the project window is not the main one. Tag 800 passes all three of those lists and is
// refused only when no project is open.
bool KXMenuValidator::shouldCurrentModeDisableMenuTag(int32_t tag)
{
    KXMenuServices& menu = KXMenu();
    // A busy core, like a modal dialog or sheet in the next test, has no list of exceptions and
    // refuses whatever tag arrives here.
    if (menu.coreIsBusy())
        return true;
    if (menu.projectWindowDisabledByModalDialogOrSheet())
        return true;
    if (menu.monitorIsPlaying() && !shouldPlaybackAllowMenuTag(tag))
        return true;
    if (menu.isInCameraMode() && !shouldCameraModeSupportMenuTag(tag))
        return true;
    if (!menu.projectWindowIsMain() && !shouldNonProjectWindowsSupportMenuTag(tag))
        return true;
    if (!menu.isProjectOpen() && !shouldSupportMenuTagWhenNoProject(tag))
        return true;
    return false;
}

bool KXMenuValidator::validateMenuItem(LMMenuItem* item)
{
    if (!item)
        return false;
    const int32_t tag = item->tag();
    if (shouldAlwaysEnableMenuTag(tag))
        return true;
    // This range is answered ahead of the mode check, so its items stay on even while the core is
    // busy or a sheet is up. Only 851 and 852 have a condition of their own.
    if (tag >= 850 && tag <= 859) {
        if (tag == 851 || tag == 852)
            return KXMenu().isTweencodeInstalled() && KXMenu().cpuType() != kPowerPC750;
        return true;
    }
    if (shouldCurrentModeDisableMenuTag(tag))
        return false;
    return ruleAllows(tag, item);
}

// Titles.

namespace {

// The title of the undo or redo item: the entry for nothing to do, or the
// format entry filled with the step's name.
void setStepTitle(LMMenuItem* item, uint8_t kind, uint8_t nothing, uint32_t formatEntry)
{
    // The step's kind doubles as an entry number in the table. For undo, kind 3 sets entry 3 as
    // the whole title, while kind 10 would put the text of entry 10 into the format held by entry
    // 1.
    if (kind == nothing) {
        item->setTitle(StringUtil::localizedStringFromEnumeration(kUndoMenuStrings, nothing).get());
        return;
    }
    LMRef<LMString> format = StringUtil::localizedStringFromEnumeration(kUndoMenuStrings, formatEntry);
    LMRef<LMString> name = StringUtil::localizedStringFromEnumeration(kUndoMenuStrings, kind);
    // The localized text itself is the format string and receives exactly one object argument, so
    // each translation of entries 1 and 2 has to keep a single object placeholder.
    item->setTitle(LMString::stringWithFormat(format->utf8().c_str(), static_cast<const LMObject*>(name.get())).get());
}

} // namespace

void KXMenuValidator::updateUndoMenuTitle(LMMenuItem* item)
{
    // Without an open project the step kind is not asked for, and the title falls back to the
    // "nothing" entry.
    setStepTitle(item, RKIsProjectOpen() ? RKGetUndoStepKind() : kNothingToUndo, kNothingToUndo, 1);
}

void KXMenuValidator::updateRedoMenuTitle(LMMenuItem* item)
{
    setStepTitle(item, RKIsProjectOpen() ? RKGetRedoStepKind() : kNothingToRedo, kNothingToRedo, 2);
}

// Predicates.

bool KXMenuValidator::selectionIsAllBlackClips()
{
    return RKIsProjectOpen() && RKSelectionIsAllBlackClips();
}

bool KXMenuValidator::isVideoAtPlayHead()
{
    if (!RKIsProjectOpen())
        return false;
    // The list searched is the one the selection belongs to, which may be the shelf instead of the
    // timeline. A null list means no video.
    _RKClip** list = RKGetSelectedClipList();
    return list && RKFindClipAtFrame(*list, KXMenu().playHead(), nullptr) != nullptr;
}

bool KXMenuValidator::singleNonRenderingClipSelected()
{
    if (!RKIsProjectOpen())
        return false;
    _RKSelection* selection = RKGetCurrentSelection();
    if (!selection || selection->isMultiple || !selection->firstSelectedItem)
        return false;
    // The item type is checked before the cast below, since only video clip items may be treated
    // as _RKClip. An item of another type cannot be rendering and is accepted.
    if (selection->firstSelectedItem->itemType != kRKVideoClipItem)
        return true;
    return !renderingClip(static_cast<_RKClip*>(selection->firstSelectedItem));
}

// A null clip counts as not rendering, so callers that need a clip must test the pointer
// themselves.
bool KXMenuValidator::renderingClip(const _RKClip* clip)
{
    return clip && (clip->runtimeState.flags & kRKClipRendering);
}

// Accepts only an untouched file clip: not black, not reversed, with no filter effect and with a
// stored speed of exactly 0.
bool KXMenuValidator::normalVideoClip(const _RKClip* clip)
{
    if (!clip || clip->kind != kRKFileClip || RKIsBlackClip(clip) || clip->reverseDirection || clip->clipSpeed != 0.0f)
        return false;
    return !clip->filterEffect;
}

std::vector<_RKClip*> KXMenuValidator::selectedClips()
{
    std::vector<_RKClip*> clips;
    if (!RKIsProjectOpen())
        return clips;
    _RKProject* project = RKGetProject();
    // Timeline clips come before shelf clips, each in list order. The result holds the project's
    // own clip pointers, so it should not be kept across changes to those lists.
    for (_RKClip* list : {project->timelineClips, project->shelfClips})
        for (_RKClip* each = list; each; each = static_cast<_RKClip*>(each->next))
            if (each->selected)
                clips.push_back(each);
    return clips;
}

std::vector<_RKClip*> KXMenuValidator::selectedNormalVideoClipsNotRendering()
{
    std::vector<_RKClip*> clips;
    for (_RKClip* clip : selectedClips())
        if (!renderingClip(clip) && normalVideoClip(clip))
            clips.push_back(clip);
    return clips;
}

bool KXMenuValidator::shouldEnableLetterBox()
{
    // The ratio is compared exactly with the double 4.0 / 3.0. A rounded value such as 1.3333
    // would fail here and switch on pillarboxing instead. Because the next method uses the
    // opposite test, an eligible selection enables exactly one of the two commands.
    return !selectedNormalVideoClipsNotRendering().empty() && KXMenu().displayAspectRatio() == 4.0 / 3.0;
}

bool KXMenuValidator::shouldEnablePillarBox()
{
    return !selectedNormalVideoClipsNotRendering().empty() && KXMenu().displayAspectRatio() != 4.0 / 3.0;
}

bool KXMenuValidator::shouldEnableExtractAudio()
{
    if (!RKIsProjectOpen() || RKSelectionIsAllBlackClips() || RKIsShelfSelection())
        return false;
    _RKClip* first = nullptr;
    _RKClip* last = nullptr;
    RKGetFirstAndLastSelectedClips(&first, &last);
    // One suitable clip is enough. The span from first to last may contain unselected clips, so
    // each clip's own flag is tested. With A and C selected around B, B is passed over and C is
    // still examined, because the end test comes after the check.
    for (_RKClip* each = first; each; each = static_cast<_RKClip*>(each->next)) {
        if (each->selected && !renderingClip(each) && RKCanExtractAudio(each))
            return true;
        if (each == last)
            break;
    }
    return false;
}

// The trace of the menus the user opens.

void KXTraceMenusIfAsked()
{
    static bool observing = false;
    // Only the variable's presence counts, not its value. If it is missing, the flag stays false
    // and a later call looks again.
    if (observing || !std::getenv("TORVEL_TRACE_MENUS"))
        return;
    observing = true;
    // Its address identifies the observer to the notification centre. Being static, it stays valid
    // for as long as the registration does.
    static int observer;
    LMNotificationCenter::defaultCenter().addObserver(
        &observer, [](LMNotification* notification) {
            // The notification's object is untyped, so anything that is not a menu is ignored.
            auto* menu = dynamic_cast<LMMenu*>(notification->object());
            if (!menu)
                return;
            const std::string title = menu->title()->utf8();
            for (const auto& item : menu->itemArray()) {
                if (item->isSeparatorItem() || item->isHidden())
                    continue;
                std::fprintf(stderr, "menu: %s | %s | %d | %s\n", title.c_str(), item->title()->utf8().c_str(),
                             item->tag(), item->isEnabled() ? "on" : "off");
            }
            // The closing line marks the menu's list as complete, also when all its items were
            // separators or hidden.
            std::fprintf(stderr, "menu: %s | end\n", title.c_str());
        },
        LMMenuDidUpdateNotification);
}
