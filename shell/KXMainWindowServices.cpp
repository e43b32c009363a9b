#include "shell/KXMainWindowServices.h"

#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"

namespace {

KXMainWindowServices* gMainWindowServices = nullptr;

} // namespace

void KXInstallMainWindowServices(KXMainWindowServices* services)
{
    gMainWindowServices = services;
}

KXMainWindowServices& KXMainWindowNeighbours()
{
    if (!gMainWindowServices)
        LMException::raise(LMGenericException, "the main window's neighbour services are not installed");
    return *gMainWindowServices;
}

int32_t KXMainWindowServices::monitorPlayStartFrame() { return RKGetProject()->playHead; }
