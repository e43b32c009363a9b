#pragma once
// The host's power management. A report of user activity keeps the machine
// from going to sleep for a while, as a user at the keyboard would: the
// login manager's "idle" inhibitor lock is taken at the first report and
// let go once no report came for kPMActivityHoldSeconds. The machine going
// to sleep and waking again is told to a handler. Main thread only; the
// login manager is reached over the system bus.
#include "platform/flint/FLErrors.h"

#include <cstdint>
#include <functional>

// The kind of activity: the user's.
inline constexpr uint8_t UsrActivity = 1;
inline constexpr int kPMActivityHoldSeconds = 30;
// The login manager cannot be reached or gave no lock.
inline constexpr OSErr kPMUnavailableErr = -28;

// noErr when the machine is kept awake now; paramErr for another kind;
// kPMUnavailableErr when the login manager cannot be reached or refuses the lock.
OSErr UpdateSystemActivity(uint8_t activity);
// Whether the lock is held now.
bool PMSystemActivityHeld();
// Lets the lock go at once (quitting).
void PMEndSystemActivity();

// Called with true before the machine sleeps, with false after it woke.
using PMSleepHandler = std::function<void(bool goingToSleep)>;
// Installs the handler (an empty one stops watching); false when the
// system bus cannot be reached.
bool PMWatchSleep(PMSleepHandler handler);
