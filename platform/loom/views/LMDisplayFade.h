#pragma once
// Fading every display to a colour and back, as the host's display services
// do: a reservation (held by one caller at a time, and given up by itself
// after its time) lets its holder blend the displays between normal (0) and
// the solid colour (1). Each screen is covered by a borderless window of the
// colour whose opacity follows the blend (where the window system blends
// windows; elsewhere the cover shows at the end of a fade to it).
#include <cstdint>

using LMDisplayFadeReservationToken = uint32_t;

// A token, or 0 (refused) while another reservation is held, for a time
// that is not positive or when there is no screen.
LMDisplayFadeReservationToken LMAcquireDisplayFadeReservation(float seconds);
// Blends from one level to another over the duration; with synchronous the
// call returns when the fade is done. False for a token that is not held.
bool LMDisplayFade(LMDisplayFadeReservationToken token, float seconds, float startBlend, float endBlend, float red,
                   float green, float blue, bool synchronous);
// Gives the reservation up and takes the covers away; false for a token
// that is not held.
bool LMReleaseDisplayFadeReservation(LMDisplayFadeReservationToken token);
// The blend shown now (0 with no covers).
float LMDisplayFadeBlend();
