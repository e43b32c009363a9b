#pragma once
// Work handed to a run loop for later: after a delay on the current
// thread's loop, or on the main thread from any thread.

#include <functional>

// Runs the action on the current thread's loop after the delay in seconds,
// in the default mode; a delay of 0 runs it on the loop's next pass, never
// before this call returns.
void LMPerformAfterDelay(std::function<void()> action, double delay);

// Runs the action on the main thread, in any of the common modes. With
// waitUntilDone the caller blocks until it has run (on the main thread
// itself it runs at once) and an exception it raises reaches the caller;
// otherwise it runs on a later pass and an exception is reported on
// standard error.
void LMPerformOnMainThread(std::function<void()> action, bool waitUntilDone);
