#pragma once
// The timeline's clip volume controls: a button, a label and a percentage
// field on a background image, and the small borderless pop-up the button
// opens, with a vertical slider. The slider or the field sets the volume of
// what the timeline has selected: the selected volume marker, or else the
// whole envelope of each selected clip, its shape kept. While the slider is
// held the monitor stops, the envelopes show (when they were hidden) and the
// edits run as one volume-setting sequence; on release playback resumes two
// seconds before where it stopped. The pop-up fades when the pointer leaves
// it, faster once the slider has moved.
#include "shell/GraphicalButton.h"
#include "shell/MouseEventSlider.h"
#include "timeline/KXTimelineVolumeControls.h"

#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMBox.h"
#include "platform/loom/views/LMImageView.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <cstdint>
#include <memory>

class KXTimelineView;

// The pop-up: always borderless, sized to its content box.
class KXVolumeWindow : public LMPanel {
public:
    KXVolumeWindow(LMRect contentRect, uint32_t styleMask);
    LMBox* contentBox() const noexcept { return mContentBox.get(); }
    void setContentBox(LMBox* box) { mContentBox = box; }
    // The panel takes the size a borderless window needs for the box.
    void awakeFromLayout();
    bool canBecomeKeyWindow() const override { return false; }

private:
    LMRef<LMBox> mContentBox;
};

// The volume button: its action goes when the mouse goes down.
class KXVolumeButton : public GraphicalButton {
public:
    using GraphicalButton::GraphicalButton;
    void mouseDown(LMEvent* event) override;
};

class KXVolumeController : public LMResponder,
                           public MouseEventSliderDelegate,
                           public LMTextFieldDelegate,
                           public KXTimelineVolumeControls {
public:
    // The field takes 0 to 150 percent; the slider runs over the same range.
    static constexpr float kMaxVolume = 1.5f;
    static constexpr float kSnapPixels = 4.0f;
    static constexpr float kPanelLeftShift = 4.0f;
    static constexpr double kTrackingTickSeconds = 0.05;
    static constexpr double kFadeTickSeconds = 0.1;
    static constexpr double kQuickFadeSeconds = 0.75;
    static constexpr double kSlowFadeSeconds = 2.0;
    static constexpr double kResumeEarlierSeconds = 2.0;
    static constexpr float kKnobThickness = 12.0f;

    KXVolumeController();
    ~KXVolumeController() override;

    // Makes the controls in the parent (the button, the label, the field on
    // its image, left to right from the origin) and the pop-up with its
    // slider, as the window's layout would, then sets them up.
    void makeControlsInView(LMView* parent, LMPoint origin);
    // The button's images and press, and the tracking rectangle of the box.
    void awakeFromLayout();

    GraphicalButton* volumeButton() const noexcept { return mVolumeButton.get(); }
    LMTextField* volumeLabelField() const noexcept { return mVolumeLabelField.get(); }
    LMTextField* volumeTextField() const noexcept { return mVolumeTextField.get(); }
    LMImageView* volumeTextBackgroundImage() const noexcept { return mVolumeTextBackgroundImage.get(); }
    KXVolumeWindow* volumeWindow() const noexcept { return mVolumeWindow.get(); }
    LMBox* volumeBox() const noexcept { return mVolumeBox.get(); }
    MouseEventSlider* volumeSlider() const noexcept { return mVolumeSlider.get(); }
    bool sliderChangedAfterWindowOpened() const noexcept { return mSliderChangedAfterWindowOpened; }
    bool turnOffVolumeLevelsOnMouseUp() const noexcept { return mTurnOffVolumeLevelsOnMouseUp; }
    bool moviePausedForSlider() const noexcept { return mMoviePausedForSlider; }
    int32_t pausedPlayHeadLocation() const noexcept { return mPausedPlayHeadLocation; }
    LMTimer* mouseTrackingTimer() const noexcept { return mMouseTrackingTimer.get(); }
    bool hasStartedTracking() const noexcept { return mHasStartedTracking; }
    LMTimer* fadeOutTimer() const noexcept { return mFadeOutTimer.get(); }
    double fadeOutTimerDuration() const noexcept { return mFadeOutTimerDuration; }

    // The button's action.
    void showVolumeWindow(LMObject* sender);
    void volumeSliderChanged(LMObject* slider);
    void volumeTextFieldChanged(LMObject* field);
    void mouseDownInSlider(MouseEventSlider* slider) override;
    void mouseUpInSlider(MouseEventSlider* slider) override;

    // What the timeline view shows through the controls.
    void setControlVolume(float volume) override;
    void setControlsHidden(bool hidden) override;
    void setControlsEnabled(bool enabled) override;
    bool isVolumeWindowOpen() const;
    void closeVolumeWindow();

    // The box's tracking rectangle.
    void mouseEntered(LMEvent* event) override;
    void mouseExited(LMEvent* event) override;

    // The press that opened the pop-up carried on into the slider.
    void startMouseTrackingTimer();
    void setMouseTrackingTimer(LMTimer* timer);
    void serviceMouseTrackingTimer(LMTimer* timer);
    // The fade after the pointer left.
    void startFadeOutTimerWithDuration(double seconds);
    void setFadeOutTimerWithStartTime(LMTimer* timer, double start, double duration);
    void serviceFadeOutTimer(LMTimer* timer);
    void makeWindowVisibleAtFullAlpha();

    // Text the field's formatter refuses: 100 goes in, the alert follows.
    bool controlDidFailToFormatString(LMControl* control, LMString* string, LMString* errorDescription) override;
    void warnAboutBadVolume();

    // A whole slider gesture played by another component.
    void simulateMouseDownInSlider();
    void simulateDragInSliderWithNewValue(float value);
    void simulateMouseUpInSliderWithNewValue(float value);

    // The frame playback resumes at: two seconds of frames before the
    // frame, truncated, never below 0.
    static int32_t resumeFrame(int32_t frame, double framesPerSecond);
    // The slider's value for a pointer at y over a track with that bottom
    // and height (y up), limited to the range.
    static float sliderValueAt(float pointerY, float trackBottom, float trackHeight, float minimum, float maximum);

private:
    KXTimelineView* timeline() const;
    bool timelineHasSelectedMarker() const;
    float timelineVolumeOfSelection() const;
    void setVolumeOnTracks(float volume, bool onlySelected);
    void resumePlaybackEarlierThan(int32_t frame);

    LMRef<KXVolumeButton> mVolumeButton;
    LMRef<LMTextField> mVolumeLabelField;
    LMRef<LMTextField> mVolumeTextField;
    LMRef<LMImageView> mVolumeTextBackgroundImage;
    LMRef<KXVolumeWindow> mVolumeWindow;
    LMRef<LMBox> mVolumeBox;
    LMRef<MouseEventSlider> mVolumeSlider;
    bool mSliderChangedAfterWindowOpened = false;
    bool mTurnOffVolumeLevelsOnMouseUp = false;
    bool mMoviePausedForSlider = false;
    int32_t mPausedPlayHeadLocation = 0;
    LMRef<LMTimer> mMouseTrackingTimer;
    bool mHasStartedTracking = false;
    LMRef<LMTimer> mFadeOutTimer;
    double mFadeOutTimerStartTime = 0.0;
    double mFadeOutTimerDuration = 0.0;
    LMTrackingRectTag mTrackingTag = 0;
    // Work performed later holds a weak link: it does nothing once the
    // controller is gone.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
