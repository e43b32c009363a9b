#pragma once
// The trash well: the small trash can of the main window through which the
// user reaches the project trash. It shows a full or an empty can with the
// trash's size beside it, opens the trash window when clicked, takes clips
// dragged onto it into the trash, and empties the trash on its command.
// The trash controller reports the size to the most recently made well.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMView.h"

#include <cstdint>

// The empty-trash menu command (tag 235), which the well answers.
extern const LMSelectorName KXEmptyTrashAction;

class KXTrashButton : public LMButton {
public:
    using LMButton::LMButton;
    void setTrashSize(const LMString* text);
    const LMString* trashSize() const { return mTrashSize.get(); }
    void drawRect(LMRect dirtyRect) override;

private:
    LMRef<LMString> mTrashSize;
};

class KXTrashWellView : public LMView {
public:
    explicit KXTrashWellView(LMRect frame);
    ~KXTrashWellView() override;
    void awakeFromLayout();
    void configureButtons();

    // Forwards to the most recently made well; dropped when there is none.
    static void setTrashSizeOfWell(int64_t bytes, const LMString* text);
    static KXTrashWellView* currentWell();
    void setTrashSize(int64_t bytes, const LMString* text);
    double trashCount() const { return mTrashCount; }
    KXTrashButton* button() const { return mTrashWell.get(); }
    // The image the can shows now, by name.
    const std::string& imageName() const { return mImageName; }

    void showTrashWindow(LMObject* sender);
    // Empties the whole trash, asking first unless Option is down.
    void emptyTrash(LMObject* sender);
    ActionHandler handlerForAction(LMSelector action) override;
    bool validateMenuItem(LMMenuItem* item) override;

    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override;
    void draggingExited(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;

private:
    void showImage(const char* name);
    LMRef<KXTrashButton> mTrashWell;
    double mTrashCount = 0;
    std::string mImageName;
};

// Puts a trash well into the main window's background view, right of the
// timeline toggle.
void KXAddTrashWellToWindow(LMView* background);
