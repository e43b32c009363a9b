#pragma once
// The automatic movie's progress sheet: the shell's progress panel (title,
// upper and lower line, bar, Cancel) with the run's five steps under it,
// each a bullet and a name: capturing video, adding the title, adding
// transitions, adding music, sending to the disc-authoring application. The
// current step's bullet is highlighted; a step the run will skip is grey.
// As a sheet on the project window it hangs over the shelf: the sheet's
// window has the sheet as its delegate, which the window asks where.
#include "shell/KXMainWindow.h"
#include "shell/KXProgressPanelController.h"

#include "platform/loom/views/LMImageView.h"

#include <array>

class KXAutoreelProgress : public KXProgressPanelController, public LMWindowDelegate, public KXSheetPlacement {
public:
    enum Step { kCapturing, kAddingTitle, kAddingTransitions, kAddingMusic, kSending, kStepCount };

    // Made with the run's title and texts, indeterminate, with Cancel; nil
    // when the window cannot be made.
    static LMRef<KXAutoreelProgress> progress();
    ~KXAutoreelProgress() override;

    std::string windowLayoutName() const override { return "KXAutoreelProgress"; }
    bool wantsSheetOverShelf() override { return true; }

    void setProgressStarting();
    void setProgressCapturingVideo();
    void setProgressAddingTitle();
    void setProgressAddingTransitions();
    void setProgressAddingMusic();
    void setProgressSendingToDiscAuthoring();
    void setTransitionsEnabled(bool enabled) { setStepEnabled(kAddingTransitions, enabled); }
    void setMusicEnabled(bool enabled) { setStepEnabled(kAddingMusic, enabled); }
    void setSendingEnabled(bool enabled) { setStepEnabled(kSending, enabled); }

    // The highlighted step (kStepCount before the first).
    Step currentStep() const noexcept { return mCurrent; }
    bool isStepEnabled(Step step) const { return mEnabled[step]; }
    // The bullet's image name and whether the name is drawn in black.
    std::string bulletImageName(Step step) const;
    bool stepTextIsBlack(Step step) const;

    // Outlets, connected by the layout.
    std::array<LMRef<LMImageView>, kStepCount> mStepImageViews;
    std::array<LMRef<LMTextField>, kStepCount> mStepTextFields;

private:
    void setStepEnabled(Step step, bool enabled);
    void updateBulletsAndHilight(Step step);
    void updateBullet(Step step, bool enabled, bool hilighted);
    // The upper text, the highlighted step, a chance for events, and for
    // every step but the start a half-second pause that keeps processing.
    void enterStep(const char* upperKey, Step step, bool pause);

    std::array<bool, kStepCount> mEnabled{true, true, true, true, true};
    Step mCurrent = kStepCount;
};
