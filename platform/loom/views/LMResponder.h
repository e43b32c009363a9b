#pragma once
// Responders: the objects that events and actions travel through. A view's
// next responder is its superview, the content view's is its window, a
// window's is its controller (when it has one) and then nothing; actions
// sent to no particular target go from the key window's first responder up
// that chain, then to the window's delegate, then the main window's chain,
// then the application and its delegate.
//
// Actions are named by selectors: constant descriptors compared by identity,
// never by their names. A responder answers an action by returning a handler
// for it from handlerForAction.

#include "platform/loom/foundation/LMObject.h"

#include <functional>

class LMEvent;
class LMMenu;
class LMMenuItem;

struct LMSelectorName {
    const char* name; // for descriptions only
};
using LMSelector = const LMSelectorName*;

// The standard actions that the framework's own controls, menus and keys
// send.
extern const LMSelectorName LMCopyAction;
extern const LMSelectorName LMCutAction;
extern const LMSelectorName LMPasteAction;
extern const LMSelectorName LMDeleteAction;
extern const LMSelectorName LMSelectAllAction;
extern const LMSelectorName LMUndoAction;
extern const LMSelectorName LMRedoAction;
extern const LMSelectorName LMCancelOperationAction; // the escape key
extern const LMSelectorName LMPerformCloseAction;
extern const LMSelectorName LMPerformMiniaturizeAction;
extern const LMSelectorName LMPerformZoomAction;
extern const LMSelectorName LMTerminateAction;
extern const LMSelectorName LMHideAction;

class LMResponder : public LMObject {
public:
    using ActionHandler = std::function<void(LMObject* sender)>;

    virtual LMResponder* nextResponder() const { return mNextResponder; }
    void setNextResponder(LMResponder* responder) { mNextResponder = responder; }

    // The handler of an action, or an empty one when this responder does not
    // answer it. Subclasses add their actions and fall back on their base.
    virtual ActionHandler handlerForAction(LMSelector action);
    bool respondsToAction(LMSelector action) { return static_cast<bool>(handlerForAction(action)); }
    // Performs the action here or on the first responder up the chain that
    // answers it; false when none does.
    bool tryToPerform(LMSelector action, LMObject* sender);
    // Asked before a menu item that would reach this responder is shown or
    // its key is used; the item stays enabled when this answers true.
    virtual bool validateMenuItem(LMMenuItem* item) { return true; }

    // Focus.
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Events. Each passes the event to the next responder unless overridden;
    // the last responder drops it (a key nobody takes beeps).
    virtual void mouseDown(LMEvent* event);
    virtual void mouseDragged(LMEvent* event);
    virtual void mouseUp(LMEvent* event);
    virtual void mouseMoved(LMEvent* event);
    virtual void mouseEntered(LMEvent* event);
    virtual void mouseExited(LMEvent* event);
    virtual void rightMouseDown(LMEvent* event);
    virtual void rightMouseDragged(LMEvent* event);
    virtual void rightMouseUp(LMEvent* event);
    virtual void otherMouseDown(LMEvent* event);
    virtual void otherMouseDragged(LMEvent* event);
    virtual void otherMouseUp(LMEvent* event);
    virtual void scrollWheel(LMEvent* event);
    virtual void keyDown(LMEvent* event);
    virtual void keyUp(LMEvent* event);
    virtual void flagsChanged(LMEvent* event);
    virtual void cursorUpdate(LMEvent* event);
    // Key equivalents: true when the key was taken.
    virtual bool performKeyEquivalent(LMEvent* event) { return false; }
    // What to do with a key that reached the end of the chain.
    virtual void noResponderFor(LMEvent* event);

    // The contextual menu for a right click (nil: none).
    virtual LMMenu* menuForEvent(LMEvent* event) { return nullptr; }

protected:
    LMResponder() = default;

private:
    LMResponder* mNextResponder = nullptr;
};
