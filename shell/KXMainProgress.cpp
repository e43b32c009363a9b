/*
 * Keeps one current progress panel and passes calls on to it, through static methods and the plain
 * functions at the end that wrap some of them. All state sits in one MainProgressState. Opening or
 * installing a controller makes it current, the setters and getters then reach it through panel(),
 * and closing forgets it. Between beginSubtaskWithMaxValue and endSubtask, a nested count is
 * scaled into a single unit of the panel's bar.
 */
#include "shell/KXMainProgress.h"

#include "platform/loom/views/LMWindow.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXAppController.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>

namespace {

// While a panel opened here is current, owned and current name the same controller. For an
// installed one, owned is empty and the installer must keep the controller alive for as long as it
// is current.
struct MainProgressState {
    // Owned when the facade opened it; borrowed from its installer otherwise.
    LMRef<KXProgressPanelController> owned;
    KXProgressPanelController* current = nullptr;
    bool inSubtask = false;
    double subtaskMax = 0;
    double subtaskValue = 0;
    // Whole value of the bar when the subtask began; the subtask moves the bar from here to one
    // unit further.
    double subtaskBase = 0;
    void (*fullBarWait)(double seconds) = nullptr;
};

MainProgressState& state()
{
    static MainProgressState s;
    return s;
}

KXProgressPanelController* panel()
{
    return state().current;
}

// With base 3 and maximum 4, a subtask value of 1 puts the bar at 3.25. A maximum of 0 would
// divide by zero, so the bar then stays put until endSubtask. Values above the maximum are not
// clamped.
void setSubtaskBar()
{
    MainProgressState& s = state();
    if (s.subtaskMax != 0)
        KXMainProgress::setValue(s.subtaskBase + s.subtaskValue / s.subtaskMax);
}

void closeWith(bool forException)
{
    MainProgressState& s = state();
    if (!s.current)
        return;
    // Must run while the panel is still current, because it ends the subtask and fills the bar
    // through panel().
    KXMainProgress::prepareToClose();
    // This reference holds the controller while its window closes and until both state fields are
    // cleared, since dropping owned may release the last other one.
    LMRef<KXProgressPanelController> closing(s.current);
    if (forException)
        closing->closeWindowForException();
    else
        closing->closeWindow();
    // Cleared after the window has closed, so an open request that arrives during the closing is
    // still dropped.
    s.current = nullptr;
    s.owned = nullptr;
}

} // namespace

// openWithTitle itself tests only for a current panel, so a caller that cares about sheets and
// dialogs has to ask here first.
bool KXMainProgress::canOpen()
{
    if (panel())
        return false;
    KXAppController* controller = KXAppController::sharedInstance();
    LMWindow* project = controller ? controller->projectWindow() : nullptr;
    return !UserInterfaceUtil::isWindowDisabledByModalDialogOrSheet(project);
}

bool KXMainProgress::isOpen()
{
    return panel() != nullptr;
}

void KXMainProgress::openWithTitle(const LMString* title, const LMString* upperText, const LMString* lowerText,
                                   bool indeterminate, double maxValue, bool allowsCancel, bool delay)
{
    MainProgressState& s = state();
    if (s.current)
        return;
    LMRef<KXProgressPanelController> controller =
        KXProgressPanelController::panel(title, upperText, lowerText, indeterminate, maxValue, allowsCancel);
    if (!controller)
        return;
    // Recorded before the window is shown, so that the panel already counts as open while showing
    // it runs, also when the showing is delayed.
    s.owned = controller;
    s.current = controller.get();
    if (delay)
        controller->showWindowWithDelay();
    else
        controller->showWindow();
}

void KXMainProgress::close()
{
    closeWith(false);
}

void KXMainProgress::closeForException()
{
    closeWith(true);
}

void KXMainProgress::prepareToClose()
{
    // Ending the subtask first keeps its base and count from leaking into the next panel's bar.
    if (inSubtask())
        endSubtask();
    KXProgressPanelController* controller = panel();
    if (!controller || !controller->isWindowLoaded())
        return;
    LMWindow* window = controller->window();
    if (window->isVisible() && !controller->isIndeterminate()) {
        controller->setValue(controller->maxValue());
        // Draws the full bar at once; a redraw left to the event loop would come too late for the
        // wait that follows.
        window->display();
        // The full bar stays for half a second; events wait meanwhile.
        if (state().fullBarWait)
            state().fullBarWait(0.5);
        else
            DateTimeUtil::waitForSeconds(0.5);
    }
}

void KXMainProgress::setFullBarWait(void (*wait)(double seconds))
{
    state().fullBarWait = wait;
}

double KXMainProgress::value()
{
    return panel() ? panel()->value() : 0.0;
}

double KXMainProgress::maxValue()
{
    return panel() ? panel()->maxValue() : 0.0;
}

LMRef<LMString> KXMainProgress::titleText()
{
    return panel() ? panel()->titleText() : LMString::string();
}

LMRef<LMString> KXMainProgress::upperText()
{
    return panel() ? panel()->upperText() : LMString::string();
}

LMRef<LMString> KXMainProgress::lowerText()
{
    return panel() ? panel()->lowerText() : LMString::string();
}

void KXMainProgress::setValue(double value)
{
    if (panel())
        panel()->setValue(value);
}

void KXMainProgress::incrementBy(double delta)
{
    if (panel())
        panel()->incrementBy(delta);
}

void KXMainProgress::setMaxValue(double value)
{
    if (panel())
        panel()->setMaxValue(value);
}

void KXMainProgress::setTitleText(const LMString* text)
{
    if (panel())
        panel()->setTitleText(text);
}

void KXMainProgress::setUpperText(const LMString* text)
{
    if (panel())
        panel()->setUpperText(text);
}

void KXMainProgress::setLowerText(const LMString* text)
{
    if (panel())
        panel()->setLowerText(text);
}

void KXMainProgress::beResponsive()
{
    if (panel()) {
        // Handling events may lead to a close that drops the owned reference, so this one keeps
        // the controller alive until the call returns.
        LMRef<KXProgressPanelController> keep(panel());
        keep->beResponsive();
    }
}

void KXMainProgress::updateTimeEstimate()
{
    KXProgressPanelController* controller = panel();
    if (!controller || controller->isIndeterminate())
        return;
    const double maximum = controller->maxValue();
    // A bar with maximum 0 counts as not started; 30 of 120 gives 0.25. If the controller has no
    // text for the fraction, the lower line keeps what it had.
    const float fraction = maximum != 0 ? static_cast<float>(controller->value() / maximum) : 0.0f;
    if (LMRef<LMString> text = controller->timeStringForPercent(fraction))
        controller->setLowerText(text.get());
}

bool KXMainProgress::didUserCancel()
{
    KXProgressPanelController* controller = panel();
    if (!controller)
        return false;
    LMRef<KXProgressPanelController> keep(controller);
    // Events are handled before the flag is read, so a press of the button still waiting in the
    // queue can count in this very call.
    controller->beResponsive();
    return controller->cancelHasBeenRequested() && controller->allowsCancel();
}

// Subtasks do not nest: a begin inside an open one is ignored, and the first endSubtask ends it.
void KXMainProgress::beginSubtaskWithMaxValue(double maxValue)
{
    MainProgressState& s = state();
    if (s.inSubtask)
        return;
    s.inSubtask = true;
    s.subtaskMax = maxValue;
    s.subtaskValue = 0;
    // Rounded down so that the subtask fills a whole unit: begun at 3.4, it runs from 3 to 4.
    s.subtaskBase = panel() ? std::floor(panel()->value()) : 0.0;
}

void KXMainProgress::setSubtaskValue(double value)
{
    MainProgressState& s = state();
    if (!s.inSubtask)
        return;
    s.subtaskValue = value;
    setSubtaskBar();
}

void KXMainProgress::incrementSubtaskValueBy(double delta)
{
    MainProgressState& s = state();
    if (!s.inSubtask)
        return;
    s.subtaskValue += delta;
    setSubtaskBar();
}

void KXMainProgress::endSubtask()
{
    MainProgressState& s = state();
    if (!s.inSubtask)
        return;
    // Lands on the next whole unit however far the count got, so the caller need not add the step
    // itself.
    setValue(s.subtaskBase + 1);
    s.inSubtask = false;
    s.subtaskBase = s.subtaskValue = s.subtaskMax = 0;
}

bool KXMainProgress::inSubtask()
{
    return state().inSubtask;
}

void KXMainProgress::setProgressController(KXProgressPanelController* controller)
{
    MainProgressState& s = state();
    // An earlier panel opened here is let go without its window being closed by this call.
    s.owned = nullptr;
    s.current = controller;
}

KXProgressPanelController* KXMainProgress::currentController()
{
    return panel();
}

bool KXMainProgressCanOpen()
{
    return KXMainProgress::canOpen();
}

bool KXMainProgressIsOpen()
{
    return KXMainProgress::isOpen();
}

// The three flags come as bytes, and a nonzero one counts as true.
void KXMainProgressOpen(LMString* title, LMString* upperText, LMString* lowerText, uint8_t indeterminate,
                        double maxValue, uint8_t allowsCancel, uint8_t delay)
{
    KXMainProgress::openWithTitle(title, upperText, lowerText, indeterminate, maxValue, allowsCancel, delay);
}

void KXMainProgressClose()
{
    KXMainProgress::close();
}

void KXMainProgressSetValue(double value)
{
    KXMainProgress::setValue(value);
}

void KXMainProgressSetUpperText(LMString* text)
{
    KXMainProgress::setUpperText(text);
}

void KXMainProgressUpdateTimeEstimate()
{
    KXMainProgress::updateTimeEstimate();
}

bool KXMainProgressDidUserCancel()
{
    return KXMainProgress::didUserCancel();
}
