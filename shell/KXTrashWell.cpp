/*
 * Shows the trash can button and ties it, the menu command and drag and drop to the trash
 * controller. Clicks, the empty command and drops go to the controller's single instance; sizes
 * come in through setTrashSizeOfWell, which passes them to the well registered in gWell. The size
 * picks the full or the empty picture and is remembered for the pictures shown during a drag.
 * awakeFromLayout has to follow construction, because the click handler and the accepted drag
 * types are set up there and not in the constructor.
 */
#include "shell/KXTrashWell.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "shell/KXImageUtil.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXPasteboardUtil.h"

const LMSelectorName KXEmptyTrashAction{"emptyTrash:"};

namespace {

// Lives as long as the process once made.
KXTrashWellView* gWell = nullptr;

// Either of the two clip types is enough; a null info or pasteboard counts as offering nothing.
bool offersClips(LMDraggingInfo* info)
{
    LMPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    return board && !board->availableTypeFromArray({std::string(KXVideoClipPointerPboardType),
                                                    std::string(KXAudioClipPointerPboardType)})
                         .empty();
}

} // namespace

void KXTrashButton::setTrashSize(const LMString* text)
{
    // The cast is there because LMRef holds a non-const pointer; nothing here writes to the text.
    // Null clears it, and drawRect then draws the button alone.
    mTrashSize = text ? LMRef<LMString>(const_cast<LMString*>(text)) : nullptr;
    setNeedsDisplay(true);
}

void KXTrashButton::drawRect(LMRect dirtyRect)
{
    LMButton::drawRect(dirtyRect);
    if (!mTrashSize)
        return;
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("SystemSans", 10.0f);
    attributes.foregroundColor = LMColor::blackColor();
    // Drawn after the button so that the text lies on top. Starting at x 28 in a button made 76
    // wide, it has 48 units of room and is not shortened here.
    LMStringDrawAtPoint(mTrashSize->utf8(), LMMakePoint(28.0f, 8.0f), attributes);
}

KXTrashWellView::KXTrashWellView(LMRect frame) : LMView(frame)
{
    mTrashWell = LMMake<KXTrashButton>(LMMakeRect(0, 0, 76.0f, 28.0f));
    configureButtons();
    addSubview(mTrashWell.get());
    gWell = this;
}

KXTrashWellView::~KXTrashWellView()
{
    // An older well that goes away after a newer one was made must not clear the newer one's
    // registration.
    if (gWell == this)
        gWell = nullptr;
}

void KXTrashWellView::configureButtons()
{
    mTrashWell->setButtonType(LMMomentaryChangeButton);
    mTrashWell->setTitle("");
    mTrashWell->setBordered(false);
    mTrashWell->setImagePosition(LMImageLeft);
    showImage("TrashWellEmpty");
}

void KXTrashWellView::awakeFromLayout()
{
    mTrashWell->setActionHandler([this](LMObject* sender) { showTrashWindow(sender); });
    registerForDraggedTypes({std::string(KXVideoClipPointerPboardType), std::string(KXAudioClipPointerPboardType)});
}

void KXTrashWellView::showImage(const char* name)
{
    mImageName = name;
    mTrashWell->setImage(KXImageUtil::imageNamed(name).get());
    mTrashWell->setNeedsDisplay(true);
}

KXTrashWellView* KXTrashWellView::currentWell()
{
    return gWell;
}

void KXTrashWellView::setTrashSizeOfWell(int64_t bytes, const LMString* text)
{
    if (gWell)
        gWell->setTrashSize(bytes, text);
}

void KXTrashWellView::setTrashSize(int64_t bytes, const LMString* text)
{
    // Holds bytes, not a number of clips; anything above 0 shows the full can.
    mTrashCount = static_cast<double>(bytes);
    showImage(mTrashCount > 0 ? "TrashWellFull" : "TrashWellEmpty");
    mTrashWell->setTrashSize(text);
}

void KXTrashWellView::showTrashWindow(LMObject*)
{
    KXNewTrashController::instance().openTrashWindow();
}

void KXTrashWellView::emptyTrash(LMObject*)
{
    KXNewTrashController::instance().emptyTrashWithoutWindowButConfirm(!KXKeyboardUtil::isOptionKeyDown());
}

LMResponder::ActionHandler KXTrashWellView::handlerForAction(LMSelector action)
{
    // Selectors are compared by the address of the name object, so the command has to be given as
    // this one KXEmptyTrashAction and not as another object with the same text.
    if (action == &KXEmptyTrashAction)
        return [this](LMObject* sender) { emptyTrash(sender); };
    return LMView::handlerForAction(action);
}

bool KXTrashWellView::validateMenuItem(LMMenuItem* item)
{
    return KXMenuValidator::validateMenuItem(item);
}

LMDragOperation KXTrashWellView::draggingEntered(LMDraggingInfo* info)
{
    if (!offersClips(info))
        return LMDragOperationNone;
    showImage(mTrashCount > 0 ? "TrashWellFullDropTarget" : "TrashWellEmptyDropTarget");
    return LMDragOperationMove | LMDragOperationDelete;
}

LMDragOperation KXTrashWellView::draggingUpdated(LMDraggingInfo* info)
{
    return offersClips(info) ? LMDragOperationMove | LMDragOperationDelete : LMDragOperationNone;
}

void KXTrashWellView::draggingExited(LMDraggingInfo*)
{
    showImage(mTrashCount > 0 ? "TrashWellFull" : "TrashWellEmpty");
}

bool KXTrashWellView::performDragOperation(LMDraggingInfo* info)
{
    return KXNewTrashController::instance().moveDraggedObjectsIntoTrash(info);
}

void KXAddTrashWellToWindow(LMView* background)
{
    auto well = LMMake<KXTrashWellView>(LMMakeRect(80, 157, 120, 28));
    well->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    well->awakeFromLayout();
    background->addSubview(well.get());
    // Comes last because the well's constructor registers it in gWell; a size reported before that
    // would be dropped.
    KXNewTrashController::instance().updateTrashSize(true, false);
}
