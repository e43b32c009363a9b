/*
 * Passes events and actions along the chain of responders. An action stops at the first responder
 * that returns a handler for it, while an event moves on through nextResponder until an override
 * takes it or the chain ends. The action descriptors are defined once here, since their addresses
 * identify them.
 */
#include "platform/loom/views/LMResponder.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"

const LMSelectorName LMCopyAction{"copy:"};
const LMSelectorName LMCutAction{"cut:"};
const LMSelectorName LMPasteAction{"paste:"};
const LMSelectorName LMDeleteAction{"delete:"};
const LMSelectorName LMSelectAllAction{"selectAll:"};
const LMSelectorName LMUndoAction{"undo:"};
const LMSelectorName LMRedoAction{"redo:"};
const LMSelectorName LMCancelOperationAction{"cancelOperation:"};
const LMSelectorName LMPerformCloseAction{"performClose:"};
const LMSelectorName LMPerformMiniaturizeAction{"performMiniaturize:"};
const LMSelectorName LMPerformZoomAction{"performZoom:"};
const LMSelectorName LMTerminateAction{"terminate:"};
const LMSelectorName LMHideAction{"hide:"};

// The empty handler tells tryToPerform to go on to the next responder.
LMResponder::ActionHandler LMResponder::handlerForAction(LMSelector)
{
    return {};
}

bool LMResponder::tryToPerform(LMSelector action, LMObject* sender)
{
    for (LMResponder* responder = this; responder; responder = responder->nextResponder()) {
        if (ActionHandler handler = responder->handlerForAction(action)) {
            // The handler may drop the last other reference to its responder, for instance by
            // closing a window; this one keeps it alive until the call returns.
            LMRef<LMResponder> keep(responder);
            handler(sender);
            return true;
        }
    }
    return false;
}

// Defines an event method that hands the event on, or drops it when there is no next responder.
#define LM_PASS_ON(name)                                                                                     \
    void LMResponder::name(LMEvent* event)                                                                   \
    {                                                                                                        \
        if (LMResponder* next = nextResponder())                                                             \
            next->name(event);                                                                               \
    }

LM_PASS_ON(mouseDown)
LM_PASS_ON(mouseDragged)
LM_PASS_ON(mouseUp)
LM_PASS_ON(mouseMoved)
LM_PASS_ON(mouseEntered)
LM_PASS_ON(mouseExited)
LM_PASS_ON(rightMouseDown)
LM_PASS_ON(rightMouseDragged)
LM_PASS_ON(rightMouseUp)
LM_PASS_ON(otherMouseDown)
LM_PASS_ON(otherMouseDragged)
LM_PASS_ON(otherMouseUp)
LM_PASS_ON(scrollWheel)
LM_PASS_ON(keyUp)
LM_PASS_ON(flagsChanged)
LM_PASS_ON(cursorUpdate)

#undef LM_PASS_ON

void LMResponder::keyDown(LMEvent* event)
{
    // Unlike the other events, a key that reaches the end goes to noResponderFor, called on the
    // last responder of the chain.
    if (LMResponder* next = nextResponder())
        next->keyDown(event);
    else
        noResponderFor(event);
}

void LMResponder::noResponderFor(LMEvent* event)
{
    if (event && event->type() == LMKeyDown)
        LMBeep();
}
