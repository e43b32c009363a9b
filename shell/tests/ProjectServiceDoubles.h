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
