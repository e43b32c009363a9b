// The master volume slider under the monitor: its place in the window, and
// what a move of it does to playback and to the preferences.
#include "shell/KXAppController.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPreferences.h"
#include "shell/KXShellServices.h"
#include "core/RKPreferences.h"
#include "platform/loom/views/LMSlider.h"

#include <algorithm>
#include <cmath>

const LMSelectorName KXUpdateMasterVolumeAction{"updateMasterVolume:"};

namespace {

// The slider's range: a level of 256 plays at full volume.
constexpr double kKXMasterVolumeMaximum = 256.0;

} // namespace

void KXAppController::makeMasterVolumeSlider(LMView* parent, LMRect monitorArea)
{
    mMasterVolumeSlider = LMMake<LMSlider>(LMMakeRect(monitorArea.origin.x + monitorArea.size.width - 8 - 110,
                                                      monitorArea.origin.y + 12, 110, 20));
    mMasterVolumeSlider->setMinValue(0.0);
    mMasterVolumeSlider->setMaxValue(kKXMasterVolumeMaximum);
    mMasterVolumeSlider->setIntValue(KXPreferences::masterVolumeLevel());
    mMasterVolumeSlider->setContinuous(true);
    mMasterVolumeSlider->setAutoresizingMask(LMViewMinXMargin | LMViewMaxYMargin);
    mMasterVolumeSlider->setTarget(this);
    mMasterVolumeSlider->setAction(&KXUpdateMasterVolumeAction);
    parent->addSubview(mMasterVolumeSlider.get());
}

void KXAppController::updateMasterVolume(LMObject*)
{
    LMSlider* slider = mMasterVolumeSlider.get();
    if (!slider)
        return;
    // In camera mode the camera view takes the slider (also while it keeps
    // the sound muted for a recording deck); otherwise the monitor's movie
    // plays at the slider's share of its range.
    if (cameraViewTakesMasterVolume())
        return;
    const double range = slider->maxValue() - slider->minValue();
    const double volume = range > 0 ? std::clamp(slider->doubleValue() / range, 0.0, 1.0) : 0.0;
    KXMainWindowNeighbours().setMonitorMovieVolume(static_cast<int16_t>(std::lround(volume * 256)));
    KXPreferences::setMasterVolumeLevel(slider->intValue());
    // A song or sound effect previewing in the audio pane follows the level.
    KXMainWindowNeighbours().setSongPreviewVolume(
        static_cast<int16_t>(std::clamp(KXPreferences::masterVolumeLevel(), -32768, 32767)));
}

int32_t KXShellServices::prefsMasterVolumeLevel() { return KXPreferences::masterVolumeLevel(); }

void KXShellServices::setMasterVolumeSlider(int32_t value)
{
    KXAppController* controller = KXAppController::sharedInstance();
    if (LMSlider* slider = controller ? controller->masterVolumeSlider() : nullptr)
        slider->setIntValue(value);
}
