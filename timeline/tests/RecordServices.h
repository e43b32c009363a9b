#pragma once
// The services the clip-record tests and the clip-record fuzzer stand on:
// the shell's project entry points and format names, a media layer that
// counts the clip movies it makes and keeps alive, effect records, the
// timeline's own cell services and the real clip-cell services, and plug-in
// records of each kind added to the plug-in lists. No test framework here.
#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"

#include "core/RKEffectsServices.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "effects/RKEffectRender.h"
#include "effects/RKPluginLists.h"
#include "shell/tests/FormatNamesDouble.h"
#include "shell/tests/ProjectServiceDoubles.h"

#include <string>
#include <vector>

namespace timelinetest {

// A clip movie: counts the live ones.
class CountedMovie : public LMObject {
public:
    static inline int live = 0;
    CountedMovie() { ++live; }
    ~CountedMovie() override { --live; }
};

class RecordMedia : public ShellTest::ProjectDocumentMediaDouble {
public:
    int moviesMade = 0;
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return 480; }
    LMRef<LMObject> createMovieForRKClip(_RKClip*) override
    {
        ++moviesMade;
        return LMMake<CountedMovie>();
    }
    // Black clips and stills in the project's format with identifiers of their own.
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        _RKClip* clip = RKCreateClip(formatId, true);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
};

class RecordNames : public ShellTest::FormatNamesDouble {
public:
    std::vector<int32_t> timecodeFrames;
    std::string framesToTimecode(int32_t frames, int32_t) override
    {
        timecodeFrames.push_back(frames);
        return "0:01:12";
    }
};

class RecordEffects : public RKEffectsServices {
public:
    RecordEffects() { RKInstallEffectsServices(this); }
    ~RecordEffects() override { RKInstallEffectsServices(nullptr); }
    RKEffectRecord* RKNewEffect() override { return ::RKNewEffect(); }
    void RKDisposeEffect(RKEffectRecord* effect) override { ::RKDisposeEffect(effect); }
    RKEffectRecord* RKCopyEffect(RKEffectRecord* effect) override { return ::RKCopyEffect(effect); }
    int32_t RKCountEffectRenders() override { return 0; }
    void RKCancelAllEffectRenders() override {}
    void RKAbortEffectRenderQueue(uint8_t) override {}
    void RKForgetEffectUndoRecord(RKEffectRecord*, RKUndoSnapshot*) override {}
    _PluginRec* RKGetEffectPlugin(RKEffectRecord* effect) override { return effect->plugin; }
    uint8_t RKGetPluginKind(_PluginRec* plugin) override { return plugin->kind; }
    _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord* effect) override { return effect->titleInfo; }
    bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* s) override { return s->overBlack != 0; }
    bool RKClipHasFilterEffect(_RKClip* clip) override { return clip->filterEffect != nullptr; }
    bool RKClipHasSpeedEffect(_RKClip*) override { return false; }
    // What an open and a save ask besides the records.
    _RKPluginTitleInfo titleSettings{};
    _RKPluginTitleInfo* currentTitleSettings() override { return &titleSettings; }
    void RKWriteTitleInfo(_RKPluginTitleInfo*) override {}
    void RKWriteTitlePairs(_RKPluginTitleInfo*) override {}
    void RKWriteTitleBlock(_RKPluginTitleInfo*) override {}
    void RKWriteTransitionInfo(_RKPluginTransitionInfo*) override {}
    void resizePreviewsForCurrentVideoFormat() override {}
};

// The timeline's own cell, marker and chapter services; the play head in
// the project record.
class RecordTimeline : public KXTimelineCoreServices {
public:
    RecordTimeline() { RKInstallTimelineServices(this); }
    ~RecordTimeline() override { RKInstallTimelineServices(nullptr); }
    int32_t KXGetPlayHead() override { return RKGetProject()->playHead; }
    void KXSetPlayHead(int32_t frame) override { RKGetProject()->playHead = frame < 0 ? 0 : frame; }
    void setPlayHeadWithoutSender(int32_t frame) override { KXSetPlayHead(frame); }
};

class RecordCells : public KXTimelineClipCellServices {
public:
    RecordCells() { KXInstallClipCellServices(this); }
    ~RecordCells() override { KXInstallClipCellServices(nullptr); }
};

// A plug-in record of a kind under a programmer name, added once to its
// list (the lists are built first, so the build does not run again over
// them); plug-ins live for the whole process.
inline _PluginRec* addPlugin(const char* programmerName, uint8_t kind)
{
    if (_PluginRec* existing = RKFindPluginByName(programmerName))
        return existing;
    auto* plugin = new _PluginRec{};
    plugin->itemType = kRKPluginItem;
    plugin->programmerName = LMString::string(programmerName);
    plugin->menuName = LMString::string(programmerName);
    plugin->kind = kind;
    _PluginRec** list = kind == 101 ? &gRKTitlePlugins : kind == 105 ? &gRKEffectPlugins : &gRKTransitionPlugins;
    RKAppendListItem(reinterpret_cast<_RKListBaseItem**>(list), plugin);
    return plugin;
}

// The services in the order they install; a test may put doubles of its own
// over the shell's and the effects' (derived from those named here).
template <class Shell, class Effects>
struct RecordServicesOf {
    RecordNames names;
    Shell shell;
    RecordMedia media;
    // Capture and audio as an open or a save asks them; the effects and
    // timeline below take over from its own.
    ShellTest::ProjectNeighboursDouble others;
    Effects effects;
    RecordTimeline timeline;
    RecordCells cells;
};

using RecordServices = RecordServicesOf<ShellTest::ProjectDocumentShellDouble, RecordEffects>;

} // namespace timelinetest
