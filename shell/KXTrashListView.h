#pragma once
// The trash window's list: one row per trashed clip (a preview, the name,
// the size of its media file), clicked and shift- or command-clicked to
// select, the delete keys to empty the selection, rows dragged out to put
// clips back into the project and clips of the program's tracks dropped in
// to trash them. The rows and their selection are the trash controller's.
#include "platform/loom/views/LMView.h"

class KXNewTrashController;
class LMEvent;
class LMWindow;

class KXTrashListView : public LMView {
public:
    static constexpr float kRowHeight = 52.0f;

    KXTrashListView(LMRect frame, KXNewTrashController* controller);
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    void keyDown(LMEvent* event) override;
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;

    // Follows the number of rows (at least the visible height).
    void reloadData();
    // -1 below the last row (point in the view's coordinates).
    int32_t rowAtPoint(LMPoint point) const;

private:
    KXNewTrashController* mController;
    LMRef<LMEvent> mMouseDown;
    bool mDragged = false;
};

// The window of the "KXTrashWindow" layout, its parts handed to the
// controller.
LMRef<LMWindow> buildTrashWindow(LMObject* owner);
