#include "shell/KXDiskSpaceController.h"

#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "shell/StringUtil.h"

#include <cstdio>

namespace {

struct GaugeState {
    bool warningDisabled = false;
    double lastFree = 0;
    double recordingStart = 0;
    bool measureFailed = false; // reported once until a measure succeeds
};

GaugeState& Gauge()
{
    static GaugeState state;
    return state;
}

} // namespace

KXDiskSpaceController::KXDiskSpaceController(LMRect frame)
    : mDiskRemaining(LMMake<EtchedText>(frame))
{
    // A label, not a field to type in.
    mDiskRemaining->setEditable(false);
    mDiskRemaining->setSelectable(false);
    mDiskRemaining->setBezeled(false);
    mDiskRemaining->setBordered(false);
    mDiskRemaining->setDrawsBackground(false);
}

KXDiskSpaceController::KXDiskSpaceController(EtchedText* diskRemaining) : mDiskRemaining(diskRemaining) {}

KXDiskSpaceController::~KXDiskSpaceController()
{
    // The timer's action points at this gauge.
    if (mTimer)
        mTimer->invalidate();
}

void KXDiskSpaceController::setLowDiskSpaceAlertEnabled(bool enabled) { Gauge().warningDisabled = !enabled; }

bool KXDiskSpaceController::lowDiskSpaceAlertEnabled() { return !Gauge().warningDisabled; }

double KXDiskSpaceController::lastDiskRemaining() { return Gauge().lastFree; }

double KXDiskSpaceController::recordingStartDiskRemaining() { return Gauge().recordingStart; }

void KXDiskSpaceController::resetFigures()
{
    Gauge().lastFree = 0;
    Gauge().recordingStart = 0;
    Gauge().measureFailed = false;
}

void KXDiskSpaceController::awakeFromLayout()
{
    updateDiskRemaining();
    if (mTimer)
        return;
    mTimer = LMTimer::timerWithTimeInterval(
        3.0, [this](LMTimer* timer) { updateDiskRemaining(timer); }, true);
    // Common modes: the gauge goes on counting under a modal panel.
    LMRunLoop::currentRunLoop().addTimer(mTimer.get(), LMRunLoopCommonModes);
}

void KXDiskSpaceController::updateDiskRemaining(LMTimer*)
{
    // A busy application that is not capturing (from a deck or a web
    // camera), that is exporting to a camera or recording a voice-over, is
    // left alone.
    if (RKIsProjectOpen() && (!RKIsAppBusy() || RKGetCaptureState() != 0 || RKIsWebCameraRecording()))
        updateDiskRemaining();
}

void KXDiskSpaceController::updateDiskRemaining()
{
    GaugeState& state = Gauge();
    double free = 0;
    try {
        const bool projectOpen = RKIsProjectOpen() != 0;
        _RKProject* project = projectOpen ? RKGetProject() : nullptr;
        const int16_t volume = project ? project->projectFile.vRefNum : int16_t(-1);
        const double recording = RKCapture().sequenceGrabberRecordingRunTime();
        if (recording != 0) {
            // The disk is not asked while the camera records.
            if (state.recordingStart == 0)
                state.recordingStart = state.lastFree;
            free = state.recordingStart - recording * kRecordingBytesPerSecond;
            if (free <= 0)
                free = 0;
        } else {
            state.recordingStart = 0;
            free = RKMediaLayer().RKGetVolumeFreeBytes(volume);
        }
    } catch (const RKException& failure) {
        // The gauge keeps its last figure and the next tick measures again;
        // the failure is told once, not every three seconds.
        if (!state.measureFailed)
            std::fprintf(stderr, "Torvel: the free disk space could not be measured: %s\n",
                         failure.errorMessage ? failure.errorMessage : "failure");
        state.measureFailed = true;
        return;
    }
    state.measureFailed = false;

    if (free != state.lastFree) {
        state.lastFree = free;
        if (mDiskRemaining) {
            LMRef<LMString> size = StringUtil::fileSizeStringFromBytes(free);
            mDiskRemaining->setStringValue(
                LMString::stringWithFormat(StringUtil::localizedString("freeDiskSpaceBarFormat")->UTF8String(), size.get())
                    .get());
        }
        setColorCode(free < kLowDiskSpace ? 0u : free < kWarningDiskSpace ? 1u : 2u);
    }

    if (RKIsProjectOpen() && free < kCriticalDiskSpace && RKGetCaptureState() == 0 && !state.warningDisabled) {
        // Outside the timer's call, so the panel's own loop does not run
        // inside the tick.
        LMRef<KXDiskSpaceController> self(this);
        LMPerformAfterDelay([self] { self->warnDiskSpaceCritical(); }, 0.01);
    }
}

void KXDiskSpaceController::setColorCode(uint32_t code)
{
    if (!mDiskRemaining)
        return;
    switch (code) {
    case 0:
        mDiskRemaining->setTextColor(LMColor::redColor().get());
        mDiskRemaining->setHasEtching(false);
        break;
    case 1:
        mDiskRemaining->setTextColor(LMColor::yellowColor().get());
        mDiskRemaining->setHasEtching(false);
        break;
    default:
        mDiskRemaining->setTextColor(LMColor::blackColor().get());
        mDiskRemaining->setHasEtching(true);
        break;
    }
}

void KXDiskSpaceController::warnDiskSpaceCritical()
{
    GaugeState& state = Gauge();
    if (state.warningDisabled)
        return;
    state.warningDisabled = true;
    LMRunCriticalAlertPanel(StringUtil::localizedString("diskSpaceCritical-title").get(),
                            StringUtil::localizedString("diskSpaceCritical-msg").get(), nullptr, nullptr, nullptr);
}
