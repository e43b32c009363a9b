#pragma once
// The clip-volume controls beside the tracks as the timeline view drives
// them: the view tells them what volume to show, whether they show in the
// present mode and whether the selection can take a volume. The controls
// that own the slider and its window implement this and are handed to the
// view with setVolumeControls.
class KXTimelineVolumeControls {
public:
    virtual ~KXTimelineVolumeControls() = default;
    virtual void setControlVolume(float volume) = 0;
    virtual void setControlsHidden(bool hidden) = 0;
    virtual void setControlsEnabled(bool enabled) = 0;
};
