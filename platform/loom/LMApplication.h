#pragma once
// The application object: owns the event loop of the main thread.

#include <string_view>

inline constexpr std::string_view LMApplicationDidFinishLaunchingNotification =
    "LMApplicationDidFinishLaunchingNotification";
inline constexpr std::string_view LMApplicationWillTerminateNotification = "LMApplicationWillTerminateNotification";

// Delegate told when the application has finished launching and before it quits.
class LMApplicationDelegate {
public:
    virtual ~LMApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
};

class LMApplication {
public:
    // Makes the application on first use; the thread that first asks is the
    // main thread. With no display (neither DISPLAY nor WAYLAND_DISPLAY set)
    // the application runs on Qt's offscreen platform.
    static LMApplication& sharedApplication();
    // True before the application exists only for the thread that will make it.
    static bool isMainThread();

    LMApplication(const LMApplication&) = delete;
    LMApplication& operator=(const LMApplication&) = delete;

private:
    LMApplication() = default;
};

// Starts the application on the main thread and runs its event loop until
// LMApplicationTerminate is called; returns the process exit status. The
// delegate hears applicationDidFinishLaunching on the first pass of the loop
// (then LMApplicationDidFinishLaunchingNotification is posted) and
// applicationWillTerminate as the loop ends (then
// LMApplicationWillTerminateNotification).
int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate);

// Ends the running event loop after the current turn.
void LMApplicationTerminate(int status = 0);
