/*
 * Stands in for the subsystems that opening and saving a project talks to, so tests run with no
 * windows, devices or real media. Constructing a double installs it through the matching global
 * install function and destroying it installs null, so a test keeps its doubles alive around the
 * code it exercises. Calls then arrive through the virtual interfaces, while the test steers the
 * answers and reads the results through public fields. The document variants inherit the
 * installing from the simpler shell and media doubles and add overrides for a whole open or save.
 */
#pragma once
// The core's services as the project-document tests need them: the shell's
// own project entry points, with alerts and the progress panel recorded
// instead of shown, and a media layer that keeps the format it is told.
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "shell/KXShellServices.h"

#include <string>
#include <vector>

namespace ShellTest {

// The constructor hands over this while a derived double is still being built, so service calls
// must wait until the outermost constructor has finished. Destruction installs null whichever
// double came last, so the lifetimes of two shell doubles must not overlap.
class ProjectShellDouble : public KXShellServices {
public:
    ProjectShellDouble() { RKInstallShellServices(this); }
    ~ProjectShellDouble() override { RKInstallShellServices(nullptr); }

    uint8_t defaultFormat = 1;
    // Shared by the three general alert overrides; the can't-open alert ignores it and answers 1.
    int16_t alertAnswer = 1;
    // Holds entries in call order: the key for a keyed alert, the UTF-8 message for a text alert
    // (empty for a null message), and fixed markers for the two file alerts, such as
    // cantOpen:Holiday for a file named Holiday. Explanations are dropped.
    std::vector<std::string> alerts;
    int progressOpens = 0;
    int progressCloses = 0;
    // Begin resets this to 0 and end leaves it alone, so the last value of a finished subtask can
    // still be read.
    double subtaskValue = 0;
    bool running = true;

    int16_t KXAlertWithMessageKey(int16_t, const char* key, bool) override
    {
        alerts.emplace_back(key);
        return alertAnswer;
    }
    int16_t KXAlertWithTextAndExplanation(int16_t, LMString* message, LMString*, bool) override
    {
        alerts.push_back(message ? message->utf8() : std::string());
        return alertAnswer;
    }
    int16_t KXAlertWithText(int16_t, LMString* message, bool) override
    {
        alerts.push_back(message ? message->utf8() : std::string());
        return alertAnswer;
    }
    void KXRunNoWritePermissionAlert() override { alerts.emplace_back("noWritePermission"); }
    int16_t KXRunCantOpenFileOnLoadAlert(const char* name) override
    {
        alerts.push_back(std::string("cantOpen:") + name);
        return 1;
    }
    bool KXMainProgressCanOpen() override { return true; }
    // Nested opens count: after two opens and one close the panel is still open (2 > 1). A close
    // with no open would make the next open read as closed, since 1 > 1 is false.
    bool KXMainProgressIsOpen() override { return progressOpens > progressCloses; }
    void KXMainProgressOpen(LMString*, LMString*, LMString*, uint8_t, double, uint8_t, uint8_t) override
    {
        ++progressOpens;
    }
    void KXMainProgressClose() override { ++progressCloses; }
    void KXMainProgressSetValue(double) override {}
    void KXMainProgressSetUpperText(LMString*) override {}
    void KXMainProgressUpdateTimeEstimate() override {}
    void progressBeResponsive() override {}
    void progressBeginSubtaskWithMaxValue(double) override { subtaskValue = 0; }
    void progressSetSubtaskValue(double value) override { subtaskValue = value; }
    void progressEndSubtask() override {}
    uint8_t KXPrefsDefaultVideoFormat() override { return defaultFormat; }
    void KXPrefsSetDefaultVideoFormat(uint8_t formatId) override { defaultFormat = formatId; }
    bool KXApplicationRunning() override { return running; }
    // Both list notifications add the head here, so the same list appears once per call; the added
    // item itself is not kept.
    std::vector<void*> changedLists;
    void notifyListChanged(void* head) override { changedLists.push_back(head); }
    void notifyListChangedAddedItem(void* head, _RKListBaseItem*) override { changedLists.push_back(head); }
    void notifySelectionChanged(LMObject*) override {}
};

class ProjectMediaDouble : public RKMediaLayerServices {
public:
    ProjectMediaDouble() { RKInstallMediaLayerServices(this); }
    ~ProjectMediaDouble() override { RKInstallMediaLayerServices(nullptr); }

    // Follows the project's format when KXReconfigureVideoFactory runs, so a project format change
    // without that call leaves the old id visible here.
    uint8_t formatId = 1;
    bool tweencodeFormats = false;

    uint8_t KXGetVideoFormatId() override { return formatId; }
    void KXReconfigureVideoFactory() override { formatId = RKGetProjectVideoFormat(); }
    bool formatRequiresTweencode(uint8_t) override { return tweencodeFormats; }
    double KXGetVideoFrameRate() override { return 29.97; }
    int32_t KXGetFrameBufferSize() override { return 120000; }
    int32_t movieFileDurationFrames(const FLRef*) override { return 100; }
    // The timing answers agree with the frame rate: 2997 units per second divided by 100 units per
    // frame is 29.97 frames per second. Change them together.
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return 2997; }
};

} // namespace ShellTest

#include "core/RKAudioServices.h"
#include "core/RKEffectsServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKTimelineServices.h"
#include "shell/FilePath.h"

#include <functional>
#include <set>

namespace ShellTest {

// Everything an open or a save asks of the other subsystems, answered
// quietly and counted where a test looks.
class ProjectNeighboursDouble : public RKCaptureServices,
                                public RKEffectsServices,
                                public RKTimelineServices,
                                public RKAudioServices {
public:
    // One object serves four interfaces. Each install call converts this to the matching base, so
    // the registered pointers refer to different subobjects, and the destructor has to clear all
    // four.
    ProjectNeighboursDouble()
    {
        RKInstallCaptureServices(this);
        RKInstallEffectsServices(this);
        RKInstallTimelineServices(this);
        RKInstallAudioServices(this);
    }
    ~ProjectNeighboursDouble() override
    {
        RKInstallCaptureServices(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallAudioServices(nullptr);
    }

    int previewResizes = 0;
    // What the old text reader asked for.
    struct Marker : LMObject {
        int32_t location = 0;
        float volume = 1.0f;
        uint32_t flags = 0;
        std::string title;
    };
    struct Bookmark : LMObject {
        int32_t location = 0;
    };
    std::vector<std::string> effectLines;
    std::vector<std::string> fades;
    // One zeroed block handed out by address, so changes made through the pointer persist for the
    // double's lifetime.
    _RKPluginTitleInfo titleSettings{};

    // Capture.
    void* currentDeck() override { return nullptr; }
    void RKReleaseDeck(void*) override {}
    void RKEndDVCapture(int32_t, int32_t) override {}
    // The camera view's end of a web-camera recording.
    int webRecordingEnds = 0;
    std::function<void()> onEndWebCameraRecording;
    void endWebCameraRecording() override
    {
        // The count rises before the hook runs, so a hook that reads it already sees this call.
        // The check is needed because calling an empty std::function throws.
        ++webRecordingEnds;
        if (onEndWebCameraRecording)
            onEndWebCameraRecording();
    }
    void setCameraMode(bool) override {}
    bool isTweencodeInstalled() override { return true; }
    // Effects: which clips carry the speed effect, the transitions
    // re-rendered and the renders started.
    std::set<_RKClip*> speedEffectClips;
    int rerenders = 0;
    int renderStarts = 0;
    // Matches by pointer, so a test must insert the very clip records that the code under test
    // will pass; an equal copy is not found.
    bool RKClipHasSpeedEffect(_RKClip* clip) override { return speedEffectClips.count(clip) != 0; }
    void RKRerenderInvalidTransitions() override { ++rerenders; }
    void renderPlugins() override { ++renderStarts; }
    void resizePreviewsForCurrentVideoFormat() override { ++previewResizes; }
    int32_t RKCountEffectRenders() override { return 0; }
    void RKAbortEffectRenderQueue(uint8_t) override {}
    _RKPluginTitleInfo* currentTitleSettings() override { return &titleSettings; }
    void RKWriteTitleInfo(_RKPluginTitleInfo*) override {}
    void RKWriteTitlePairs(_RKPluginTitleInfo*) override {}
    void RKWriteTitleBlock(_RKPluginTitleInfo*) override {}
    void RKWriteTransitionInfo(_RKPluginTransitionInfo*) override {}
    // Timeline.
    void KXSetPlayHead(int32_t) override {}
    void removeBadChapterMarkers() override {}
    int croppedMarkerCleanups = 0;
    void removeCroppedVolumeMarkersFromAllAudioClips() override { ++croppedMarkerCleanups; }
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override
    {
        // True when both arrays are null or empty, and false in all other cases: two arrays
        // holding the same single marker still count as different.
        return (!a || a->count() == 0) && (!b || b->count() == 0);
    }
    void deselectMarkersInArray(LMArray*, bool) override {}
    void adjustVolumeMarkersForNewInPoint(_RKClip*, int64_t) override {}
    void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t, int64_t, int64_t) override
    {
        // Passes the markers on unshifted; the three frame values are ignored.
        output->addObjectsFromArray(markers);
    }
    void adjustVolumeMarkersForNewOutPoint(_RKClip*, int64_t) override {}
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override
    {
        // A null source yields a new empty array, so the caller can add to the result without a
        // check.
        return array ? array->mutableCopy() : LMMutableArray::array();
    }
    LMRef<LMObject> markerAtLocation(int32_t frame) override
    {
        auto marker = LMMake<Marker>();
        marker->location = frame;
        return marker;
    }
    // The marker setters cast without a check, so they need objects made by markerAtLocation or
    // chapterMarkerAtLocation; a Bookmark is a different type and goes to setBookmarkLocation.
    void setMarkerLocation(LMObject* m, int32_t frame) override { static_cast<Marker*>(m)->location = frame; }
    void setMarkerVolume(LMObject* m, float volume) override { static_cast<Marker*>(m)->volume = volume; }
    void setMarkerFlagsUnselectedUnprotected(LMObject* m, uint32_t flags) override { static_cast<Marker*>(m)->flags = flags; }
    LMRef<LMObject> chapterMarkerAtLocation(int32_t frame, LMString*) override { return markerAtLocation(frame); }
    void setChapterMarkerLocation(LMObject* m, int32_t frame) override { setMarkerLocation(m, frame); }
    void setChapterMarkerTitle(LMObject* m, LMString* title) override { static_cast<Marker*>(m)->title = title->utf8(); }
    LMRef<LMObject> createBookmarkAtLocation(int32_t frame) override
    {
        auto bookmark = LMMake<Bookmark>();
        bookmark->location = frame;
        return bookmark;
    }
    void setBookmarkLocation(LMObject* b, int32_t frame) override { static_cast<Bookmark*>(b)->location = frame; }
    void adjustMarkersForFades(_RKClip* clip, _RKAudioClip* audio, bool in, bool out, int64_t inFrames,
                               int64_t outFrames) override
    {
        // The video clip wins when both are given, and audio is read when clip is null, so at
        // least one must be non-null.
        LMString* name = clip ? clip->name : audio->name;
        // The flags print as 1 or 0: a clip named A with a fade-in of 12 frames and no fade-out
        // gives "A 10 12/0".
        fades.push_back((name ? name->utf8() : std::string()) + " " + std::to_string(in) + std::to_string(out) + " " +
                        std::to_string(inFrames) + "/" + std::to_string(outFrames));
    }
    void RKReadVersion09EffectLine(const char* keyword, const char* value, _RKClip*, FILE*, int16_t) override
    {
        effectLines.push_back(std::string(keyword) + value);
    }
    // Audio.
    bool RKIsMicrophoneRecording() override { return false; }
};

// The shell's side of an open and a save, recorded.
class ProjectDocumentShellDouble : public ProjectShellDouble {
public:
    int32_t backupAnswer = 1; // 1 the default button, -1 "Open Backup"
    int backupOffers = 0;
    std::vector<std::string> criticalAlerts;
    int16_t confirmSaveAnswer = 1;
    int thumbnailSaves = 0;

    int32_t KXRunAlertPanel(LMString*, LMString*, LMString*, LMString*, LMString*) override
    {
        ++backupOffers;
        return backupAnswer;
    }
    void KXRunCriticalAlertPanel(LMString* title, LMString*) override { criticalAlerts.push_back(title->utf8()); }
    int16_t KXRunConfirmSaveAlert(_RKProject*) override { return confirmSaveAnswer; }
    void KXCreateIconForFolder(const FLSpec*, const char*) override {}
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
    bool moveStrayFilesIntoTrashForProject(_RKProject*) override { return false; }
    void KXLoadThumbnailCache() override {}
    void KXPreloadProjectThumbnails() override {}
    void KXClearThumbnailCache() override {}
    void KXSaveThumbnailCache(_RKProject*) override { ++thumbnailSaves; }
    void deleteUnusedMachineGeneratedFiles() override {}
    void deleteWaveformsInProgress() override {}
    void prefsSetProjectFilePath(LMString*) override {}
    // Goes to the real path code instead of a canned answer, so the name follows from the spec
    // passed in.
    LMRef<LMString> fullFileNameFromFLSpec(const FLSpec* spec) override { return FilePath::fullFileNameFromFLSpec(spec); }
    // Reports success while leaving the file in place, so a test cannot take the answer as proof
    // of deletion.
    bool deleteFileAtPath(LMString*, bool) override { return true; }
    void SysBeep(int16_t) override {}
    void setProjectWindowEdited(bool) override {}
};

class ProjectDocumentMediaDouble : public ProjectMediaDouble {
public:
    int timelineRebuilds = 0;
    bool panZoomRendersInProgress() override { return false; }
    void rebuildTimelineMovieFromProject(_RKProject*) override { ++timelineRebuilds; }
    void updateMainMovie() override {}
    void writeTimelineMovieToCache() override {}
    void makeCopyOfTimelineMovieForPlatterly() override {}
};

} // namespace ShellTest
