#pragma once
// Fades every display to black and back (the full-screen player's stop):
// a fade-out reserves the displays and keeps the reservation's token until
// the fade-in that follows gives it up. Main thread only.
#include <cstdint>

class ScreenFader {
public:
    ScreenFader() = delete;

    // The reservation lasts at most the emergency time, cut to 15 seconds.
    static void fadeOutWithDuration(float duration, bool synchronous, float emergencyResetDuration);
    // Nothing without a reservation.
    static void fadeInWithDuration(float duration, bool synchronous);
    // The reservation held, 0 when none.
    static uint32_t reservationToken();
};
