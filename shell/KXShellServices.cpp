/*
 * Gives callers one class through which to reach the shell's alerts, progress window, project
 * paths, preferences, thumbnails, trash and notifications. Most methods hand their arguments
 * straight to a free function or a shell class and return its result unchanged. The others adapt
 * the call: they guard against null, convert flags and number types, or drop a parameter the shell
 * does not need. Nothing is stored here, so state and order of calls are matters for the targets.
 * Calls that need the application controller do nothing while there is none.
 */
#include "shell/KXShellServices.h"

#include "platform/loom/views/LMMenu.h"

#include "platform/loom/views/LMEvent.h"
#include "shell/KXAppController.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMAlert.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXIconUtil.h"
#include "shell/KXLaunch.h"
#include "shell/KXMainProgress.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXProject.h"
#include "shell/KXThumbUtil.h"
#include "shell/KXStrayFilesUtil.h"
#include "shell/StringUtil.h"

#include <filesystem>

int16_t KXShellServices::KXAlertWithMessageKey(int16_t level, const char* messageKey, bool hasCancel)
{
    // The leading :: picks the free function of the same name. Without it the name would resolve
    // to this member, which would call itself without end. The same holds for the other forwards
    // written this way.
    return ::KXAlertWithMessageKey(level, messageKey, hasCancel);
}

int16_t KXShellServices::KXAlertWithText(int16_t level, LMString* message, bool hasCancel)
{
    return ::KXAlertWithText(level, message, hasCancel);
}

int16_t KXShellServices::KXAlertWithTextAndExplanation(int16_t level, LMString* message, LMString* explanation,
                                                       bool hasCancel)
{
    return ::KXAlertWithTextAndExplanation(level, message, explanation, hasCancel);
}

void KXShellServices::KXShowRKExceptionAlert(RKException failure)
{
    ::KXShowExceptionAlert(failure);
}

int16_t KXShellServices::KXRunDeleteInvalidTransitionsAlert(int16_t editKind)
{
    return ::KXRunDeleteInvalidTransitionsAlert(editKind);
}

int16_t KXShellServices::KXRunReRenderInvalidTransitionsAlert()
{
    return ::KXRunReRenderInvalidTransitionsAlert();
}

int16_t KXShellServices::KXRunQuitWhileRenderingAlert(int16_t renderingClips)
{
    return ::KXRunQuitWhileRenderingAlert(renderingClips);
}

// The project is not passed on: the alert takes no argument, so its answer cannot depend on which
// project the caller names.
int16_t KXShellServices::KXRunConfirmSaveAlert(_RKProject*)
{
    return ::KXRunConfirmSaveAlert();
}

void KXShellServices::KXRunNoWritePermissionAlert()
{
    ::KXRunNoWritePermissionAlert();
}

int16_t KXShellServices::KXRunCantOpenFileOnLoadAlert(const char* fileName)
{
    return ::KXRunCantOpenFileOnLoadAlert(fileName);
}

void KXShellServices::KXCheckLowMemory()
{
    // Opening a project asks with the force flag set.
    ::KXCheckLowMemory(true);
}

// The parameter is ignored; every value gives the same beep.
void KXShellServices::SysBeep(int16_t)
{
    LMBeep();
}

bool KXShellServices::KXMainProgressCanOpen()
{
    return ::KXMainProgressCanOpen();
}

bool KXShellServices::KXMainProgressIsOpen()
{
    return ::KXMainProgressIsOpen();
}

void KXShellServices::KXMainProgressOpen(LMString* title, LMString* upperText, LMString* lowerText,
                                         uint8_t indeterminate, double maxValue, uint8_t allowsCancel, uint8_t delay)
{
    ::KXMainProgressOpen(title, upperText, lowerText, indeterminate, maxValue, allowsCancel, delay);
}

void KXShellServices::KXMainProgressClose()
{
    ::KXMainProgressClose();
}

// The value goes on as given: nothing here holds it to the maxValue passed to KXMainProgressOpen.
void KXShellServices::KXMainProgressSetValue(double value)
{
    ::KXMainProgressSetValue(value);
}

void KXShellServices::KXMainProgressSetUpperText(LMString* text)
{
    ::KXMainProgressSetUpperText(text);
}

void KXShellServices::KXMainProgressUpdateTimeEstimate()
{
    ::KXMainProgressUpdateTimeEstimate();
}

bool KXShellServices::KXMainProgressDidUserCancel()
{
    return ::KXMainProgressDidUserCancel();
}

void KXShellServices::progressBeResponsive()
{
    KXMainProgress::beResponsive();
}

// This layer keeps no record of open subtasks, so pairing this call with progressEndSubtask is
// left to the caller.
void KXShellServices::progressBeginSubtaskWithMaxValue(double maxValue)
{
    KXMainProgress::beginSubtaskWithMaxValue(maxValue);
}

void KXShellServices::progressSetSubtaskValue(double value)
{
    KXMainProgress::setSubtaskValue(value);
}

void KXShellServices::progressEndSubtask()
{
    KXMainProgress::endSubtask();
}

void KXShellServices::progressCloseForException()
{
    KXMainProgress::closeForException();
}

bool KXShellServices::KXApplicationRunning()
{
    return KXApplicationRunningFlag();
}

LMRef<LMString> KXShellServices::localizedString(const char* key)
{
    // A null key is looked up as the empty string, so the lookup is never handed a null pointer.
    return StringUtil::localizedString(key ? key : "");
}

LMRef<LMString> KXShellServices::localizedStringFromEnumeration(const char* table, int32_t index)
{
    // The sign must be tested before the cast: an index of -1 would otherwise become 4294967295. A
    // missing table or a negative index gives nil.
    if (!table || index < 0)
        return nullptr;
    return StringUtil::localizedStringFromEnumeration(table, static_cast<uint32_t>(index));
}

LMRef<LMString> KXShellServices::projectFilePath(_RKProject* project)
{
    // The project goes on unchecked, here and in the other path and name methods, so what a null
    // project yields is decided in KXProject.
    return KXProject::projectFilePath(project);
}

LMRef<LMString> KXShellServices::backupProjectFilePath(_RKProject* project)
{
    return KXProject::backupProjectFilePath(project);
}

LMRef<LMString> KXShellServices::projectFolderPath(_RKProject* project)
{
    return KXProject::projectFolderPath(project);
}

LMRef<LMString> KXShellServices::projectName(_RKProject* project)
{
    return KXProject::projectName(project);
}

LMRef<LMString> KXShellServices::projectMediaFolderPath(_RKProject* project)
{
    return KXProject::projectMediaFolderPath(project);
}

LMRef<LMString> KXShellServices::pathForFLRef(const FLRef* file)
{
    return FilePath::pathForFLRef(file);
}

bool KXShellServices::makeFLRef(LMString* path, FLRef* ref)
{
    // The bool tells whether the reference was made, so look at it before using ref.
    return FilePath::makeFLRef(path, ref);
}

double KXShellServices::KXPrefsDefaultStillDuration()
{
    return KXPreferences::defaultStillDuration();
}

double KXShellServices::KXPrefsDefaultPanZoomDuration()
{
    return KXPreferences::defaultPanZoomDuration();
}

bool KXShellServices::initWithPropertyList(LMDictionary* propertyList, _RKProject* project)
{
    // Only success is reported: a non-null result becomes true, and the result itself is not
    // handed to the caller.
    return KXProject::initWithPropertyList(propertyList, project) != nullptr;
}

LMRef<LMDictionary> KXShellServices::objectAsPropertyList(_RKProject* project)
{
    return KXProject::objectAsPropertyList(project);
}

LMRef<LMArray> KXShellServices::musicTrackList(_RKProject* project)
{
    return KXProject::musicTrackList(project);
}

int32_t KXShellServices::KXRunAlertPanel(LMString* title, LMString* message, LMString* defaultButton,
                                         LMString* alternateButton, LMString* otherButton)
{
    // The panel's return code comes back untranslated, so callers must compare it with the panel's
    // own codes.
    return LMRunAlertPanel(title, message, defaultButton, alternateButton, otherButton);
}

void KXShellServices::KXRunCriticalAlertPanel(LMString* title, LMString* message)
{
    // All three button titles are null and the panel's answer is dropped, so use this for messages
    // that offer no choice.
    LMRunCriticalAlertPanel(title, message, nullptr, nullptr, nullptr);
}

bool KXShellServices::setAttributesForPath(LMString* path, uint32_t fileType, uint32_t creator, bool hideExtension)
{
    return FilePath::setAttributesForPath(path, fileType, creator, hideExtension);
}

// The flag is ignored, which makes this the same call as redisplayMovieView.
void KXShellServices::displayMovieView(bool)
{
    if (KXAppController* app = KXAppController::sharedInstance())
        app->displayMovieView();
}

void KXShellServices::redisplayMovieView()
{
    // The controller can be absent, in which case the request is dropped and not kept for later.
    if (KXAppController* app = KXAppController::sharedInstance())
        app->displayMovieView();
}

void KXShellServices::resetScrubberSelection()
{
    // The scrubber is reached through the main window's services, not through the controller, so
    // no controller is needed here.
    KXMainWindowNeighbours().scrubberResetSelection();
}

uint8_t KXShellServices::KXPrefsDefaultVideoFormat()
{
    // The format is narrowed to a byte, so only values from 0 to 255 come through unchanged.
    return static_cast<uint8_t>(::KXPrefsDefaultVideoFormat());
}

void KXShellServices::KXPrefsSetDefaultVideoFormat(uint8_t formatId)
{
    ::KXPrefsSetDefaultVideoFormat(formatId);
}

void KXShellServices::notifySelectionChanged(LMObject* object)
{
    KXNotifications::notifySelectionChanged(object);
}

void KXShellServices::notifyListChanged(void* listHeadAddress)
{
    KXNotifications::notifyListChanged(listHeadAddress);
}

void KXShellServices::notifyListChangedAddedItem(void* listHeadAddress, _RKListBaseItem* item)
{
    // Uses the overload that also takes the item, so observers can be told which one was added;
    // notifyListChanged above passes the list alone.
    KXNotifications::notifyListChanged(listHeadAddress, item);
}

void KXShellServices::setProjectWindowEdited(bool edited)
{
    KXAppController* app = KXAppController::sharedInstance();
    // Covers two absences in one test: no controller, and a controller without a project window.
    // In either case the edited mark is not set.
    if (LMWindow* window = app ? app->projectWindow() : nullptr)
        window->setDocumentEdited(edited);
}

bool KXShellServices::Button()
{
    // The pressed buttons come as one number, zero when none is down, so any button counts and not
    // just the first.
    return LMEvent::pressedMouseButtons() != 0;
}

void KXShellServices::KXPutClipListsOnPasteboard(_RKClip* videoList, _RKAudioClip* audioList)
{
    ::KXPutClipListsOnPasteboard(videoList, audioList);
}

bool KXShellServices::KXClipHasThumbnail(_RKClip* clip)
{
    // The clip pointer is passed on unchecked, as in the other thumbnail methods.
    return ::KXClipHasThumbnail(clip);
}

void KXShellServices::KXMakeClipThumbnailFromPoster(_RKClip* clip)
{
    ::KXMakeClipThumbnailFromPoster(clip);
}

bool KXShellServices::KXRestoreClipThumbnail(_RKClip* clip, int32_t mediaFrame)
{
    return ::KXRestoreClipThumbnail(clip, mediaFrame);
}

void KXShellServices::KXCacheClipThumbnail(_RKClip* clip, int32_t mediaFrame)
{
    ::KXCacheClipThumbnail(clip, mediaFrame);
}

void KXShellServices::KXForgetClipThumbnail(_RKClip* clip)
{
    ::KXForgetClipThumbnail(clip);
}

void KXShellServices::KXSetClipThumbnailFromGWorld(_RKClip* clip)
{
    ::KXSetClipThumbnailFromGWorld(clip);
}

void KXShellServices::KXSetClipThumbnailFromMovie(Movie movie, _RKClip* clip)
{
    ::KXSetClipThumbnailFromMovie(movie, clip);
}

void KXShellServices::KXPreloadProjectThumbnails()
{
    ::KXPreloadProjectThumbnails();
}

// The project is ignored: the cache is saved by a call that takes no argument. No result is
// returned, so a caller cannot tell whether the cache was written.
void KXShellServices::KXSaveThumbnailCache(_RKProject*)
{
    // A cache that could not be written costs only the redrawing.
    ::KXSaveThumbnailCache();
}

void KXShellServices::KXLoadThumbnailCache()
{
    ::KXLoadThumbnailCache();
}

void KXShellServices::KXClearThumbnailCache()
{
    ::KXClearThumbnailCache();
}

bool KXShellServices::moveStrayFilesIntoTrashForProject(_RKProject* project)
{
    return KXStrayFilesUtil::moveStrayFilesIntoTrashForProject(project);
}

void KXShellServices::KXTrashAddVideoClip(_RKClip* clip)
{
    // Videos and audio clips have separate entry points because the trash controller takes each as
    // its own type; both end up in the one shared instance.
    KXNewTrashController::instance().addVideoClipToTrash(clip);
}

void KXShellServices::KXTrashAddAudioClip(_RKAudioClip* clip)
{
    KXNewTrashController::instance().addAudioClipToTrash(clip);
}

void KXShellServices::KXTrashUpdateSize(uint8_t refreshSize, uint8_t refreshTable)
{
    // The byte flags become bools by comparison with zero, so any nonzero value, 2 as well as 1,
    // counts as set.
    KXNewTrashController::instance().updateTrashSize(refreshSize != 0, refreshTable != 0);
}

LMRef<LMString> KXShellServices::prefsProjectFilePath()
{
    return KXPreferences::projectFilePath();
}

void KXShellServices::prefsSetProjectFilePath(LMString* path)
{
    KXPreferences::setProjectFilePath(path);
}

LMRef<LMString> KXShellServices::fullFileNameFromFLRef(const FLRef* file)
{
    return FilePath::fullFileNameFromFLRef(file);
}

bool KXShellServices::prefsShouldUseFieldBlending() { return KXPreferences::shouldUseFieldBlending(); }

int32_t KXShellServices::prefsHDVPlaybackQuality() { return KXPreferences::hdvPlaybackQuality(); }

bool KXShellServices::KXPrefsShouldImportToTimeline() { return KXPreferences::shouldImportToTimeline(); }

// The answer comes from looking at the disk afterwards, not from the delete call. A path with
// nothing there to begin with therefore also gives true, while a null path gives false at once.
bool KXShellServices::deleteFileAtPath(LMString* path, bool moveToTrash)
{
    if (!path)
        return false;
    FilePath::deleteFileAtPath(path, moveToTrash);
    // With an error code passed, the status query reports trouble through it instead of throwing a
    // filesystem error.
    std::error_code error;
    // The link itself is examined, not its target, so a symbolic link that points nowhere still
    // counts as present and gives false.
    return !std::filesystem::exists(std::filesystem::symlink_status(path->utf8(), error));
}

void KXShellServices::setMenuItemTitle(LMObject* menuItem, LMString* title)
{
    // The caller passes a plain LMObject, so its type is checked at run time. A null object, an
    // object that is no menu item or a null title leaves everything unchanged.
    if (auto* item = dynamic_cast<LMMenuItem*>(menuItem); item && title)
        item->setTitle(title);
}

void KXShellServices::KXMarkFileRefAsMachineGenerated(const FLRef* file)
{
    // Goes to the same class as deleteUnusedMachineGeneratedFiles below, so marking and clearing
    // away such files are both handled in KXStrayFilesUtil.
    KXStrayFilesUtil::markFileRefAsMachineGenerated(file);
}

void KXShellServices::KXCreateIconForFolder(const FLSpec* folder, const char* iconName)
{
    ::KXCreateIconForFolder(folder, iconName);
}

void KXShellServices::deleteUnusedMachineGeneratedFiles()
{
    // Takes no project and returns nothing, so the caller does not learn which files were removed,
    // or whether any were.
    KXStrayFilesUtil::deleteUnusedMachineGeneratedFiles();
}
