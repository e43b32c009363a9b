#pragma once
// What the core needs of the effects engine and plug-in host: effect and
// plug-in records, the render queue, the transition tests, drawing helpers,
// and the title and transition settings with their text and preference
// forms. Every entry point not overridden throws the programmer failure with
// its name.
#include "core/RKForeignTypes.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <cstdio>

// Which preview view of the effects panes `previewView` answers.
enum RKPreviewViewKind : int32_t {
    kRKTitlePreview = 0,
    kRKTitleBlackPreview = 1,
    kRKFilterPreview = 2,
    kRKFilterBlackPreview = 3,
    kRKTransitionPreview = 4,
    kRKTransitionBlackPreview = 5,
};

class RKEffectsServices {
public:
    virtual ~RKEffectsServices() = default;

    // Records.
    virtual RKEffectRecord* RKNewEffect() { RKThrowServiceMissing(__func__); }
    virtual void RKDisposeEffect(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }
    virtual RKEffectRecord* RKCopyEffect(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }
    virtual void RKForgetEffectUndoRecord(RKEffectRecord* effect, RKUndoSnapshot* snapshot) { RKThrowServiceMissing(__func__); }
    virtual _PluginRec* RKFindPluginByName(const unsigned char* name) { RKThrowServiceMissing(__func__); }
    virtual _PluginRec* RKGetPluginByKindAndIndex(int16_t kind, int16_t index) { RKThrowServiceMissing(__func__); }
    virtual bool RKIsPluginLoaded(_PluginRec* plugin) { RKThrowServiceMissing(__func__); }
    virtual _PluginRec* titleStyleList() { RKThrowServiceMissing(__func__); }
    virtual _RKPluginTitleInfo* currentTitleSettings() { RKThrowServiceMissing(__func__); }
    // Fields of an effect record (not NULL): its plug-in record and its title
    // settings, each NULL when absent; a plug-in record's kind; and a title
    // settings record's over-black flag.
    virtual _PluginRec* RKGetEffectPlugin(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }
    // A plug-in record's kind byte: 101 title, 102 transition at a clip's
    // start, 103 between clips, 104 at a clip's end, 105 effect.
    virtual uint8_t RKGetPluginKind(_PluginRec* plugin) { RKThrowServiceMissing(__func__); }
    virtual _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }
    virtual bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    // The clips a title or effect lies over, and the preview movie of the
    // effect's running render; NULL when there are none.
    virtual _RKClip* effectSourceClips(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }
    virtual Movie effectRenderPreviewMovie(RKEffectRecord* effect) { RKThrowServiceMissing(__func__); }

    // Tests on clips.
    virtual bool RKClipHasFilterEffect(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual bool RKClipHasSpeedEffect(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual bool RKTransitionNeedsClipBefore(_RKClip* transition) { RKThrowServiceMissing(__func__); }
    virtual bool RKTransitionNeedsClipAfter(_RKClip* transition) { RKThrowServiceMissing(__func__); }

    // Render queue.
    // The title, filter and transition previews of the panes (and their
    // over-black twins) take the current video format's size.
    virtual void resizePreviewsForCurrentVideoFormat() { RKThrowServiceMissing(__func__); }
    virtual int32_t RKCountEffectRenders() { RKThrowServiceMissing(__func__); }
    virtual void RKCancelEffectRenderForClip(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void RKCancelAllEffectRenders() { RKThrowServiceMissing(__func__); }
    // Cancels them as the project closes or the program quits, the stills
    // being rendered kept.
    virtual void RKStopAllEffectRendersForClosing() { RKCancelAllEffectRenders(); }
    virtual void RKAbortEffectRenderQueue(uint8_t closing) { RKThrowServiceMissing(__func__); }
    virtual void RKRerenderInvalidTransitions() { RKThrowServiceMissing(__func__); }
    virtual void renderPlugins() { RKThrowServiceMissing(__func__); }
    virtual void RKDisposeRenderGlobals() { RKThrowServiceMissing(__func__); }
    // The address of the renderer's shared frame decoding record (NULL while none is made).
    virtual _RKFormatSequence** renderFormatSequence() { RKThrowServiceMissing(__func__); }
    virtual int32_t RKRenderEffectPreviewFrame(RKEffectRecord* effect, GWorldPtr world, const Rect* rect,
                                               int32_t frame, int32_t frameCount, int32_t mode) { RKThrowServiceMissing(__func__); }
    virtual void RKRunEffectPreview(LMObject* previewView, _PluginRec* plugin, int32_t mode, int32_t value) { RKThrowServiceMissing(__func__); }
    // The plug-in applied at a list index with a settings clip (or none),
    // the requested frames, a value passed through, whether to report
    // failures, the edit's undo snapshot (or none), whether to show the
    // timing alert and whether only to check; answers the placeholder clip.
    virtual _RKClip* RKApplyPluginToSelection(_PluginRec* plugin, _RKClip** list, _RKClip* settingsClip, int32_t index,
                                              int32_t requestedFrames, int32_t, bool reportFailures,
                                              RKUndoSnapshot* undoStep, bool showTimingAlert,
                                              bool checkOnly) { RKThrowServiceMissing(__func__); }
    virtual bool RKIsMemoryLow() { RKThrowServiceMissing(__func__); }

    // Drawing.
    virtual void RKSwitchGWorld(GWorldPtr world, GDHandle device) { RKThrowServiceMissing(__func__); }
    virtual void RKRestoreGWorld(GWorldPtr port, GDHandle device) { RKThrowServiceMissing(__func__); }
    virtual int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, uint32_t creator, uint32_t fileType) { RKThrowServiceMissing(__func__); }
    virtual int16_t RKWriteRepeatedDVFrame(int16_t forkRefNum, const void* frame, int32_t count) { RKThrowServiceMissing(__func__); }
    virtual int16_t RKWriteRepeatedMovieFrame(_RKClip* clip, const void* frame, ImageDescriptionHandle description,
                                              int32_t count) { RKThrowServiceMissing(__func__); }

    // Titles and transitions.
    virtual _RKTitlePair* RKNewTitlePairs(int16_t count, int16_t) { RKThrowServiceMissing(__func__); }
    virtual void RKSetTitlePairStrings(_RKTitlePair* pair, const char* title, const char* subtitle) { RKThrowServiceMissing(__func__); }
    virtual void RKDisposeTitlePairs(int16_t count, _RKTitlePair* pairs) { RKThrowServiceMissing(__func__); }
    virtual void RKSetDefaultTitleTexts(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKInitTransitionInfo(_RKPluginTransitionInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTitleInfoPrefs(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTitlePairsPrefs(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTitleBlockPrefs(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTransitionInfoPrefs(_RKPluginTransitionInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKWriteTitleInfo(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKWriteTitlePairs(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKWriteTitleBlock(_RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKWriteTransitionInfo(_RKPluginTransitionInfo* settings) { RKThrowServiceMissing(__func__); }
    // One effect line of an old text project ("BeginEffectInfo", "Plugin: ",
    // "EffectInfo: ", "TitleInfo: ", "BeginTitlePairs: ", "BeginTitleBlock: ",
    // "TransitionInfo: ", "BeginFilterEffectInfo", "FilterPlugin: ",
    // "FilterEffectInfo: ", "FilterInfo: ") applied to the clip's effect
    // records; the stream is read on for title pairs and blocks. A line that
    // does not scan throws the parse failure.
    virtual void RKReadVersion09EffectLine(const char* keyword, const char* value, _RKClip* clip, FILE* stream,
                                           int16_t indentation) { RKThrowServiceMissing(__func__); }
    virtual void RKParseTitleInfoText(const char* text, _RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTitlePairsText(FILE* stream, int16_t count, _RKTitlePair* pairs, int16_t indentation,
                                      _RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKReadTitleBlockText(FILE* stream, int32_t length, char** text, int16_t indentation) { RKThrowServiceMissing(__func__); }
    virtual char* RKConvertTitleBlockToUTF8(const char* text, _RKPluginTitleInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKParseTransitionInfoText(const char* text, _RKPluginTransitionInfo* settings) { RKThrowServiceMissing(__func__); }
    virtual void RKParseFilterInfoText(const char* text, RKPluginFilterInfo* settings) { RKThrowServiceMissing(__func__); }
    // The panes' preview views, by RKPreviewViewKind.
    virtual LMObject* previewView(int32_t which) { RKThrowServiceMissing(__func__); }
    virtual void setTitlesOverBlack(bool on) { RKThrowServiceMissing(__func__); }
    virtual void addBlackPreviewAndText() { RKThrowServiceMissing(__func__); }

    // Plug-in records as the panes show them: names, the flags word (0x400:
    // the plug-in takes a point picked in the picture), the selected plug-in
    // of the visible pane (none outside the titles, transitions and effects
    // panes) and of the transitions list.
    virtual LMRef<LMString> RKGetPluginMenuName(_PluginRec* plugin) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> RKGetPluginProgrammerName(_PluginRec* plugin) { RKThrowServiceMissing(__func__); }
    virtual uint32_t RKGetPluginFlags(_PluginRec* plugin) { RKThrowServiceMissing(__func__); }
    virtual _PluginRec* RKGetSelectedPluginOfCurrentTab() { RKThrowServiceMissing(__func__); }
    virtual _PluginRec* RKGetSelectedTransitionPlugin() { RKThrowServiceMissing(__func__); }
    // Direction byte: 1 up, 2 down, 3 left, 4 right.
    virtual void RKSetTransitionDirection(uint8_t direction) { RKThrowServiceMissing(__func__); }
    // The shared plug-in parameters' picked point.
    virtual void pluginPickedPoint(float* x, float* y) { RKThrowServiceMissing(__func__); }
    virtual void setPluginPickedPoint(float x, float y) { RKThrowServiceMissing(__func__); }
    // A quick, low-quality preview of the plug-in in the view; whether it ran.
    virtual bool previewPluginQuick(_PluginRec* plugin, LMObject* view) { RKThrowServiceMissing(__func__); }
    // The titles pane: the title preview in place of its black box, and back.
    virtual void addTitlePreview() { RKThrowServiceMissing(__func__); }
    virtual void removeTitlePreview() { RKThrowServiceMissing(__func__); }
    // The transitions pane: its black box hidden for the transition preview,
    // and shown again.
    virtual void removeTransitionBlackPreview() { RKThrowServiceMissing(__func__); }
    virtual void addTransitionBlackPreview() { RKThrowServiceMissing(__func__); }
    // A pane's live preview (kRKTitlePreview, kRKFilterPreview or
    // kRKTransitionPreview) shown in place of its black box.
    virtual void displaySmallPreview(int32_t which) { RKThrowServiceMissing(__func__); }
};
