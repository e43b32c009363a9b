// Saving the current project: the questions a save asks, the backup copy of
// the previous file, the new file written beside the old one and renamed over
// it once complete, and the steps after the write.
#include "core/RKProjectFile.h"

#include "core/KXObjectBridge.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kProjectFileType = FourCC("TeXT");
constexpr uint32_t kProjectCreator = FourCC("Qlmk");

bool writeProjectFileGuts(_RKProject* project)
{
    LMRef<LMString> backup = RKShell().backupProjectFilePath(project);
    LMRef<LMString> file = RKShell().projectFilePath(project);
    if (!backup || !file)
        return false;
    // The backup is copied to a new file that replaces the old backup only
    // once whole: a save that fails or is killed part-way leaves the
    // previous backup. The project file must be a regular file of the
    // package; a link or a special file put there is never followed.
    if (const OSErr status = FLCopyRegularFile(file->utf8(), backup->utf8(), true); status != noErr) {
        std::fprintf(stderr, "Torvel: cannot copy %s to its backup (error %d)\n", file->utf8().c_str(), status);
        return false;
    }
    LMRef<LMDictionary> dictionary = RKShell().objectAsPropertyList(project);
    if (!dictionary)
        return false;
    std::string xml;
    try {
        xml = LMPropertyList::fromObject(dictionary.get()).toXML();
    } catch (const LMException& failure) {
        std::fprintf(stderr, "Torvel: the project was not saved: %s\n", failure.what());
        return false;
    }
    // Written to a new file beside the old one, which it replaces only once
    // complete: an interrupted save leaves the previous project.
    if (const OSErr status = FLWriteRegularFile(file->utf8(), xml); status != noErr) {
        std::fprintf(stderr, "Torvel: the project was not saved to %s (error %d)\n", file->utf8().c_str(), status);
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
