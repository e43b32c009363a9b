/*
 * Builds the automatic movie's progress sheet and keeps its five step rows in line with the run.
 * progress() registers the layout builder, initialises the sheet and draws the rows. From then on
 * the setProgress calls go through enterStep, which changes the upper line, moves the highlight
 * and usually holds the step on screen for a moment. The rows are drawn from two pieces of state,
 * which steps are enabled and which one is current.
 */
#include "capture/autoreel/KXAutoreelProgress.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/DateTimeUtil.h"
#include "shell/StringUtil.h"

namespace {

// The order must match the Step values, because the row index is cast to Step. A missing entry
// would compile and leave a null key.
const char* const kStepKeys[KXAutoreelProgress::kStepCount] = {
    "autoreel-stepCapturing", "autoreel-stepAddingTitle", "autoreel-stepAddingTransitions",
    "autoreel-stepAddingMusic", "autoreel-stepSending"};

// The progress panel with the five steps under its lines.
LMRef<LMWindow> buildAutoreelProgress(LMObject* owner)
{
    // The layout hands over a plain object; a null owner fails the cast as well and raises below.
    auto* controller = dynamic_cast<KXAutoreelProgress*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the automatic movie's sheet needs its controller");
    // The progress panel's lines at the top and Cancel at the bottom right;
    // the steps between.
    LMRef<LMPanel> panel = controller->makePanel(270, "Cancel");
    LMView* content = panel->contentView();
    for (int i = 0; i < KXAutoreelProgress::kStepCount; ++i) {
        // Rows are 22 apart: the first sits at y 140, the fifth at 140 - 88 = 52.
        const float y = 140 - 22 * static_cast<float>(i);
        controller->mStepImageViews[i] = LMMake<LMImageView>(LMMakeRect(40, y + 2, 14, 14));
        controller->mStepTextFields[i] =
            LMTextField::labelWithString(StringUtil::localizedString(kStepKeys[i])->utf8(), LMMakeRect(62, y, 300, 18));
        controller->mStepTextFields[i]->setFont("", 12);
        content->addSubview(controller->mStepImageViews[i].get());
        content->addSubview(controller->mStepTextFields[i].get());
    }
    return panel;
}

} // namespace

LMRef<KXAutoreelProgress> KXAutoreelProgress::progress()
{
    // A static local is initialised once, so the layout is registered on the first call only, and
    // before any sheet is initialised.
    static const bool registered = [] {
        LMLayout::registerLayout("KXAutoreelProgress", buildAutoreelProgress);
        return true;
    }();
    (void)registered;
    auto sheet = LMMake<KXAutoreelProgress>();
    if (!sheet->initWithTitle(StringUtil::localizedString("autoreel-progressTitle").get(),
                              StringUtil::localizedString("autoreel-starting").get(), LMString::string().get(), true,
                              0.0, true))
        return nullptr;
    for (int i = 0; i < kStepCount; ++i)
        sheet->updateBullet(static_cast<Step>(i), true, false);
    sheet->window()->setDelegate(sheet.get());
    return sheet;
}

KXAutoreelProgress::~KXAutoreelProgress()
{
    // The window may outlive its controller in the application's lists.
    if (isWindowLoaded() && window()->delegate() == this)
        window()->setDelegate(nullptr);
}

std::string KXAutoreelProgress::bulletImageName(Step step) const
{
    // The current step wins over a disabled one, the same precedence as in updateBullet.
    if (step == mCurrent)
        return "AutoreelCurrentStep";
    return mEnabled[step] ? "AutoreelStep" : "AutoreelDisabledStep";
}

bool KXAutoreelProgress::stepTextIsBlack(Step step) const
{
    return mEnabled[step];
}

void KXAutoreelProgress::setStepEnabled(Step step, bool enabled)
{
    mEnabled[step] = enabled;
    // Drawn without the highlight, even for the current step; the next updateBulletsAndHilight
    // brings it back.
    updateBullet(step, enabled, false);
}

void KXAutoreelProgress::updateBulletsAndHilight(Step current)
{
    mCurrent = current;
    // Redraws all the rows, which also takes the highlight off the step before.
    for (int i = 0; i < kStepCount; ++i)
        updateBullet(static_cast<Step>(i), mEnabled[i], i == current);
}

void KXAutoreelProgress::updateBullet(Step step, bool enabled, bool hilighted)
{
    const char* name = hilighted ? "AutoreelCurrentStep" : enabled ? "AutoreelStep" : "AutoreelDisabledStep";
    // Rows exist only once the layout builder has run, hence the null checks.
    if (mStepImageViews[step])
        mStepImageViews[step]->setImage(LMImage::imageNamed(name).get());
    // The text follows enabled alone: a highlighted but disabled step gets the current bullet with
    // pale text.
    if (mStepTextFields[step])
        mStepTextFields[step]->setTextColor(enabled ? LMColor::colorWithDeviceRed(0, 0, 0, 1).get()
                                                    : LMColor::colorWithDeviceRed(0.95f, 0.95f, 0.95f, 1).get());
}

void KXAutoreelProgress::enterStep(const char* upperKey, Step step, bool pause)
{
    setUpperText(StringUtil::localizedString(upperKey).get());
    updateBulletsAndHilight(step);
    beResponsive();
    if (pause) {
        const double start = DateTimeUtil::secondsSinceStartup();
        // Keeps a step readable for at least half a second, however quick its work; sleeping 0.01
        // s a round makes at most about 50 rounds.
        while (DateTimeUtil::secondsSinceStartup() < start + 0.5) {
            hasProgress(nullptr);
            DateTimeUtil::waitForSeconds(0.01);
        }
    }
}

void KXAutoreelProgress::setProgressStarting()
{
    // Starting has no row of its own, so it highlights the capture row, and it does not pause.
    enterStep("autoreel-starting", kCapturing, false);
}

void KXAutoreelProgress::setProgressCapturingVideo()
{
    enterStep("autoreel-capturingVideo", kCapturing, true);
}

void KXAutoreelProgress::setProgressAddingTitle()
{
    enterStep("autoreel-addingTitle", kAddingTitle, true);
}

void KXAutoreelProgress::setProgressAddingTransitions()
{
    enterStep("autoreel-addingTransitions", kAddingTransitions, true);
}

void KXAutoreelProgress::setProgressAddingMusic()
{
    enterStep("autoreel-addingMusic", kAddingMusic, true);
}

void KXAutoreelProgress::setProgressSendingToDiscAuthoring()
{
    // Set first because enterStep holds for half a second and leaves the lower line alone; set
    // afterwards, it would appear late.
    setLowerText(StringUtil::localizedString("autoreel-sendingToPlatterlyWillTakeAFewMoments").get());
    enterStep("autoreel-sendingToPlatterly", kSending, true);
}
