/*
 * Stands in for the services the core calls, so that tests run without an interface layer. The
 * doubles answer from public fields a test may set beforehand, and log calls in counters and
 * vectors it reads afterwards. CoreTest owns one of each, installs them before a test body runs
 * and takes them out afterwards, emptying the global project both times. NotificationLog listens
 * to the notification centre separately, for as long as it is in scope. The free functions at the
 * end turn a path into a file reference and capture the exception an operation throws.
 */
#pragma once
// Doubles of the interface layer's services for the core's tests: they keep
// what they are told and answer what a test sets.
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "core/KXObjectBridge.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

// A volume or chapter marker as the tests see it.
class TestMarker : public LMObject {
public:
    // Markers made without the second argument start deselected. The timeline double casts array
    // elements to this type unchecked, so marker arrays handed to it must hold nothing else.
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
    // Follows from the 100 units per frame above: a rate of 25.0 gives 2500. The cast drops any
    // fraction.
    int32_t KXGetVideoTimescale() override { return static_cast<int32_t>(frameRate * 100); }
    int32_t KXGetFrameBufferSize() override { return 120000; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    void KXReconfigureVideoFactory() override { ++reconfigureCount; }
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        // The clip is made in the current test format and its kind is set afterwards. No pointer
        // to it stays here, so the receiver is responsible for it.
        _RKClip* clip = RKCreateClip(formatId, false);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
    void updateMainMovie() override { ++mainMovieUpdates; }
    bool panZoomRendersInProgress() override { return panZoomRendering; }
    LMRef<LMString> refMovieSuffix() override { return LMString::string(".ref.mov"); }
};

class TestShell : public RKShellServices {
public:
    uint8_t defaultVideoFormat = 1;
    bool importToTimeline = false;
    int16_t quitAlertAnswer = 1;
    std::vector<int16_t> quitAlertCounts;
    std::vector<bool> movieViewDisplays;
    int waveformStops = 0;
    // Holds list addresses in the order of the notices; a list reported twice appears twice.
    std::vector<void*> changedLists;
    double stillSeconds = 5.0;
    double panZoomSeconds = 5.0;
    // Shared by the alerts with a key, with a text and with an explanation, so a test cannot give
    // them different answers at once. The quit alert has its own answer.
    int16_t alertAnswer = 1;
    std::vector<std::string> alertKeys;
    std::vector<std::string> alertTexts;
    std::vector<int16_t> beeps;
    int trashUpdates = 0;
    std::vector<bool> windowEdited;
    int movieRedisplays = 0;
    int scrubberResets = 0;
    int selectionNotices = 0;

    uint8_t KXPrefsDefaultVideoFormat() override { return defaultVideoFormat; }
    // The preference keeps only the identifiers of real formats.
    void KXPrefsSetDefaultVideoFormat(uint8_t formatId) override
    {
        // A value outside 1 to 10, such as 0 or 11, leaves the earlier preference in place without
        // any failure.
        if (formatId >= 1 && formatId <= 10)
            defaultVideoFormat = formatId;
    }
    bool KXPrefsShouldImportToTimeline() override { return importToTimeline; }
    int16_t KXRunQuitWhileRenderingAlert(int16_t count) override
    {
        quitAlertCounts.push_back(count);
        return quitAlertAnswer;
    }
    // Localized texts answer their key ("table#entry" for enumerations)
    // unless a test gives the key a text.
    std::map<std::string, std::string> localized;
    LMRef<LMString> localizedString(const char* key) override { return LMString::string(localizedText(key)); }
    LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) override
    {
        // Table "Formats" with index 3 looks up "Formats#3", and answers that same string when no
        // text is set for it.
        return LMString::string(localizedText(std::string(table) + "#" + std::to_string(index)));
    }
    std::string localizedText(const std::string& key) const
    {
        // Uses find because operator[] would add an empty entry for an unknown key, and could not
        // be called in a const method.
        const auto found = localized.find(key);
        return found != localized.end() ? found->second : key;
    }
    double KXPrefsDefaultStillDuration() override { return stillSeconds; }
    double KXPrefsDefaultPanZoomDuration() override { return panZoomSeconds; }
    int16_t KXAlertWithMessageKey(int16_t, const char* key, bool) override
    {
        // The raw key is logged, not its localized text, so entries in the localized map do not
        // affect what a test compares.
        alertKeys.push_back(key);
        return alertAnswer;
    }
    int16_t KXAlertWithText(int16_t, LMString* text, bool) override
    {
        // A null text is logged as an empty string, so there is one entry for each call.
        alertTexts.push_back(text ? text->utf8() : "");
        return alertAnswer;
    }
    int16_t KXAlertWithTextAndExplanation(int16_t, LMString* text, LMString* explanation, bool) override
    {
        // Text and explanation share one entry, split by a bar: "Delete?" without an explanation
        // gives "Delete?|". These entries land in the same vector as the plain text alerts, in
        // call order.
        alertTexts.push_back((text ? text->utf8() : "") + "|" + (explanation ? explanation->utf8() : ""));
        return alertAnswer;
    }
    std::vector<RKFailureMode> exceptionAlerts;
    // Only the failure mode is kept; the other details of the exception are dropped.
    void KXShowRKExceptionAlert(RKException failure) override { exceptionAlerts.push_back(failure.failureMode); }
    void SysBeep(int16_t duration) override { beeps.push_back(duration); }
    void KXTrashUpdateSize(uint8_t, uint8_t) override { ++trashUpdates; }
    void setProjectWindowEdited(bool edited) override { windowEdited.push_back(edited); }
    void redisplayMovieView() override { ++movieRedisplays; }
    void resetScrubberSelection() override { ++scrubberResets; }
    void notifySelectionChanged(LMObject*) override { ++selectionNotices; }
    void displayMovieView(bool display) override { movieViewDisplays.push_back(display); }
    void deleteWaveformsInProgress() override { ++waveformStops; }
    void notifyListChanged(void* list) override { changedLists.push_back(list); }
    std::vector<std::pair<void*, _RKListBaseItem*>> addedItems;
    // Logged apart from changedLists, so a test waiting for a plain list notice does not see this
    // one there.
    void notifyListChangedAddedItem(void* list, _RKListBaseItem* item) override { addedItems.emplace_back(list, item); }
    std::string mediaFolder; // empty: the project has no Media folder
    LMRef<LMString> projectMediaFolderPath(_RKProject*) override
    {
        return mediaFolder.empty() ? nullptr : LMString::string(mediaFolder);
    }
    bool mouseDown = false;
    bool Button() override { return mouseDown; }
    // The trash keeps what it is given; the test frees it.
    std::vector<_RKAudioClip*> trashedAudioClips;
    // These clips do not enter the project's audio trash, so resetProject does not reach them.
    void KXTrashAddAudioClip(_RKAudioClip* clip) override { trashedAudioClips.push_back(clip); }
};

class TestTimeline : public RKTimelineServices {
public:
    int32_t playHead = 0;
    // Filled as clips are about to be disposed of. Use the addresses for comparison only, since
    // the records may be gone when a test reads them.
    std::vector<const _RKClip*> disposedClips;

    int failDeepCopies = 0; // copies that fail for want of memory before they succeed again
    std::vector<int32_t> playHeadsSet;
    std::vector<LMObject*> cellsWithoutMovie;

    int32_t KXGetPlayHead() override { return playHead; }
    void KXSetPlayHead(int32_t frame) override
    {
        // Calls through the service update both the value and the log; a test that assigns
        // playHead directly leaves no log entry.
        playHead = frame;
        playHeadsSet.push_back(frame);
    }
    void setCellMovie(LMObject* cell, LMObject* movie) override
    {
        // Only a cell whose movie is taken away is logged; setting a real movie leaves no trace.
        if (movie == nullptr)
            cellsWithoutMovie.push_back(cell);
    }
    void splitChapterMarkers(LMArray* markers, int32_t location, LMMutableArray* first, LMMutableArray* second) override
    {
        // A marker exactly at the split goes to the second part: splitting 20, 50 and 80 at 50
        // gives 20 and then 50, 80. The same marker objects are added, not copies, so a later
        // change to one shows in the source array too.
        for (const auto& marker : *markers)
            (static_cast<TestMarker*>(marker.get())->location < location ? first : second)->addObject(marker);
    }
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override
    {
        // Equal counts are established first, so the loop can index both arrays with one counter.
        // Only locations are compared; arrays that differ just in selection count as identical.
        if (a->count() != b->count())
            return false;
        for (size_t i = 0; i < a->count(); ++i)
            if (static_cast<TestMarker*>(a->objectAtIndex(i))->location !=
                static_cast<TestMarker*>(b->objectAtIndex(i))->location)
                return false;
        return true;
    }
    void deselectMarkersInArray(LMArray* markers, bool) override
    {
        // Changes the markers in place, so other arrays that share them see the deselection as
        // well.
        for (const auto& marker : *markers)
            static_cast<TestMarker*>(marker.get())->selected = false;
    }
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override
    {
        if (failDeepCopies > 0) {
            // Counted down before the throw, since nothing after it runs. With 2 set, two calls
            // fail and the third returns a copy.
            --failDeepCopies;
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        }
        auto copy = LMMutableArray::array();
        for (const auto& element : *array) {
            const auto* marker = static_cast<const TestMarker*>(element.get());
            // Builds a new marker for each element, so that deselecting or moving one in the copy
            // leaves the original alone.
            copy->addObject(LMMake<TestMarker>(marker->location, marker->selected));
        }
        return copy;
    }
    void adjustVolumeMarkersForNewInPoint(_RKClip*, int64_t) override {}
    void adjustVolumeMarkersForNewOutPoint(_RKClip*, int64_t) override {}
    void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t, int64_t, int64_t) override
    {
        // The markers pass through unadjusted and are added to whatever output already holds; the
        // three positions are ignored.
        output->addObjectsFromArray(markers);
    }
    void willDisposeOfRKClip(LMObject*, _RKClip* clip) override { disposedClips.push_back(clip); }
    // Music and voice updates share this counter, so it cannot tell which track was refreshed.
    int audioTrackUpdates = 0;
    int32_t clipViewerMode() override { return 0; }
    void updateMusicTrack() override { ++audioTrackUpdates; }
    void updateVoiceTrack() override { ++audioTrackUpdates; }
    std::vector<std::pair<const _RKAudioClip*, const _RKAudioClip*>> splitVolumeMarkerPairs;
    void splitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second) override
    {
        splitVolumeMarkerPairs.emplace_back(first, second);
    }
    std::vector<const _RKAudioClip*> disposedAudioClips;
    void willDisposeOfRKAudioClip(LMObject*, _RKAudioClip* clip) override { disposedAudioClips.push_back(clip); }
};

class TestEffects : public RKEffectsServices {
public:
    // Cancelling renders does not lower this number; it stays as the test set it.
    int32_t queuedRenders = 0;
    std::vector<const _RKClip*> filteredClips; // clips that answer as carrying a filter
    int cancelAllCount = 0;
    std::vector<const _RKClip*> cancelledClips;

    int32_t RKCountEffectRenders() override { return queuedRenders; }
    void RKCancelAllEffectRenders() override { ++cancelAllCount; }
    void RKAbortEffectRenderQueue(uint8_t) override {}
    void RKCancelEffectRenderForClip(_RKClip* clip) override { cancelledClips.push_back(clip); }
    bool RKClipHasFilterEffect(_RKClip* clip) override
    {
        // Matches by address, so a copy of a listed clip answers as having no filter.
        for (const _RKClip* each : filteredClips)
            if (each == clip)
                return true;
        return false;
    }
};

class TestAudio : public RKAudioServices {
public:
    bool recording = false;
    bool RKIsMicrophoneRecording() override { return recording; }
    // Clears the flag, so the core's next question whether a recording runs is answered with no.
    void RKStopMicrophoneRecording() override { recording = false; }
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
        // The callback captures this and appends to entries, so the log must stay at one address
        // while registered.
        LMNotificationCenter::defaultCenter().addObserver(
            this, [this](LMNotification* n) { entries.push_back({n->name(), n->object()}); }, "");
    }
    // Without the removal, a later notification would call back into a destroyed object.
    ~NotificationLog() { LMNotificationCenter::defaultCenter().removeObserver(this); }
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    std::vector<std::string> names() const
    {
        // Names come in posting order, repeats included, so a test can compare the whole sequence.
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
    // gtest builds a new fixture for each test, so answers and logs start from their defaults. The
    // installers receive the addresses of these members, which is why TearDown replaces them with
    // null before the fixture dies.
    TestMediaLayer media;
    TestShell shell;
    TestTimeline timeline;
    TestEffects effects;
    TestAudio audio;

    void SetUp() override
    {
        // The doubles go in before the reset, so that any service reached while old clips are
        // disposed of is already a double.
        RKInstallMediaLayerServices(&media);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallEffectsServices(&effects);
        RKInstallAudioServices(&audio);
        resetProject();
    }

    void TearDown() override
    {
        // Comes first for the matching reason: disposal may still call the services that the next
        // lines remove.
        resetProject();
        RKInstallMediaLayerServices(nullptr);
        RKInstallShellServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallAudioServices(nullptr);
    }

    static void resetProject()
    {
        RKClearUndoStack();
        RKDropSavedStateSnapshot();
        // The record is the process-wide one, shared by all tests. Its lists must be disposed of
        // before the final assignment, which overwrites the pointers and would otherwise leave the
        // clips unreachable.
        _RKProject* project = RKGetProject();
        RKDisposeClipList(&project->timelineClips);
        RKDisposeClipList(&project->shelfClips);
        RKDisposeClipList(&project->videoTrashClips);
        RKDisposeAudioClipLIst(&project->audioClips);
        RKDisposeAudioClipLIst(&project->audioTrashClips);
        KXReleaseObject(project->bookmarks);
        if (project->playList != nullptr)
            RKDisposePlayList(project->playList);
        *project = _RKProject{};
    }

    // A file clip of the given played length, appended to the list.
    static _RKClip* appendClip(_RKClip** list, int64_t length, bool selected = false)
    {
        _RKClip* clip = RKCreateClip(1, true);
        // Only the out point is set here, and the in point stays as RKCreateClip made it.
        clip->outPoint = length;
        clip->selected = selected ? 1 : 0;
        // From here the clip belongs to the list. In one of the project's lists it is freed by
        // resetProject; a test's own list has to be disposed of by the test.
        RKAppendClip(list, clip);
        return clip;
    }
};

// The reference of an existing item.
inline FLRef refFor(const std::string& path)
{
    FLRef ref{};
    // Uses EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
    // in a function that returns one. After a failure the test goes on with the reference as it
    // stands.
    EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

template <class Operation>
RKException failureOf(Operation operation)
{
    // Catches RKException alone; another exception type passes through to the caller.
    try {
        operation();
    } catch (const RKException& exception) {
        return exception;
    }
    // Reached only when the operation returned normally. The test is marked as failed, and the
    // zeroed exception lets the caller's own checks run on.
    ADD_FAILURE() << "no RKException thrown";
    return RKException{};
}

} // namespace coretest
