// Opening a project: the one road every open takes (the open panel, the
// desktop, a new project, save as, revert and the launch), the tests the
// open commands make first, the stray-files warning and the plain save.
#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKFileUtilities.h"
#include "core/RKListItem.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMRecentDocuments.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMainProgress.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

LMRef<LMString> openText(const std::string& text)
{
    return LMString::string(text);
}

// The directory identifier of the folder holding the project file when the
// "Media" beside it is a symbolic link whose target resolves; else 0.
int32_t mediaLinkFolderPreset(const std::string& projectFile)
{
    const fs::path media = fs::path(projectFile).parent_path() / "Media";
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(media, error)))
        return 0;
    if (!fs::exists(fs::status(media, error)))
        return 0;
    FLRef folder{};
    if (!FilePath::makeFLRef(openText(fs::path(projectFile).parent_path().string()).get(), &folder))
        return 0;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&folder, kFLCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
        return 0;
    return static_cast<int32_t>(info.nodeID);
}

bool holdsClipWithID(_RKClip* list, uint64_t uniqueID)
{
    for (_RKClip* clip = list; clip; clip = static_cast<_RKClip*>(clip->next))
        if (clip->uniqueID == uniqueID)
            return true;
    return false;
}

// The speed effect applied to the clip alone, as the effects pane would; an
// apply that did not put a clip of the effect in its place (one with frames
// of its own) is taken back, so the clip keeps playing at its own speed.
bool giveSpeedEffect(_RKClip** list, _RKClip* clip)
{
    _RKProject* project = RKGetProject();
    const uint64_t uniqueID = clip->uniqueID;
    const std::string name = clip->name ? clip->name->utf8() : std::string();
    const int16_t index = RKGetListItemIndex(*list, clip);
    RKDeselectAllListItems(project->timelineClips);
    RKDeselectAllListItems(project->shelfClips);
    RKSelectClipInList(clip, *list);
    const int16_t level = RKGetUndoLevel();
    const bool applied =
        KXMainWindowNeighbours().applySpeedEffectToSelection(list, clip->reverseDirection != 0, -clip->clipSpeed);
    auto* now = static_cast<_RKClip*>(RKGetNthListItem(*list, index));
    if (applied && !holdsClipWithID(*list, uniqueID) && now && RKEffects().RKClipHasSpeedEffect(now) &&
        RKGetClipPlaybackDuration(now) > 0)
        return true;
    if (RKGetUndoLevel() > level) {
        RKUndoLastEdit();
        RKDiscardRedoSteps();
    }
    std::fprintf(stderr, "the clip \"%s\" keeps its own speed: the speed effect could not be given to it\n",
                 name.c_str());
    return false;
}

// The open goes to the desktop's recent documents: the package when the
// project file lies in one, else the file.
void noteRecentProject(const std::string& projectFile)
{
    const std::filesystem::path folder = std::filesystem::path(projectFile).parent_path();
    const bool inPackage = folder.extension() == std::string(".") + kKXProjectPackageExtension;
    LMNoteRecentDocument(inPackage ? folder.string() : projectFile,
                         inPackage ? "inode/directory" : "application/x-torvel-project", "Torvel", "torvel %u");
}

bool sameBytes(const std::string& a, const std::string& b)
{
    constexpr std::uint64_t kLargest = 256u << 20;
    std::string first;
    std::string second;
    return FLReadRegularFile(a, kLargest, &first) == noErr && FLReadRegularFile(b, kLargest, &second) == noErr &&
           first == second;
}

} // namespace

void KXProject::openProject(const LMURL* url)
{
    KXCheckLowMemory(true);
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
    KXAppController* app = KXAppController::sharedInstance();

    LMRef<LMString> path = url ? url->path() : nullptr;
    FLRef fileRef{};
    FLSpec spec{};
    bool strayFilesMoved = false;
    if (path && FilePath::makeFLRef(path.get(), &fileRef)) {
        const int32_t preset = mediaLinkFolderPreset(path->utf8());
        if (FilePath::convertFLRef(&fileRef, &spec)) {
            _RKProject* project = RKGetProject();
            // A web camera recording into the project ends, its clip kept,
            // while the views still show the project.
            RKEndWebCameraRecording();
            // From here on the project that was open is gone, also when the
            // new one does not open.
            if (app)
                app->setProjectOnViews(KXProjectOnViews::Closing);
            RKStopActiveRecording();
            RKCloseProject(project);
            project->projectFile = spec;
            project->mediaFolderID = preset;

            bool openedPanel = false;
            if (KXMainProgress::canOpen()) {
                LMRef<LMString> title = LMString::stringWithFormat(
                    StringUtil::localizedString("kProgressLoadProject")->UTF8String(),
                    projectNameFromProjectFilePath(path.get()).get());
                KXMainProgress::openWithTitle(title.get(), nullptr, nullptr, false, 4.0, false, false);
                openedPanel = true;
            }
            uint8_t moved = 0;
            try {
                RKOpenProject(project, &moved);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "error opening project:%s\n", failure.what());
                RKSetProjectOpen(1);
                RKCloseProject(project);
                RKSetProjectOpen(0);
            } catch (const RKException& failure) {
                std::fprintf(stderr, "error opening project:RKException %d in %s line %d\n", failure.osStatus,
                             failure.fileName ? failure.fileName : "?", failure.lineNumber);
                RKSetProjectOpen(1);
                RKCloseProject(project);
                RKSetProjectOpen(0);
            }
            strayFilesMoved = moved != 0;
            if (RKIsProjectOpen()) {
                noteRecentProject(path->utf8());
                // Older versions kept volume markers past a music clip's
                // trimmed ends.
                if (RKProjectWrittenBefore30() || RKProjectWrittenBy30To304())
                    RKTimeline().removeCroppedVolumeMarkersFromAllAudioClips();
                if (app) {
                    app->setProjectOnViews(KXProjectOnViews::Opened);
                    app->updateAutosaveTimer();
                }
                KXNotifications::notifyFrameSelectionChanged(nullptr);
            } else if (app) {
                app->setProjectOnViews(KXProjectOnViews::NotOpened);
                app->showNoProjectTitle();
            }
            if (openedPanel)
                KXMainProgress::close();
            if (RKIsProjectOpen() && clipRecordsLeftOut() > 0)
                keepFileWithClipsLeftOut(path.get(), clipRecordsLeftOut());
            if (strayFilesMoved && KXPreferences::shouldWarnSF())
                handleStrayFileWarning();
        }
    }
    if (RKIsProjectOpen())
        convertClipsWithOwnSpeed();
}

int32_t KXProject::convertClipsWithOwnSpeed()
{
    _RKProject* project = RKGetProject();
    int32_t converted = 0;
    int32_t tried = 0;
    // While the flag is up an apply re-renders no transition: they are
    // re-rendered once, after the last clip.
    RKSetProjectRepairFlag(1);
    try {
        // By place in the list: an apply taken back puts copies of every
        // record back, so no record is held across one.
        for (_RKClip** list : {&project->shelfClips, &project->timelineClips}) {
            for (int16_t index = 0;; ++index) {
                auto* clip = static_cast<_RKClip*>(RKGetNthListItem(*list, index));
                if (!clip)
                    break;
                const bool ownSpeed = clip->reverseDirection != 0 || clip->clipSpeed != 0.0f;
                if (ownSpeed && clip->kind != kRKBlackClip && clip->kind != kRKTransitionClip &&
                    !RKEffects().RKClipHasSpeedEffect(clip)) {
                    ++tried;
                    if (giveSpeedEffect(list, clip))
                        ++converted;
                }
            }
        }
    } catch (...) {
        RKSetProjectRepairFlag(0);
        throw;
    }
    RKSetProjectRepairFlag(0);
    if (tried == 0)
        return 0;
    RKEffects().RKRerenderInvalidTransitions();
    if (converted > 0)
        RKEffects().renderPlugins();
    RKDeselectAllListItems(project->timelineClips);
    RKDeselectAllListItems(project->shelfClips);
    KXNotifyListChanged(&project->shelfClips);
    KXNotifyListChanged(&project->timelineClips);
    KXMainWindowNeighbours().updateMainMovie();
    return converted;
}

bool KXProject::isProjectFileAcceptable(const LMString* path)
{
    FLRef ref{};
    if (!path || path->length() == 0 || !FilePath::makeFLRef(path, &ref))
        return false;
    if (RKIsFileInTrash(&ref))
        return false;
    const std::string text = path->utf8();
    const size_t dot = text.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (extension == kKXProjectFileExtension || extension == "torvelproj")
        return true;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    const FLFileDeskInfo& desk = info.deskInfo.file;
    return desk.fileCreator == FourCC("Qlmk") &&
           (desk.fileType == FourCC("TeXT") || desk.fileType == FourCC("Back"));
}

bool KXProject::isProjectAlreadyOpen(const LMString* path)
{
    if (!RKIsProjectOpen() || !path)
        return false;
    LMRef<LMString> open = projectFilePath(RKGetProject());
    if (!open)
        return false;
    std::error_code error;
    const fs::path a = fs::weakly_canonical(fs::path(path->utf8()), error);
    const fs::path b = fs::weakly_canonical(fs::path(open->utf8()), error);
    return a == b;
}

void KXProject::handleStrayFileWarning()
{
    // A sheet on the project window once it shows (an open at launch comes
    // before it does, so the alert then stands alone). Show Trash opens the
    // project trash, where the stray files went; OK leaves them there.
    const int32_t answer = KXLoomDialogs::runAlertWithMessageText(
        StringUtil::localizedString("strayFiles-title").get(), StringUtil::localizedString("strayFiles-msg").get(),
        StringUtil::localizedString("strayFiles-button1").get(), StringUtil::localizedString("strayFiles-button2").get(),
        nullptr, 1, true, nullptr);
    if (answer == LMAlertFirstButtonReturn)
        KXNewTrashController::instance().openTrashWindowAfterDelay();
}

LMRef<LMString> KXProject::keepFileWithClipsLeftOut(const LMString* projectFile, int32_t leftOut)
{
    // The copy goes beside the project file under a name the package's
    // project file is never looked up by; a copy of the same bytes kept by
    // an earlier open serves again.
    LMRef<LMString> kept;
    if (projectFile) {
        const fs::path file(projectFile->utf8());
        const std::string stem = file.stem().string();
        for (int number = 1; number < 100 && !kept; ++number) {
            const std::string suffix = number == 1 ? std::string() : " " + std::to_string(number);
            const fs::path copy = file.parent_path() / (stem + " (as opened" + suffix + ").~" + kKXProjectFileExtension);
            std::error_code error;
            if (fs::exists(fs::symlink_status(copy, error))) {
                if (sameBytes(file.string(), copy.string()))
                    kept = openText(copy.string());
                continue;
            }
            if (FLCopyRegularFile(file.string(), copy.string(), false) == noErr)
                kept = openText(copy.string());
            break;
        }
    }
    LMRef<LMString> name = projectNameFromProjectFilePath(projectFile);
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(StringUtil::localizedString("clipsLeftOut-title").get());
    alert->setInformativeText(
        kept ? LMString::stringWithFormat(StringUtil::localizedString("clipsLeftOut-msg")->UTF8String(), leftOut,
                                          name ? name.get() : openText("").get(),
                                          openText(fs::path(kept->utf8()).filename().string()).get())
                   .get()
             : LMString::stringWithFormat(StringUtil::localizedString("clipsLeftOut-notKept-msg")->UTF8String(), leftOut,
                                          name ? name.get() : openText("").get())
                   .get());
    alert->addButtonWithTitle(StringUtil::localizedString("clipsLeftOut-button")->utf8());
    alert->setAlertStyle(LMWarningAlertStyle);
    alert->runModal();
    return kept;
}

bool KXProject::saveProject(_RKProject* project)
{
    const int16_t answer = RKSaveProject(project, 0);
    if (answer == 1) {
        RKClearUndoStack();
        RKTakeSavedStateSnapshot();
    }
    RKSavePreferences(RKGetInterfaceStateRecord());
    return answer == 1;
}
