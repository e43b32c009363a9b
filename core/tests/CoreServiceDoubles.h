#pragma once
// Doubles of the interface layer's services for the core's tests: they keep
// what they are told and answer what a test sets.
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioServices.h"
#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/LMArray.h"
#include "platform/loom/LMNotification.h"
#include "platform/loom/LMNotificationCenter.h"
#include "platform/loom/LMString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coretest {

// A volume or chapter marker as the tests see it.
class TestMarker : public LMObject {
public:
    explicit TestMarker(int32_t location, bool selected = false) : location(location), selected(selected) {}
    int32_t location;
    bool selected;
};

class TestMediaLayer : public RKMediaLayerServices {
public:
    double frameRate = 29.97;
    uint8_t formatId = 1;
    int reconfigureCount = 0;
    int mainMovieUpdates = 0;
    bool panZoomRendering = false;

    double KXGetVideoFrameRate() override { return frameRate; }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return static_cast<int32_t>(frameRate * 100); }
    int32_t KXGetFrameBufferSize() override { return 120000; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    void KXReconfigureVideoFactory() override { ++reconfigureCount; }
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        _RKClip* clip = RKCreateClip(formatId, false);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
    void updateMainMovie() override { ++mainMovieUpdates; }
    bool panZoomRendersInProgress() override { return panZoomRendering; }
};

class TestShell : public RKShellServices {
public:
    uint8_t defaultVideoFormat = 1;
    bool importToTimeline = false;
    int16_t quitAlertAnswer = 1;
    std::vector<int16_t> quitAlertCounts;
    std::vector<bool> movieViewDisplays;
    int waveformStops = 0;
    std::vector<void*> changedLists;

    uint8_t KXPrefsDefaultVideoFormat() override { return defaultVideoFormat; }
    // The preference keeps only the identifiers of real formats.
    void KXPrefsSetDefaultVideoFormat(uint8_t formatId) override
    {
        if (formatId >= 1 && formatId <= 10)
            defaultVideoFormat = formatId;
    }
    bool KXPrefsShouldImportToTimeline() override { return importToTimeline; }
    int16_t KXRunQuitWhileRenderingAlert(int16_t count) override
    {
        quitAlertCounts.push_back(count);
        return quitAlertAnswer;
    }
    LMRef<LMString> localizedString(const char* key) override { return LMString::string(key); }
    void displayMovieView(bool display) override { movieViewDisplays.push_back(display); }
    void deleteWaveformsInProgress() override { ++waveformStops; }
    void notifyListChanged(void* list) override { changedLists.push_back(list); }
};

class TestTimeline : public RKTimelineServices {
public:
    int32_t playHead = 0;
    std::vector<const _RKClip*> disposedClips;

    int32_t KXGetPlayHead() override { return playHead; }
    void deselectMarkersInArray(LMArray* markers, bool) override
    {
        for (const auto& marker : *markers)
            static_cast<TestMarker*>(marker.get())->selected = false;
    }
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override
    {
        auto copy = LMMutableArray::array();
        for (const auto& element : *array) {
            const auto* marker = static_cast<const TestMarker*>(element.get());
            copy->addObject(LMMake<TestMarker>(marker->location, marker->selected));
        }
        return copy;
    }
    void adjustVolumeMarkersForNewInPoint(_RKClip*, int64_t) override {}
    void adjustVolumeMarkersForNewOutPoint(_RKClip*, int64_t) override {}
    void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t, int64_t, int64_t) override
    {
        output->addObjectsFromArray(markers);
    }
    void willDisposeOfRKClip(LMObject*, _RKClip* clip) override { disposedClips.push_back(clip); }
};

class TestEffects : public RKEffectsServices {
public:
    int32_t queuedRenders = 0;
    int cancelAllCount = 0;
    std::vector<const _RKClip*> cancelledClips;

    int32_t RKCountEffectRenders() override { return queuedRenders; }
    void RKCancelAllEffectRenders() override { ++cancelAllCount; }
    void RKCancelEffectRenderForClip(_RKClip* clip) override { cancelledClips.push_back(clip); }
};

class TestAudio : public RKAudioServices {
public:
    bool recording = false;
    bool RKIsMicrophoneRecording() override { return recording; }
};

// Records every notification posted on the default centre while it lives.
class NotificationLog {
public:
    struct Entry {
        std::string name;
        LMRef<LMObject> object;
    };

    NotificationLog()
    {
        LMNotificationCenter::defaultCenter().addObserver(
            this, [this](LMNotification* n) { entries.push_back({n->name(), n->object()}); }, "");
    }
    ~NotificationLog() { LMNotificationCenter::defaultCenter().removeObserver(this); }
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const Entry& entry : entries)
            result.push_back(entry.name);
        return result;
    }

    std::vector<Entry> entries;
};

// Installs the doubles around each test and leaves the project record as a
// freshly started process has it.
class CoreTest : public ::testing::Test {
protected:
    TestMediaLayer media;
    TestShell shell;
    TestTimeline timeline;
    TestEffects effects;
    TestAudio audio;

    void SetUp() override
    {
        RKInstallMediaLayerServices(&media);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallEffectsServices(&effects);
        RKInstallAudioServices(&audio);
        resetProject();
    }

    void TearDown() override
    {
        resetProject();
        RKInstallMediaLayerServices(nullptr);
        RKInstallShellServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallAudioServices(nullptr);
    }

    static void resetProject()
    {
        _RKProject* project = RKGetProject();
        RKDisposeClipList(&project->timelineClips);
        RKDisposeClipList(&project->shelfClips);
        RKDisposeClipList(&project->videoTrashClips);
        if (project->playList != nullptr)
            RKDisposePlayList(project->playList);
        *project = _RKProject{};
    }

    // A file clip of the given played length, appended to the list.
    static _RKClip* appendClip(_RKClip** list, int64_t length, bool selected = false)
    {
        _RKClip* clip = RKCreateClip(1, true);
        clip->outPoint = length;
        clip->selected = selected ? 1 : 0;
        RKAppendClip(list, clip);
        return clip;
    }
};

template <class Operation>
RKException failureOf(Operation operation)
{
    try {
        operation();
    } catch (const RKException& exception) {
        return exception;
    }
    ADD_FAILURE() << "no RKException thrown";
    return RKException{};
}

} // namespace coretest
