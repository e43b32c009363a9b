// Saving the current project: the questions a save asks, the backup copy of
// the previous file, the new file written beside the old one and renamed over
// it once complete, and the steps after the write.
#include "core/RKProjectFile.h"

#include "core/KXObjectBridge.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kProjectFileType = FourCC("TeXT");
constexpr uint32_t kProjectCreator = FourCC("Qlmk");

bool writeProjectFileGuts(_RKProject* project)
{
    LMRef<LMString> backup = RKShell().backupProjectFilePath(project);
    LMRef<LMString> file = RKShell().projectFilePath(project);
    if (!backup || !file)
        return false;
    std::error_code error;
    if (fs::exists(fs::symlink_status(backup->utf8(), error)) && !fs::remove(backup->utf8(), error)) {
        std::fprintf(stderr, "Torvel: cannot remove the backup %s: %s\n", backup->utf8().c_str(),
                     error.message().c_str());
        return false;
    }
    if (!fs::copy_file(file->utf8(), backup->utf8(), fs::copy_options::none, error)) {
        std::fprintf(stderr, "Torvel: cannot copy %s to its backup: %s\n", file->utf8().c_str(),
                     error.message().c_str());
        return false;
    }
    LMRef<LMDictionary> dictionary = RKShell().objectAsPropertyList(project);
    if (!dictionary)
        return false;
    try {
        // Written to a new file beside the old one, which it replaces only
        // once complete: an interrupted save leaves the previous project.
        LMPropertyList::fromObject(dictionary.get()).writeFile(file->utf8());
    } catch (const LMException& failure) {
        std::fprintf(stderr, "Torvel: the project was not saved: %s\n", failure.what());
        return false;
    }
    RKShell().setAttributesForPath(file.get(), kProjectFileType, kProjectCreator, true);
    return true;
}

} // namespace

uint8_t RKWriteProjectFile(_RKProject* project)
{
    RKAssertNotNull(project, "core/RKProjectSave.cpp", __LINE__);
    RKShell().KXMainProgressSetUpperText(KXLocalizedString("progressSavingProjectFile").get());
    RKShell().progressBeResponsive();
    if (writeProjectFileGuts(project))
        return 1;
    RKShell().KXRunCriticalAlertPanel(KXLocalizedString("projectCouldntBeSaved").get(), LMString::string().get());
    return 0;
}

int16_t RKSaveProject(_RKProject* project, int16_t mode)
{
    RKAssertNotNull(project, "core/RKProjectSave.cpp", __LINE__);
    if (!RKIsProjectOpen() || project->projectFile.name[0] == 0)
        return 3;
    RKStopActiveRecording();
    if (RKConfirmQuitWhileRendering() == 2)
        return 2;
    if (mode == 1) {
        if (RKGetUndoStepKind() == 3 && !RKUndoHistoryWasTrimmed())
            return 1;
        const int16_t answer = RKShell().KXRunConfirmSaveAlert(project);
        if (answer != 1)
            return answer;
    }
    bool openedPanel = false;
    if (RKShell().KXMainProgressCanOpen()) {
        RKShell().KXMainProgressOpen(KXLocalizedString("progressSavingProject").get(), nullptr, nullptr, 1, 100.0, 0,
                                     0);
        openedPanel = true;
    }
    auto closePanel = [&] {
        if (openedPanel)
            RKShell().KXMainProgressClose();
        openedPanel = false;
    };
    try {
        if (!RKWriteProjectFile(project)) {
            closePanel();
            return 3;
        }
        if (LMRef<LMString> file = RKShell().projectFilePath(project))
            RKShell().setAttributesForPath(file.get(), kProjectFileType, kProjectCreator, true);
        RKShell().KXSaveThumbnailCache(project);
        RKShell().deleteUnusedMachineGeneratedFiles();
        RKMediaLayer().rebuildTimelineMovieFromProject(RKGetProject());
        RKMediaLayer().updateMainMovie();
        RKMediaLayer().writeTimelineMovieToCache();
        RKMediaLayer().makeCopyOfTimelineMovieForPlatterly();
    } catch (...) {
        closePanel();
        throw;
    }
    closePanel();
    return 1;
}
