#include "IdleSubsystems.h"

#include "core/RKServiceRegistry.h"
#include "platform/gfx/InkPort.h"

void IdleEffects::RKRestoreGWorld(GWorldPtr port, GDHandle device)
{
    SetGWorld(port, device);
}

IdleSubsystems::IdleSubsystems()
{
    RKInstallAudioServices(&mAudio);
    RKInstallCaptureServices(&mCapture);
    RKInstallEffectsServices(&mEffects);
    RKInstallMediaLayerServices(&mMedia);
}

IdleSubsystems::~IdleSubsystems()
{
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}
