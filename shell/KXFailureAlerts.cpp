/*
 * Picks the alert for a failure record and, separately, warns when the core's memory is low.
 * KXShowExceptionAlertShown deals with silent and allocation failures itself and hands the others
 * to showFailureModeAlert; its answer lets a caller such as KXPrepareToQuit put up a substitute
 * alert. KXCheckLowMemory follows the core's low-memory flag and keeps its spacing and count in
 * gLowMemory. The allocation alert depends on gReferenceTick, which must be marked before the
 * elapsed time means anything.
 */
#include "shell/KXFailureAlerts.h"

#include "core/KXObjectBridge.h"
#include "core/RKEffectsServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTextUtilities.h"
#include "platform/flint/FLTime.h"
#include "platform/gfx/InkPort.h"
#include "shell/KXAlerts.h"
#include "shell/KXLaunch.h"

#include <cstdio>

namespace {

KXLowMemoryWarningState gLowMemory;
uint32_t gReferenceTick = 0;

// Statuses of a locked or write-protected volume.
bool isLockedDiskStatus(int32_t status)
{
    return status == -5000 || status == -46 || status == -44;
}

bool isFileBusyStatus(int32_t status)
{
    return status == -47 || status == -54 || status == -45;
}

// The failure-mode alert; false when the mode has none.
bool showFailureModeAlert(RKException failure)
{
    // Drawing of the alert must not leave another world current.
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    bool shown = true;
    switch (failure.failureMode) {
    case kRKDiskTooSlowFailure:
        KXAlertWithKeysOrEnumerations(1, "kAlertFileTooSlow", -1, "kAlertFileTooSlowExplain", -1, false);
        break;
    case kRKNotEnoughDiskFailure:
        KXAlertWithKeysOrEnumerations(1, "kAlertDiskFull", -1, "kAlertDiskFullExplain", -1, false);
        break;
    case kRKSoundInputFailure:
        KXAlertWithTitleAndMessageKeys(1, "kAlertSoundRecordFailure", "kAlertSoundRecordFailureExplain", false);
        break;
    case kRKNoCameraFailure:
    case kRKCameraOperationFailed:
        KXAlertWithEnumeratedMessage(2, "alertStrings", 6, false);
        break;
    case kRKOSStatusFailure:
        shown = failure.osStatus != 0;
        RKShowOSErrExceptionAlert(failure);
        break;
    case kRKFileIOFailure:
        // Other I/O statuses answer false, which is how KXPrepareToQuit learns to show its own
        // save-failed alert.
        if (isFileBusyStatus(failure.osStatus))
            RKShowPascalMessageAlert(RKGetFailureMessage());
        else
            shown = false;
        break;
    default:
        shown = false;
        break;
    }
    // The cases break instead of returning so that this runs for each of them.
    RKEffects().RKRestoreGWorld(port, device);
    return shown;
}

// Saves the project the way quitting does (nothing when none is open).
void saveForQuit()
{
    if (RKIsProjectOpen())
        RKSaveProject(RKGetProject(), 1);
}

} // namespace

void KXMarkMemoryAlertReferenceTick()
{
    gReferenceTick = TickCount();
}

uint32_t KXMemoryAlertReferenceTick()
{
    return gReferenceTick;
}

KXLowMemoryWarningState KXLowMemoryState()
{
    return gLowMemory;
}

void KXCheckLowMemory(bool force)
{
    // The count belongs to one spell of low memory: once the flag clears, the next spell starts
    // again at the first warning, without a wait.
    if (!RKIsMemoryLowFlagSet()) {
        gLowMemory = KXLowMemoryWarningState{};
        return;
    }
    if (!force && TickCount() <= gLowMemory.nextAlertTime)
        return;
    // Counts 0 to 4 each give a warning, so the sixth pass comes here with 5 as the number in the
    // text.
    if (gLowMemory.warningCount > 4) {
        LMRef<LMString> text = LMString::stringWithFormat(KXLocalizedString("kAlertIgnoredMemoryWarnings")->UTF8String(),
                                                          static_cast<int32_t>(gLowMemory.warningCount));
        KXAlertWithText(1, text.get(), false);
        saveForQuit();
        KXSetApplicationRunning(false);
    } else {
        KXAlertWithMessageKey(2, "kAlertVeryLowMemory", false);
    }
    ++gLowMemory.warningCount;
    // Read after the alert call has returned. With tick 5000 the limit is 6200: an unforced check
    // at 6200 still returns, one at 6201 warns.
    gLowMemory.nextAlertTime = TickCount() + 1200;
}

bool KXShowExceptionAlertShown(RKException failure)
{
    if (failure.silent)
        return false;
    if (failure.failureMode == kRKAllocationFailure) {
        const int32_t renders = RKEffects().RKCountEffectRenders();
        if (renders > 0) {
            const char* key = renders > 1 ? "kAlertNotEnoughMemoryWaitRenderingPluralHCN"
                                          : "kAlertNotEnoughMemoryWaitRenderingHCN";
            KXAlertWithText(1, LMString::stringWithFormat(KXLocalizedString(key)->UTF8String(), renders).get(), false);
        } else {
            // Entry 12 is for a system problem; otherwise the ticks since the reference decide:
            // 899 gives 14, 900 gives 1, 216001 gives 15. The unsigned difference stays right when
            // the tick counter wraps.
            int32_t entry = 1;
            if (failure.systemProblem) {
                entry = 12;
            } else {
                const uint32_t elapsed = TickCount() - gReferenceTick;
                entry = elapsed <= 899 ? 14 : elapsed > 216000 ? 15 : 1;
            }
            KXAlertWithEnumeratedMessage(0, "alertStrings", entry, false);
        }
        // A second failure here is only logged, so it cannot escape from the reporting of the
        // first.
        try {
            RKSetCameraMode(0);
        } catch (const RKException& leaving) {
            std::fprintf(stderr, "Torvel: camera mode could not be left: %s\n",
                         leaving.errorMessage ? leaving.errorMessage : "failure");
        }
        return true;
    }
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    bool shown = false;
    if (isLockedDiskStatus(failure.osStatus)) {
        KXAlertWithMessageKey(0, "kAlertCantRunFromLockedDisk", false);
        shown = true;
    }
    // The call must stay left of the ||: with shown first, a locked-disk alert would suppress the
    // failure mode's own alert.
    shown = showFailureModeAlert(failure) || shown;
    SetGWorld(port, device);
    return shown;
}

void KXShowExceptionAlert(RKException failure)
{
    KXShowExceptionAlertShown(failure);
}

void KXShowFailureModeAlert(RKException failure)
{
    // Skips the silent, locked-disk and allocation handling above; an allocation failure shows
    // nothing this way.
    showFailureModeAlert(failure);
}
