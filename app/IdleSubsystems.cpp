#include "IdleSubsystems.h"

#include "core/RKServiceRegistry.h"
#include "core/RKProject.h"
#include "effects/RKEffectRecords.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/PlayControlView.h"

#include <algorithm>

void IdleEffects::RKRestoreGWorld(GWorldPtr port, GDHandle device)
{
    SetGWorld(port, device);
}

RKEffectRecord* IdleEffects::RKNewEffect()
{
    return RKNewEffectRecord();
}

void IdleEffects::RKDisposeEffect(RKEffectRecord* effect)
{
    RKDisposeEffectRecord(effect);
}

RKEffectRecord* IdleEffects::RKCopyEffect(RKEffectRecord* effect)
{
    return RKCopyEffectRecord(effect);
}

_PluginRec* IdleEffects::RKGetEffectPlugin(RKEffectRecord* effect)
{
    return effect->plugin;
}

uint8_t IdleEffects::RKGetPluginKind(_PluginRec* plugin)
{
    return plugin->kind;
}

_RKPluginTitleInfo* IdleEffects::RKGetEffectTitleSettings(RKEffectRecord* effect)
{
    return effect->titleInfo;
}

bool IdleEffects::RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings)
{
    return settings->overBlack != 0;
}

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
}

IdleSubsystems::~IdleSubsystems()
{
    RKInstallTimelineServices(nullptr);
    KXInstallClipCellServices(nullptr);
    KXInstallMainWindowServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}
