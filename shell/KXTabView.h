#pragma once
// The main window's tab view: a click is handled as a tab view does and,
// when the view has at most five items, passed on to the next responder
// too; a drag entering it is reported to a hook (the drag itself is not
// taken).
#include "platform/loom/views/LMTabView.h"

#include <functional>

class LMDraggingInfo;

class KXTabView : public LMTabView {
public:
    using DragHook = std::function<void(LMObject* object, LMDraggingInfo* info)>;
    using LMTabView::LMTabView;

    void mouseDown(LMEvent* event) override;
    // The object (not retained) and the operation sent to it when a drag
    // enters.
    void setDraggingEnteredSelector(LMObject* object, DragHook selector);
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;

private:
    LMObject* mDraggingEnteredSelectorObject = nullptr;
    DragHook mDraggingEnteredSelector;
};
