/*
 * Joins the framework's drag and drop to Qt's in both directions. dragImage() turns the image,
 * pasteboard and source mask into a QDrag and blocks in exec() until the drag ends, while
 * LMDragDestinationEvent() turns Qt's drag events on a view into the framework's destination
 * calls. A drag begun here is described by a LocalDrag on the starting call's stack, through which
 * destinations in this application learn the source, mask and sequence number. For a drag from
 * elsewhere the mask is rebuilt from Qt's actions. The operation a view answers on enter or move
 * is stored and decides whether a later drop is offered to it.
 */
#include "platform/loom/views/LMDragging.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/ImagePrivate.h"
#include "platform/loom/views/internal/PasteboardPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPixmap>

#include <algorithm>

namespace {

// The drag this application runs, for the destination's questions.
struct LocalDrag {
    LMDraggingSource* source = nullptr;
    LMView* view = nullptr;
    LMDragOperation mask = LMDragOperationNone;
    int32_t sequence = 0;
    // The image's bottom-left corner less the pointer, in window coordinates.
    LMPoint imageOffset = LMZeroPoint;
};
// Points into the stack frame of the dragImage() call now running, and is null when this
// application runs no drag.
LocalDrag* sLocalDrag = nullptr;
int32_t sNextSequence = 1;

// Qt has three actions for the framework's larger set, so some operations merge: generic travels
// as copy, delete and private as move. Generic with delete thus gives copy and move.
Qt::DropActions actionsFor(LMDragOperation mask)
{
    Qt::DropActions actions;
    if (mask & (LMDragOperationCopy | LMDragOperationGeneric))
        actions |= Qt::CopyAction;
    if (mask & (LMDragOperationMove | LMDragOperationDelete | LMDragOperationPrivate))
        actions |= Qt::MoveAction;
    if (mask & LMDragOperationLink)
        actions |= Qt::LinkAction;
    return actions;
}

// The way back can't tell merged operations apart: a drop done as generic is reported to the
// source as copy, one done as private or delete as move.
LMDragOperation operationFor(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return LMDragOperationCopy;
    case Qt::MoveAction: return LMDragOperationMove;
    case Qt::LinkAction: return LMDragOperationLink;
    default: return LMDragOperationNone;
    }
}

// A view may answer with several bits, but a drop has one action. Move is tried first, then copy
// or generic, then link: copy with move gives Qt::MoveAction.
Qt::DropAction actionFor(LMDragOperation operation)
{
    if (operation & LMDragOperationMove)
        return Qt::MoveAction;
    if (operation & (LMDragOperationCopy | LMDragOperationGeneric))
        return Qt::CopyAction;
    if (operation & LMDragOperationLink)
        return Qt::LinkAction;
    if (operation & (LMDragOperationPrivate | LMDragOperationDelete))
        return Qt::MoveAction;
    return Qt::IgnoreAction;
}

LMRef<LMDraggingInfo> infoFor(LMView* view, QDropEvent* event)
{
    LMRef<LMPasteboard> pasteboard = LMPasteboardForMimeData(event->mimeData());
    LMPoint location = LMZeroPoint;
    if (LMWindow* window = view->window()) {
        // The position goes from the widget to Qt's global coordinates, then to the framework's
        // screen and last to the window's. A view without a window reports the zero point.
        QPointF global = LMWidgetOfView(view)->mapToGlobal(event->position());
        location = window->convertScreenToBase(LMScreenPointFromGlobal(global));
    }
    LMDragOperation mask = LMDragOperationNone;
    // The source's own mask is used for a local drag, because it keeps the bits that Qt's three
    // actions can't express.
    if (sLocalDrag)
        mask = sLocalDrag->mask;
    else {
        Qt::DropActions actions = event->possibleActions();
        // A copy offered from elsewhere also counts as generic, so a view that takes just generic
        // drags can accept it.
        if (actions & Qt::CopyAction)
            mask |= LMDragOperationCopy | LMDragOperationGeneric;
        if (actions & Qt::MoveAction)
            mask |= LMDragOperationMove;
        if (actions & Qt::LinkAction)
            mask |= LMDragOperationLink;
    }
    auto info = LMMake<LMDraggingInfo>(pasteboard, location, mask, sLocalDrag ? sLocalDrag->source : nullptr,
                                       sLocalDrag ? sLocalDrag->view : nullptr, view->window(),
                                       sLocalDrag ? sLocalDrag->sequence : 0);
    // With the pointer at (100, 80) and an offset of (-10, -5) the image's corner is at (90, 75).
    // For other drags the constructor has already put it at the pointer.
    if (sLocalDrag)
        info->setDraggedImageLocation(
            LMMakePoint(location.x + sLocalDrag->imageOffset.x, location.y + sLocalDrag->imageOffset.y));
    return info;
}

bool carriesRegisteredType(LMView* view, LMDraggingInfo* info)
{
    return !info->draggingPasteboard()->availableTypeFromArray(view->registeredDraggedTypes()).empty();
}

} // namespace

LMDraggingInfo::LMDraggingInfo(LMRef<LMPasteboard> pasteboard, LMPoint location, LMDragOperation mask,
                               LMDraggingSource* source, LMView* sourceView, LMWindow* window, int32_t sequence)
    : mPasteboard(std::move(pasteboard)), mLocation(location), mImageLocation(location), mSourceMask(mask), mSource(source),
      mSourceView(sourceView), mWindow(window), mSequence(sequence)
{
}

// True means the event was dealt with here, even if the view refused the drag. False, for a view
// with no registered types or another kind of event, leaves it to the caller.
bool LMDragDestinationEvent(LMView* view, QEvent* event)
{
    if (view->registeredDraggedTypes().empty())
        return false;
    // The view's own handlers run below and may release it; this reference holds it until the end.
    LMRef<LMView> keep(view);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drop = static_cast<QDropEvent*>(event);
        LMRef<LMDraggingInfo> info = infoFor(view, drop);
        LMDragOperation operation = LMDragOperationNone;
        // A drag with none of the registered types is refused without asking the view.
        if (carriesRegisteredType(view, info.get()))
            operation = event->type() == QEvent::DragEnter ? view->draggingEntered(info.get())
                                                            : view->draggingUpdated(info.get());
        // Kept for the drop, which acts on the view's last answer and doesn't ask again.
        LMViewAccess::setLastDragOperation(view, operation);
        if (operation == LMDragOperationNone) {
            drop->ignore();
        } else {
            // The action is set first and confirmed with accept(); acceptProposedAction() would
            // put Qt's proposal back in its place.
            drop->setDropAction(actionFor(operation));
            drop->accept();
        }
        if (event->type() == QEvent::DragEnter && operation == LMDragOperationNone)
            static_cast<QDragEnterEvent*>(event)->accept(); // keep hearing moves: the answer may change
        return true;
    }
    case QEvent::DragLeave: {
        // Qt's leave event carries neither data nor a position, so the pasteboard is fetched by
        // name and the location is zero.
        auto info = LMMake<LMDraggingInfo>(LMPasteboard::pasteboardWithName(LMDragPboard), LMZeroPoint,
                                           sLocalDrag ? sLocalDrag->mask : LMDragOperationNone,
                                           sLocalDrag ? sLocalDrag->source : nullptr,
                                           sLocalDrag ? sLocalDrag->view : nullptr, view->window(),
                                           sLocalDrag ? sLocalDrag->sequence : 0);
        view->draggingExited(info.get());
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        LMRef<LMDraggingInfo> info = infoFor(view, drop);
        LMDragOperation operation = LMViewAccess::lastDragOperation(view);
        // The order is fixed: prepare, perform, conclude. False from either of the first two
        // refuses the drop, and conclude is called after a success alone.
        if (operation != LMDragOperationNone && view->prepareForDragOperation(info.get()) &&
            view->performDragOperation(info.get())) {
            drop->setDropAction(actionFor(operation));
            drop->accept();
            view->concludeDragOperation(info.get());
        } else {
            // A refused drop ends the drag over the view as leaving it does:
            // the view takes back whatever it showed for the drag.
            drop->ignore();
            view->draggingExited(info.get());
        }
        return true;
    }
    default:
        return false;
    }
}

void LMView::dragImage(LMImage* image, LMPoint at, LMSize offset, LMEvent* event, LMPasteboard* pasteboard,
                       LMDraggingSource* source, bool slideBack)
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget || !pasteboard || !source)
        return;
    // exec() runs an event loop in which others may release the view, the pasteboard or the image;
    // these references keep them until the source has heard the end.
    LMRef<LMView> keep(this);
    LMRef<LMPasteboard> keepPasteboard(pasteboard);
    LMRef<LMImage> keepImage(image);
    LocalDrag local;
    local.source = source;
    local.view = this;
    local.mask = source->draggingSourceOperationMaskForLocal(true);
    local.sequence = sNextSequence++;
    LocalDrag* outer = sLocalDrag;
    sLocalDrag = &local;

    // Qt deletes the QDrag itself once the drag is over, and the drag owns its mime data, so
    // neither is deleted here.
    auto* drag = new QDrag(widget);
    drag->setMimeData(new PasteboardMimeData(pasteboard));
    // Qt places the image by its top left. In an unflipped view y grows upwards, so the height is
    // added: y 20 and a height of 32 give 52.
    QPointF imageTopLeft = LMViewAccess::widgetPointFromView(
        this, LMMakePoint(at.x, isFlipped() ? at.y : at.y + (image ? image->size().height : 0)));
    // Without an event the pointer stands where it is now.
    QPointF mouse = event && event->native() ? widget->mapFromGlobal(event->native()->globalPosition)
                                             : QPointF(widget->mapFromGlobal(QCursor::pos()));
    if (image) {
        drag->setPixmap(QPixmap::fromImage(image->privateData()->pixels));
        // The pointer's place within the image: a pointer at (50, 40) and a top left at (30, 10)
        // give (20, 30).
        drag->setHotSpot((mouse - imageTopLeft).toPoint());
        if (event) {
            const LMPoint corner = convertPointToView(at, nullptr);
            const LMPoint pointer = event->locationInWindow();
            local.imageOffset = LMMakePoint(corner.x - pointer.x, corner.y - pointer.y);
        }
    }
    // Qt wants one set of actions before the destination is known, so the masks for inside and
    // outside the application are joined.
    Qt::DropActions allowed = actionsFor(local.mask | source->draggingSourceOperationMaskForLocal(false));
    if (!allowed)
        allowed = Qt::CopyAction;
    source->draggedImageBeganAt(image, LMEvent::mouseLocation());
    Qt::DropAction result;
    {
        LMRunLoop::ModeScope scope(LMRunLoop::currentRunLoop(), LMEventTrackingRunLoopMode);
        result = drag->exec(allowed, allowed & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
    }
    // Put back before the source is told and before this frame ends, since the pointer refers to a
    // local variable. A nested drag thereby gives the outer one its place again.
    sLocalDrag = outer;
    source->draggedImageEndedAt(image, LMEvent::mouseLocation(), operationFor(result));
    (void)offset;
    (void)slideBack;
}
