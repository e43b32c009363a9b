#pragma once
// The disk-space gauge's controller, as far as the alerts need it: its
// switch for the low-disk-space warning (on until an alert about a full
// disk, or the gauge, turns it off; opening a project turns it on). The
// gauge itself joins it later.
class KXDiskSpaceController {
public:
    static KXDiskSpaceController& sharedInstance();
    void setLowDiskSpaceAlertEnabled(bool enabled) { mLowDiskSpaceAlertEnabled = enabled; }
    bool lowDiskSpaceAlertEnabled() const noexcept { return mLowDiskSpaceAlertEnabled; }

private:
    KXDiskSpaceController() = default;
    bool mLowDiskSpaceAlertEnabled = true;
};
