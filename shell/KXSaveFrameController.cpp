#include "shell/KXSaveFrameController.h"

#include "core/RKException.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/GWorldImageFile.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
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
    panel->setTitle("Save Frame As");
    panel->setRequiredFileType("jpg");
    LMRef<KXSaveFrameController> keep(this);
    LMRef<LMSavePanel> running(panel);
    panel->beginSheetForDirectory("", "", window, [keep, running](int32_t returnCode) {
        keep->savePanelDidEnd(returnCode, running->filename());
    });
}

void KXSaveFrameController::savePanelDidEnd(int32_t returnCode, const std::string& path)
{
    if (returnCode != LMOKButton)
        return;
    std::string reason;
    if (saveFrameToPath(path, &reason))
        return;
    std::fprintf(stderr, "saveAsFrame: %s\n", reason.c_str());
    LMRef<LMString> message = LMString::stringWithFormat(
        StringUtil::localizedString("saveFrameFailed-msg")->utf8().c_str(), reason);
    LMRunAlertPanel(StringUtil::localizedString("saveFrameFailed-title").get(), message.get(),
                    StringUtil::localizedString("OK").get(), nullptr, nullptr);
}

bool KXSaveFrameController::saveFrameToPath(const std::string& path, std::string* reason)
{
    GWorldPtr world = nullptr;
    try {
        world = KXMenu().drawFrameForSaving();
    } catch (const RKException& failure) {
        *reason = failure.errorMessage ? failure.errorMessage : RKFailureModeName(failure);
        return false;
    } catch (const LMException& failure) {
        *reason = failure.what();
        return false;
    }
    if (!world) {
        *reason = "the monitor has no movie";
        return false;
    }
    const bool written = GWorldWriteJPEGFile(world, path, reason);
    DisposeGWorld(world);
    return written;
}
