#pragma once
// What the event loop does with an exception that nothing caught: a timer,
// a delayed perform or an event handler that raised must not take the loop
// down, so the exception is reported on standard error and the loop goes on.

// Call from inside a catch block; `where` names what was running.
void LMReportUncaughtException(const char* where) noexcept;
