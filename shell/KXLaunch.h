#pragma once
// The edge of the program's life: the host-version gate of the entry point
// and its alert, the help book, the test for another running copy, and the
// procedural part of quitting.
#include "core/RKException.h"
#include "platform/flint/FLErrors.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string>
#include <vector>

// The program runs on a host whose version (the 'sysv' answer, binary-coded
// decimal: 0x1034 is 10.3.4) is above 0x1033.
bool KXHostVersionAllowsLaunch(int32_t hostVersion);
// "versionAlert-unableToLaunch" filled with "10.3.4", directly followed by
// "versionAlert-HCNURL".
LMRef<LMString> KXVersionAlertMessage();
// The critical alert of a host too old, with one button; returns when the
// user pressed it.
void KXShowVersionAlert();
// The entry point's work: the version gate, then the application's main
// loop (returning its status), or the version alert and status 0.
int KXProgramMain(int argc, char** argv, LMApplicationDelegate* delegate);

// Registers the application bundle's help book; -43 when the bundle or its
// location cannot be had, else the help system's status.
OSStatus KXRegisterHelpBook();
// Whether another process of this session carries the application's
// signature 'Qlmk' and started before the calling process (which never
// counts itself), so that of two copies started together one runs on.
bool KXIsAnotherCopyRunning();
// The name under which the running copy takes other copies' open requests.
inline constexpr const char* kKXOpenRequestsName = "torvel-open";
// A copy started with files while another runs hands them to that copy
// (which opens them as the desktop's request); true once it took them. It
// waits up to 20 seconds for a copy that is still starting.
bool KXHandFilesToRunningCopy(const std::vector<std::string>& paths);

// The core's application-running flag: set by the launch sequence, cleared
// when the program is about to end.
bool KXApplicationRunningFlag();
void KXSetApplicationRunning(bool running);

// What quitting does, step by step; the default answers come from the
// editing core and its services. A test replaces them.
class KXQuitSteps {
public:
    enum class Save { Saved, Cancelled, DontSave, Failed, NoProject };
    virtual ~KXQuitSteps() = default;
    virtual bool isMicrophoneRecording();
    virtual void stopMicrophoneRecording();
    // A web camera recording into the project: it ends, its clip kept, so
    // that the save takes it.
    virtual bool isCameraRecording();
    virtual void stopCameraRecording();
    // 1 go on, 2 the user keeps the renders.
    virtual int16_t confirmQuitWhileRendering();
    // The save of quitting (it asks whether to save a changed project); may
    // throw the core's failure record.
    virtual Save saveProject();
    virtual void stopActiveRecording();
    virtual void tryStopDeck();
    virtual void revertToSavedSnapshot();
    // The failure's own alert; false when its kind has none.
    virtual bool showFailure(RKException failure);
    // The alert that the project could not be saved and the program stays.
    virtual void showSaveFailedAlert();
};

// The save that closing and quitting make: asks whether to save a changed
// project and tells the user's "don't save" apart from a save that failed
// (the core answers 3 for both); may throw the core's failure record.
KXQuitSteps::Save KXSaveChangedProject();

// 1 quit (saved or unchanged), 2 do not quit, 3 quit without saving. A
// failed save, thrown or reported, keeps the program running with the
// changes (answer 2) after an alert.
int16_t KXPrepareToQuit();
int16_t KXPrepareToQuit(KXQuitSteps& steps);
