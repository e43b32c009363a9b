#include "capture/autoreel/KXAutoreelProgress.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/DateTimeUtil.h"
#include "shell/StringUtil.h"

namespace {

const char* const kStepKeys[KXAutoreelProgress::kStepCount] = {
    "autoreel-stepCapturing", "autoreel-stepAddingTitle", "autoreel-stepAddingTransitions",
    "autoreel-stepAddingMusic", "autoreel-stepSending"};

// The progress panel's lines at the top, the five steps under them, Cancel
// at the bottom right.
LMRef<LMWindow> buildAutoreelProgress(LMObject* owner)
{
    auto* controller = dynamic_cast<KXAutoreelProgress*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the automatic movie's sheet needs its controller");
    const float width = 460;
    const float height = 270;
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    LMView* content = panel->contentView();
    controller->mTitleTextField = LMTextField::labelWithString("", LMMakeRect(20, 236, width - 40, 20));
    controller->mTitleTextField->setFont("", 14);
    controller->mUpperTextField = LMTextField::labelWithString("", LMMakeRect(20, 212, width - 40, 18));
    controller->mUpperTextField->setFont("", 12);
    controller->mProgressIndicator = LMMake<LMProgressIndicator>(LMMakeRect(20, 190, width - 40, 16));
    controller->mLowerTextField = LMTextField::labelWithString("", LMMakeRect(20, 168, width - 40, 17));
    controller->mLowerTextField->setFont("", 11);
    for (LMView* view : {static_cast<LMView*>(controller->mTitleTextField.get()),
                         static_cast<LMView*>(controller->mUpperTextField.get()),
                         static_cast<LMView*>(controller->mProgressIndicator.get()),
                         static_cast<LMView*>(controller->mLowerTextField.get())})
        content->addSubview(view);
    for (int i = 0; i < KXAutoreelProgress::kStepCount; ++i) {
        const float y = 140 - 22 * static_cast<float>(i);
        controller->mStepImageViews[i] = LMMake<LMImageView>(LMMakeRect(40, y + 2, 14, 14));
        controller->mStepTextFields[i] =
            LMTextField::labelWithString(StringUtil::localizedString(kStepKeys[i])->utf8(), LMMakeRect(62, y, 300, 18));
        controller->mStepTextFields[i]->setFont("", 12);
        content->addSubview(controller->mStepImageViews[i].get());
        content->addSubview(controller->mStepTextFields[i].get());
    }
    controller->mCancelButton = LMMake<LMButton>(LMMakeRect(width - 110, 10, 90, 30));
    controller->mCancelButton->setTitle(StringUtil::localizedString("Cancel")->utf8());
    controller->mCancelButton->setKeyEquivalent("\x1b");
    controller->mCancelButton->setActionHandler([controller](LMObject* sender) { controller->cancel(sender); });
    content->addSubview(controller->mCancelButton.get());
    return panel;
}

} // namespace

LMRef<KXAutoreelProgress> KXAutoreelProgress::progress()
{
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
    updateBullet(step, enabled, false);
}

void KXAutoreelProgress::updateBulletsAndHilight(Step current)
{
    mCurrent = current;
    for (int i = 0; i < kStepCount; ++i)
        updateBullet(static_cast<Step>(i), mEnabled[i], i == current);
}

void KXAutoreelProgress::updateBullet(Step step, bool enabled, bool hilighted)
{
    const char* name = hilighted ? "AutoreelCurrentStep" : enabled ? "AutoreelStep" : "AutoreelDisabledStep";
    if (mStepImageViews[step])
        mStepImageViews[step]->setImage(LMImage::imageNamed(name).get());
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
        while (DateTimeUtil::secondsSinceStartup() < start + 0.5) {
            hasProgress(nullptr);
            DateTimeUtil::waitForSeconds(0.01);
        }
    }
}

void KXAutoreelProgress::setProgressStarting()
{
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
    setLowerText(StringUtil::localizedString("autoreel-sendingToPlatterlyWillTakeAFewMoments").get());
    enterStep("autoreel-sendingToPlatterly", kSending, true);
}
