/*
 * Defines the interface through which the core reaches the application shell, so that core code
 * needs no knowledge of windows, panels or preferences storage. The core obtains the installed
 * object from RKShell() and calls a virtual method on it; an implementation overrides the methods
 * it supports. Texts go in as plain pointers and come back as LMRef references. Most answers are
 * returned directly, while file records are filled in through pointer parameters.
 */
#pragma once
// What the core needs of the application shell: alerts, the progress panel,
// the project document's paths and property-list form, the thumbnail cache,
// machine-made files, the trash, preferences, the pasteboard, the change
// notifications of the clip lists and the application controller. Every
// entry point not overridden throws the programmer failure with its name.
#include "core/RKException.h"
#include "core/RKForeignTypes.h"
#include "core/RKServiceRegistry.h"

#include <cstdint>

// Only pointers to list items appear below, so a forward declaration is enough and the list header
// stays out of this one.
struct _RKListBaseItem;

// The methods have default bodies instead of being pure, so a test double can override just the
// few it needs. Bodies with a result type need no return statement because RKThrowServiceMissing
// is declared noreturn. An override must match the signature exactly; without the override keyword
// a mismatch compiles as a new method and the throwing default still runs.
class RKShellServices {
public:
    // Virtual so that an implementation can be destroyed through a pointer to this class. The
    // registry does not do that, since it does not own what is installed.
    virtual ~RKShellServices() = default;

    // Alerts: 1 for the default button, 2 for Cancel.
    virtual int16_t KXAlertWithMessageKey(int16_t level, const char* messageKey, bool hasCancel) { RKThrowServiceMissing(__func__); }
    // Takes finished text where the method above takes a message key. Callers in
    // RKTextUtilities.cpp pass the pointer of a local LMRef, so an implementation that needs the
    // text after returning must hold its own reference.
    virtual int16_t KXAlertWithText(int16_t level, LMString* message, bool hasCancel) { RKThrowServiceMissing(__func__); }
    // The explanation is a second, separate text. RKShowPascalMessageAlert fills both from the
    // same string table and puts the caller's message into the first.
    virtual int16_t KXAlertWithTextAndExplanation(int16_t level, LMString* message, LMString* explanation,
                                                  bool hasCancel) { RKThrowServiceMissing(__func__); }
    // The framework's standard alert panel: 1 default, 0 alternate, -1 other.
    virtual int32_t KXRunAlertPanel(LMString* title, LMString* message, LMString* defaultButton,
                                    LMString* alternateButton, LMString* otherButton) { RKThrowServiceMissing(__func__); }
    // A critical alert panel with only the default button.
    virtual void KXRunCriticalAlertPanel(LMString* title, LMString* message) { RKThrowServiceMissing(__func__); }
    // The failure is passed by value, so the alert works on its own copy of the record.
    // RKShowOSErrExceptionAlert takes the same type but shows nothing for failures that are not OS
    // status failures.
    virtual void KXShowRKExceptionAlert(RKException failure) { RKThrowServiceMissing(__func__); }
    virtual int16_t KXRunDeleteInvalidTransitionsAlert(int16_t editKind) { RKThrowServiceMissing(__func__); }
    virtual int16_t KXRunReRenderInvalidTransitionsAlert() { RKThrowServiceMissing(__func__); }
    // The count is 16-bit, so a caller that counts in a wider type must keep it at or below
    // 32,767.
    virtual int16_t KXRunQuitWhileRenderingAlert(int16_t renderingClips) { RKThrowServiceMissing(__func__); }
    virtual int16_t KXRunConfirmSaveAlert(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual void KXRunNoWritePermissionAlert() { RKThrowServiceMissing(__func__); }
    // The name arrives as raw bytes with no encoding attached, unlike the LMString texts of the
    // general alerts. RKShowCantOpenFileAlert, by contrast, converts its name before it calls the
    // shell.
    virtual int16_t KXRunCantOpenFileOnLoadAlert(const char* fileName) { RKThrowServiceMissing(__func__); }
    virtual void KXCheckLowMemory() { RKThrowServiceMissing(__func__); }
    // The system beep (the toolbox's SysBeep with its duration).
    virtual void SysBeep(int16_t duration) { RKThrowServiceMissing(__func__); }
    virtual void KXWarnLowMemory(bool flagChanged) { RKThrowServiceMissing(__func__); }

    // Main progress panel.
    virtual bool KXMainProgressCanOpen() { RKThrowServiceMissing(__func__); }
    virtual bool KXMainProgressIsOpen() { RKThrowServiceMissing(__func__); }
    // The three flags are bytes and not bool, so a value such as 2 arrives unchanged. Test them
    // for non-zero instead of comparing them with 1.
    virtual void KXMainProgressOpen(LMString* title, LMString* upperText, LMString* lowerText, uint8_t indeterminate,
                                    double maxValue, uint8_t allowsCancel, uint8_t delay) { RKThrowServiceMissing(__func__); }
    virtual void KXMainProgressClose() { RKThrowServiceMissing(__func__); }
    // The value comes without a scale; the maximum it can be measured against is the one given to
    // KXMainProgressOpen.
    virtual void KXMainProgressSetValue(double value) { RKThrowServiceMissing(__func__); }
    virtual void KXMainProgressSetUpperText(LMString* text) { RKThrowServiceMissing(__func__); }
    virtual void KXMainProgressUpdateTimeEstimate() { RKThrowServiceMissing(__func__); }
    // Cancelling is reported only as an answer to this question. No callback is passed at opening,
    // so a long operation has to ask repeatedly while it works.
    virtual bool KXMainProgressDidUserCancel() { RKThrowServiceMissing(__func__); }
    virtual void progressBeResponsive() { RKThrowServiceMissing(__func__); }
    // No handle is returned, so the value and end calls below can be matched to a subtask only by
    // the order of the calls.
    virtual void progressBeginSubtaskWithMaxValue(double maxValue) { RKThrowServiceMissing(__func__); }
    virtual void progressSetSubtaskValue(double value) { RKThrowServiceMissing(__func__); }
    virtual void progressEndSubtask() { RKThrowServiceMissing(__func__); }
    virtual void progressCloseForException() { RKThrowServiceMissing(__func__); }

    // Project document (class operations of the project object); nil when a path cannot be made.
    virtual LMRef<LMString> projectFilePath(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> backupProjectFilePath(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> projectFolderPath(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> projectName(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> projectMediaFolderPath(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual bool initWithPropertyList(LMDictionary* propertyList, _RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMDictionary> objectAsPropertyList(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMArray> musicTrackList(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual void KXSaveThumbnailCache(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual void KXLoadThumbnailCache() { RKThrowServiceMissing(__func__); }
    virtual void KXPreloadProjectThumbnails() { RKThrowServiceMissing(__func__); }
    virtual void KXClearThumbnailCache() { RKThrowServiceMissing(__func__); }
    // Asks about the clip alone, while the restore and cache calls below also name a media frame.
    // A true answer therefore does not tell which frame the thumbnail shows.
    virtual bool KXClipHasThumbnail(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual bool KXRestoreClipThumbnail(_RKClip* clip, int32_t mediaFrame) { RKThrowServiceMissing(__func__); }
    virtual void KXCacheClipThumbnail(_RKClip* clip, int32_t mediaFrame) { RKThrowServiceMissing(__func__); }
    virtual void KXForgetClipThumbnail(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    // No image is passed in, so the picture has to come from state outside the parameters. That
    // state must be ready before the call.
    virtual void KXSetClipThumbnailFromGWorld(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void KXSetClipThumbnailFromMovie(Movie movie, _RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void KXMakeClipThumbnailFromPoster(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void KXCreateIconForFolder(const FLSpec* folder, const char* iconName) { RKThrowServiceMissing(__func__); }
    virtual void KXMarkFileRefAsMachineGenerated(const FLRef* file) { RKThrowServiceMissing(__func__); }
    virtual bool moveStrayFilesIntoTrashForProject(_RKProject* project) { RKThrowServiceMissing(__func__); }
    virtual void deleteUnusedMachineGeneratedFiles() { RKThrowServiceMissing(__func__); }
    virtual bool KXApplicationRunning() { RKThrowServiceMissing(__func__); }

    // Trash.
    virtual void KXTrashAddVideoClip(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void KXTrashAddAudioClip(_RKAudioClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void KXTrashUpdateSize(uint8_t refreshSize, uint8_t refreshTable) { RKThrowServiceMissing(__func__); }

    // Preferences.
    virtual uint8_t KXPrefsDefaultVideoFormat() { RKThrowServiceMissing(__func__); }
    virtual void KXPrefsSetDefaultVideoFormat(uint8_t formatId) { RKThrowServiceMissing(__func__); }
    virtual bool KXPrefsShouldImportToTimeline() { RKThrowServiceMissing(__func__); }
    // Returns a byte where the neighbouring yes-or-no preference returns bool, so treat the result
    // as zero or non-zero.
    virtual uint8_t KXPrefsShouldExtractAudioInPasteOver() { RKThrowServiceMissing(__func__); }
    virtual double KXPrefsDefaultStillDuration() { RKThrowServiceMissing(__func__); }
    virtual double KXPrefsDefaultPanZoomDuration() { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> prefsProjectFilePath() { RKThrowServiceMissing(__func__); }
    virtual void prefsSetProjectFilePath(LMString* path) { RKThrowServiceMissing(__func__); }
    virtual int32_t prefsMasterVolumeLevel() { RKThrowServiceMissing(__func__); }
    virtual int32_t prefsHDVPlaybackQuality() { RKThrowServiceMissing(__func__); }
    virtual bool prefsShouldUseFieldBlending() { RKThrowServiceMissing(__func__); }
    virtual void KXSetFileRefLocked(const FLRef* file, bool locked) { RKThrowServiceMissing(__func__); }

    // Pasteboard and the clip lists' change notifications.
    virtual void KXPutClipListsOnPasteboard(_RKClip* videoList, _RKAudioClip* audioList) { RKThrowServiceMissing(__func__); }
    virtual void notifySelectionChanged(LMObject* object) { RKThrowServiceMissing(__func__); }
    // The untyped pointer lets lists of different clip types share one method, but the compiler
    // then accepts a first clip as readily as the address of the head. Take care to pass the
    // address.
    virtual void notifyListChanged(void* listHeadAddress) { RKThrowServiceMissing(__func__); }
    virtual void notifyListChangedAddedItem(void* listHeadAddress, _RKListBaseItem* item) { RKThrowServiceMissing(__func__); }

    // Application controller and its views.
    virtual void deleteWaveformsInProgress() { RKThrowServiceMissing(__func__); }
    virtual void resetScrubberSelection() { RKThrowServiceMissing(__func__); }
    virtual void displayMovieView(bool display) { RKThrowServiceMissing(__func__); }
    virtual void redisplayMovieView() { RKThrowServiceMissing(__func__); }
    virtual void setProjectWindowEdited(bool edited) { RKThrowServiceMissing(__func__); }
    virtual void updateProjectInfoGuts(bool all) { RKThrowServiceMissing(__func__); }
    virtual void setMasterVolumeSlider(int32_t value) { RKThrowServiceMissing(__func__); }
    // The toolbox's Button: whether the mouse button is down.
    virtual bool Button() { RKThrowServiceMissing(__func__); }

    // Controls and events: a menu item's title (`setTitle:`), a control's
    // value as a float (`floatValue`), and whether the event being handled
    // is a mouse-up.
    virtual void setMenuItemTitle(LMObject* menuItem, LMString* title) { RKThrowServiceMissing(__func__); }
    // A float holds whole numbers exactly only up to 16,777,216, so larger control values may
    // arrive rounded.
    virtual float controlFloatValue(LMObject* control) { RKThrowServiceMissing(__func__); }
    virtual bool currentEventIsMouseUp() { RKThrowServiceMissing(__func__); }

    // Utility classes.
    virtual LMRef<LMString> localizedString(const char* key) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) { RKThrowServiceMissing(__func__); }
    // An entry of an enumerated string table of another bundle (a plug-in's):
    // localized or not; nil when the bundle or the entry is missing.
    virtual LMRef<LMString> stringFromEnumerationInBundle(LMString* table, int32_t index, BundleRef bundle,
                                                          bool localized) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> fullFileNameFromFLRef(const FLRef* file) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> fullFileNameFromFLSpec(const FLSpec* file) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> pathForFLRef(const FLRef* file) { RKThrowServiceMissing(__func__); }
    // The record is delivered through the pointer, so check the bool before reading it. The same
    // holds for makeFLRef below.
    virtual bool makeFLSpec(LMString* path, FLSpec* spec) { RKThrowServiceMissing(__func__); }
    virtual bool makeFLRef(LMString* path, FLRef* ref) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMString> makeUniquePath(LMString* path, LMString* delimiter) { RKThrowServiceMissing(__func__); }
    virtual bool deleteFileAtPath(LMString* path, bool moveToTrash) { RKThrowServiceMissing(__func__); }
    virtual uint32_t fileTypeForFileAtPath(LMString* path) { RKThrowServiceMissing(__func__); }
    // The type has the same 32-bit form that fileTypeForFileAtPath returns, so a type read from
    // one file can be passed on for another.
    virtual bool setAttributesForPath(LMString* path, uint32_t fileType, uint32_t creator, bool hideExtension) { RKThrowServiceMissing(__func__); }
};
