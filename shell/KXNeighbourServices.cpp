/*
 * Keeps one shared pointer to the installed services, which is replaced without being deleted;
 * asking for them before installation raises an exception.
 */
#include "shell/KXNeighbourServices.h"

#include "platform/loom/foundation/LMException.h"

namespace {

KXNeighbourServices* gNeighbourServices = nullptr;

} // namespace

void KXInstallNeighbourServices(KXNeighbourServices* services)
{
    gNeighbourServices = services;
}

KXNeighbourServices& KXNeighbours()
{
    if (!gNeighbourServices)
        LMException::raise(LMGenericException, "the editing core and media layer services are not installed");
    return *gNeighbourServices;
}
