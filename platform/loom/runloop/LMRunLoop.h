#pragma once
// The run loop of a thread, over Qt's event loop. Timers are scheduled in
// modes; a timer fires only while the loop runs in one of its modes, so a
// timer of the default mode waits while an event-tracking loop or a modal
// panel runs, and a timer of the common modes fires in all three.

#include "platform/loom/foundation/LMDate.h"

#include <memory>
#include <string>
#include <string_view>

class LMTimer;

inline constexpr std::string_view LMDefaultRunLoopMode = "LMDefaultRunLoopMode";
inline constexpr std::string_view LMEventTrackingRunLoopMode = "LMEventTrackingRunLoopMode";
inline constexpr std::string_view LMModalPanelRunLoopMode = "LMModalPanelRunLoopMode";
// Not a mode of its own: scheduling in it schedules in the default, the
// event-tracking and the modal-panel modes.
inline constexpr std::string_view LMRunLoopCommonModes = "LMRunLoopCommonModes";

class LMRunLoop {
public:
    // The loop of the calling thread (made on first use). On the main
    // thread this has the host's event loop made if none exists yet.
    static LMRunLoop& currentRunLoop();
    // The main thread's loop; raises LMGenericException before the
    // application exists.
    static LMRunLoop& mainRunLoop();
    // True on the thread that runs the host's event loop; before that loop
    // exists, on any thread.
    static bool isMainThread();
    // How the host's event loop is made when the main thread's loop is
    // first used before it exists: the layer that owns the host's
    // application object says so as the library loads. Null: nobody.
    static void setHostLoopMaker(void (*maker)());

    // The mode the loop runs in now; the default mode outside runMode.
    std::string currentMode() const;

    // Retains the timer until it is invalidated. A timer belongs to one loop.
    void addTimer(LMTimer* timer, std::string_view mode);

    // Runs the loop in the mode until the date passes or stop() is called;
    // with a date already past, handles what is waiting once and returns.
    void runMode(std::string_view mode, const LMDate* limitDate);
    void runUntilDate(const LMDate* limitDate) { runMode(LMDefaultRunLoopMode, limitDate); }
    // Ends the innermost runMode of this loop.
    void stop();

    // Marks a nested event loop that the caller runs itself (a modal
    // dialog, a drag) as running in a mode, for as long as the scope lives.
    class ModeScope {
    public:
        ModeScope(LMRunLoop& loop, std::string_view mode);
        ~ModeScope();
        ModeScope(const ModeScope&) = delete;
        ModeScope& operator=(const ModeScope&) = delete;

    private:
        LMRunLoop& mLoop;
    };

    ~LMRunLoop();
    LMRunLoop(const LMRunLoop&) = delete;
    LMRunLoop& operator=(const LMRunLoop&) = delete;

    struct Private;

private:
    LMRunLoop();
    friend class LMTimer;
    void removeTimer(LMTimer* timer);
    void reschedule();
    std::unique_ptr<Private> d;
};
