#pragma once
// Doubles and builders for the tests of the edits: a trash and pasteboard
// that keep what they get, transitions whose plug-in kinds the test picks,
// title settings with real pairs and text, a deck, and small projects built
// clip by clip and described in one line.
#include "CoreServiceDoubles.h"

#include "core/RKAudioClip.h"
#include "core/RKCaptureServices.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKMemory.h"
#include "core/RKPreferences.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "support/PluginInterface.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace edittest {

// A plug-in record of the tests: the core's list header and a kind byte.
struct TestPlugin : _RKListBaseItem {
    uint8_t kind = 0;
};

// An effect record of the tests: its plug-in and title settings (neither owned).
struct TestEffect {
    TestPlugin* plugin = nullptr;
    _RKPluginTitleInfo* title = nullptr;
};

inline RKEffectRecord* asEffect(TestEffect* effect)
{
    return reinterpret_cast<RKEffectRecord*>(effect);
}

inline TestEffect* testEffect(RKEffectRecord* effect)
{
    return reinterpret_cast<TestEffect*>(effect);
}

inline _PluginRec* asPlugin(TestPlugin* plugin)
{
    return reinterpret_cast<_PluginRec*>(plugin);
}

// What the random edits ask of the shell besides its services: a
// pasteboard that keeps what it gets, the answers of the transition alerts
// and failures injected part-way. A shell double of any floor carries it
// through EditShellOver.
class EditDesk {
public:
    virtual ~EditDesk() = default;
    int16_t deleteTransitionsAnswer = 1;
    int16_t reRenderAnswer = 1;
    std::vector<int16_t> deleteTransitionQuestions;
    int reRenderQuestions = 0;
    uint8_t extractAudioInPasteOver = 0;
    _RKClip* pastedVideo = nullptr;
    _RKAudioClip* pastedAudio = nullptr;
    int pasteboardWrites = 0;
    int posterThumbnails = 0;
    // Set to throw from the next clip handed to the trash.
    bool failTrash = false;
    // Counts down on every clip handed to the trash and every thumbnail
    // made; the call that finds it at 0 runs out of memory (-1: never).
    int failAfterCalls = -1;
    bool injectedFailure = false;

    void countDownToFailure()
    {
        if (failAfterCalls < 0)
            return;
        if (failAfterCalls-- == 0) {
            injectedFailure = true;
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        }
    }
    void clearPasteboard()
    {
        RKDisposeClipList(&pastedVideo);
        if (pastedAudio != nullptr)
            RKDisposeAudioClipLIst(&pastedAudio);
    }
};

// The desk over a shell double: the trash keeps what it gets, the alerts
// answer the desk's answers, the pasteboard is the desk's, thumbnails come
// from the poster, and the mouse button is down (locked audio follows its
// video after every edit).
template <class Shell>
class EditShellOver : public Shell, public EditDesk {
public:
    void KXTrashAddVideoClip(_RKClip* clip) override
    {
        if (failTrash)
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        countDownToFailure();
        RKAppendClip(&RKGetProject()->videoTrashClips, clip);
    }
    int16_t KXRunDeleteInvalidTransitionsAlert(int16_t editKind) override
    {
        deleteTransitionQuestions.push_back(editKind);
        return deleteTransitionsAnswer;
    }
    int16_t KXRunReRenderInvalidTransitionsAlert() override
    {
        ++reRenderQuestions;
        return reRenderAnswer;
    }
    uint8_t KXPrefsShouldExtractAudioInPasteOver() override { return extractAudioInPasteOver; }
    void KXPutClipListsOnPasteboard(_RKClip* video, _RKAudioClip* audio) override
    {
        ++pasteboardWrites;
        clearPasteboard();
        RKCopyClipListInto(video, &pastedVideo);
        if (audio != nullptr)
            RKCopyAudioClipList(audio, &pastedAudio);
    }
    // The thumbnail cache has nothing; the cell makes its picture from the poster.
    bool KXClipHasThumbnail(_RKClip*) override { return false; }
    bool KXRestoreClipThumbnail(_RKClip*, int32_t) override { return false; }
    void KXForgetClipThumbnail(_RKClip*) override {}
    void KXMakeClipThumbnailFromPoster(_RKClip*) override
    {
        countDownToFailure();
        ++posterThumbnails;
    }
    void KXTrashAddAudioClip(_RKAudioClip* clip) override
    {
        RKAddAudioClipToList(&RKGetProject()->audioTrashClips, clip);
    }
    bool Button() override { return true; }
};

class EditShell : public EditShellOver<coretest::TestShell> {
public:
    std::string menuTitle;
    float sliderValue = 0.0f;
    bool mouseUp = false;
    std::string savedProjectPath;
    std::string preferencesProjectPath;
    int32_t masterVolume = 0;
    int32_t volumeSlider = -1;

    void setMenuItemTitle(LMObject*, LMString* title) override { menuTitle = title ? title->utf8() : ""; }
    float controlFloatValue(LMObject*) override { return sliderValue; }
    bool currentEventIsMouseUp() override { return mouseUp; }
    LMRef<LMString> projectFilePath(_RKProject*) override { return LMString::string(savedProjectPath); }
    LMRef<LMString> prefsProjectFilePath() override { return LMString::string(preferencesProjectPath); }
    void prefsSetProjectFilePath(LMString* path) override { preferencesProjectPath = path ? path->utf8() : ""; }
    bool makeFLSpec(LMString* path, FLSpec* spec) override
    {
        FLRef ref{};
        if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(path->UTF8String()), &ref, nullptr) != noErr)
            return false;
        return FLGetCatalogInfo(&ref, kFLCatInfoNone, nullptr, nullptr, spec, nullptr) == noErr;
    }
    int32_t prefsMasterVolumeLevel() override { return masterVolume; }
    void setMasterVolumeSlider(int32_t value) override { volumeSlider = value; }
};

class EditTimeline : public coretest::TestTimeline {
public:
    int16_t freeCellX = 5;
    int16_t freeCellY = 7;
    std::vector<std::pair<int16_t, int16_t>> displacedAt;
    int markerExtractions = 0;
    int markerApplications = 0;

    LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip**) override
    {
        ++markerExtractions;
        return LMMutableArray::array();
    }
    void applyChapterMarkers(LMArray*, _RKClip**) override
    {
        if (failMarkerApplication)
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        ++markerApplications;
    }
    void cropVolumeMarkersForAudioClip(_RKAudioClip*, int32_t) override {}
    void splitVolumeMarkers(_RKAudioClip*, _RKAudioClip*) override {}
    // Cells handed out before the shelf runs out of room (-1: never).
    int shelfCellsLeft = -1;
    bool failMarkerApplication = false;

    void takeShelfCell()
    {
        if (shelfCellsLeft == 0)
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        if (shelfCellsLeft > 0)
            --shelfCellsLeft;
    }
    void shelfFirstFreeCell(int16_t* x, int16_t* y) override
    {
        takeShelfCell();
        *x = freeCellX;
        *y = freeCellY;
    }
    void shelfPushDisplaceAfterPoint(int16_t* x, int16_t* y) override
    {
        takeShelfCell();
        displacedAt.emplace_back(*x, *y);
        ++*x;
    }
};

// What the random edits ask of the effects engine besides its services:
// the effects of new transitions and titles, and the title a title update's
// plug-in puts in. An effects double of any floor carries it through
// EditEffectsOver.
class EditEffectsDesk {
public:
    virtual ~EditEffectsDesk() = default;
    int renderStarts = 0;
    int rerenders = 0;
    // What the title update's plug-in does: answers this clip after putting
    // it into the list at the index (or nothing).
    _RKClip* appliedTitle = nullptr;
    std::vector<int32_t> appliedIndexes;

    // The effect of a new transition whose plug-in is of the kind.
    virtual RKEffectRecord* transitionEffect(uint8_t pluginKind) = 0;
    // The effect of a new title (none where titles carry none).
    virtual RKEffectRecord* titleEffect() = 0;
};

// The desk over an effects double: transitions need their neighbours by the
// kind of their plug-in (or the frames they took when they have none), as
// the effects engine's rule says; renders are counted.
template <class Effects>
class EditEffectsOver : public Effects, public EditEffectsDesk {
public:
    uint8_t kindOf(_RKClip* transition)
    {
        if (transition->effect == nullptr)
            return 0;
        _PluginRec* plugin = this->RKGetEffectPlugin(transition->effect);
        return plugin != nullptr ? this->RKGetPluginKind(plugin) : 0;
    }
    bool RKTransitionNeedsClipBefore(_RKClip* transition) override
    {
        switch (kindOf(transition)) {
        case kRKPluginKindTransitionBetween:
            return true;
        case kRKPluginKindTransitionAtStart:
            return transition->reverseDirection != 0;
        case kRKPluginKindTransitionAtEnd:
            return transition->reverseDirection == 0;
        default:
            return transition->framesTakenBefore > 0;
        }
    }
    bool RKTransitionNeedsClipAfter(_RKClip* transition) override
    {
        switch (kindOf(transition)) {
        case kRKPluginKindTransitionBetween:
            return true;
        case kRKPluginKindTransitionAtStart:
            return transition->reverseDirection == 0;
        case kRKPluginKindTransitionAtEnd:
            return transition->reverseDirection != 0;
        default:
            return transition->framesTakenAfter > 0;
        }
    }
    void renderPlugins() override { ++renderStarts; }
    void RKRerenderInvalidTransitions() override { ++rerenders; }
    _RKClip* RKApplyPluginToSelection(_PluginRec*, _RKClip** list, _RKClip*, int32_t index, int32_t, int32_t, bool,
                                      RKUndoSnapshot*, bool, bool) override
    {
        appliedIndexes.push_back(index);
        if (appliedTitle != nullptr)
            RKInsertListItemAt(list, appliedTitle, static_cast<int16_t>(index < 0 ? 0 : index));
        return std::exchange(appliedTitle, nullptr);
    }
};

class EditEffects : public EditEffectsOver<coretest::TestEffects> {
public:
    TestPlugin* titleStyles = nullptr; // not owned
    _RKPluginTitleInfo current{};
    std::vector<bool> overBlackStates;
    std::vector<int32_t> previewModes;
    int blackPreviews = 0;

    ~EditEffects() override { disposeTitleTexts(current); }

    RKEffectRecord* RKNewEffect() override { return asEffect(new TestEffect); }
    void RKDisposeEffect(RKEffectRecord* effect) override { delete testEffect(effect); }
    // Copies of effects fail with this mode while it is not 0.
    RKFailureMode failCopies = kRKNoFailureClass;
    RKEffectRecord* RKCopyEffect(RKEffectRecord* effect) override
    {
        if (failCopies != kRKNoFailureClass) {
            RKException failure{};
            failure.failureMode = failCopies;
            throw failure;
        }
        return asEffect(new TestEffect(*testEffect(effect)));
    }
    _PluginRec* RKGetEffectPlugin(RKEffectRecord* effect) override { return asPlugin(testEffect(effect)->plugin); }
    uint8_t RKGetPluginKind(_PluginRec* plugin) override { return reinterpret_cast<TestPlugin*>(plugin)->kind; }
    _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord* effect) override
    {
        return testEffect(effect)->title;
    }
    bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings) override { return settings->overBlack != 0; }
    bool RKClipHasFilterEffect(_RKClip* clip) override { return clip->filteredClips != nullptr; }

    _PluginRec* titleStyleList() override { return asPlugin(titleStyles); }
    _RKPluginTitleInfo* currentTitleSettings() override { return &current; }
    RKTitlePair* RKNewTitlePairs(int16_t count, int16_t) override
    {
        return reinterpret_cast<RKTitlePair*>(RKNewPtrClear(count * static_cast<int32_t>(sizeof(RKTitlePair))));
    }
    static char* copyText(const char* text)
    {
        if (text == nullptr)
            return nullptr;
        const auto size = static_cast<int32_t>(std::strlen(text) + 1);
        char* copy = reinterpret_cast<char*>(RKNewPtr(size));
        std::memcpy(copy, text, static_cast<size_t>(size));
        return copy;
    }
    void RKSetTitlePairStrings(RKTitlePair* pair, const char* title, const char* subtitle) override
    {
        pair->title = copyText(title);
        pair->subTitle = copyText(subtitle);
    }
    void RKDisposeTitlePairs(int16_t count, RKTitlePair* pairs) override
    {
        for (int16_t i = 0; i < count; ++i) {
            if (pairs[i].title != nullptr)
                RKDisposePtr(pairs[i].title);
            if (pairs[i].subTitle != nullptr)
                RKDisposePtr(pairs[i].subTitle);
        }
        RKDisposePtr(pairs);
    }
    void disposeTitleTexts(_RKPluginTitleInfo& settings)
    {
        if (settings.pairs != nullptr)
            RKDisposeTitlePairs(settings.pairCount, settings.pairs);
        if (settings.block != nullptr)
            RKDisposePtr(settings.block);
        settings.pairs = nullptr;
        settings.pairCount = 0;
        settings.block = nullptr;
        settings.blockLength = 0;
    }
    void RKSetDefaultTitleTexts(_RKPluginTitleInfo* settings) override
    {
        settings->pairCount = 1;
        settings->pairs = RKNewTitlePairs(1, 0);
        RKSetTitlePairStrings(&settings->pairs[0], "Title", "Subtitle");
        std::strcpy(settings->font, "DejaVu Sans");
        settings->speed = 0.5f;
    }
    void RKInitTransitionInfo(_RKPluginTransitionInfo* settings) override
    {
        settings->speed = 0.5f;
        settings->direction = 4;
    }
    // The settings' preference forms, written and read with the core's
    // typed writers and readers as the effects engine uses them.
    static LMRef<LMObject> preference(const char* key)
    {
        LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
        return defaults.objectForKeyInDomain(key, defaults.applicationDomain());
    }
    void RKWriteTransitionInfo(_RKPluginTransitionInfo* settings) override
    {
        auto info = LMMutableDictionary::dictionary();
        const int16_t direction = settings->direction;
        RKDictSetNumber("speed", 12, &settings->speed, info.get());
        RKDictSetNumber("direction", 8, &direction, info.get());
        RKPrefsSetValue("TransitionInfo", info.detach());
    }
    void RKReadTransitionInfoPrefs(_RKPluginTransitionInfo* settings) override
    {
        const LMRef<LMObject> stored = preference("TransitionInfo");
        auto* info = LMCast<LMDictionary>(stored);
        int16_t direction = 0;
        if (info == nullptr)
            return;
        RKDictGetFloat("speed", &settings->speed, info);
        if (RKDictGetShort("direction", &direction, info))
            settings->direction = static_cast<uint8_t>(direction);
    }
    void RKWriteTitleInfo(_RKPluginTitleInfo* settings) override
    {
        auto info = LMMutableDictionary::dictionary();
        RKDictSetNumber("fontSizeScale", 12, &settings->fontSizeScale, info.get());
        RKDictSetBoolean("overBlack", settings->overBlack != 0, info.get());
        RKAddPrefsDictionaryValue("font", settings->font, info.get());
        RKPrefsSetValue("TitleInfo", info.detach());
    }
    void RKReadTitleInfoPrefs(_RKPluginTitleInfo* settings) override
    {
        const LMRef<LMObject> stored = preference("TitleInfo");
        auto* info = LMCast<LMDictionary>(stored);
        if (info == nullptr)
            return;
        RKDictGetFloat("fontSizeScale", &settings->fontSizeScale, info);
        RKDictGetBoolean("overBlack", &settings->overBlack, info);
        RKDictGetCString("font", settings->font, info, sizeof settings->font, kTextEncodingUTF8);
    }
    void RKWriteTitlePairs(_RKPluginTitleInfo* settings) override
    {
        auto pairs = LMMutableArray::array();
        for (int16_t i = 0; i < settings->pairCount; ++i)
            pairs->addObject(LMString::string(settings->pairs[i].title ? settings->pairs[i].title : ""));
        RKPrefsSetValue("TitlePairs", pairs.detach());
    }
    void RKReadTitlePairsPrefs(_RKPluginTitleInfo* settings) override
    {
        const LMRef<LMObject> stored = preference("TitlePairs");
        auto* pairs = LMCast<LMArray>(stored);
        if (pairs == nullptr)
            return;
        disposeTitleTexts(*settings);
        settings->pairCount = static_cast<int16_t>(pairs->count());
        settings->pairs = RKNewTitlePairs(settings->pairCount, 0);
        for (int16_t i = 0; i < settings->pairCount; ++i) {
            char title[64] = {};
            RKArrayGetCStringAt(i, title, pairs, sizeof title, kTextEncodingUTF8);
            RKSetTitlePairStrings(&settings->pairs[i], title, nullptr);
        }
    }
    void RKWriteTitleBlock(_RKPluginTitleInfo* settings) override
    {
        if (settings->block != nullptr)
            RKPrefsSetValue("TitleBlock", LMString::string(settings->block).detach());
    }
    void RKReadTitleBlockPrefs(_RKPluginTitleInfo* settings) override
    {
        const LMRef<LMObject> stored = preference("TitleBlock");
        auto* block = LMCast<LMString>(stored);
        if (block == nullptr)
            return;
        if (settings->block != nullptr)
            RKDisposePtr(settings->block);
        settings->block = copyText(block->UTF8String());
        settings->blockLength = static_cast<int32_t>(block->utf8().size());
    }
    void setTitlesOverBlack(bool on) override { overBlackStates.push_back(on); }
    LMObject* previewView(int32_t) override { return nullptr; }
    void RKRunEffectPreview(LMObject*, _PluginRec*, int32_t mode, int32_t) override { previewModes.push_back(mode); }
    void addBlackPreviewAndText() override { ++blackPreviews; }
    RKEffectRecord* transitionEffect(uint8_t pluginKind) override
    {
        // One plug-in of each kind for the whole process.
        static TestPlugin kinds[3];
        TestPlugin& plugin = kinds[pluginKind == kRKPluginKindTransitionAtStart ? 0
                                   : pluginKind == kRKPluginKindTransitionAtEnd ? 1
                                                                                 : 2];
        plugin.kind = pluginKind;
        auto* effect = new TestEffect;
        effect->plugin = &plugin;
        return asEffect(effect);
    }
    RKEffectRecord* titleEffect() override { return nullptr; }
};

class EditCapture : public RKCaptureServices {
public:
    int deckAddress = 0;
    bool hasDeck = false;
    int32_t deckState = 2;
    int deckStops = 0;
    int idleSteps = 0;

    void* currentDeck() override { return hasDeck ? &deckAddress : nullptr; }
    int32_t RKGetDeckState(void*, int32_t, int32_t) override { return deckState; }
    void RKTryStopDeck() override { ++deckStops; }
    int32_t RKIdleDVCapture() override
    {
        ++idleSteps;
        return 0;
    }
};

// The installed doubles and a project to build clips into.
class EditTest : public coretest::CoreTest {
protected:
    EditShell editShell;
    EditTimeline editTimeline;
    EditEffects editEffects;
    EditCapture capture;
    _RKProject* project = nullptr;
    std::vector<_RKClipFileRef*> files;
    std::vector<TestPlugin*> plugins;
    std::vector<_RKPluginTitleInfo*> titleSettings;

    void SetUp() override
    {
        CoreTest::SetUp();
        RKInstallShellServices(&editShell);
        RKInstallTimelineServices(&editTimeline);
        RKInstallEffectsServices(&editEffects);
        RKInstallCaptureServices(&capture);
        RKSetProjectOpen(1);
        project = RKGetProject();
    }

    void TearDown() override
    {
        editShell.clearPasteboard();
        if (project->audioClips != nullptr)
            RKDisposeAudioClipLIst(&project->audioClips);
        if (project->audioTrashClips != nullptr)
            RKDisposeAudioClipLIst(&project->audioTrashClips);
        RKSetProjectOpen(0);
        CoreTest::TearDown();
        RKInstallCaptureServices(nullptr);
        for (_RKClipFileRef* file : files)
            RKDisposeClipFileRef(file);
        for (TestPlugin* plugin : plugins)
            delete plugin;
        for (_RKPluginTitleInfo* settings : titleSettings)
            delete settings;
    }

    _RKClipFileRef* file(int64_t frames)
    {
        _RKClipFileRef* made = RKNewClipFileRef();
        made->frameCount = frames;
        files.push_back(made);
        return made;
    }

    TestPlugin* plugin(uint8_t kind)
    {
        auto* made = new TestPlugin{};
        made->itemType = kRKPluginItem;
        made->kind = kind;
        plugins.push_back(made);
        return made;
    }

    // A clip named name over in..out of a file of fileFrames frames (no file
    // for 0), appended to the list.
    _RKClip* add(_RKClip** list, const char* name, int64_t in, int64_t out, int64_t fileFrames = 0,
                 bool selected = false)
    {
        _RKClip* clip = RKCreateClip(1, true);
        RKSetClipName(LMString::string(name).get(), clip);
        clip->inPoint = in;
        clip->outPoint = out;
        clip->selected = selected ? 1 : 0;
        if (fileFrames > 0)
            clip->clipFileRef = file(fileFrames);
        RKAppendClip(list, clip);
        return clip;
    }

    _RKClip* addKind(_RKClip** list, const char* name, RKClipKind kind, int64_t length, bool selected = false)
    {
        _RKClip* clip = add(list, name, 0, length, 0, selected);
        clip->kind = kind;
        return clip;
    }

    // A transition between clips: its effect names a plug-in of the kind
    // given (none for 0), and it took the frames given from each side.
    _RKClip* addTransition(_RKClip** list, const char* name, uint8_t pluginKind, int32_t before, int32_t after,
                           bool selected = false)
    {
        _RKClip* clip = addKind(list, name, kRKTransitionClip, before + after > 0 ? before + after : 10, selected);
        clip->framesTakenBefore = before;
        clip->framesTakenAfter = after;
        if (pluginKind != 0) {
            auto* effect = new TestEffect;
            effect->plugin = plugin(pluginKind);
            clip->effect = asEffect(effect);
        }
        return clip;
    }

    // A piece kept by a replacing clip.
    _RKClip* keep(_RKClip* replacing, const char* name, int64_t in, int64_t out, _RKClipFileRef* ref)
    {
        _RKClip* piece = RKCreateClip(1, true);
        RKSetClipName(LMString::string(name).get(), piece);
        piece->inPoint = in;
        piece->outPoint = out;
        piece->clipFileRef = ref;
        RKAppendClip(&replacing->replacedClips, piece);
        return piece;
    }

    _RKPluginTitleInfo* newTitleSettings()
    {
        auto* settings = new _RKPluginTitleInfo{};
        titleSettings.push_back(settings);
        return settings;
    }

    // "A0-100 B20-80" with "~" for a reversed clip, "*" for a selected one.
    static std::string describe(_RKClip* first)
    {
        std::string text;
        for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
            if (!text.empty())
                text += ' ';
            text += clip->name ? clip->name->utf8() : "?";
            text += std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
            if (clip->reverseDirection)
                text += "~";
            if (clip->selected)
                text += "*";
        }
        return text;
    }

    std::string timelineText() const { return describe(project->timelineClips); }

    // The play head as the project and the play-head manager both hold it.
    void setPlayHead(int32_t frame)
    {
        project->playHead = frame;
        timeline.playHead = frame;
    }
};

} // namespace edittest
