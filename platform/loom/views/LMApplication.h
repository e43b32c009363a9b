#pragma once
// The application object: owns the event loop of the main thread, delivers
// events (sendEvent, overridable by a subclass installed before the
// application starts), runs modal windows and modal sessions, attaches
// sheets, keeps the windows and the main menu, and is the last responder.
//
// Each event that Qt delivers becomes a framework event that goes through
// sendEvent; standard controls still get Qt's own handling afterwards.
// Application-modal runs and sessions block input to every other window
// (a click there beeps); a sheet blocks its parent window.

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMResponder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class LMMenu;
class LMWindow;

inline constexpr std::string_view LMApplicationDidFinishLaunchingNotification =
    "LMApplicationDidFinishLaunchingNotification";
inline constexpr std::string_view LMApplicationWillTerminateNotification = "LMApplicationWillTerminateNotification";
inline constexpr std::string_view LMApplicationDidBecomeActiveNotification = "LMApplicationDidBecomeActiveNotification";
inline constexpr std::string_view LMApplicationWillResignActiveNotification =
    "LMApplicationWillResignActiveNotification";
inline constexpr std::string_view LMApplicationDidResignActiveNotification = "LMApplicationDidResignActiveNotification";

// Answers of modal runs and sessions.
inline constexpr int32_t LMRunStoppedResponse = -1000;
inline constexpr int32_t LMRunAbortedResponse = -1001;
inline constexpr int32_t LMRunContinuesResponse = -1002;

enum class LMTerminateReply { Cancel = 0, Now = 1, Later = 2 };

// Delegate told when the application has finished launching, asked before
// it quits and told when it becomes active or not.
class LMApplicationDelegate {
public:
    virtual ~LMApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual LMTerminateReply applicationShouldTerminate() { return LMTerminateReply::Now; }
    virtual void applicationWillTerminate() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
};

// A modal session begun for a window; ended with endModalSession.
using LMModalSession = struct LMModalSessionRecord*;

class LMApplication : public LMResponder {
public:
    // Makes the application on first use; the thread that first asks is the
    // main thread. With no display (neither DISPLAY nor WAYLAND_DISPLAY set)
    // the application runs on Qt's offscreen platform.
    static LMApplication& sharedApplication();
    // True when the application runs on the offscreen platform (no display
    // was named, or that platform was asked for): no screen a user sees.
    static bool runsWithoutDisplay();
    // Installs a subclass as the shared application; only before the first
    // sharedApplication (raises LMGenericException afterwards).
    static void setSharedApplication(LMRef<LMApplication> application);
    // True before the application exists only for the thread that will make it.
    static bool isMainThread();

    ~LMApplication() override;

    void setDelegate(LMApplicationDelegate* delegate) { mDelegate = delegate; }
    LMApplicationDelegate* delegate() const noexcept { return mDelegate; }

    // Events.
    // Delivers an event (every event of the loop passes here): to its
    // window's sendEvent, or to Qt's own handling for events of no window.
    virtual void sendEvent(LMEvent* event);
    // The event being delivered; nil between events.
    LMEvent* currentEvent() const;
    // The next event matching the mask: those posted or waiting first, else
    // the loop runs in the mode until one comes or the date passes (nil
    // then). Without dequeue the event stays to be fetched again.
    LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, const LMDate* untilDate, std::string_view mode, bool dequeue);
    // Posted events are fetched by nextEventMatchingMask or, when nobody
    // asks, delivered through sendEvent on a later pass.
    void postEvent(LMEvent* event, bool atStart);
    void discardEventsMatchingMask(uint64_t mask, LMEvent* beforeEvent);
    // Periodic events join the queue after the delay and then every period
    // until stopped (at most one waits at a time). Raises
    // LMInvalidArgumentException when they are already on.
    void startPeriodicEvents(double delay, double period);
    void stopPeriodicEvents();

    // Windows.
    std::vector<LMWindow*> windows() const;
    LMWindow* keyWindow() const;
    LMWindow* mainWindow() const;
    LMWindow* windowWithWindowNumber(int32_t number) const;
    LMMenu* mainMenu() const;
    void setMainMenu(LMMenu* menu);

    // Modal windows. runModalForWindow shows the window and runs the loop in
    // the modal-panel mode until stopModal, stopModalWithCode or abortModal;
    // it answers the code (LMRunStoppedResponse, LMRunAbortedResponse).
    int32_t runModalForWindow(LMWindow* window);
    LMModalSession beginModalSessionForWindow(LMWindow* window);
    // Handles what is waiting once; LMRunContinuesResponse until the
    // session is stopped.
    int32_t runModalSession(LMModalSession session);
    void endModalSession(LMModalSession session);
    // The innermost modal run or session.
    void stopModal();
    void stopModalWithCode(int32_t code);
    void abortModal();
    // The window of the innermost modal run or session; nil when none.
    LMWindow* modalWindow() const;

    // Sheets: the sheet is attached to the window and shown; endSheet calls
    // the completion with the code (the caller orders the sheet out) and,
    // when the sheet runs modally, ends that run with the code.
    void beginSheet(LMWindow* sheet, LMWindow* docWindow, std::function<void(int32_t returnCode)> didEnd);
    void endSheet(LMWindow* sheet, int32_t returnCode = 0);

    // Activity.
    bool isActive() const;
    void activateIgnoringOtherApps(bool flag);
    // The quit command: asks the delegate, then ends the loop.
    void terminate(LMObject* sender);

    // The last responders of the chain: the application, then its delegate
    // when the delegate is a responder.
    LMResponder* nextResponder() const override;
    // Sends an action: to the target, or (nil target) along the responder
    // chain of the key window, its delegate, the main window, the
    // application and its delegate. False when nobody took it.
    bool sendAction(LMSelector action, LMResponder* target, LMObject* sender);
    // The responder that would take the action (nil for none).
    LMResponder* targetForAction(LMSelector action, LMResponder* target);
    ActionHandler handlerForAction(LMSelector action) override;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

protected:
    LMApplication();

private:
    friend struct LMApplicationAccess;
    std::unique_ptr<Private> d;
    LMApplicationDelegate* mDelegate = nullptr;
};

// Starts the application on the main thread and runs its event loop until
// it terminates; returns the process exit status. The delegate hears
// applicationDidFinishLaunching on the first pass of the loop (then
// LMApplicationDidFinishLaunchingNotification is posted) and
// applicationWillTerminate as the loop ends (then
// LMApplicationWillTerminateNotification).
int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate);
// The status the process ends with, after saying so on standard error, when
// DISPLAY names a display that cannot be opened.
inline constexpr int LMDisplayUnreachableStatus = 69;

// Ends the running event loop (and every loop nested in it) after the
// current turn, telling the delegate and the observers first, then writing
// the user defaults. While the loop runs, changed defaults are written
// half a second after a burst of changes.
void LMApplicationTerminate(int status = 0);

// The alert sound; counted, so that callers can see it was asked for.
void LMBeep();
uint64_t LMBeepCount();
