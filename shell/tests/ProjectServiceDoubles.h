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

class ProjectShellDouble : public KXShellServices {
public:
    ProjectShellDouble() { RKInstallShellServices(this); }
    ~ProjectShellDouble() override { RKInstallShellServices(nullptr); }

    uint8_t defaultFormat = 1;
    int16_t alertAnswer = 1;
    std::vector<std::string> alerts;
    int progressOpens = 0;
    int progressCloses = 0;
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
    void KXRunNoWritePermissionAlert() override { alerts.emplace_back("noWritePermission"); }
    int16_t KXRunCantOpenFileOnLoadAlert(const char* name) override
    {
        alerts.push_back(std::string("cantOpen:") + name);
        return 1;
    }
    bool KXMainProgressCanOpen() override { return true; }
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
    std::vector<void*> changedLists;
    void notifyListChanged(void* head) override { changedLists.push_back(head); }
    void notifyListChangedAddedItem(void* head, _RKListBaseItem*) override { changedLists.push_back(head); }
    void notifySelectionChanged(LMObject*) override {}
};

class ProjectMediaDouble : public RKMediaLayerServices {
public:
    ProjectMediaDouble() { RKInstallMediaLayerServices(this); }
    ~ProjectMediaDouble() override { RKInstallMediaLayerServices(nullptr); }

    uint8_t formatId = 1;
    bool tweencodeFormats = false;

    uint8_t KXGetVideoFormatId() override { return formatId; }
    void KXReconfigureVideoFactory() override { formatId = RKGetProjectVideoFormat(); }
    bool formatRequiresTweencode(uint8_t) override { return tweencodeFormats; }
    double KXGetVideoFrameRate() override { return 29.97; }
    int32_t KXGetFrameBufferSize() override { return 120000; }
};

} // namespace ShellTest

#include "core/RKAudioServices.h"
#include "core/RKEffectsServices.h"
#include "core/RKInterfaceState.h"
#include "core/RKTimelineServices.h"
#include "shell/FilePath.h"

namespace ShellTest {

// Everything an open or a save asks of the other subsystems, answered
// quietly and counted where a test looks.
class ProjectNeighboursDouble : public RKCaptureServices,
                                public RKEffectsServices,
                                public RKTimelineServices,
                                public RKAudioServices {
public:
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
    _RKPluginTitleInfo titleSettings{};

    // Capture.
    void* currentDeck() override { return nullptr; }
    void RKReleaseDeck(void*) override {}
    void setCameraMode(bool) override {}
    bool isTweencodeInstalled() override { return true; }
    // Effects.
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
    void deselectMarkersInArray(LMArray*, bool) override {}
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override
    {
        return array ? array->mutableCopy() : LMMutableArray::array();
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
    LMRef<LMString> fullFileNameFromFLSpec(const FLSpec* spec) override { return FilePath::fullFileNameFromFLSpec(spec); }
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
