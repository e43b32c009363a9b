/*
 * Keeps process-wide editor state in file-level variables behind getters and setters, and answers
 * questions about the project's video format and the host machine. The busy test combines the
 * recording and capture flags with what the audio code reports. A format is read from the open
 * project first and from the stored preference second, and a change of format is carried on to the
 * media layer and announced. Machine facts are queried from the system and handed to threshold
 * tests that take plain numbers, so those tests query nothing themselves.
 */
#include "core/RKCoreState.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKMachineClasses.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLMachine.h"

#include <atomic>

namespace {

uint8_t gCaptureState;
std::atomic<bool> gRecordingToCamera{false}; // cleared by the camera recording's playback thread
bool gWebCameraRecording = false;
uint8_t gProjectRepair;
// Handed to the media layer when it sizes full-resolution video; nothing
// changes it.
const bool gIgnoreCroppedPixels = false;

int32_t gCPUType;
int32_t gCPUClockRate;
int32_t gKestrelVersion;

// Fills a cache on first use; a failed query leaves it at 0 so that the next
// call asks again.
int32_t cachedAnswer(int32_t& cache, OSType selector)
{
    // 0 stands for not yet known, so a genuine answer of 0 would be asked for again each time.
    if (cache == 0) {
        int32_t response = 0;
        if (Gestalt(selector, &response) == noErr)
            cache = response;
    }
    return cache;
}

// Value must have the width of the named setting, since its size is passed as the room for the
// answer: 64 bits for the memory size, 32 for the processor count. A failed query reads as 0.
template <class Value>
Value hostSetting(const char* name)
{
    Value value = 0;
    size_t size = sizeof value;
    if (FLGetHostSetting(name, &value, &size) != noErr)
        return 0;
    return value;
}

} // namespace

uint8_t RKGetCaptureState()
{
    return gCaptureState;
}

// The new state is stored before the notification goes out, so an observer that reads it back sees
// the new value. Setting the same state again posts nothing.
void RKSetCaptureState(uint8_t state)
{
    const uint8_t before = RKGetCaptureState();
    gCaptureState = state;
    if (RKGetCaptureState() != before)
        KXPostCaptureStateChanged();
}

bool RKIsCapturing()
{
    return gCaptureState > 0;
}

bool RKIsExportingToCamera()
{
    return gRecordingToCamera;
}

void RKSetExportingToCamera(bool recording)
{
    gRecordingToCamera = recording;
}

bool RKIsWebCameraRecording()
{
    return gWebCameraRecording;
}

void RKSetWebCameraRecording(bool recording)
{
    gWebCameraRecording = recording;
}

void RKEndWebCameraRecording()
{
    if (!gWebCameraRecording)
        return;
    RKCapture().endWebCameraRecording();
    // A camera view that could not end it leaves no recording behind: its
    // clip must not outlive the project as a recording.
    gWebCameraRecording = false;
}

bool RKIsAppBusy()
{
    // A web camera recording is a capture too.
    return gRecordingToCamera || gCaptureState != 0 || gWebCameraRecording || RKIsAudioBusy() ||
           RKAudio().RKIsMicrophoneRecording();
}

bool RKGetIgnoreCroppedPixels()
{
    return gIgnoreCroppedPixels;
}

bool RKWindowIsInCameraMode()
{
    return RKIsCameraMode() != 0;
}

uint8_t RKGetProjectRepairFlag()
{
    return gProjectRepair;
}

void RKSetProjectRepairFlag(uint8_t repairing)
{
    gProjectRepair = repairing;
}

bool RKIsValidVideoFormatId(uint8_t formatId)
{
    return formatId >= 1 && formatId <= 10;
}

// A project value outside 1 to 10, such as 0 or 11, falls back to the preference. The preference
// is returned unchecked, which is why the validity test below can still answer false.
uint8_t RKGetProjectVideoFormat()
{
    const uint8_t formatId = RKGetProject()->videoStandard;
    if (RKIsValidVideoFormatId(formatId))
        return formatId;
    return RKShell().KXPrefsDefaultVideoFormat();
}

bool RKProjectVideoFormatIsValid()
{
    return RKIsValidVideoFormatId(RKGetProjectVideoFormat());
}

bool RKSetProjectVideoFormat(uint8_t formatId)
{
    _RKProject* project = RKGetProject();
    bool changed = false;
    if (project->videoStandard != formatId) {
        project->videoStandard = formatId;
        changed = true;
    }
    if (RKShell().KXPrefsDefaultVideoFormat() != formatId) {
        RKShell().KXPrefsSetDefaultVideoFormat(formatId);
        changed = true;
    }
    // Nothing is written here: the test catches a media layer still on another format, so that it
    // is reconfigured even when project and preference already agree.
    if (RKMediaLayer().KXGetVideoFormatId() != formatId)
        changed = true;
    if (changed) {
        RKMediaLayer().KXReconfigureVideoFactory();
        KXPostVideoStandardDidChange();
    }
    return project->videoStandard == formatId && RKGetProjectVideoFormat() == formatId;
}

int32_t RKGetCPUType()
{
    return cachedAnswer(gCPUType, FourCC("cput"));
}

int32_t RKGetCPUClockRate()
{
    return cachedAnswer(gCPUClockRate, FourCC("pclk"));
}

int32_t RKGetKestrelVersion()
{
    return cachedAnswer(gKestrelVersion, FourCC("kstv"));
}

uint64_t RKGetPhysicalMemory()
{
    return hostSetting<uint64_t>("hw.memsize");
}

int32_t RKGetActiveCPUCount()
{
    return hostSetting<int32_t>("hw.activecpu");
}

// Type 268 at 1200000000 passes with one processor, but at 900000000 it needs two. The middle case
// ignores the type, so it can pass even when the type query failed and gave 0.
bool RKIsFastMachineWith(int32_t cpuType, int32_t clockRate, int32_t activeCPUs)
{
    return cpuType > 312 || (activeCPUs > 1 && clockRate > 799999999) ||
           (cpuType > 267 && clockRate > 1199999999);
}

bool RKIsMidSpeedMachineWith(int32_t cpuType, int32_t clockRate)
{
    return cpuType > 267 && clockRate > 449999999;
}

// Both ends count as follows: 300000000 and 500000000 pass, 500000001 does not.
bool RKIsSlowPPC750MachineWith(int32_t cpuType, int32_t clockRate)
{
    return cpuType == 264 && clockRate > 299999999 && clockRate <= 500000000;
}

bool RKIsHDVCapableMachineWith(int32_t cpuType, int32_t clockRate, int32_t activeCPUs, uint64_t physicalMemory)
{
    // Memory is tested first and overrules the rest: below 536870912 bytes (512 MB) no processor
    // qualifies. An unreadable memory size arrives as 0 and is refused here as well.
    if (physicalMemory < 536870912)
        return false;
    if (cpuType > 312)
        return true;
    if (cpuType > 267 && activeCPUs == 1 && clockRate > 990000000)
        return true;
    // Two or more processors lower the clock needed: type 268 at 600000000 passes with two but
    // fails with one. A processor count of 0 from a failed query matches neither this case nor the
    // one above.
    return cpuType > 267 && activeCPUs >= 2 && clockRate > 500000000;
}

bool RKIsFastMachine()
{
    return RKIsFastMachineWith(RKGetCPUType(), RKGetCPUClockRate(), RKGetActiveCPUCount());
}

bool RKIsMidSpeedMachine()
{
    return RKIsMidSpeedMachineWith(RKGetCPUType(), RKGetCPUClockRate());
}

bool RKIsSlowPPC750Machine()
{
    return RKIsSlowPPC750MachineWith(RKGetCPUType(), RKGetCPUClockRate());
}

bool RKIsHDVCapableMachine()
{
    return RKIsHDVCapableMachineWith(RKGetCPUType(), RKGetCPUClockRate(), RKGetActiveCPUCount(),
                                     RKGetPhysicalMemory());
}
