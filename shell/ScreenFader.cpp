#include "shell/ScreenFader.h"

#include "platform/loom/views/LMDisplayFade.h"

#include <algorithm>

namespace {

// The one reservation of the process, set by a fade-out and cleared by the
// fade-in after it.
LMDisplayFadeReservationToken sReservation = 0;

} // namespace

void ScreenFader::fadeOutWithDuration(float duration, bool synchronous, float emergencyResetDuration)
{
    const float emergency = std::min(emergencyResetDuration, 15.0f);
    sReservation = LMAcquireDisplayFadeReservation(emergency);
    if (sReservation != 0)
        LMDisplayFade(sReservation, duration, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, synchronous);
}

void ScreenFader::fadeInWithDuration(float duration, bool synchronous)
{
    if (sReservation == 0)
        return;
    LMDisplayFade(sReservation, duration, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, synchronous);
    LMReleaseDisplayFadeReservation(sReservation);
    sReservation = 0;
}

uint32_t ScreenFader::reservationToken()
{
    return sReservation;
}
