/*
 * Holds the raising defaults of the neighbour services and the pointer to the installed
 * implementation. An implementation overrides what it can answer, and whatever it leaves out still
 * raises with the service's name.
 */
#include "timeline/KXTimelineNeighbours.h"

#include "platform/loom/foundation/LMException.h"

namespace {

KXTimelineNeighbours* gNeighbours = nullptr;

// Never returns, which is why the services with a result need no return statement after it.
[[noreturn]] void missing(const char* entryPoint)
{
    LMException::raise(LMGenericException, "the timeline's neighbour service %s is not installed", entryPoint);
}

KXTimelineNeighbours gMissing;

} // namespace

bool KXTimelineNeighbours::isLaunching()
{
    missing(__func__);
}

void KXTimelineNeighbours::deselectClipViewerAndShelfTracks()
{
    missing(__func__);
}

int32_t KXTimelineNeighbours::monitorOffsetFromFirstClip()
{
    missing(__func__);
}

LMObject* KXTimelineNeighbours::applicationObject()
{
    missing(__func__);
}

void KXTimelineNeighbours::deselectEverything()
{
    missing(__func__);
}

void KXTimelineNeighbours::showClipInfo(LMObject*)
{
    missing(__func__);
}

void KXTimelineNeighbours::updateProjectInfo()
{
    missing(__func__);
}

void KXTimelineNeighbours::setRenderingHold(bool)
{
    missing(__func__);
}

LMMenu* KXTimelineNeighbours::contextualMenuNamed(std::string_view)
{
    missing(__func__);
}

void KXTimelineNeighbours::ensurePluginUserInterfaceInitialized()
{
    missing(__func__);
}

void KXInstallTimelineNeighbours(KXTimelineNeighbours* neighbours)
{
    gNeighbours = neighbours;
}

KXTimelineNeighbours& KXTimelineNeighbour()
{
    // The choice is made at each call, so an installed object must stay alive until null or
    // another object is installed.
    return gNeighbours ? *gNeighbours : gMissing;
}
