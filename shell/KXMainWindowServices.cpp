/*
 * Keeps the single pointer through which the window code reaches its neighbours, and supplies the
 * default answers that fall back on the project's own play head.
 */
#include "shell/KXMainWindowServices.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMException.h"

#include <algorithm>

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

void KXMainWindowServices::setPlayHead(int32_t frame, LMObject*, uint32_t)
{
    // A negative frame becomes 0. The monitor follows second, because it draws whatever frame the
    // play head holds by then.
    RKSetProjectPlayHead(RKGetProject(), std::max<int32_t>(0, frame));
    KXUpdateMovieViewAtPlayHead();
}
