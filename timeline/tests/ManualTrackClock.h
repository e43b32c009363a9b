#pragma once
// A track clock that moves only when told, and a display timer that only
// notes whether it runs: the caller runs the ticks itself.
#include "timeline/DynamicTrackHost.h"

#include <functional>
#include <memory>

namespace timelinetest {

class ManualTrackClock : public DynamicTrackClock {
public:
    double time = 1000.0;
    int timersStarted = 0;
    bool running = false;

    double now() override { return time; }
    std::unique_ptr<Timer> startRepeatingTimer(double, std::function<void()>) override
    {
        ++timersStarted;
        return std::make_unique<Handle>(running);
    }

private:
    class Handle : public Timer {
    public:
        explicit Handle(bool& running) : mRunning(running) { mRunning = true; }
        ~Handle() override { mRunning = false; }

    private:
        bool& mRunning;
    };
};

} // namespace timelinetest
