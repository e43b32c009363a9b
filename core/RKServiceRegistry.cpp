/*
 * Keeps one pointer per service and hands it out as a reference, so that callers never see a null
 * service. An installer overwrites its pointer without looking at the old one, and the matching
 * accessor tests the pointer on each call before dereferencing it. There is no locking here.
 */
#include "core/RKServiceRegistry.h"

#include "core/RKException.h"

namespace {

RKMediaLayerServices* gMediaLayer;
RKShellServices* gShell;
RKTimelineServices* gTimeline;
RKAudioServices* gAudio;
RKEffectsServices* gEffects;
RKCaptureServices* gCapture;
RKShareServices* gShare;

// The check covers only the moment of the call: a reference that a caller keeps is not tested
// again after the service is replaced or uninstalled.
template <class Service>
Service& installed(Service* service, const char* name)
{
    // RKThrowFailure has to leave by throwing, because the return below dereferences the pointer.
    if (service == nullptr)
        RKThrowFailure(kRKProgrammerFailure, 0, name, "UNKNOWN MODULE");
    return *service;
}

} // namespace

void RKThrowServiceMissing(const char* entryPoint)
{
    // The header declares this function noreturn, so this call must not come back either.
    RKThrowFailure(kRKProgrammerFailure, 0, entryPoint, "UNKNOWN MODULE");
}

void RKInstallMediaLayerServices(RKMediaLayerServices* services) { gMediaLayer = services; }
void RKInstallShellServices(RKShellServices* services) { gShell = services; }
void RKInstallTimelineServices(RKTimelineServices* services) { gTimeline = services; }
void RKInstallAudioServices(RKAudioServices* services) { gAudio = services; }
void RKInstallEffectsServices(RKEffectsServices* services) { gEffects = services; }
void RKInstallCaptureServices(RKCaptureServices* services) { gCapture = services; }
void RKInstallShareServices(RKShareServices* services) { gShare = services; }

RKMediaLayerServices& RKMediaLayer() { return installed(gMediaLayer, "media layer services not installed"); }
RKShellServices& RKShell() { return installed(gShell, "shell services not installed"); }
RKTimelineServices& RKTimeline() { return installed(gTimeline, "timeline services not installed"); }
RKAudioServices& RKAudio() { return installed(gAudio, "audio services not installed"); }
RKEffectsServices& RKEffects() { return installed(gEffects, "effects services not installed"); }
RKCaptureServices& RKCapture() { return installed(gCapture, "capture services not installed"); }
RKShareServices& RKShare() { return installed(gShare, "share services not installed"); }
