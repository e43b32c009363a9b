/*
 * Each state of the button is held by a UIElement together with the action a click then sends, and
 * setState moves both on together. A click arrives through handlerForAction and toggle, a
 * notification through stopRecording; both set the new state first and then have askController
 * pass this view to the microphone controller. The constructor builds the button and its states,
 * but clicks and notifications reach the view only once awakeFromLayout has run.
 */
#include "audio/RecordButtonView.h"

#include "audio/KXMicrophoneController.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "core/RKException.h"
#include "platform/loom/foundation/LMException.h"
#include "shell/KXAlerts.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXNotifications.h"

// Actions are told apart by the address of these two objects, not by their text, so handlers and
// states must refer to these very constants.
const LMSelectorName KXRecordToggleAction{"toggle"};
const LMSelectorName KXRecordDoNothingAction{"doNothing"};

namespace {

RecordButtonView* gSharedRecordButton = nullptr;

LMRef<LMImage> image(const char* name)
{
    return LMImage::imageNamed(name);
}

} // namespace

RecordButtonView::RecordButtonView(LMRect frame) : LMView(frame)
{
    mRecordButton = RolloverButton::rolloverButtonWithFrame(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    configureButtons();
    addSubview(mRecordButton.get());
}

RecordButtonView::~RecordButtonView()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // A second view that goes away leaves the first one's registration alone.
    if (gSharedRecordButton == this)
        gSharedRecordButton = nullptr;
}

RecordButtonView* RecordButtonView::sharedInstance()
{
    return gSharedRecordButton;
}

void RecordButtonView::awakeFromLayout()
{
    if (!gSharedRecordButton)
        gSharedRecordButton = this;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &RecordButtonView::stopRecording, "PQPlaySong");
    center.addObserver(this, &RecordButtonView::stopRecording, KXNotifications::KXStopRecordingNotification);
    distributeTarget();
}

void RecordButtonView::formatButton(LMButton* button)
{
    button->setButtonType(LMMomentaryChangeButton);
    button->setTitle("");
    button->setBordered(false);
}

void RecordButtonView::configureButtons()
{
    formatButton(mRecordButton.get());
    // The element is made once; a further call refills its states and puts the button back to
    // "stopped".
    if (!mRecordButtonElement)
        mRecordButtonElement = UIElement::elementWithView(mRecordButton.get());
    mRecordButtonElement->configureRolloverState("disabled", &KXRecordDoNothingAction, image("record-0D").get(),
                                                 image("record-0D").get(), image("record-0D").get());
    mRecordButtonElement->configureRolloverState("stopped", &KXRecordToggleAction, image("record-0N").get(),
                                                 image("record-0N").get(), image("record-0H").get());
    mRecordButtonElement->configureRolloverState("started", &KXRecordToggleAction, image("record-1N").get(),
                                                 image("record-1N").get(), image("record-1H").get());
    mRecordButtonElement->setState("stopped");
    // The element only stores the action for each state; the button sends whatever was last set on
    // it.
    mRecordButton->setAction(mRecordButtonElement->actionForState("stopped"));
}

void RecordButtonView::distributeTarget()
{
    mRecordButton->setTarget(this);
}

const std::string& RecordButtonView::state() const
{
    return mRecordButtonElement->state();
}

void RecordButtonView::setState(std::string_view state)
{
    mRecordButtonElement->setState(state);
    // The state is read back from the element, so the action fits the state the element really
    // has.
    mRecordButton->setAction(mRecordButtonElement->actionForState(mRecordButtonElement->state()));
}

void RecordButtonView::setEnabled(bool enabled)
{
    if (!enabled) {
        // A disabled button cannot stop what it started: the recording
        // ends first, with what it has.
        stopRecording(nullptr);
        // Set after the stop, because stopRecording returns early in any state but "started".
        setState("disabled");
    } else if (state() == "disabled") {
        // Only "disabled" is left this way, so enabling a button in "started" keeps its recording.
        setState("stopped");
    }
}

void RecordButtonView::toggle()
{
    if (state() == "stopped")
        setState("started");
    else if (state() == "started")
        setState("stopped");
    askController();
}

void RecordButtonView::askController()
{
    try {
        KXMicrophoneController::toggleMicRecord(this);
    } catch (const RKException& failure) {
        KXShowExceptionAlert(failure);
    } catch (const LMException& failure) {
        KXAlertWithText(0, LMString::string(failure.what()).get(), false);
    }
}

void RecordButtonView::stopRecording(LMNotification*)
{
    if (state() != "started")
        return;
    // Set before the controller is asked: a second stop notification arriving meanwhile finds
    // "stopped" and returns.
    setState("stopped");
    askController();
}

LMResponder::ActionHandler RecordButtonView::handlerForAction(LMSelector action)
{
    if (action == &KXRecordToggleAction)
        return [this](LMObject*) { toggle(); };
    if (action == &KXRecordDoNothingAction)
        return [this](LMObject*) { doNothing(); };
    return LMView::handlerForAction(action);
}
