// The document commands of the application controller: new, open, the
// desktop's open, save, save as, revert and close, the checks before a new
// package is written, and the hand-over of the open project to the views.
#include "core/KXNotificationsBridge.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMSavePanel.h"
#include "shell/KXWelcomeWindowController.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXLaunch.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXPreferencesController.h"
#include "shell/KXProject.h"
#include "shell/KXVideoUI.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

LMRef<LMString> docText(const std::string& text)
{
    return LMString::string(text);
}

LMRef<LMString> docLocalized(const char* key)
{
    return StringUtil::localizedString(key);
}

// The localized text is itself the format string and is filled with the one argument.
LMRef<LMString> docFormatted(const char* key, const LMString* argument)
{
    return LMString::stringWithFormat(docLocalized(key)->UTF8String(), argument);
}

// Works byte by byte. The lambda takes unsigned char because tolower is undefined for negative
// values, which the bytes of accented letters can be as plain char.
std::string docLowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string docWithoutTrailingSlash(std::string path)
{
    // Stopping at one character keeps the root "/" whole, and the size test also guards back() on
    // an empty string. "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The project file of a package, or the path itself when it is no package.
LMRef<LMString> projectFileForPath(const LMString* path)
{
    if (!path)
        return nullptr;
    std::error_code error;
    // A path that is missing or cannot be examined counts as no folder and comes back unchanged;
    // applicationOpenFile looks for the file itself afterwards.
    if (fs::is_directory(fs::status(path->utf8(), error)))
        return KXProject::pathToProjectFileInPackage(path);
    // The caller's own string comes back, not a copy, so the result must not be altered.
    return LMRef<LMString>(const_cast<LMString*>(path));
}

// The alert of a failure the user should hear of: one OK button.
void docRunAlert(const LMString* title, const LMString* message)
{
    LMRunAlertPanel(title, message, docLocalized("OK").get(), nullptr, nullptr);
}

// The progress of the save-as copy: an exception out of the copy with the
// text the failure alert logs.
struct CopyStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Copies the folder tree from to to, one file at a time, asking the
// controller before each; links inside are copied as links. Raises
// CopyStopped on the first failure or when the controller says stop; the
// files of from are never altered.
void copyFolder(KXAppController& controller, const fs::path& from, const fs::path& to)
{
    std::error_code error;
    // create_directory answers false without an error when the folder is already there. That is
    // refused as well, so a copy is not mixed into an existing folder.
    if (!fs::create_directory(to, error) || error)
        throw CopyStopped("-copyPath:toPath:handler: failed");
    for (fs::recursive_directory_iterator it(from, fs::directory_options::none, error), end; it != end;
         it.increment(error)) {
        if (error)
            throw CopyStopped("-copyPath:toPath:handler: failed");
        const fs::path relative = fs::relative(it->path(), from, error);
        const fs::path target = to / relative;
        // A cancel by the user stops the copy with the same exception as a failure.
        // saveAsPanelDidEnd tells the two apart by asking KXMainProgress::didUserCancel.
        if (!controller.copyWillProcessPath(it->path().string()))
            throw CopyStopped("-copyPath:toPath:handler: failed");
        // symlink_status looks at the entry itself. A status that follows links would report a
        // link to a file as a regular file, and its contents would be copied instead of the link.
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, error);
        } else if (fs::is_directory(status)) {
            // The iterator gives a folder before what lies inside it, so a file's parent folder
            // has been made by the time the file is copied.
            fs::create_directory(target, error);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(it->path(), target, fs::copy_options::none, error);
        }
        // Checks whichever branch above ran. An entry of another kind, such as a pipe, matches no
        // branch and is passed over without an error.
        if (error)
            throw CopyStopped("-copyPath:toPath:handler: failed");
    }
}

// Read once while the program starts, so a later change of the variable has no effect. Being set
// is enough to turn the trace on, even with an empty value.
bool gTraceLifecycle = std::getenv("TORVEL_TRACE_LIFECYCLE") != nullptr;

} // namespace

void KXAppController::traceLifecycle(const char* step)
{
    if (gTraceLifecycle)
        std::fprintf(stderr, "%s\n", step);
}

void KXAppController::setProjectOnViews(KXProjectOnViews) {}

void KXAppController::initInterface()
{
    if (mMonitorTabView) {
        // With a tab other than this one selected, the whole reset is skipped, including the
        // selection and the play head. A view without a selected tab goes on.
        LMTabViewItem* item = mMonitorTabView->selectedTabViewItem();
        if (item && item->identifier() != "kestrel")
            return;
    }
    // The selection has to be looked at before deselectEverything below, since a selected shelf
    // item is what sends the play head back to 0.
    const _RKSelection* selection = RKGetCurrentSelection();
    if (selection && selection->selType == kRKShelfSelection)
        RKSetProjectPlayHead(RKGetProject(), 0);
    deselectEverything();
    updateEverything();
    KXMainWindowNeighbours().showUpdatedTimelineMovieInMonitor();
}

// Closing.

bool KXAppController::closeProjectWindowAndSave(bool ask)
{
    // A web camera recording into the project ends, its clip kept, before
    // the save (and the close or the open that follows it).
    RKEndWebCameraRecording();
    // The clips captured so far are followed up (not while a capture runs).
    captureStateChanged();
    _RKProject* project = RKGetProject();
    // With no open project, or one whose file has an empty name, there is nothing to save or
    // revert; only the clean-up at the end runs and the caller may go on.
    if (RKIsProjectOpen() && project->projectFile.name[0] != 0) {
        // DontSave is also the answer when ask is false: the edits are then dropped without a
        // question and the project returns to its last saved state. The save as counts on this
        // after it has written the edits to the new package.
        KXQuitSteps::Save saved = KXQuitSteps::Save::DontSave;
        if (ask) {
            try {
                saved = KXSaveChangedProject();
            } catch (RKException failure) {
                // The changes are still only in memory: the close stops.
                KXShowExceptionAlertShown(failure);
                return false;
            }
        }
        if (saved == KXQuitSteps::Save::Cancelled)
            return false;
        // The save failed: the core has said so ("projectCouldntBeSaved");
        // the project and its changes stay open.
        if (saved == KXQuitSteps::Save::Failed)
            return false;
        if (saved == KXQuitSteps::Save::DontSave) {
            // The views let go of the edited records before the revert frees
            // them, and show the saved state: a command that stops after this
            // (a cancelled panel) brings the window back with it.
            setProjectOnViews(KXProjectOnViews::Closing);
            RKRevertToSavedSnapshot(false);
            KXMainWindowNeighbours().updateMovieToPlayInMonitor(nullptr);
            setProjectOnViews(KXProjectOnViews::Opened);
        }
    }
    RKShell().deleteUnusedMachineGeneratedFiles();
    // True means the caller may close or replace the project: it was saved, reverted, or had
    // nothing to save. The project itself is still open here; closing it is left to the caller.
    return true;
}

// Closes the project for good, after the user has had the chance to save or cancel. The views let
// go first, then the core closes the project, and only then are the trash, the preferences, the
// title and the welcome window told that nothing is open.
void KXAppController::closeProject()
{
    if (mTerminating)
        return;
    // A close asked for while a modal panel or a sheet holds the project
    // window (the window manager's close box during the save as's copy)
    // would take the project away from the command that is writing it.
    if (mProjectWindow && UserInterfaceUtil::isWindowDisabledByModalDialogOrSheet(mProjectWindow.get())) {
        LMBeep();
        return;
    }
    // False covers a cancel and a failed save alike, and nothing has been taken down yet, so the
    // project simply stays open.
    if (!closeProjectWindowAndSave(true))
        return;
    // The trash window's preview stops before the clips it shows go.
    KXNewTrashController& trash = KXNewTrashController::instance();
    trash.closeTrashWindow();
    setProjectOnViews(KXProjectOnViews::Closing);
    // The open flag is held at 1 while RKCloseProject runs and drops to 0 only after it. The save
    // as closes the old project in the same order.
    RKSetProjectOpen(1);
    RKCloseProject(RKGetProject());
    RKSetProjectOpen(0);
    setProjectOnViews(KXProjectOnViews::NotOpened);
    trash.projectClosed();
    // The stored path is emptied so that the preferences no longer name the project that was just
    // closed.
    KXPreferences::setProjectFilePath(docText("").get());
    showNoProjectTitle();
    KXNotifySelectionChanged();
    KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
}

void KXAppController::showNoProjectTitle()
{
    if (mProjectWindow) {
        mProjectWindow->setTitle(docLocalized("AppName")->utf8());
        mProjectWindow->setRepresentedFilename(docText("").get());
    }
}

void KXAppController::closeDocument(LMObject*)
{
    closeProject();
}

// The checks before a new package is written.

bool KXAppController::warnIfCantSaveToPath(const LMString* path)
{
    // The open package is refused outright, with no offer to replace it, because replacing it
    // would delete the files of the project in use. Paths inside the package are refused too.
    if (RKIsProjectOpen() && path) {
        LMRef<LMString> open = KXProject::projectFolderPath(RKGetProject());
        if (isInOpenPackage(path, open.get())) {
            LMBeep();
            docRunAlert(docFormatted("CantReplaceCurrentProjectAlert_Title", FilePath::displayNameAtPath(path).get()).get(),
                     docLocalized("CantReplaceCurrentProjectAlert_Message").get());
            return false;
        }
    }
    // Other paths get the ordinary replace question. A null path skips the check above and is
    // refused there.
    return verifyReplacementOfFileAtPath(path);
}

// Compares both paths after resolving links, dropping trailing slashes and lowering the case, so
// another spelling of the same place still matches. A null on either side counts as outside.
bool KXAppController::isInOpenPackage(const LMString* path, const LMString* openPackage)
{
    if (!path || !openPackage)
        return false;
    std::error_code error;
    auto resolved = [&error](const std::string& text) {
        // weakly_canonical resolves the part of the path that exists and keeps the rest, which a
        // package not yet written needs. If it fails, the text as given is compared instead.
        const fs::path canonical = fs::weakly_canonical(fs::path(docWithoutTrailingSlash(text)), error);
        return docLowercase(docWithoutTrailingSlash((error ? fs::path(text) : canonical).lexically_normal().string()));
    };
    const std::string package = resolved(openPackage->utf8());
    const std::string chosen = resolved(path->utf8());
    // The character after the shared start must be a slash. With "/p/film.x" open,
    // "/p/film.x/media" is inside, while "/p/film.x2" is not, although it begins with the same
    // text.
    return chosen == package || (chosen.size() > package.size() && chosen.compare(0, package.size(), package) == 0 &&
                                 chosen[package.size()] == '/');
}

// Answers whether the path is free to be written. An existing item is deleted here once the user
// agrees, so after a true answer the old item is already gone, even if the caller's own work fails
// later.
bool KXAppController::verifyReplacementOfFileAtPath(const LMString* path)
{
    if (!path)
        return false;
    std::error_code error;
    // Looks at the link itself, so a link whose target is missing still counts as an item in the
    // way.
    const fs::file_status status = fs::symlink_status(path->utf8(), error);
    if (!fs::exists(status))
        return true;
    // A project package is a folder on disk but is presented to the user as a file, so it gets the
    // file wording; only other folders get the folder wording.
    const bool isPackage = fs::path(path->utf8()).extension() == std::string(".") + kKXProjectPackageExtension;
    const bool folder = fs::is_directory(status) && !isPackage;
    LMRef<LMString> name = FilePath::displayNameAtPath(path);
    LMBeep();
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(docFormatted(folder ? "ReplaceFolderAlert_Title" : "ReplaceFileAlert_Title", name.get()).get());
    alert->setInformativeText(docLocalized(folder ? "ReplaceFolderAlert_Message" : "ReplaceFileAlert_Message").get());
    alert->addButtonWithTitle(docLocalized("ReplaceAlert_ReplaceButton")->utf8());
    alert->addButtonWithTitle(docLocalized("Cancel")->utf8());
    // Only 1000 goes on to the deletion; any other answer leaves the item as it is.
    if (alert->runModal() != 1000)
        return false;
    FilePath::deleteFileAtPath(path, true);
    // Success is judged by looking at the path again, since an item left behind would be in the
    // way of the new package.
    if (fs::exists(fs::symlink_status(path->utf8(), error))) {
        LMBeep();
        docRunAlert(docFormatted(folder ? "UnableToReplaceFolderAlert_Title" : "UnableToReplaceFileAlert_Title", name.get()).get(),
                 docLocalized(folder ? "UnableToReplaceFolderAlert_Message" : "UnableToReplaceFileAlert_Message").get());
        return false;
    }
    return true;
}

// New.

void KXAppController::newDocument(LMObject*)
{
    // The current project is saved or reverted before the panel appears but not closed. If the
    // panel is cancelled it is still open, and newPanelDidEnd brings its window forward again.
    if (!closeProjectWindowAndSave(true))
        return;
    KXWelcomeWindowController::instance().closeWelcomeWindow();
    auto panel = LMSavePanel::savePanel();
    // Held only while the panel is up, so that hideAdvancedOptions, called from a timer, can find
    // the panel's window.
    mActiveSavePanel = LMRef<LMObject>(panel.get());
    panel->setDelegate(mMainAppDelegate.get());
    if (auto* preferences = static_cast<KXPreferencesController*>(mPreferencesController.get()))
        preferences->closeWindow();
    // The options view is built once and used again by later panels, so its handler is set only
    // here, while the box's state and the folding are set anew for each panel.
    if (!mCustomSaveView) {
        mCustomSaveView = KXVideoUI::makeOptionsView(420);
        if (LMButton* box = getCustomSaveViewAdvancedWidget())
            box->setActionHandler([this, box](LMObject* sender) {
                // The preference is stored first because updateShowAdvancedOptions reads it to
                // decide between folding and showing.
                KXPreferences::setShowAdvancedOptions(box->state() != 0);
                updateShowAdvancedOptions(sender);
            });
    }
    if (LMButton* box = getCustomSaveViewAdvancedWidget())
        box->setState(getShowAdvancedOptionsState() ? 1 : 0);
    panel->setAccessoryView(mCustomSaveView.get());
    KXVideoUI::hideAdvancedOptionsGuts(!KXPreferences::shouldShowAdvancedOptions(), mCustomSaveView.get(),
                                       panel->window());
    KXVideoUI::updateNewProjectFormatOptions(mCustomSaveView.get(), false, true);
    panel->setTitle(docLocalized("NewProjectSaveAsPanel_Title")->utf8());
    panel->setNameFieldLabel(docLocalized("NewProjectSaveAsPanel_ProjectNameLabel")->utf8());
    panel->setPrompt(docLocalized("NewProjectSaveAsPanel_CreateButton")->utf8());
    panel->setRequiredFileType(kKXProjectPackageExtension);
    LMRef<LMString> folder = KXProject::defaultDirectory();
    LMRef<LMString> name = KXProject::uniqueNameForProjectAtPath(folder.get());
    const int32_t code = panel->runModalForDirectory(folder->utf8(), name->utf8());
    // The view outlives this panel, so it is unfolded again before the window goes; the next New
    // folds it afresh if the preference asks for it.
    KXVideoUI::hideAdvancedOptionsGuts(false, mCustomSaveView.get(), panel->window());
    // Called after a cancel as well, because newPanelDidEnd also brings back the project window or
    // the welcome window closed above.
    newPanelDidEnd(code, docText(panel->filename()).get(), docText(panel->directory()).get());
    mActiveSavePanel = nullptr;
}

bool KXAppController::getShowAdvancedOptionsState() const { return KXPreferences::shouldShowAdvancedOptions(); }

void KXAppController::updateShowAdvancedOptions(LMObject*)
{
    // Folded when the preference is off (a number given), shown when on.
    LMRef<LMObject> fold = getShowAdvancedOptionsState() ? nullptr : LMRef<LMObject>(LMNumber::numberWithInt(1));
    // Fires once, a tenth of a second later, rather than folding the view inside the box's own
    // action. The fold value travels as the timer's user info.
    LMRef<LMTimer> timer =
        LMTimer::timerWithTimeInterval(0.1, [this](LMTimer* fired) { hideAdvancedOptions(fired->userInfo()); }, false,
                                       fold);
    // The box is clicked while the save panel runs modally, so the timer is added for the modal
    // panel's mode.
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMModalPanelRunLoopMode);
}

// Null means show and any object means hide, which matches the user info that
// updateShowAdvancedOptions gives its timer.
void KXAppController::hideAdvancedOptions(LMObject* hide)
{
    auto* panel = static_cast<LMSavePanel*>(mActiveSavePanel.get());
    KXVideoUI::hideAdvancedOptionsGuts(hide != nullptr, mCustomSaveView.get(), panel ? panel->window() : nullptr);
    // The format choices are brought up to date only when they come into view; a folded view waits
    // until it is shown.
    if (hide == nullptr)
        KXVideoUI::updateNewProjectFormatOptions(mCustomSaveView.get(), false, false);
}

LMButton* KXAppController::getCustomSaveViewAdvancedWidget() const
{
    if (!mCustomSaveView)
        return nullptr;
    // Searches the direct subviews only. Tag and exact type must both match, which makes the cast
    // below valid; a subclass of LMButton would not be found. Callers have to allow for null.
    for (const LMRef<LMView>& subview : mCustomSaveView->subviews())
        if (subview->tag() == KXVideoUI::kAdvancedOptionsBox && typeid(*subview) == typeid(LMButton))
            return static_cast<LMButton*>(subview.get());
    return nullptr;
}

// Ends New for every outcome. On OK it checks the path, makes the package and opens it; after
// that, and after a cancel too, it brings forward whichever project is open or shows the welcome
// window.
void KXAppController::newPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder)
{
    if (returnCode == LMOKButton && chosenPath) {
        // Choices made in the panel change the default format only while the advanced options are
        // shown, and they do so before the new project is created.
        if (KXPreferences::shouldShowAdvancedOptions() && mCustomSaveView)
            KXVideoUI::updateDefaultVideoFormatBasedOnUserChoices(mCustomSaveView.get());
        // The folder is remembered before the path is checked, so the next panel starts there even
        // if this project is not created.
        KXProject::setDefaultDirectory(panelFolder);
        LMRef<LMString> package = FilePath::ensurePath(chosenPath, kKXProjectPackageExtension);
        if (warnIfCantSaveToPath(package.get())) {
            LMRef<LMURL> file = makeNewProjectPackage(package.get());
            // By now the project that was open before may be closed as well, since
            // writeNewProjectFile closes it before it writes. The lines after this block therefore
            // ask again whether one is open.
            if (!file) {
                docRunAlert(docLocalized("cantCreateNewProject-title").get(), docLocalized("cantCreateNewProject-msg").get());
            } else {
                KXProject::openProject(file.get());
                updateEverything();
                if (RKIsProjectOpen())
                    focusTimelineView();
            }
        }
    }
    if (RKIsProjectOpen() && mProjectWindow) {
        resizeWindowToProjectFormatIfWanted();
        mProjectWindow->makeKeyAndOrderFront(nullptr);
        updateProjectInfo();
    }
    KXNotifications::notifySelectionChanged(this);
    KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
}

LMRef<LMURL> KXAppController::makeNewProjectPackage(const LMString* packagePath)
{
    // A null path becomes an empty string, which counts as already there below, so nothing is
    // removed for it.
    const std::string package = packagePath ? packagePath->utf8() : std::string();
    std::error_code error;
    // The package is New's own only when nothing was there before it.
    const bool wasThere = package.empty() || std::filesystem::exists(std::filesystem::symlink_status(package, error));
    // Making the package and writing its project file are two steps, and either can fail. Only
    // when both succeed does the caller get the file to open.
    LMRef<LMURL> file = KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get());
    if (file && writeNewProjectFile(file.get()))
        return file;
    // A package without its project file (or holding only the broken one)
    // is no project: it goes, so the folder does not show a project that
    // cannot be opened.
    if (!wasThere && std::filesystem::is_directory(std::filesystem::symlink_status(package, error))) {
        std::filesystem::remove_all(package, error);
        if (error)
            std::fprintf(stderr, "Torvel: the unfinished new project %s could not be removed: %s\n", package.c_str(),
                         error.message().c_str());
    }
    return nullptr;
}

// Closes the current project, then writes what the core's project record holds after the close as
// the new project file. It does not open that file; newPanelDidEnd does. False means that no
// project is open any more.
bool KXAppController::writeNewProjectFile(const LMURL* file)
{
    bool failed = false;
    try {
        setProjectOnViews(KXProjectOnViews::Closing);
        RKCloseProject(RKGetProject());
    } catch (const RKException&) {
        // If the old project could not be closed, its record may still hold old contents, so
        // nothing is written from it.
        failed = true;
    }
    LMRef<LMString> path = file ? file->path() : nullptr;
    if (!path)
        failed = true;
    if (!failed) {
        try {
            LMRef<LMDictionary> plist = KXProject::objectAsPropertyList(RKGetProject());
            const std::string xml = LMPropertyList::fromObject(plist.get()).toXML();
            failed = FLWriteRegularFile(path->utf8(), xml) != noErr;
        } catch (const LMException&) {
            failed = true;
        }
        // Whatever a failed attempt wrote is replaced by a bare XML header, so no partly written
        // property list stays behind. makeNewProjectPackage then removes the package if it was
        // new.
        if (failed)
            FLWriteRegularFile(path->utf8(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
    if (failed) {
        // The project that was open is gone: nothing is open any more.
        RKSetProjectOpen(0);
        setProjectOnViews(KXProjectOnViews::NotOpened);
        KXPreferences::setProjectFilePath(docText("").get());
        showNoProjectTitle();
        return false;
    }
    FilePath::setAttributesForPath(path.get(), FourCC("TeXT"), FourCC("Qlmk"), true);
    return true;
}

// Open.

void KXAppController::openDocument(LMObject*)
{
    // The current project is settled before the panel opens, as in New, and stays open if the
    // panel is cancelled.
    if (!closeProjectWindowAndSave(true))
        return;
    KXWelcomeWindowController::instance().closeWelcomeWindow();
    auto panel = LMOpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    // A project package is a folder, so folders must be selectable; projectFileForPath later finds
    // the project file inside.
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setTitle(docLocalized("OpenPanel_Title")->utf8());
    LMRef<LMString> folder = KXProject::defaultDirectory();
    const int32_t code = panel->runModalForDirectory(folder->utf8(), "", fileTypesWeOpen());
    // No selection becomes an empty string, which openPanelDidEnd treats like a cancel.
    const std::string chosen = panel->filenames().empty() ? std::string() : panel->filenames().front();
    openPanelDidEnd(code, docText(chosen).get(), docText(panel->directory()).get());
}

// Ends Open for every outcome. After a choice, a cancel or a failure it brings forward the project
// that is open, or shows the welcome window when there is none.
void KXAppController::openPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder)
{
    if (returnCode == LMOKButton && chosenPath && chosenPath->length() > 0) {
        KXProject::setDefaultDirectory(panelFolder);
        LMRef<LMString> file = projectFileForPath(chosenPath);
        if (!file) {
            docRunAlert(docLocalized("cantOpenProject-title").get(), docLocalized("cantOpenProject-msg").get());
        } else if (!KXProject::isProjectAlreadyOpen(file.get())) {
            // Reached only for a project that is not already open. Choosing the open one again
            // leaves it alone, and its window just comes to the front below.
            KXProject::openProject(LMURL::fileURLWithPath(file->utf8()).get());
            if (RKIsProjectOpen())
                focusTimelineView();
        }
    }
    if (RKIsProjectOpen() && mProjectWindow) {
        resizeWindowToProjectFormatIfWanted();
        mProjectWindow->makeKeyAndOrderFront(nullptr);
        updateProjectInfo();
    }
    KXNotifications::notifySelectionChanged(this);
    KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
}

// Wraps applicationOpenFile for requests from the desktop and adds the alert for a file that is no
// project. The answer to the desktop stays false in that case.
bool KXAppController::openFileFromDesktop(const LMString* requested)
{
    mOpenRefusedAsNoProject = false;
    if (applicationOpenFile(requested))
        return true;
    // A false answer has other causes too, such as a file kept until the launch is over or a
    // project that did not open. Those give no alert here.
    if (!mOpenRefusedAsNoProject || !requested)
        return false;
    // The title is made now and held by the lambda, so the delayed alert does not depend on the
    // requested string still being there.
    LMRef<LMString> title = docFormatted("kAlertCantOpenFile", FilePath::displayNameAtPath(requested).get());
    auto tell = [title] {
        LMBeep();
        docRunAlert(title.get(), docLocalized("cantOpenProject-msg").get());
    };
    // While launching there is no window to stand before yet.
    if (isLaunching())
        LMPerformAfterDelay(tell, 0.0);
    else
        tell();
    return false;
}

// True means the request was dealt with, not that the project is open: it is also the answer
// during a capture, for a project in the trash, and when the user cancels the closing of the
// current one. False means no project, a file kept for after the launch, or an open that failed.
// saveAsPanelDidEnd therefore checks for itself which project is open.
bool KXAppController::applicationOpenFile(const LMString* requested)
{
    mOpenRefusedAsNoProject = false;
    if (RKGetCaptureState() != 0)
        return true;
    LMRef<LMString> path = projectFileForPath(requested);
    // Set before the checks that follow, so that each early return up to the file reference counts
    // as "no project" for openFileFromDesktop. It is cleared once the file has been reached.
    mOpenRefusedAsNoProject = true;
    if (!path || !FilePath::doesFileExist(path.get()))
        return false;
    FLRef ref{};
    if (!FilePath::makeFLRef(path.get(), &ref))
        return false;
    mOpenRefusedAsNoProject = false;
    if (RKIsFileInTrash(&ref)) {
        LMBeep();
        docRunAlert(docFormatted("projectInTrash-title", KXProject::projectNameFromProjectFilePath(path.get()).get()).get(),
                 docLocalized("projectInTrash-msg").get());
        return true;
    }
    if (!KXProject::isProjectFileAcceptable(path.get())) {
        mOpenRefusedAsNoProject = true;
        return false;
    }
    // Tested before anything is closed, so opening the current project again does not ask about
    // its changes.
    if (KXProject::isProjectAlreadyOpen(path.get()))
        return true;
    LMRef<LMURL> url = LMURL::fileURLWithPath(path->utf8());
    if (isLaunching()) {
        // During the launch the file is only noted, and the answer is false although it has not
        // been refused; the flag is clear here, so no alert follows.
        setPendingFile(url.get());
        return false;
    }
    setPendingFile(nullptr);
    // Takes the focus from whatever view holds it before the project is saved and closed.
    if (mProjectWindow)
        mProjectWindow->makeFirstResponder(mProjectWindow.get());
    // A cancel or a failed save keeps the current project. The answer is true because the request
    // needs no further handling.
    if (!closeProjectWindowAndSave(true))
        return true;
    KXWelcomeWindowController::instance().closeWelcomeWindow();
    KXProject::openProject(url.get());
    KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
    if (RKIsProjectOpen()) {
        resizeWindowToProjectFormatIfWanted();
        if (mProjectWindow)
            mProjectWindow->makeKeyAndOrderFront(nullptr);
        focusTimelineView();
        updateProjectInfo();
        KXNotifications::notifySelectionChanged(this);
        return true;
    }
    return false;
}

void KXAppController::focusTimelineView()
{
    if (mProjectWindow && timelineKeyView())
        mProjectWindow->makeFirstResponder(timelineKeyView());
}

// Save.

void KXAppController::saveDocument(LMObject*)
{
    try {
        // The autosave timer is renewed only after a save that reports success.
        if (KXProject::saveProject(RKGetProject()))
            updateAutosaveTimer();
    } catch (RKException failure) {
        // Both handlers only write to stderr and let the command end normally; the autosave timer
        // is left as it was.
        std::fprintf(stderr,
                     "exception during save: [KXAppController saveDocument:] RKException thrown: OSErr:%d "
                     "errorMessage:%s, module:%s, filename:%s lineNumber:%ld\n",
                     failure.osStatus, failure.errorMessage ? failure.errorMessage : "",
                     failure.moduleName ? failure.moduleName : "", failure.fileName ? failure.fileName : "",
                     static_cast<long>(failure.lineNumber));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "exception during save: %s\n", failure.what());
    }
}

void KXAppController::saveDocumentAs(LMObject*)
{
    // Unlike New and Open, the project is not saved or reverted before the panel, so edits not yet
    // saved are still in memory and go into the copy.
    if (!RKIsProjectOpen())
        return;
    auto panel = LMSavePanel::savePanel();
    panel->setDelegate(mMainAppDelegate.get());
    panel->setTitle(docLocalized("SaveAsPanel_Title")->utf8());
    panel->setRequiredFileType(kKXProjectPackageExtension);
    LMRef<LMString> folder = KXProject::defaultDirectory();
    LMRef<LMString> name = KXProject::uniqueNameForProjectAtPath(folder.get());
    const int32_t code = panel->runModalForDirectory(folder->utf8(), name->utf8());
    saveAsPanelDidEnd(code, docText(panel->filename()).get(), docText(panel->directory()).get());
}

// Called by copyFolder before each entry, folders included. It names the entry, moves the bar one
// step and answers false once the user has cancelled.
bool KXAppController::copyWillProcessPath(const std::string& path)
{
    KXMainProgress::setUpperText(docFormatted("progressCopyingFilesForSaveAs", FilePath::displayNameAtPath(docText(path).get()).get()).get());
    KXMainProgress::incrementBy(1);
    // Gives the progress panel its turn during the long copy, before the question below whether
    // the user cancelled.
    KXMainProgress::beResponsive();
    return !KXMainProgress::didUserCancel();
}

// Writes the open project with its unsaved edits as a new package, then closes the old one in its
// last saved state and opens the new one. The media are copied before the project file is written,
// so a package with a finished project file has its media too. Failures meet in one handler, which
// removes a half-made package but keeps a complete one.
void KXAppController::saveAsPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder)
{
    if (returnCode != LMOKButton || !chosenPath)
        return;
    KXProject::setDefaultDirectory(panelFolder);
    LMRef<LMString> newPackage = FilePath::ensurePath(chosenPath, kKXProjectPackageExtension);
    if (!warnIfCantSaveToPath(newPackage.get()))
        return;
    _RKProject* project = RKGetProject();
    // Copied before createProjectInDirectory runs, because the project's record may name the new
    // package after it. The failure paths put this value back; the old folder and file paths are
    // taken here for the same reason.
    const FLSpec keptSpec = project->projectFile;
    LMRef<LMString> oldPackage = KXProject::projectFolderPath(project);
    LMRef<LMString> oldFile = KXProject::projectFilePath(project);
    // The whole old package plus 10 MB to spare: a package of 500,000,000 bytes needs 510,485,760
    // bytes free.
    const uint64_t needed = FilePath::sizeAtPath(oldPackage.get(), nullptr) + 10ull * 1024 * 1024;
    // The volume the package goes to, which a typed path may put elsewhere
    // than the panel's folder.
    if (needed > FilePath::availableSpaceForNewPath(newPackage.get())) {
        LMBeep();
        docRunAlert(docLocalized("NotEnoughSpaceForSaveAs_AlertTitle").get(), docLocalized("NotEnoughSpaceForSaveAs_AlertMessage").get());
        return;
    }
    // How far the new package got: once its media and its project file are
    // both written it is a whole project, which a failed re-open must not
    // take away.
    bool packageComplete = false;
    bool oldClosed = false;
    bool reopened = false;
    // A failure of the core's (an RKException) stops the save as like any
    // other: it must not leave a half-made package and no word of it.
    try {
      try {
        // Must be read before createProjectInDirectory, since the same call further down is used
        // to find the new package's media folder.
        LMRef<LMString> oldMedia = KXProject::projectMediaFolderPath(project);
        if (!oldMedia)
            throw CopyStopped("oldMediaPath is nil");
        LMRef<LMString> title = docFormatted("progressSavingAs", KXProject::projectNameFromProjectFilePath(
                                                                  docText(fs::path(newPackage->utf8()).replace_extension(".x").string()).get())
                                                                  .get());
        const uint32_t count = FilePath::countFiles(oldMedia.get(), true);
        // One step for each file and one more, so 99 files give a bar of 100 steps.
        KXMainProgress::openWithTitle(title.get(), nullptr, nullptr, false, count + 1.0, true, false);
        LMRef<LMURL> packageURL = LMURL::fileURLWithPath(newPackage->utf8());
        if (!packageURL)
            throw CopyStopped("newProjectFolderURL is nil");
        LMRef<LMURL> newFile = KXProject::createProjectInDirectory(packageURL.get());
        if (!newFile)
            throw CopyStopped("createProjectInDirectory failed");
        LMRef<LMString> newMedia = KXProject::projectMediaFolderPath(project);
        if (!newMedia)
            newMedia = docText((fs::path(newPackage->utf8()) / "Media").string());
        std::error_code error;
        // A project without a media folder on disk has nothing to copy, and its new package gets
        // only the project file.
        if (fs::exists(fs::status(oldMedia->utf8(), error)))
            copyFolder(*this, fs::path(oldMedia->utf8()), fs::path(newMedia->utf8()));
        // Made from the project in memory, not from the old file, so this is where the unsaved
        // edits enter the new package. It has to come before the revert below.
        LMRef<LMDictionary> plist = KXProject::objectAsPropertyList(project);
        if (!plist || FLWriteRegularFile(newFile->path()->utf8(), LMPropertyList::fromObject(plist.get()).toXML()) != noErr)
            throw CopyStopped("Failed to write project to path");
        FilePath::setAttributesForPath(newFile->path().get(), FourCC("TeXT"), FourCC("Qlmk"), true);
        // From here on the failure handler keeps the new package. Set any earlier, it would leave
        // an incomplete package behind.
        packageComplete = true;
        RKShell().deleteUnusedMachineGeneratedFiles();
        KXMainProgress::close();
        // The old package stays as it was last saved.
        project->projectFile = keptSpec;
        // Cleared whenever projectFile is put back, here and in both failure paths, so that no
        // folder id from the new package stays beside the old file's name.
        project->mediaFolderID = 0;
        // With false there is no question and no save: the project goes back to its saved
        // snapshot. The edits are already in the new package.
        closeProjectWindowAndSave(false);
        setProjectOnViews(KXProjectOnViews::Closing);
        // Set before RKCloseProject, so that an exception out of the close already counts as
        // closed and the handler does not treat the project as still open with its edits.
        oldClosed = true;
        RKSetProjectOpen(1);
        RKCloseProject(project);
        RKSetProjectOpen(0);
        // The open may answer yes without opening anything (a project in
        // the desktop's trash is only named): only the new project open
        // counts.
        reopened = applicationOpenFile(newPackage.get()) && KXProject::isProjectAlreadyOpen(newFile->path().get());
        if (!reopened)
            throw CopyStopped("Failed to open project file");
      } catch (RKException failure) {
        // Turned into a CopyStopped so that the one handler below, which catches std::exception,
        // does the clean-up for the core's failures too.
        throw CopyStopped(std::string("RKException thrown: OSErr:") + std::to_string(failure.osStatus) + " " + (failure.errorMessage ? failure.errorMessage : ""));
      }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "save as: %s\n", failure.what());
        // Asked before the progress is closed, while its answer still belongs to this copy.
        const bool cancelled = KXMainProgress::didUserCancel();
        KXMainProgress::closeForException();
        if (packageComplete) {
            // The new package holds the whole project: it stays, the project
            // copied from opens again in its saved state, and the user hears
            // where the copy is.
            reopenAfterFailedSaveAs(newPackage.get(), oldFile.get(), oldClosed ? nullptr : &keptSpec);
            return;
        }
        // A user who cancelled knows why there is no new project, so only real failures are told.
        if (!cancelled)
            docRunAlert(docLocalized("cantCreateNewProject-title").get(), docLocalized("cantCreateNewProject-msg").get());
        // The copy never finished, so the project was not closed: it stays open with its edits and
        // takes back its old file.
        project->projectFile = keptSpec;
        project->mediaFolderID = 0;
        std::error_code error;
        // The last argument is false because a complete package has already returned above.
        if (shouldRemoveFailedSaveAsPackage(newPackage.get(), oldPackage.get(), false))
            fs::remove_all(docWithoutTrailingSlash(newPackage->utf8()), error);
    }
}

// Brings back the old project after the copy was written but could not be opened, then tells the
// user. A stillOpen value means the failure came before the close; null means the old project has
// to be opened again from its file.
void KXAppController::reopenAfterFailedSaveAs(const LMString* newPackage, const LMString* oldFile,
                                             const FLSpec* stillOpen)
{
    _RKProject* project = RKGetProject();
    if (stillOpen && RKIsProjectOpen()) {
        // The failure came before the project was closed: it is still the
        // one open, with its edits, under its old name.
        project->projectFile = *stillOpen;
        project->mediaFolderID = 0;
    } else if (!RKIsProjectOpen() && oldFile && FilePath::doesFileExist(oldFile)) {
        // Only when nothing is open and the old file still exists. Edits not yet saved are not in
        // this file, but the new package holds them.
        KXProject::openProject(LMURL::fileURLWithPath(oldFile->utf8()).get());
    }
    // Asked after the attempt, so the message matches what is really open rather than what was
    // tried.
    const bool oldOpen = RKIsProjectOpen() && oldFile && KXProject::isProjectAlreadyOpen(oldFile);
    if (RKIsProjectOpen()) {
        // The failed open of the copy greeted a user with no project.
        KXWelcomeWindowController::instance().closeWelcomeWindow();
        if (mProjectWindow)
            mProjectWindow->makeKeyAndOrderFront(nullptr);
        updateProjectInfo();
    }
    docRunAlert(docFormatted("saveAsReopenFailed-title", FilePath::displayNameAtPath(newPackage).get()).get(),
                docLocalized(oldOpen ? "saveAsReopenFailed-oldOpen-msg" : "saveAsReopenFailed-msg").get());
    if (RKIsProjectOpen()) {
        focusTimelineView();
    } else {
        // Neither project could be opened, so the views, the title and the welcome window go to
        // the state without a project.
        setProjectOnViews(KXProjectOnViews::NotOpened);
        showNoProjectTitle();
        KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
    }
    KXNotifications::notifySelectionChanged(this);
}

// Guards the recursive delete of a failed save as. The path must end in the package extension,
// must exist and must not be the package copied from; a complete or null package is kept.
bool KXAppController::shouldRemoveFailedSaveAsPackage(const LMString* newPackage, const LMString* oldPackage,
                                                      bool packageComplete)
{
    if (packageComplete || !newPackage)
        return false;
    const std::string made = docWithoutTrailingSlash(newPackage->utf8());
    std::error_code error;
    // The comparison ignores case and trailing slashes, so "/P/Film.x/" and "/p/film.x" count as
    // the same package and are not removed. Links are not resolved here. Without an old package
    // this last test passes.
    return fs::path(made).extension() == std::string(".") + kKXProjectPackageExtension &&
           fs::exists(fs::symlink_status(made, error)) &&
           (!oldPackage || docLowercase(made) != docLowercase(docWithoutTrailingSlash(oldPackage->utf8())));
}

// Revert.

void KXAppController::revertDocumentToSaved(LMObject*)
{
    // Returns before the monitor is stopped or a question is asked when there is nothing to revert
    // to.
    if (!RKCanRevertProject())
        return;
    KXMainWindowNeighbours().monitorStop(this);
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(docFormatted("revertDialog-title", KXProject::projectName(RKGetProject()).get()).get());
    alert->setInformativeText(docLocalized("revertDialog-msg").get());
    alert->addButtonWithTitle(docLocalized("revertDialog-revertButton")->utf8());
    alert->addButtonWithTitle(docLocalized("revertDialog-cancelButton")->utf8());
    alert->setAlertStyle(LMWarningAlertStyle);
    // Any other answer keeps the edits; the monitor stays stopped.
    if (alert->runModal() != 1000)
        return;
    // Recordings and effect renders end before the revert, which frees records they could still be
    // using.
    RKStopActiveRecording();
    RKEffects().RKCancelAllEffectRenders();
    // The views and the monitor let go of the edited records before the
    // revert frees them.
    setProjectOnViews(KXProjectOnViews::Closing);
    RKRevertToSavedSnapshot(false);
    KXMainWindowNeighbours().updateMovieToPlayInMonitor(nullptr);
    RKShell().deleteUnusedMachineGeneratedFiles();
    // Asked for after the revert, so it is the path that the saved state names.
    LMRef<LMString> file = KXProject::projectFilePath(RKGetProject());
    // A project file an outside tool took away cannot be read again: the
    // project stays open in its saved state, which the views show.
    if (file && FilePath::doesFileExist(file.get()))
        KXProject::openProject(LMURL::fileURLWithPath(file->utf8()).get());
    else if (RKIsProjectOpen())
        setProjectOnViews(KXProjectOnViews::Opened);
    // The open above can fail and leave no project, so this is asked again before the focus moves.
    if (RKIsProjectOpen())
        focusTimelineView();
    if (RKIsProjectOpen()) {
        updateProjectInfo();
    } else {
        // Reached when opening the file again left nothing open; the window then shows no project,
        // as it does after a close.
        showNoProjectTitle();
        KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
    }
    KXNotifications::notifySelectionChanged(this);
}
