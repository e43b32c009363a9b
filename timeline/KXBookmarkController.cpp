/*
 * Carries out the five bookmark menu commands on the open project's list. A menu action reaches
 * its method through handlerForAction, while validateMenuItem decides by tag whether the item is
 * enabled. The methods that change the list return early when there is nothing to do, then record
 * an undo step, make the change and redraw through an installed hook; the two jump methods move
 * the playhead instead. The hooks have to be installed before the list is edited, since a missing
 * one raises.
 */
#include "timeline/KXBookmarkController.h"

#include "core/KXObjectBridge.h"

#include "timeline/KXAdvancedMenuItems.h"
#include "timeline/KXBookmark.h"
#include "timeline/KXPlayHeadMgr.h"

#include "shell/KXMenuValidator.h"
#include "shell/StringUtil.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMMenu.h"

#include <cmath>
#include <string>

// The menu entries and handlerForAction both refer to a command by the address of its constant
// here.
const LMSelectorName KXAddBookmarkAction{"addBookmark:"};
const LMSelectorName KXDeleteBookmarkAction{"deleteBookmark:"};
const LMSelectorName KXDeleteAllBookmarksAction{"deleteAllBookmarks:"};
const LMSelectorName KXPreviousBookmarkAction{"moveToPreviousBookmark:"};
const LMSelectorName KXNextBookmarkAction{"moveToNextBookmark:"};

namespace {

constexpr uint8_t kBookmarkUndoKind = 40;
constexpr uint32_t kJumpFlags = KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate;

KXBookmarkController::Neighbours gNeighbours;

// Only the default button, the one that deletes, counts as yes; any other answer leaves the list
// alone.
bool askDeleteAll()
{
    const int32_t answer = LMRunAlertPanel(StringUtil::localizedString("Bookmarks_DeleteAll_AlertTitle").get(),
                                           LMString::string("").get(),
                                           StringUtil::localizedString("Bookmarks_DeleteAll_DeleteButton").get(),
                                           StringUtil::localizedString("Cancel").get(), nullptr);
    return answer == LMAlertDefaultReturn;
}

KXBookmarkController::Question gQuestion = askDeleteAll;

// Does not return, so callers can go straight on to call the hook after their check.
[[noreturn]] void missingBookmarkNeighbour(const char* what)
{
    LMException::raise(LMGenericException, "the bookmark commands' neighbour %s is not installed", what);
}

// An open project always has a bookmark list, empty when none were marked:
// a project read from a file written without one gets it here, so the first
// bookmark can be added.
LMMutableArray* bookmarks()
{
    if (!RKIsProjectOpen())
        return nullptr;
    _RKProject* project = RKGetProject();
    if (project->bookmarks == nullptr)
        project->bookmarks = KXNewMutableArray();
    return project->bookmarks;
}

bool hasBookmarks()
{
    LMMutableArray* array = bookmarks();
    return array && array->count() > 0;
}

void redisplayClipViewer()
{
    if (!gNeighbours.redisplayClipViewer)
        missingBookmarkNeighbour("redisplayClipViewer");
    gNeighbours.redisplayClipViewer();
}

} // namespace

KXBookmarkController* KXBookmarkController::sharedInstance()
{
    // Created on the first call and held by the static reference; callers get a plain pointer and
    // do not own it.
    static LMRef<KXBookmarkController> shared = LMMake<KXBookmarkController>();
    return shared.get();
}

void KXBookmarkController::installNeighbours(Neighbours neighbours) { gNeighbours = std::move(neighbours); }

void KXBookmarkController::setDeleteAllQuestion(Question question)
{
    // An empty question brings back the alert panel, so gQuestion can always be called without a
    // check.
    gQuestion = question ? std::move(question) : Question(askDeleteAll);
}

// Ten pixels' worth of frames at the current scale, rounded down: 2.5 frames per pixel gives 25,
// and 0.05 gives 0, which leaves only an exact match.
int32_t KXBookmarkController::deleteTolerance()
{
    if (!gNeighbours.framesPerPixel)
        missingBookmarkNeighbour("framesPerPixel");
    // Whole frames; a tolerance beyond the 32-bit range is the range's end.
    const double frames = std::trunc(static_cast<double>(gNeighbours.framesPerPixel()) * 10.0);
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(frames >= 0.0))
        return 0;
    // The limit is applied before the cast because converting a double outside the int32_t range
    // is undefined.
    return frames > 2147483647.0 ? 2147483647 : static_cast<int32_t>(frames);
}

void KXBookmarkController::addBookmark(LMObject*)
{
    LMMutableArray* array = bookmarks();
    if (!array)
        return;
    LMRef<KXBookmark> bookmark = KXBookmark::createBookmarkAtLocation(KXPlayHeadMgr::playHead());
    // The undo step comes before the change and after the early return, so a command that does
    // nothing records no step.
    RKRecordUndoStep(kBookmarkUndoKind);
    array->addObject(bookmark);
    redisplayClipViewer();
}

void KXBookmarkController::deleteBookmark(LMObject*)
{
    // Checked first so that an empty list returns before deleteTolerance needs its hook.
    if (!hasBookmarks())
        return;
    LMMutableArray* array = bookmarks();
    KXBookmark* found = KXBookmark::findBookmarkInArray(array, KXPlayHeadMgr::playHead(), deleteTolerance());
    if (!found)
        return;
    RKRecordUndoStep(kBookmarkUndoKind);
    array->removeObjectIdenticalTo(found);
    redisplayClipViewer();
}

void KXBookmarkController::deleteAllBookmarks(LMObject*)
{
    // The order matters: with no bookmarks the user is not asked, and a refusal returns before an
    // undo step is recorded.
    if (!hasBookmarks() || !gQuestion())
        return;
    RKRecordUndoStep(kBookmarkUndoKind);
    // Empties the array in place; the project keeps the same list object.
    bookmarks()->removeAllObjects();
    redisplayClipViewer();
}

void KXBookmarkController::moveToPreviousBookmark(LMObject* sender)
{
    if (!hasBookmarks())
        return;
    // The search is strict, so a bookmark under the playhead is passed over and repeating the
    // command steps on: with marks at 50, 100 and 200 and the playhead at 100, it goes to 50.
    // Before the first mark nothing happens; there is no wrap to the end.
    if (KXBookmark* found = KXBookmark::findPreviousBookmarkInArray(bookmarks(), KXPlayHeadMgr::playHead()))
        KXPlayHeadMgr::setPlayHead(found->location(), sender, kJumpFlags);
}

void KXBookmarkController::moveToNextBookmark(LMObject* sender)
{
    if (!hasBookmarks())
        return;
    if (KXBookmark* found = KXBookmark::findNextBookmarkInArray(bookmarks(), KXPlayHeadMgr::playHead()))
        KXPlayHeadMgr::setPlayHead(found->location(), sender, kJumpFlags);
}

LMResponder::ActionHandler KXBookmarkController::handlerForAction(LMSelector action)
{
    // The returned handlers hold a plain pointer to this controller, so it must outlive them.
    if (action == &KXAddBookmarkAction)
        return [this](LMObject* sender) { addBookmark(sender); };
    if (action == &KXDeleteBookmarkAction)
        return [this](LMObject* sender) { deleteBookmark(sender); };
    if (action == &KXDeleteAllBookmarksAction)
        return [this](LMObject* sender) { deleteAllBookmarks(sender); };
    if (action == &KXPreviousBookmarkAction)
        return [this](LMObject* sender) { moveToPreviousBookmark(sender); };
    if (action == &KXNextBookmarkAction)
        return [this](LMObject* sender) { moveToNextBookmark(sender); };
    return LMResponder::handlerForAction(action);
}

bool KXBookmarkController::validateMenuItem(LMMenuItem* item)
{
    if (!item)
        return false;
    const int32_t tag = item->tag();
    if (KXMenuValidator::shouldCurrentModeDisableMenuTag(tag))
        return false;
    LMMutableArray* array = bookmarks();
    const int32_t head = KXPlayHeadMgr::playHead();
    switch (tag) {
    case KXBookmarkTag::kAdd:
        // Tolerance 0 blocks adding only on an exactly marked frame, while deleting reaches ten
        // pixels. With a mark at 100, the playhead at 103 and 0.5 frames per pixel, the delete
        // tolerance is 5 and both items are enabled.
        return array && !RKIsShelfSelection() && !KXBookmark::findBookmarkInArray(array, head, 0);
    case KXBookmarkTag::kDelete:
        return array && !RKIsShelfSelection() && KXBookmark::findBookmarkInArray(array, head, deleteTolerance());
    case KXBookmarkTag::kDeleteAll:
        // Unlike the other four, this item does not depend on the shelf selection or the playhead.
        return array && array->count() > 0;
    case KXBookmarkTag::kPrevious:
        return array && !RKIsShelfSelection() && KXBookmark::findPreviousBookmarkInArray(array, head);
    case KXBookmarkTag::kNext:
        return array && !RKIsShelfSelection() && KXBookmark::findNextBookmarkInArray(array, head);
    default:
        // Tags of other commands need an open project and then follow the general validator.
        return array && KXMenuValidator::validateMenuItem(item);
    }
}

void KXAddBookmarkMenuItems(LMMenu* mainMenu)
{
    // Each tag must be the one validateMenuItem tests for that command, and each action one that
    // handlerForAction knows. The two delete commands are given no key.
    const KXAdvancedMenuEntry entries[] = {
        {"menuAddBookmark", &KXAddBookmarkAction, KXBookmarkTag::kAdd, "b"},
        {"menuDeleteBookmark", &KXDeleteBookmarkAction, KXBookmarkTag::kDelete},
        {"menuDeleteAllBookmarks", &KXDeleteAllBookmarksAction, KXBookmarkTag::kDeleteAll},
        {"menuPreviousBookmark", &KXPreviousBookmarkAction, KXBookmarkTag::kPrevious, "["},
        {"menuNextBookmark", &KXNextBookmarkAction, KXBookmarkTag::kNext, "]"},
    };
    KXAddAdvancedMenuItems(mainMenu, entries, KXBookmarkController::sharedInstance());
}
