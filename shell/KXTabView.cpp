/*
 * Adds two things to the standard tab view: clicks that also reach the next responder, and a hook
 * told of entering drags.
 */
#include "shell/KXTabView.h"

#include "platform/loom/views/LMDragging.h"

void KXTabView::mouseDown(LMEvent* event)
{
    // Handling the click may release this view, yet its item count and next responder are read
    // afterwards.
    LMRef<KXTabView> keep(this);
    LMTabView::mouseDown(event);
    if (numberOfTabViewItems() <= 5)
        if (LMResponder* next = nextResponder())
            next->mouseDown(event);
}

void KXTabView::setDraggingEnteredSelector(LMObject* object, DragHook selector)
{
    mDraggingEnteredSelectorObject = object;
    mDraggingEnteredSelector = std::move(selector);
}

LMDragOperation KXTabView::draggingEntered(LMDraggingInfo* info)
{
    if (mDraggingEnteredSelectorObject && mDraggingEnteredSelector)
        mDraggingEnteredSelector(mDraggingEnteredSelectorObject, info);
    return LMDragOperationNone;
}
