#pragma once
// The render timer: while renders are queued it runs one step of the render
// queue every millisecond on the main run loop (also while a modal panel
// runs), unless the program is busy, the monitor plays or a mouse button is
// down; the first tick that finds the queue empty stops it.
#include "core/RKEffectsServices.h"

// What the program says before each tick: whether rendering must wait (the
// monitor playing, say). The core's busy state and the mouse buttons are
// asked by the timer itself.
using RKRenderTickGate = bool (*)();
void RKSetRenderTickGate(RKRenderTickGate gate);
// Called when the timer stops because the queue is empty.
using RKRenderFinishedHook = void (*)();
void RKSetRenderFinishedHook(RKRenderFinishedHook hook);

// Starts the timer unless it runs.
void RKStartRenderTimer();
bool RKRenderTimerRuns();
// One tick, as the timer runs it: a failure raised out of the step is
// shown with the exception alert instead of leaving the run loop.
void RKRenderTimerTick();

// The effects engine as the core and the program reach it: records, the
// render queue, the apply, media files and the drawing helpers.
class RKEffectsEngineServices : public RKEffectsServices {
public:
    RKEffectRecord* RKNewEffect() override;
    void RKDisposeEffect(RKEffectRecord* effect) override;
    RKEffectRecord* RKCopyEffect(RKEffectRecord* effect) override;
    void RKForgetEffectUndoRecord(RKEffectRecord* effect, RKUndoSnapshot* snapshot) override;
    _PluginRec* RKGetEffectPlugin(RKEffectRecord* effect) override;
    uint8_t RKGetPluginKind(_PluginRec* plugin) override;
    _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord* effect) override;
    bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings) override;
    bool RKIsPluginLoaded(_PluginRec* plugin) override;
    _RKClip* effectSourceClips(RKEffectRecord* effect) override;
    bool RKClipHasFilterEffect(_RKClip* clip) override;
    bool RKClipHasSpeedEffect(_RKClip* clip) override;
    bool RKTransitionNeedsClipBefore(_RKClip* transition) override;
    bool RKTransitionNeedsClipAfter(_RKClip* transition) override;
    int32_t RKCountEffectRenders() override;
    void RKCancelEffectRenderForClip(_RKClip* clip) override;
    void RKCancelAllEffectRenders() override;
    void RKStopAllEffectRendersForClosing() override;
    void RKAbortEffectRenderQueue(uint8_t closing) override;
    void RKRerenderInvalidTransitions() override;
    void renderPlugins() override;
    void RKDisposeRenderGlobals() override;
    _RKClip* RKApplyPluginToSelection(_PluginRec* plugin, _RKClip** list, _RKClip* settingsClip, int32_t index,
                                      int32_t requestedFrames, int32_t passed, bool reportFailures,
                                      RKUndoSnapshot* undoStep, bool showTimingAlert, bool checkOnly) override;
    bool RKIsMemoryLow() override;
    void RKSwitchGWorld(GWorldPtr world, GDHandle device) override;
    void RKRestoreGWorld(GWorldPtr port, GDHandle device) override;
    int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, uint32_t creator, uint32_t fileType) override;
    void RKInitTransitionInfo(_RKPluginTransitionInfo* settings) override;
    // Title texts, allocated and freed on the engine's side.
    _RKTitlePair* RKNewTitlePairs(int16_t count, int16_t) override;
    void RKSetTitlePairStrings(_RKTitlePair* pair, const char* title, const char* subtitle) override;
    void RKDisposeTitlePairs(int16_t count, _RKTitlePair* pairs) override;
    void RKSetDefaultTitleTexts(_RKPluginTitleInfo* settings) override;
    // The title settings kept in the preferences between launches.
    void RKWriteTitleInfo(_RKPluginTitleInfo* settings) override;
    void RKWriteTitlePairs(_RKPluginTitleInfo* settings) override;
    void RKWriteTitleBlock(_RKPluginTitleInfo* settings) override;
    // The transitions pane's settings kept in the preferences between launches.
    void RKWriteTransitionInfo(_RKPluginTransitionInfo* settings) override;
    void RKReadTransitionInfoPrefs(_RKPluginTransitionInfo* settings) override;
    LMRef<LMString> RKGetPluginMenuName(_PluginRec* plugin) override;
    LMRef<LMString> RKGetPluginProgrammerName(_PluginRec* plugin) override;
    uint32_t RKGetPluginFlags(_PluginRec* plugin) override;
};
