// The render timer and the effects engine's services.
#include "effects/RKRenderTimer.h"

#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectRender.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMEvent.h"

#include <exception>

namespace {

// In seconds. A tick runs a whole step before it returns, so a step that takes longer than this
// sets the real pace.
constexpr double kRenderInterval = 0.001;

// Set from the start until the tick that finds the queue empty, which clears it. It is kept so
// that this tick can invalidate the timer.
LMRef<LMTimer> gRKRenderTimer;
// With no gate set, only the busy state and the mouse buttons can hold a tick back.
RKRenderTickGate gRKTickGate = nullptr;
RKRenderFinishedHook gRKFinishedHook = nullptr;

// A failure marked silent is dropped here without an alert.
void RKReport(const RKException& failure)
{
    if (!failure.silent)
        RKShell().KXShowRKExceptionAlert(failure);
}

} // namespace

// There is one gate and one hook: a new one replaces the last, and nullptr removes it.
void RKSetRenderTickGate(RKRenderTickGate gate) { gRKTickGate = gate; }
void RKSetRenderFinishedHook(RKRenderFinishedHook hook) { gRKFinishedHook = hook; }

void RKStartRenderTimer()
{
    // Makes repeated starts harmless. A second timer would replace the only reference to the
    // first, which could then no longer be invalidated from here.
    if (gRKRenderTimer && gRKRenderTimer->isValid())
        return;
    // The last argument makes the timer repeat, which it must, since each tick does a single step.
    gRKRenderTimer = LMTimer::timerWithTimeInterval(kRenderInterval, [](LMTimer*) { RKRenderTimerTick(); }, true);
    // This is the loop of the calling thread, so the thread that starts the timer is the one that
    // renders.
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    loop.addTimer(gRKRenderTimer.get(), LMDefaultRunLoopMode);
    // The same timer is added under a second mode; with the default mode alone, rendering would
    // stall while a modal panel is open.
    loop.addTimer(gRKRenderTimer.get(), LMModalPanelRunLoopMode);
}

// Tells that the timer is scheduled, not that steps advance: it stays true while ticks are being
// held back.
bool RKRenderTimerRuns() { return gRKRenderTimer && gRKRenderTimer->isValid(); }

void RKRenderTimerTick()
{
    // The timer stays valid, so the next tick asks again. The gate is asked last, only when the
    // first two conditions allow a step. The wait also delays the stop and the finished hook when
    // the queue is already empty.
    if (RKIsAppBusy() || LMEvent::pressedMouseButtons() != 0 || (gRKTickGate && gRKTickGate()))
        return;
    if (RKGetEffectRenderQueue()) {
        try {
            RKRenderEffectStep();
        } catch (const RKException& failure) {
            // Caught apart from other exceptions so that the failure keeps its own silent mark.
            RKReport(failure);
        } catch (const std::exception& failure) {
            // A framework failure inside a frame: the step has failed that
            // render already; the user is told what it said.
            RKException shown{};
            // Wrapped as an RKException so that both sorts of failure reach the user through the
            // same alert.
            shown.failureMode = kRKBadArgumentFailure;
            shown.errorMessage = failure.what();
            RKReport(shown);
        }
        // Reached after a failure too, so one failed step does not stop the timer. If this step
        // emptied the queue, the stop is left to a later tick.
        return;
    }
    // The timer is null when a tick is called directly without a start.
    if (gRKRenderTimer)
        gRKRenderTimer->invalidate();
    // Cleared before the hook runs, so a hook that queues more work can start a fresh timer and
    // RKRenderTimerRuns already answers false.
    gRKRenderTimer = nullptr;
    if (gRKFinishedHook)
        gRKFinishedHook();
}

// The leading :: here and below is essential: the method hides the free function of the same name,
// and without it the call would recurse without end.
RKEffectRecord* RKEffectsEngineServices::RKNewEffect() { return ::RKNewEffect(); }
void RKEffectsEngineServices::RKDisposeEffect(RKEffectRecord* effect) { ::RKDisposeEffect(effect); }
RKEffectRecord* RKEffectsEngineServices::RKCopyEffect(RKEffectRecord* effect) { return ::RKCopyEffect(effect); }
void RKEffectsEngineServices::RKForgetEffectUndoRecord(RKEffectRecord* effect, RKUndoSnapshot* snapshot)
{
    ::RKForgetEffectUndoRecord(effect, snapshot);
}
_PluginRec* RKEffectsEngineServices::RKGetEffectPlugin(RKEffectRecord* effect)
{
    // Null means either no effect or an effect whose plug-in is missing.
    return effect ? effect->plugin : nullptr;
}
// Real kinds run from 101 to 105, so 0 can only mean that there is none.
uint8_t RKEffectsEngineServices::RKGetPluginKind(_PluginRec* plugin) { return plugin ? plugin->kind : 0; }
_RKPluginTitleInfo* RKEffectsEngineServices::RKGetEffectTitleSettings(RKEffectRecord* effect)
{
    return effect ? effect->titleInfo : nullptr;
}
bool RKEffectsEngineServices::RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings)
{
    return settings && settings->overBlack != 0;
}
bool RKEffectsEngineServices::RKIsPluginLoaded(_PluginRec* plugin) { return ::RKIsPluginLoaded(plugin); }
_RKClip* RKEffectsEngineServices::effectSourceClips(RKEffectRecord* effect)
{
    // Null for an effect without a render state as well. The clips still belong to the effect's
    // side; the caller only borrows them.
    return effect && effect->renderState ? effect->renderState->sourceClips : nullptr;
}
bool RKEffectsEngineServices::RKClipHasFilterEffect(_RKClip* clip) { return clip && clip->filterEffect; }
bool RKEffectsEngineServices::RKClipHasSpeedEffect(_RKClip* clip) { return ::RKClipHasSpeedEffect(clip); }
bool RKEffectsEngineServices::RKTransitionNeedsClipBefore(_RKClip* transition)
{
    return ::RKTransitionNeedsClipBefore(static_cast<const _RKClip*>(transition));
}
bool RKEffectsEngineServices::RKTransitionNeedsClipAfter(_RKClip* transition)
{
    return ::RKTransitionNeedsClipAfter(static_cast<const _RKClip*>(transition));
}
int32_t RKEffectsEngineServices::RKCountEffectRenders() { return ::RKCountEffectRenders(); }
void RKEffectsEngineServices::RKCancelEffectRenderForClip(_RKClip* clip) { ::RKCancelEffectRenderForClip(clip); }
void RKEffectsEngineServices::RKCancelAllEffectRenders() { ::RKCancelAllEffectRenders(); }
void RKEffectsEngineServices::RKStopAllEffectRendersForClosing() { ::RKStopAllEffectRendersForClosing(); }
void RKEffectsEngineServices::RKAbortEffectRenderQueue(uint8_t closing) { ::RKAbortEffectRenderQueue(closing); }
void RKEffectsEngineServices::RKRerenderInvalidTransitions() { ::RKRerenderInvalidTransitions(); }
// Renders nothing itself: it returns once the timer is scheduled, and the steps follow in later
// ticks.
void RKEffectsEngineServices::renderPlugins() { RKStartRenderTimer(); }
void RKEffectsEngineServices::RKDisposeRenderGlobals() { ::RKDisposeRenderGlobals(); }
_RKClip* RKEffectsEngineServices::RKApplyPluginToSelection(_PluginRec* plugin, _RKClip** list, _RKClip* settingsClip,
                                                           int32_t index, int32_t requestedFrames, int32_t passed,
                                                           bool reportFailures, RKUndoSnapshot* undoStep,
                                                           bool showTimingAlert, bool checkOnly)
{
    // The index is narrowed to the 16 bits a plug-in record uses, so a larger value would wrap:
    // 65537 would arrive as 1. The final true is fixed here and callers cannot change it.
    return ::RKApplyPluginToSelection(plugin, list, settingsClip, static_cast<int16_t>(index), requestedFrames, passed,
                                      reportFailures, undoStep, showTimingAlert, checkOnly, true);
}
bool RKEffectsEngineServices::RKIsMemoryLow() { return ::RKIsMemoryLow(); }
void RKEffectsEngineServices::RKSwitchGWorld(GWorldPtr world, GDHandle device) { ::RKSwitchGWorld(world, device); }
void RKEffectsEngineServices::RKRestoreGWorld(GWorldPtr port, GDHandle device) { ::RKRestoreGWorld(port, device); }
int16_t RKEffectsEngineServices::RKMakeMediaFileForName(LMString* name, FLRef* file, uint32_t creator,
                                                        uint32_t fileType)
{
    return ::RKMakeMediaFileForName(name, file, creator, fileType);
}
void RKEffectsEngineServices::RKInitTransitionInfo(_RKPluginTransitionInfo* settings)
{
    ::RKInitTransitionInfo(settings);
}
_RKTitlePair* RKEffectsEngineServices::RKNewTitlePairs(int16_t count, int16_t)
{
    // The second parameter is ignored; the free function gets nullptr in its place.
    return ::RKNewTitlePairs(count, nullptr);
}
void RKEffectsEngineServices::RKSetTitlePairStrings(_RKTitlePair* pair, const char* title, const char* subtitle)
{
    ::RKSetTitlePairStrings(pair, title, subtitle);
}
void RKEffectsEngineServices::RKDisposeTitlePairs(int16_t count, _RKTitlePair* pairs)
{
    ::RKDisposeTitlePairs(count, pairs);
}
void RKEffectsEngineServices::RKSetDefaultTitleTexts(_RKPluginTitleInfo* settings)
{
    ::RKSetDefaultTitleTexts(settings);
}
void RKEffectsEngineServices::RKWriteTitleInfo(_RKPluginTitleInfo* settings)
{
    ::RKWriteTitleInfo(nullptr, settings, true);
}
void RKEffectsEngineServices::RKWriteTransitionInfo(_RKPluginTransitionInfo* settings)
{
    ::RKWriteTransitionInfo(nullptr, settings, true);
}
void RKEffectsEngineServices::RKReadTransitionInfoPrefs(_RKPluginTransitionInfo* settings)
{
    ::RKReadTransitionInfoPrefs(settings);
}
void RKEffectsEngineServices::RKWriteTitlePairs(_RKPluginTitleInfo* settings)
{
    // The test is needed because the fields are read here, before the call. The count must match
    // the array it is passed with.
    if (settings)
        ::RKWriteTitlePairs(nullptr, settings->pairCount, settings->pairs, 0, true);
}
void RKEffectsEngineServices::RKWriteTitleBlock(_RKPluginTitleInfo* settings)
{
    // As with the pairs, null settings write nothing, and the length must describe the block
    // beside it.
    if (settings)
        ::RKWriteTitleBlock(nullptr, settings->blockLength, settings->block, 0, true);
}
LMRef<LMString> RKEffectsEngineServices::RKGetPluginMenuName(_PluginRec* plugin)
{
    return LMRef<LMString>(::RKGetPluginMenuName(plugin));
}
LMRef<LMString> RKEffectsEngineServices::RKGetPluginProgrammerName(_PluginRec* plugin)
{
    return LMRef<LMString>(::RKGetPluginProgrammerName(plugin));
}
// A null plug-in answers 0, just like one with no flags set, so callers cannot tell the two apart.
uint32_t RKEffectsEngineServices::RKGetPluginFlags(_PluginRec* plugin) { return plugin ? plugin->flags : 0; }
