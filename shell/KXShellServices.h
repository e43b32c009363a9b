#pragma once
// The shell's plain entry points as the editing core calls them: alerts,
// the main progress panel, failure and low-memory alerts, the beep, the
// application-running flag, localized texts and the project document. The program installs one
// (RKInstallShellServices); entry points of later parts still answer the
// core's "service missing" failure.
#include "core/RKShellServices.h"

class KXShellServices : public RKShellServices {
public:
    // The playback quality preference: blend the fields of interlaced
    // pictures.
    bool prefsShouldUseFieldBlending() override;
    int32_t prefsHDVPlaybackQuality() override;
    // Captured clips go to the timeline rather than the shelf.
    bool KXPrefsShouldImportToTimeline() override;
    // The saved master volume level and the slider that shows it.
    int32_t prefsMasterVolumeLevel() override;
    void setMasterVolumeSlider(int32_t value) override;
    // Removes a file or folder (or moves it to the Trash); true when nothing
    // is left at the path.
    bool deleteFileAtPath(LMString* path, bool moveToTrash) override;
    // Machine-made files (KXStrayFilesUtil).
    void KXMarkFileRefAsMachineGenerated(const FLRef* file) override;
    void deleteUnusedMachineGeneratedFiles() override;
    // The project-folder icon on a folder the core made (KXIconUtil).
    void KXCreateIconForFolder(const FLSpec* folder, const char* iconName) override;
    int16_t KXAlertWithMessageKey(int16_t level, const char* messageKey, bool hasCancel) override;
    // Whether a mouse button is held now.
    bool Button() override;
    int16_t KXAlertWithText(int16_t level, LMString* message, bool hasCancel) override;
    int16_t KXAlertWithTextAndExplanation(int16_t level, LMString* message, LMString* explanation,
                                          bool hasCancel) override;
    int32_t KXRunAlertPanel(LMString* title, LMString* message, LMString* defaultButton, LMString* alternateButton,
                            LMString* otherButton) override;
    void KXRunCriticalAlertPanel(LMString* title, LMString* message) override;
    void KXShowRKExceptionAlert(RKException failure) override;
    int16_t KXRunDeleteInvalidTransitionsAlert(int16_t editKind) override;
    int16_t KXRunReRenderInvalidTransitionsAlert() override;
    int16_t KXRunQuitWhileRenderingAlert(int16_t renderingClips) override;
    int16_t KXRunConfirmSaveAlert(_RKProject* project) override;
    void KXRunNoWritePermissionAlert() override;
    int16_t KXRunCantOpenFileOnLoadAlert(const char* fileName) override;
    void KXCheckLowMemory() override;
    void SysBeep(int16_t duration) override;

    bool KXMainProgressCanOpen() override;
    bool KXMainProgressIsOpen() override;
    void KXMainProgressOpen(LMString* title, LMString* upperText, LMString* lowerText, uint8_t indeterminate,
                            double maxValue, uint8_t allowsCancel, uint8_t delay) override;
    void KXMainProgressClose() override;
    void KXMainProgressSetValue(double value) override;
    void KXMainProgressSetUpperText(LMString* text) override;
    void KXMainProgressUpdateTimeEstimate() override;
    bool KXMainProgressDidUserCancel() override;
    void progressBeResponsive() override;
    void progressBeginSubtaskWithMaxValue(double maxValue) override;
    void progressSetSubtaskValue(double value) override;
    void progressEndSubtask() override;
    void progressCloseForException() override;

    // The project document.
    LMRef<LMString> projectFilePath(_RKProject* project) override;
    LMRef<LMString> backupProjectFilePath(_RKProject* project) override;
    LMRef<LMString> projectFolderPath(_RKProject* project) override;
    LMRef<LMString> projectName(_RKProject* project) override;
    LMRef<LMString> projectMediaFolderPath(_RKProject* project) override;
    // Paths of file references and back, for the core's conversions.
    LMRef<LMString> pathForFLRef(const FLRef* file) override;
    bool makeFLRef(LMString* path, FLRef* ref) override;
    // The lengths of new stills, in seconds.
    double KXPrefsDefaultStillDuration() override;
    double KXPrefsDefaultPanZoomDuration() override;
    bool initWithPropertyList(LMDictionary* propertyList, _RKProject* project) override;
    LMRef<LMDictionary> objectAsPropertyList(_RKProject* project) override;
    LMRef<LMArray> musicTrackList(_RKProject* project) override;

    bool setAttributesForPath(LMString* path, uint32_t fileType, uint32_t creator, bool hideExtension) override;
    // Stray files of the opened project's "Media" folder into the project
    // trash, asking first when the folder lies outside the package.
    bool moveStrayFilesIntoTrashForProject(_RKProject* project) override;
    // The project trash: clips an edit takes out, and its refresh.
    void KXTrashAddVideoClip(_RKClip* clip) override;
    void KXTrashAddAudioClip(_RKAudioClip* clip) override;
    void KXTrashUpdateSize(uint8_t refreshSize, uint8_t refreshTable) override;
    LMRef<LMString> fullFileNameFromFLRef(const FLRef* file) override;
    // The "ProjectFilePath" preference: the project the next launch opens.
    LMRef<LMString> prefsProjectFilePath() override;
    void prefsSetProjectFilePath(LMString* path) override;
    bool KXApplicationRunning() override;
    // The core's notification bridge.
    void notifySelectionChanged(LMObject* object) override;
    void notifyListChanged(void* listHeadAddress) override;
    void notifyListChangedAddedItem(void* listHeadAddress, _RKListBaseItem* item) override;
    // The main window's monitor area and scrubber bar.
    void displayMovieView(bool display) override;
    // The monitor draws its frame again (a drop on the timeline asks it).
    void redisplayMovieView() override;
    void resetScrubberSelection() override;
    // The project window's edited mark.
    void setProjectWindowEdited(bool edited) override;
    // The project window's title, or only the timeline's zoom slider.
    void updateProjectInfoGuts(bool all) override;
    // The default video format preference, which names the format while no
    // project does.
    uint8_t KXPrefsDefaultVideoFormat() override;
    void KXPrefsSetDefaultVideoFormat(uint8_t formatId) override;
    LMRef<LMString> localizedString(const char* key) override;
    LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) override;
    // The copied clip lists onto the general pasteboard.
    void KXPutClipListsOnPasteboard(_RKClip* videoList, _RKAudioClip* audioList) override;
    // The clip cells' thumbnails and their cache (KXThumbUtil).
    bool KXClipHasThumbnail(_RKClip* clip) override;
    void KXMakeClipThumbnailFromPoster(_RKClip* clip) override;
    bool KXRestoreClipThumbnail(_RKClip* clip, int32_t mediaFrame) override;
    void KXCacheClipThumbnail(_RKClip* clip, int32_t mediaFrame) override;
    void KXForgetClipThumbnail(_RKClip* clip) override;
    void KXSetClipThumbnailFromGWorld(_RKClip* clip) override;
    void KXSetClipThumbnailFromMovie(Movie movie, _RKClip* clip) override;
    void KXPreloadProjectThumbnails() override;
    // The thumbnail cache kept in the package's Cache folder.
    void KXSaveThumbnailCache(_RKProject* project) override;
    void KXLoadThumbnailCache() override;
    void KXClearThumbnailCache() override;

    // A menu item's title set by the core (the split item's).
    void setMenuItemTitle(LMObject* menuItem, LMString* title) override;
};
