// The audio core's own busy test, which the busy state of the editor asks.
#include "core/RKAudioClip.h"

bool RKIsAudioBusy()
{
    return false;
}
