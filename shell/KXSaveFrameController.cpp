/*
 * Runs the save sheet for the monitor's frame and writes the chosen file. saveFrameFromMovieView
 * checks the monitor, builds the sheet and leaves a handler; when the sheet ends, the handler
 * passes the return code and the filename to savePanelDidEnd. That reads the format from the
 * pop-up and calls saveFrameToPath, which draws the frame into a GWorld, writes it and disposes of
 * it. The member mFileFormatPopup joins the two halves: it is filled when the sheet is built and
 * emptied when it ends.
 */
#include "shell/KXSaveFrameController.h"

#include "core/RKException.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/GWorldImageFile.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMSavePanel.h"
#include "shell/KXMenuValidator.h"
#include "shell/StringUtil.h"

#include <cstdio>

void KXSaveFrameController::saveFrameFromMovieView(LMWindow* window)
{
    KXMenuServices& program = KXMenu();
    if (!program.monitorHasMovie())
        return;
    if (program.monitorMovieBoundsEmpty()) {
        LMBeep();
        return;
    }
    LMRef<LMSavePanel> panel = LMSavePanel::savePanel();
    // This call fills mFileFormatPopup, so it must come before the pop-up is read below.
    panel->setAccessoryView(saveFrameAccessory(&mFileFormatPopup).get());
    // The extension follows the chosen format at once.
    LMSavePanel* shown = panel.get();
    LMPopUpButton* popup = mFileFormatPopup.get();
    // The handler holds plain pointers: a counted reference to the pop-up inside its own handler
    // would form a cycle.
    popup->setActionHandler([shown, popup](LMObject*) { shown->setRequiredFileType(popup->titleOfSelectedItem()->utf8()); });
    // The handler answers only to a choice by the user, so the first extension is set here.
    panel->setRequiredFileType(popup->titleOfSelectedItem()->utf8());
    panel->setTitle("Save Frame As");
    // These references live on in the end handler after this method's locals are gone, keeping the
    // controller and the panel alive until the result is delivered.
    LMRef<KXSaveFrameController> keep(this);
    LMRef<LMSavePanel> running(panel);
    panel->beginSheetForDirectory("", "", window, [keep, running](int32_t returnCode) {
        keep->savePanelDidEnd(returnCode, running->filename());
    });
}

LMRef<LMView> KXSaveFrameController::saveFrameAccessory(LMRef<LMPopUpButton>* popup)
{
    auto accessory = LMMake<LMView>(LMMakeRect(0, 0, 300, 40));
    accessory->addSubview(LMTextField::labelWithString(StringUtil::localizedString("saveFrameFormat")->utf8(),
                                                       LMMakeRect(10, 10, 120, 20))
                              .get());
    *popup = LMMake<LMPopUpButton>(LMMakeRect(140, 6, 140, 26));
    // Each title is the extension of its format: JPEG first, then the
    // picture file.
    (*popup)->addItemWithTitle(StringUtil::localizedString("saveFrameFormatJPEG")->utf8());
    (*popup)->addItemWithTitle(StringUtil::localizedString("saveFrameFormatPICT")->utf8());
    (*popup)->menu()->setAutoenablesItems(false);
    (*popup)->itemAtIndex(0)->setEnabled(true);
    (*popup)->itemAtIndex(1)->setEnabled(true);
    accessory->addSubview(popup->get());
    return accessory;
}

void KXSaveFrameController::savePanelDidEnd(int32_t returnCode, const std::string& path)
{
    // Moving the pop-up out empties the member on cancel too, while the local reference keeps the
    // choice readable below.
    LMRef<LMPopUpButton> popup = std::move(mFileFormatPopup);
    if (returnCode != LMOKButton)
        return;
    // Index 0 means JPEG and index 1 PICT; without a pop-up the choice falls back to JPEG.
    const FileType type = popup && popup->indexOfSelectedItem() != 0 ? FileType::PICT : FileType::JPEG;
    std::string reason;
    if (saveFrameToPath(path, type, &reason))
        return;
    std::fprintf(stderr, "saveAsFrame: %s\n", reason.c_str());
    LMRef<LMString> message = LMString::stringWithFormat(
        StringUtil::localizedString("saveFrameFailed-msg")->utf8().c_str(), reason);
    LMRunAlertPanel(StringUtil::localizedString("saveFrameFailed-title").get(), message.get(),
                    StringUtil::localizedString("OK").get(), nullptr, nullptr);
}

bool KXSaveFrameController::saveFrameToPath(const std::string& path, FileType type, std::string* reason)
{
    GWorldPtr world = nullptr;
    try {
        // Drawing may throw either of two exception types; both are turned into a reason and
        // false, so the caller has one way to handle failure.
        world = KXMenu().drawFrameForSaving();
    } catch (const RKException& failure) {
        *reason = failure.errorMessage ? failure.errorMessage : RKFailureModeName(failure);
        return false;
    } catch (const LMException& failure) {
        *reason = failure.what();
        return false;
    }
    // A null world without an exception is a failure too and gets a reason of its own.
    if (!world) {
        *reason = "the monitor has no movie";
        return false;
    }
    // The result is held in a local so that the world is disposed of whether the write succeeded
    // or not.
    const bool written = type == FileType::JPEG ? GWorldWriteJPEGFile(world, path, reason)
                                               : GWorldWritePICTFile(world, path, reason);
    DisposeGWorld(world);
    return written;
}
