#include "shell/KXLaunch.h"

#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/runloop/LMOpenRequests.h"
#include "platform/flint/FLMachine.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/runloop/LMHelpBooks.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "shell/KXAlerts.h"
#include "shell/KXFailureAlerts.h"
#include "shell/StringUtil.h"

namespace {

bool gApplicationRunning = false;

} // namespace

bool KXHostVersionAllowsLaunch(int32_t hostVersion)
{
    return hostVersion > 0x1033;
}

LMRef<LMString> KXVersionAlertMessage()
{
    LMRef<LMString> first = LMString::stringWithFormat(StringUtil::localizedString("versionAlert-unableToLaunch")->UTF8String(),
                                                       LMString::string("10.3.4"));
    return LMString::string(first->utf8() + StringUtil::localizedString("versionAlert-HCNURL")->utf8());
}

void KXShowVersionAlert()
{
    LMLateReleasePool pool;
    LMApplication::sharedApplication();
    LMRunCriticalAlertPanel(LMString::string().get(), KXVersionAlertMessage().get(),
                            StringUtil::localizedString("versionAlert-quitButton").get(), nullptr, nullptr);
}

int KXProgramMain(int argc, char** argv, LMApplicationDelegate* delegate)
{
    // The gate reads the answer whatever the query's status.
    std::int32_t version = 0;
    Gestalt(FourCC("sysv"), &version);
    if (KXHostVersionAllowsLaunch(version))
        return LMApplicationMain(argc, argv, delegate);
    KXShowVersionAlert();
    return 0;
}

OSStatus KXRegisterHelpBook()
{
    LMBundle* bundle = LMBundle::mainBundle();
    if (!bundle)
        return fnfErr;
    std::string path = bundle->bundlePath().string();
    if (path.empty())
        return fnfErr;
    FLRef reference;
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &reference, nullptr) != noErr)
        return fnfErr;
    return AHRegisterHelpBook(&reference);
}

namespace {

// Whether the process started before the current one (ties go to the lower
// serial number); a current process the host does not list started last.
bool startedBefore(const ProcessInfoRec& other, const ProcessSerialNumber& current)
{
    ProcessInfoRec self{};
    self.processInfoLength = sizeof self;
    if (GetProcessInformation(&current, &self) != noErr)
        return true;
    if (other.processLaunchDate != self.processLaunchDate)
        return other.processLaunchDate < self.processLaunchDate;
    return other.processNumber.lowLongOfPSN < self.processNumber.lowLongOfPSN;
}

} // namespace

bool KXIsAnotherCopyRunning()
{
    ProcessSerialNumber current;
    if (GetCurrentProcess(&current) != noErr)
        return false;
    ProcessSerialNumber process{0, kNoProcess};
    while (GetNextProcess(&process) == noErr) {
        Str31 name;
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        info.processName = name;
        if (GetProcessInformation(&process, &info) != noErr)
            continue;
        if (info.processSignature != FourCC("Qlmk"))
            continue;
        Boolean same = true;
        // Only a copy that was running first counts: of two copies started
        // together, the later one ends and the earlier one runs on.
        if (SameProcess(&process, &current, &same) == noErr && !same && startedBefore(info, current))
            return true;
    }
    return false;
}

bool KXHandFilesToRunningCopy(const std::vector<std::string>& paths)
{
    // A copy that ends while this one waits for it to listen (it quit)
    // leaves the files to this one at once.
    return LMHandOverOpenRequests(kKXOpenRequestsName, paths, 20.0, [] { return KXIsAnotherCopyRunning(); });
}

bool KXApplicationRunningFlag()
{
    return gApplicationRunning;
}

void KXSetApplicationRunning(bool running)
{
    gApplicationRunning = running;
}

// The default steps.

bool KXQuitSteps::isMicrophoneRecording()
{
    return RKAudio().RKIsMicrophoneRecording();
}

void KXQuitSteps::stopMicrophoneRecording()
{
    RKAudio().RKStopMicrophoneRecording();
}

bool KXQuitSteps::isCameraRecording()
{
    return RKIsWebCameraRecording();
}

void KXQuitSteps::stopCameraRecording()
{
    RKEndWebCameraRecording();
}

int16_t KXQuitSteps::confirmQuitWhileRendering()
{
    return RKConfirmQuitWhileRendering();
}

KXQuitSteps::Save KXQuitSteps::saveProject()
{
    return KXSaveChangedProject();
}

KXQuitSteps::Save KXSaveChangedProject()
{
    // With no project open there is nothing to save: the save would answer
    // "not saved" and quitting goes on as for "don't save".
    if (!RKIsProjectOpen())
        return KXQuitSteps::Save::NoProject;
    const uint64_t asked = KXConfirmSaveAnswerCount();
    const int16_t answer = RKSaveProject(RKGetProject(), 1);
    if (answer == 1)
        return KXQuitSteps::Save::Saved;
    if (answer == 2)
        return KXQuitSteps::Save::Cancelled;
    // 3 is both "don't save" and "the save failed": only the user's own
    // choice in the save question is the first.
    const bool choseNotToSave = KXConfirmSaveAnswerCount() != asked && KXLastConfirmSaveAnswer() == 3;
    return choseNotToSave ? KXQuitSteps::Save::DontSave : KXQuitSteps::Save::Failed;
}

void KXQuitSteps::stopActiveRecording()
{
    RKStopActiveRecording();
}

void KXQuitSteps::tryStopDeck()
{
    RKCapture().RKTryStopDeck();
}

void KXQuitSteps::revertToSavedSnapshot()
{
    RKRevertToSavedSnapshot(false);
}

bool KXQuitSteps::showFailure(RKException failure)
{
    return KXShowExceptionAlertShown(failure);
}

void KXQuitSteps::showSaveFailedAlert()
{
    KXAlertWithTitleAndMessageKeys(2, "quitSaveFailed-title", "quitSaveFailed-msg", false);
}

int16_t KXPrepareToQuit()
{
    KXQuitSteps steps;
    return KXPrepareToQuit(steps);
}

int16_t KXPrepareToQuit(KXQuitSteps& steps)
{
    if (steps.isMicrophoneRecording())
        steps.stopMicrophoneRecording();
    if (steps.isCameraRecording())
        steps.stopCameraRecording();
    if (steps.confirmQuitWhileRendering() == 2)
        return 2;
    KXQuitSteps::Save saved;
    try {
        saved = steps.saveProject();
    } catch (RKException failure) {
        // The changes are still in memory: quitting now would lose them.
        if (!steps.showFailure(failure))
            steps.showSaveFailedAlert();
        return 2;
    }
    if (saved == KXQuitSteps::Save::Cancelled)
        return 2;
    if (saved == KXQuitSteps::Save::Failed) {
        steps.showSaveFailedAlert();
        return 2;
    }
    steps.stopActiveRecording();
    steps.tryStopDeck();
    if (saved == KXQuitSteps::Save::DontSave || saved == KXQuitSteps::Save::NoProject) {
        steps.revertToSavedSnapshot();
        return 3;
    }
    KXSetApplicationRunning(false);
    return 1;
}
