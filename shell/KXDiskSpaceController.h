#pragma once
// The disk-space gauge: a text that tells how much space is left on the
// volume of the open project, red when little is left, yellow when it runs
// low, refreshed every three seconds (also while a modal panel is up), and a
// one-time critical warning when the volume is nearly full. While the camera
// records, the figure is estimated from the recording's length instead of
// asking the disk.
//
// The low-disk-space warning is process-wide: the gauge shows it once, the
// core's disk-full alert turns it off before it is shown, and opening a
// project turns it on again.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/runloop/LMTimer.h"
#include "shell/EtchedText.h"

#include <cstdint>

class KXDiskSpaceController : public LMObject {
public:
    // Free bytes below which the text is red, yellow, and the critical
    // warning is shown; what the camera is taken to write each second.
    static constexpr double kLowDiskSpace = 204800000.0;
    static constexpr double kWarningDiskSpace = 3 * kLowDiskSpace;
    static constexpr double kCriticalDiskSpace = 1024000.0;
    static constexpr double kRecordingBytesPerSecond = 5800.0 * 1024.0;

    // A gauge over its own etched text field laid out at the frame (the
    // field is the one to place in a window: diskRemaining).
    explicit KXDiskSpaceController(LMRect frame);
    // A gauge over a field that a window already holds.
    explicit KXDiskSpaceController(EtchedText* diskRemaining);
    ~KXDiskSpaceController() override;

    static void setLowDiskSpaceAlertEnabled(bool enabled);
    static bool lowDiskSpaceAlertEnabled();

    EtchedText* diskRemaining() const noexcept { return mDiskRemaining.get(); }
    void setDiskRemaining(EtchedText* field) { mDiskRemaining = field; }

    // The first measurement and the repeating timer (once).
    void awakeFromLayout();
    // The timer's tick: measures only with a project open and the
    // application idle or capturing.
    void updateDiskRemaining(LMTimer* timer);
    // Measures and shows the free space; schedules the critical warning.
    void updateDiskRemaining();
    // 0 red, 1 yellow, anything else black and etched.
    void setColorCode(uint32_t code);
    void warnDiskSpaceCritical();

    LMTimer* timer() const noexcept { return mTimer.get(); }
    // The process-wide figures: the last one shown and the one a running
    // camera recording started from (0 while none runs).
    static double lastDiskRemaining();
    static double recordingStartDiskRemaining();
    // Forgets both figures (a new gauge in tests).
    static void resetFigures();

private:
    LMRef<EtchedText> mDiskRemaining;
    LMRef<LMTimer> mTimer;
};
