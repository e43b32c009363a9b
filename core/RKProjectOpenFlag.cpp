// The project-open flag that about forty places of the system ask; the rest
// of project open and save is still open.
#include "core/RKProjectFile.h"

namespace {

uint8_t gProjectOpen;

} // namespace

uint8_t RKIsProjectOpen()
{
    return gProjectOpen;
}

void RKSetProjectOpen(uint8_t open)
{
    gProjectOpen = open;
}
