/*
 * Runs a modal progress panel for a long task, which drives it by direct calls or by posting
 * update notifications. The factory method creates a controller and initialises it, and loading
 * its window calls back into makePanel to fill the outlets. Showing the panel opens a modal
 * session and subscribes to updates; each update then sets the bar and texts and lets the session
 * handle events. A null mSessionId means that no session is open, and the other methods decide by
 * it whether to show, run or close. Stop only announces the request and sets a flag, so the task
 * itself must react.
 */
#include "shell/KXProgressPanelController.h"

#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXAppController.h"
#include "shell/LMStringTruncator.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What every panel shares, measured by the first initialisation.
struct SharedMeasures {
    // Set once and never cleared: later panels reuse the first one's widths and fonts, so they
    // must share its layout for shortened texts to fit.
    bool measured = false;
    TextAttributes attributes;
    TextAttributes titleAttributes;
    float titleWidth = 0;
    float upperWidth = 0;
    float lowerWidth = 0;
};

SharedMeasures& shared()
{
    static SharedMeasures measures;
    return measures;
}

TextAttributes blackText(const std::string& family, float size)
{
    TextAttributes attributes;
    attributes.fontName = family;
    attributes.pointSize = size;
    attributes.red = attributes.green = attributes.blue = 0;
    attributes.alpha = 1;
    return attributes;
}

LMRef<LMWindow> buildProgressPanel(LMObject* owner)
{
    // The controller builds its own panel because it keeps the fields as outlets. An owner of
    // another class, or null, raises an exception.
    auto* controller = dynamic_cast<KXProgressPanelController*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "the progress panel's layout needs its controller");
    return controller->makePanel(150, "progressStopButton");
}

void registerLayout()
{
    // Every initialisation calls this, but the static initialiser registers the layout only the
    // first time.
    static const bool registered = [] {
        LMLayout::registerLayout("KXProgressPanel", buildProgressPanel);
        return true;
    }();
    (void)registered;
}

// With TORVEL_TRACE_ALERTS set, each panel's title is written on standard
// error when it is shown (and, as a sheet, that it hangs on the project
// window) and when it closes, as alerts are.
void tracePanel(const KXProgressPanelController& panel, const char* what)
{
    // The environment is read at the first call only; setting the variable later has no effect.
    static const bool tracing = std::getenv("TORVEL_TRACE_ALERTS") != nullptr;
    if (!tracing)
        return;
    LMRef<LMString> title = panel.titleText();
    std::fprintf(stderr, "panel: %s | %s\n", title ? title->utf8().c_str() : "", what);
}

LMRef<LMString> fitted(const LMString* text, float width, const TextAttributes& attributes)
{
    return LMStringTruncator::centerTruncateString(text, width, &attributes, KXProgressPanelController::elipsisString());
}

} // namespace

LMRef<LMPanel> KXProgressPanelController::makePanel(float height, const char* cancelTitleKey)
{
    // Fields are placed by their distance from the top. At height 150 the title lies at y 116, the
    // upper text at 92, the bar at 70 and the lower text at 48, while the button takes y 10 to 40.
    const float width = 460;
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    LMView* content = panel->contentView();
    mTitleTextField = LMTextField::labelWithString("", LMMakeRect(20, height - 34, width - 40, 20));
    mTitleTextField->setFont("", 14);
    mUpperTextField = LMTextField::labelWithString("", LMMakeRect(20, height - 58, width - 40, 18));
    mUpperTextField->setFont("", 12);
    mProgressIndicator = LMMake<LMProgressIndicator>(LMMakeRect(20, height - 80, width - 40, 16));
    mLowerTextField = LMTextField::labelWithString("", LMMakeRect(20, height - 102, width - 40, 17));
    mLowerTextField->setFont("", 11);
    mCancelButton = LMMake<LMButton>(LMMakeRect(width - 110, 10, 90, 30));
    mCancelButton->setTitle(StringUtil::localizedString(cancelTitleKey)->utf8());
    // The Escape character as key equivalent lets that key press Stop.
    mCancelButton->setKeyEquivalent("\x1b");
    // The handler holds a plain pointer, because the controller owns the button and a counted
    // reference back would keep both alive forever.
    mCancelButton->setActionHandler([this](LMObject* sender) { cancel(sender); });
    for (LMView* view : {static_cast<LMView*>(mTitleTextField.get()), static_cast<LMView*>(mUpperTextField.get()),
                         static_cast<LMView*>(mProgressIndicator.get()), static_cast<LMView*>(mLowerTextField.get()),
                         static_cast<LMView*>(mCancelButton.get())}) {
        // The flexible margin below keeps the fields at their distance from the top when
        // initWithTitle cuts the button's strip off the bottom.
        view->setAutoresizingMask(LMViewMinYMargin);
        content->addSubview(view);
    }
    return panel;
}

LMRef<KXProgressPanelController> KXProgressPanelController::panel(const LMString* title, const LMString* upperText,
                                                                  const LMString* lowerText, bool indeterminate,
                                                                  double maxValue, bool allowsCancel)
{
    // Callers must check the result: it is null when the window or one of its required fields
    // could not be made.
    auto controller = LMMake<KXProgressPanelController>();
    if (!controller->initWithTitle(title, upperText, lowerText, indeterminate, maxValue, allowsCancel))
        return nullptr;
    return controller;
}

LMRef<LMDictionary> KXProgressPanelController::progressDictionaryWithValue(double value, double percent,
                                                                           const LMString* upperText,
                                                                           const LMString* lowerText)
{
    // Zero and null both mean "not given". With nothing given there is no dictionary at all, and
    // hasProgress takes a missing one as a plain request to handle events.
    if (value == 0.0 && percent == 0.0 && !upperText && !lowerText)
        return nullptr;
    auto dictionary = LMMutableDictionary::dictionary();
    if (value != 0.0)
        dictionary->setObject(LMNumber::numberWithDouble(value), KXProgressPanelValue);
    if (percent != 0.0)
        dictionary->setObject(LMNumber::numberWithDouble(percent), KXProgressPanelPercent);
    if (upperText)
        dictionary->setObject(LMRef<LMObject>(const_cast<LMString*>(upperText)), KXProgressPanelUpperText);
    if (lowerText)
        dictionary->setObject(LMRef<LMObject>(const_cast<LMString*>(lowerText)), KXProgressPanelLowerText);
    return dictionary;
}

LMString* KXProgressPanelController::elipsisString()
{
    // The static reference keeps the string alive, so callers may use the returned pointer without
    // owning it.
    static const LMRef<LMString> ellipsis = StringUtil::localizedString("progressElipisString");
    return ellipsis.get();
}

KXProgressPanelController::~KXProgressPanelController()
{
    // The observer was registered by address, so it must be withdrawn before the object goes.
    stopFollowing();
}

bool KXProgressPanelController::initWithTitle(const LMString* title, const LMString* upperText,
                                              const LMString* lowerText, bool indeterminate, double maxValue,
                                              bool allowsCancel)
{
    registerLayout();
    // The title field shows whether the window is loaded already, so a repeated initialisation
    // reuses it and only resets the contents.
    if (!mTitleTextField) {
        try {
            loadWindow();
        } catch (const LMException& e) {
            std::fprintf(stderr, "Torvel: the progress panel cannot be made: %s\n", e.what());
            return false;
        }
    }
    // The cancel button is not required here, since an earlier initialisation without Stop has
    // removed it.
    if (!mTitleTextField || !mUpperTextField || !mLowerTextField || !mProgressIndicator)
        return false;
    SharedMeasures& measures = shared();
    if (!measures.measured) {
        measures.measured = true;
        measures.attributes = blackText(mLowerTextField->fontFamily(), mLowerTextField->fontSize());
        measures.titleAttributes = blackText("", 13);
        measures.titleWidth = window()->contentView()->frame().size.width - 40;
        // With the fields 420 wide, as makePanel lays them out, 417 is left for the upper and
        // lower texts.
        measures.lowerWidth = mLowerTextField->frame().size.width - 3;
        measures.upperWidth = mUpperTextField->frame().size.width - 3;
    }
    // Only the title is shortened here; the upper and lower texts go in as given, and hasProgress
    // shortens later ones. A null text becomes an empty string.
    mTitleTextField->setStringValue(title ? fitted(title, measures.titleWidth, measures.titleAttributes).get()
                                          : LMString::string().get());
    mUpperTextField->setStringValue(upperText ? upperText : LMString::string().get());
    mLowerTextField->setStringValue(lowerText ? lowerText : LMString::string().get());
    if (indeterminate) {
        mProgressIndicator->setUsesThreadedAnimation(true);
        mProgressIndicator->setIndeterminate(true);
        mProgressIndicator->startAnimation(nullptr);
    } else {
        mProgressIndicator->setUsesThreadedAnimation(false);
        mProgressIndicator->setIndeterminate(false);
        mProgressIndicator->stopAnimation(nullptr);
        // A maximum of 0 keeps the one the indicator already has.
        if (maxValue != 0.0)
            mProgressIndicator->setMaxValue(maxValue);
    }
    mAllowsCancel = allowsCancel;
    if (mCancelButton) {
        if (allowsCancel) {
            mCancelButton->setEnabled(true);
        } else {
            // Without Stop the panel is shorter by the button's top edge less 3.
            const LMRect button = mCancelButton->frame();
            const float shorter = button.origin.y + button.size.height - 3;
            mCancelButton->removeFromSuperview();
            mCancelButton = nullptr;
            LMRect frame = window()->frame();
            frame.origin.y += shorter;
            frame.size.height -= shorter;
            window()->setFrame(frame, false);
        }
    }
    return true;
}

void KXProgressPanelController::showWindow(LMObject*)
{
    // A start time already noted by showWindowWithDelay is kept, so estimates of the remaining
    // time count from the start of the task, not from the panel's appearance.
    if (mStartTicks == 0)
        mStartTicks = TickCount();
    // The panel was closed before it ever appeared, so this showing is dropped. The flag is used
    // up, and a later call shows the panel again.
    if (mDoneBeforeShow) {
        mDoneBeforeShow = false;
        return;
    }
    LMApplication& app = LMApplication::sharedApplication();
    // A session still open from an earlier showing is ended first, as mSessionId can hold only
    // one.
    if (mSessionId) {
        app.endModalSession(mSessionId);
        mSessionId = nullptr;
    }
    // Makes the next beResponsive due at once.
    mNextUpdate = 0;
    LMWindow* panel = window();
    KXAppController* controller = KXAppController::sharedInstance();
    LMWindow* project = controller ? controller->projectWindow() : nullptr;
    // The panel hangs on the project window only if that is the one visible window and nothing
    // else is modal; otherwise it stands alone, centred.
    if (project && project->isVisible() && !app.modalWindow() && UserInterfaceUtil::numberOfVisibleWindows() == 1) {
        app.beginSheet(panel, project, nullptr);
        mIsSheet = true;
    }
    mSessionId = app.beginModalSessionForWindow(panel);
    if (!mSessionId)
        LMException::raise(LMGenericException, "unable to get modal session for %s", "KXProgressPanelController");
    // Update notifications arrive only from here on. A panel waiting after showWindowWithDelay
    // therefore comes up through a direct call such as beResponsive.
    LMNotificationCenter::defaultCenter().addObserver(this, &KXProgressPanelController::hasProgress,
                                                      KXProgressPanelUpdateRequestNotification);
    if (!mIsSheet) {
        panel->center();
        panel->makeKeyAndOrderFront(nullptr);
    }
    tracePanel(*this, "shown");
    if (mIsSheet)
        tracePanel(*this, "sheet on the project window");
    app.runModalSession(mSessionId);
}

void KXProgressPanelController::showWindowWithDelay()
{
    // Only the time is noted; a task that closes the panel within the first second never shows it.
    mStartDate = LMDate::date();
    mStartTicks = TickCount();
}

void KXProgressPanelController::showIfDue()
{
    // A moment in the past gives a negative interval: 0.8 seconds after the start it is -0.8 and
    // the panel waits, after 1.2 seconds it is -1.2 and the panel is shown.
    if (!mSessionId && mStartDate && mStartDate->timeIntervalSinceNow() < -1.0)
        showWindow();
}

void KXProgressPanelController::closeWindow()
{
    closeWindowAndEndModalSession(true);
}

void KXProgressPanelController::closeWindowForException()
{
    closeWindowAndEndModalSession(false);
}

void KXProgressPanelController::closeWindowAndEndModalSession(bool endModalSession)
{
    // Closing can drop the last outside reference; this one keeps the object alive until its
    // members are reset.
    LMRef<KXProgressPanelController> keep(this);
    if (mSessionId) {
        LMApplication& app = LMApplication::sharedApplication();
        LMWindow* panel = window();
        try {
            // A sheet is detached from its parent and then hidden. A panel on its own stops the
            // modal state only if it is the current modal window, so another window's is not
            // disturbed.
            if (mIsSheet) {
                app.endSheet(panel, 0);
                panel->orderOut(nullptr);
            } else if (app.modalWindow() == panel) {
                app.stopModal();
            }
        } catch (const LMException& e) {
            // Logged and not passed on, so that the session is still ended below.
            syslog(LOG_WARNING, "%s", e.what());
        }
        // The session ends in either case: one left open after a failure
        // would keep every other window of the application blocked.
        (void)endModalSession;
        app.endModalSession(mSessionId);
        panel->close();
        mSessionId = nullptr;
        // showWindow only ever sets this flag, so it must be cleared here for the next showing to
        // choose afresh.
        mIsSheet = false;
        tracePanel(*this, "closed");
    } else {
        // There was no panel to close. The flag makes the next showWindow, perhaps a delayed one,
        // do nothing.
        mDoneBeforeShow = true;
    }
    stopFollowing();
}

void KXProgressPanelController::stopFollowing()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

void KXProgressPanelController::hasProgress(LMNotification* notification)
{
    // Running the session can handle events that close and release this panel, so it is held until
    // the method returns.
    LMRef<KXProgressPanelController> keep(this);
    showIfDue();
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    // An empty update just gives the session a turn, without the time limit that beResponsive
    // applies.
    if (!info || info->count() == 0) {
        if (mSessionId)
            LMApplication::sharedApplication().runModalSession(mSessionId);
        return;
    }
    // A percentage takes precedence over a value and is scaled to the bar's maximum: 25 percent
    // with a maximum of 200 sets 25 * 200 * 0.01 = 50.
    if (auto* percent = info->objectForKeyOfClass<LMNumber>(KXProgressPanelPercent))
        setValue(percent->doubleValue() * maxValue() * 0.01);
    else if (auto* value = info->objectForKeyOfClass<LMNumber>(KXProgressPanelValue))
        setValue(value->doubleValue());
    const SharedMeasures& measures = shared();
    // The comparison is with the text on display, so an unchanged text is not measured again. One
    // that was shortened differs from its full form and is fitted anew.
    if (auto* upper = info->objectForKeyOfClass<LMString>(KXProgressPanelUpperText); upper && !upper->isEqualToString(upperText().get()))
        mUpperTextField->setStringValue(fitted(upper, measures.upperWidth, measures.attributes).get());
    if (auto* lower = info->objectForKeyOfClass<LMString>(KXProgressPanelLowerText); lower && !lower->isEqualToString(lowerText().get()))
        mLowerTextField->setStringValue(fitted(lower, measures.lowerWidth, measures.attributes).get());
    beResponsive();
}

void KXProgressPanelController::beResponsive()
{
    showIfDue();
    if (!mSessionId)
        return;
    // Limits how often events are handled, so that a task may call this in a tight loop. Ticks are
    // sixtieths of a second: after a turn at tick 1000 the next comes at 1016 at the earliest,
    // about a quarter of a second later.
    const uint32_t now = TickCount();
    if (now <= mNextUpdate)
        return;
    mNextUpdate = now + 15;
    LMRef<KXProgressPanelController> keep(this);
    LMApplication::sharedApplication().runModalSession(mSessionId);
}

LMRef<LMString> KXProgressPanelController::timeStringForPercent(float fractionDone)
{
    // The first call starts the clock if showing the panel has not done so.
    if (mStartTicks == 0)
        mStartTicks = TickCount();
    // Without a known end there is nothing to estimate, so callers must expect null.
    if (isIndeterminate())
        return nullptr;
    return DateTimeUtil::timeRemainingStringForPercentDone(fractionDone, mStartTicks);
}

void KXProgressPanelController::cancel(LMObject*)
{
    // The flag is set after the post, so it is not yet set by this call when the notification goes
    // out. Nothing here closes the panel; that is left to the observers and to whoever reads the
    // flag.
    LMNotificationCenter::defaultCenter().postNotificationName(KXProgressPanelCanceledNotification, LMRef<LMObject>(this));
    mCancelRequested = true;
}

bool KXProgressPanelController::isIndeterminate() const
{
    return mProgressIndicator && mProgressIndicator->isIndeterminate();
}

double KXProgressPanelController::value() const
{
    // Without an indicator the getters give 0 and the setters do nothing, so these methods can be
    // called before the window is loaded.
    return mProgressIndicator ? mProgressIndicator->doubleValue() : 0.0;
}

void KXProgressPanelController::setValue(double value)
{
    if (mProgressIndicator)
        mProgressIndicator->setDoubleValue(value);
}

void KXProgressPanelController::incrementBy(double delta)
{
    if (mProgressIndicator)
        mProgressIndicator->incrementBy(delta);
}

double KXProgressPanelController::maxValue() const
{
    // hasProgress scales percentages by this, so the 0 given without an indicator turns each of
    // them into 0.
    return mProgressIndicator ? mProgressIndicator->maxValue() : 0.0;
}

void KXProgressPanelController::setMaxValue(double value)
{
    if (mProgressIndicator)
        mProgressIndicator->setMaxValue(value);
}

LMRef<LMString> KXProgressPanelController::titleText() const
{
    // Returns the text on display, which initWithTitle may have shortened.
    return mTitleTextField ? mTitleTextField->stringValue() : LMString::string();
}

void KXProgressPanelController::setTitleText(const LMString* text)
{
    // Unlike initWithTitle this does not shorten the text, so the caller must see that it fits.
    if (mTitleTextField)
        mTitleTextField->setStringValue(text);
}

LMRef<LMString> KXProgressPanelController::upperText() const
{
    return mUpperTextField ? mUpperTextField->stringValue() : LMString::string();
}

void KXProgressPanelController::setUpperText(const LMString* text)
{
    // Set as given too; only texts that arrive through hasProgress are fitted to the width.
    if (mUpperTextField)
        mUpperTextField->setStringValue(text);
}

LMRef<LMString> KXProgressPanelController::lowerText() const
{
    return mLowerTextField ? mLowerTextField->stringValue() : LMString::string();
}

void KXProgressPanelController::setLowerText(const LMString* text)
{
    if (mLowerTextField)
        mLowerTextField->setStringValue(text);
}

void KXProgressPanelController::showProgressIndicator()
{
    if (mProgressIndicator)
        mProgressIndicator->setHidden(false);
}

void KXProgressPanelController::hideProgressIndicator()
{
    // Only the visibility changes here; the bar's value and its animation are not touched.
    if (mProgressIndicator)
        mProgressIndicator->setHidden(true);
}

void KXProgressPanelController::startAnimation()
{
    if (mProgressIndicator)
        mProgressIndicator->startAnimation(nullptr);
}

void KXProgressPanelController::stopAnimation()
{
    if (mProgressIndicator)
        mProgressIndicator->stopAnimation(nullptr);
}

void RKPostLoomNotification_UpdateProgressWindow(double value, double percent)
{
    // Lets code without a controller report progress: a shown panel picks it up as an observer.
    // Two zeros give a null dictionary, which still gives the panel a turn at events.
    LMRef<LMDictionary> info = KXProgressPanelController::progressDictionaryWithValue(value, percent, nullptr, nullptr);
    syslog(LOG_DEBUG, "RKPostLoomNotification_UpdateProgressWindow called: %f %f", value, percent);
    LMNotificationCenter::defaultCenter().postNotificationName(KXProgressPanelUpdateRequestNotification, nullptr, info);
}
