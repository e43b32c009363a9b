#include "IdleSubsystems.h"

#include "core/RKServiceRegistry.h"
#include "core/RKProject.h"
#include "effects/RKEffectRender.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/PlayControlView.h"

#include <algorithm>

int32_t IdleTimeline::KXGetPlayHead()
{
    return RKGetProject()->playHead;
}

void IdleTimeline::KXSetPlayHead(int32_t frame)
{
    RKGetProject()->playHead = std::max(0, frame);
}

void IdleMainWindow::monitorStart(LMObject*)
{
    if (mPlaying)
        return;
    mPlaying = true;
    LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewBeganPlayingNotification);
}

void IdleMainWindow::monitorStop(LMObject*)
{
    if (!mPlaying)
        return;
    mPlaying = false;
    LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewStoppedPlayingNotification);
}

void IdleMainWindow::scrubberMoveInDirection(char16_t arrow, int32_t frames)
{
    // With no crop markers the arrows step the play head.
    const int32_t step = arrow == LMLeftArrowFunctionKey ? -frames : frames;
    RKGetProject()->playHead = std::max(0, RKGetProject()->playHead + step);
}

bool IdleMainWindow::isHighDefinitionFormat()
{
    KXVideoFormat* format = KXVideoFactory::format();
    return format && format->isHighDefinition();
}

LMRef<LMString> IdleMainWindow::currentVideoFormatName()
{
    KXVideoFormat* format = KXVideoFactory::format();
    return format ? format->getName() : LMString::string("");
}

IdleSubsystems::IdleSubsystems()
{
    RKInstallTimelineServices(&mTimeline);
    KXInstallClipCellServices(&mClipCells);
    KXInstallMainWindowServices(&mMainWindow);
    RKInstallAudioServices(&mAudio);
    RKInstallCaptureServices(&mCapture);
    RKInstallEffectsServices(&mEffects);
    RKInstallMediaLayerServices(&mMedia);
    // Renders wait while the monitor plays; the timer itself runs only
    // while renders are queued.
    RKSetRenderTickGate([] { return KXMainWindowNeighbours().monitorIsPlaying(); });
}

IdleSubsystems::~IdleSubsystems()
{
    RKInstallTimelineServices(nullptr);
    KXInstallClipCellServices(nullptr);
    KXInstallMainWindowServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKSetRenderTickGate(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}
