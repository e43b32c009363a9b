#pragma once
// The application object: owns the event loop of the main thread.

// Delegate told when the application has finished launching and before it quits.
class LMApplicationDelegate {
public:
    virtual ~LMApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
};

// Starts the application on the main thread and runs its event loop until
// terminate() is called; returns the process exit status. With no display
// (neither DISPLAY nor WAYLAND_DISPLAY set) the application runs on Qt's
// offscreen platform, so it starts anywhere on its built-in defaults.
int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate);

// Ends the running event loop after the current turn.
void LMApplicationTerminate(int status = 0);
