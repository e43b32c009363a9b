#pragma once
// What the shell's window tests share: the editor's application object,
// doubles of the services the shell's panels ask of the other subsystems,
// and a robot that answers modal alerts and panels as a user would (by
// clicking their buttons) while recording what they said.
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "shell/KXShellServices.h"
#include "shell/tests/ShellTestSupport.h"

#include <deque>
#include <string>
#include <vector>

namespace ShellGui {

class Services : public KXShellServices, public RKMediaLayerServices, public RKEffectsServices, public RKAudioServices,
                 public RKCaptureServices {
public:
    Services();
    ~Services() override;
    double frameRate = 29.97;
    int32_t renders = 0;
    int restoredWorlds = 0;
    LMRef<LMString> projectName(_RKProject*) override { return LMString::string("Summer Holiday"); }
    double KXGetVideoFrameRate() override { return frameRate; }
    bool panZoomRendersInProgress() override { return false; }
    int32_t RKCountEffectRenders() override { return renders; }
    void RKCancelAllEffectRenders() override {}
    void RKRestoreGWorld(GWorldPtr, GDHandle) override { ++restoredWorlds; }
    int disposedRenderGlobals = 0;
    void RKDisposeRenderGlobals() override { ++disposedRenderGlobals; }
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
    void RKTryStopDeck() override {}
    // The windows under test show no trash; an undo asks it to update.
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
    ShellTest::NeighbourDouble& neighbours() { return mNeighbours; }

private:
    ShellTest::NeighbourDouble mNeighbours;
};

// What one modal window showed and which button answered it.
struct Answered {
    std::vector<std::string> texts;   // its labels, top to bottom
    std::vector<std::string> buttons; // its push buttons, in the order they were added
    int pressed = -1;
    const LMWindow* sheetOf = nullptr; // the window it was a sheet on, if any
};

struct Plan {
    int button = 0;
    bool tickCheckbox = false;
};

// Answers every modal window that comes up with the next plan (the first
// button when none is left).
class AlertRobot {
public:
    AlertRobot();
    ~AlertRobot();
    void expect(Plan plan) { mPlans.push_back(plan); }
    void expect(int button) { mPlans.push_back(Plan{button, false}); }
    const std::vector<Answered>& answered() const noexcept { return mAnswered; }
    void clear()
    {
        mAnswered.clear();
        mPlans.clear();
    }
    // All texts of the last window answered, joined by "|".
    std::string lastTexts() const;

private:
    void tick();
    LMRef<LMTimer> mTimer;
    std::deque<Plan> mPlans;
    std::vector<Answered> mAnswered;
    LMWindow* mHandling = nullptr;
};

// The localized text of a key, as the alerts show it.
std::string text(const char* key);
inline LMRef<LMString> S(const char* text)
{
    return LMString::string(text);
}

} // namespace ShellGui
