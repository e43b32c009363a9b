#pragma once
// The application's own preferences: every key named, typed and given its
// registered default (values that apply while the user's domain holds none
// and are never written to disk). Class operations only, with no cache: every
// read goes to the standard user defaults and every write goes there at once.
// The defaults are registered once, before the first operation answers.
//
// A boolean preference reads through should<Name> and writes through
// set<Name>; the others through <name> and set<Name>.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>

class KXPreferences {
public:
    KXPreferences() = delete;

    // Registers the defaults when that has not happened yet in this process.
    static void ensureDefaultsRegistered();
    // The registered defaults, as registered.
    static LMRef<LMDictionary> registeredDefaults();

    // Generic accessors of the standard user defaults (none flushes to disk).
    // The object readers answer nil for a missing value or one of another kind.
    static bool boolForKey(std::string_view key);
    static int32_t integerForKey(std::string_view key);
    static float floatForKey(std::string_view key);
    static LMRef<LMString> stringForKey(std::string_view key);
    static LMRef<LMArray> arrayForKey(std::string_view key);
    static LMRef<LMDictionary> dictionaryForKey(std::string_view key);
    static void setBool(bool value, std::string_view key);
    static void setInteger(int32_t value, std::string_view key);
    static void setFloat(float value, std::string_view key);
    static void setString(const LMString* value, std::string_view key);
    static void setArray(const LMArray* value, std::string_view key);
    static void setDictionary(const LMDictionary* value, std::string_view key);

    // One getter and (for most keys) one setter per registered key.
    static bool shouldWarnSF();
    static bool shouldDoAutoDvPillarLetterboxing();
    static void setDoAutoDvPillarLetterboxing(bool value);
    static bool shouldEnableTimelineSnapping();
    static void setEnableTimelineSnapping(bool value);
    static bool shouldShowNewProjectOptions();
    static void setShowNewProjectOptions(bool value);
    static bool shouldShowAdvancedOptions();
    static void setShowAdvancedOptions(bool value);
    static bool shouldPlaySnapSounds();
    static void setPlaySnapSounds(bool value);
    static bool shouldDetectSceneBreaks();
    static void setDetectSceneBreaks(bool value);
    static bool shouldFilterAudioDuringImport();
    static void setFilterAudioDuringImport(bool value);
    static bool shouldAddTransitionsToAutoreel();
    static void setAddTransitionsToAutoreel(bool value);
    static bool shouldAddMusicToAutoreel();
    static void setAddMusicToAutoreel(bool value);
    static bool shouldSendAutoreelToPlatterly();
    static void setSendAutoreelToPlatterly(bool value);
    static bool shouldExtractAudioInPasteOver();
    static void setExtractAudioInPasteOver(bool value);
    static bool shouldShowWaveforms();
    static void setShowWaveforms(bool value);
    static bool shouldImportToTimeline();
    static void setImportToTimeline(bool value);
    static bool shouldShowLockedAudioPinsOnlyWhenSelected();
    static void setShowLockedAudioPinsOnlyWhenSelected(bool value);
    static bool shouldPlayVideoThroughToCamera();
    static void setPlayVideoThroughToCamera(bool value);
    static bool shouldBeepWhenExportCompletes();
    static void setBeepWhenExportCompletes(bool value);
    static bool shouldShowTimelineAtLaunch();
    static void setShowTimelineAtLaunch(bool value);
    static bool shouldConfirmDeleteInvalidTransitions();
    static void setConfirmDeleteInvalidTransitions(bool value);
    static bool shouldShowManualCameraAlert();
    static void setShowManualCameraAlert(bool value);
    static bool shouldConfirmReRenderInvalidTransitions();
    static void setConfirmReRenderInvalidTransitions(bool value);
    static bool shouldEnablePansweep();
    static void setEnablePansweep(bool value);
    static bool shouldEnableAutoSave();
    static void setEnableAutoSave(bool value);
    static bool shouldEditVolumeLevels();
    static void setEditVolumeLevels(bool value);
    static bool shouldResizeWindowToMatchProjectFormat();
    static void setResizeWindowToMatchProjectFormat(bool value);
    static int32_t defaultVideoAspectRatio();
    static void setDefaultVideoAspectRatio(int32_t value);
    static int32_t defaultVideoCodec();
    static void setDefaultVideoCodec(int32_t value);
    static int32_t masterVolumeLevel();
    static void setMasterVolumeLevel(int32_t value);
    static LMRef<LMString> defaultShareWindowTab();
    static void setDefaultShareWindowTab(const LMString* value);
    static float defaultStillDuration();
    static void setDefaultStillDuration(float value);
    static float defaultPanZoomDuration();
    static void setDefaultPanZoomDuration(float value);
    static float panZoomStartZoom();
    static void setPanZoomStartZoom(float value);
    static float panZoomEndZoom();
    static void setPanZoomEndZoom(float value);
    static float panZoomOffsetStartX();
    static void setPanZoomOffsetStartX(float value);
    static float panZoomOffsetStartY();
    static void setPanZoomOffsetStartY(float value);
    static float panZoomOffsetEndX();
    static void setPanZoomOffsetEndX(float value);
    static float panZoomOffsetEndY();
    static void setPanZoomOffsetEndY(float value);
    static int32_t exportToTapePrerollDuration();
    static void setExportToTapePrerollDuration(int32_t value);
    static int32_t exportToTapeHDVPrerollDuration();
    static void setExportToTapeHDVPrerollDuration(int32_t value);
    static int32_t exportToTapePostrollDuration();
    static void setExportToTapePostrollDuration(int32_t value);
    static bool shouldCenterPlayHeadDuringPlayback();
    static void setCenterPlayHeadDuringPlayback(bool value);
    static LMRef<LMString> autoreelTransition();
    static void setAutoreelTransition(const LMString* value);
    static LMRef<LMString> projectFilePath();
    static void setProjectFilePath(const LMString* value);
    static bool shouldAutoUpgradeCheck();
    static void setAutoUpgradeCheck(bool value);

    // Interpreting getters and their setters.
    // The format id of the stored format name ("PAL" 2, "NTSC" 1; 0 for a
    // name that no format has, or none).
    static int32_t defaultVideoFormat();
    // False for an id that names no format: the stored choice is then left
    // as it was, and nothing is raised (the core sets any id it is given and
    // reads the answer back).
    static bool setDefaultVideoFormat(int32_t formatId);
    // 25.0 when the stored menu item is non-zero, else 29.97.
    static double defaultVideoFrameRate();
    static int32_t getDefaultVideoFrameRateMenuItem();
    static void setDefaultVideoFrameRate(long menuItem);
    // The stored path with a leading "~" expanded; stored with the home
    // folder abbreviated to "~".
    static LMRef<LMString> defaultDirectory();
    static void setDefaultDirectory(const LMString* path);
    // The low 8 bits of the stored value.
    static int32_t playbackQuality();
    static void setPlaybackQuality(int32_t value);
    static int32_t hdvPlaybackQuality();
    static void setHDVPlaybackQuality(int32_t value);
    static bool shouldUseFieldBlending();
    static bool shouldUseHighQualityPlayback();
    static LMRef<LMDate> nextUpgradeCheck();
    static void setNextUpgradeCheck(const LMDate* date);
    static bool shouldAskAboutUpgradeForVers(const LMString* version);
    static void setAskAboutUpgrade(bool ask, const LMString* version);
    // No synthetic audio exists: always false, and the setter does nothing.
    static bool shouldEnableSyntheticAudio() { return false; }
    static void setEnableSyntheticAudio(bool) {}

    // The user's Movies folder (xdg-user-dir VIDEOS, else ~/Videos).
    static LMRef<LMString> moviesDirectory();
    // "~" for the home folder at the start of a path, and back.
    static LMRef<LMString> stringByAbbreviatingWithTildeInPath(const LMString* path);
    static LMRef<LMString> stringByExpandingTildeInPath(const LMString* path);
};

// The editing core's entry points.
uint8_t KXPrefsShouldExtractAudioInPasteOver();
uint8_t KXPrefsShouldImportToTimeline();
uint8_t KXPrefsShouldEnableSyntheticAudio();
// 29 or 25.
int32_t KXPrefsDefaultVideoFrameRate();
int32_t KXPrefsMasterVolumeLevel();
float KXPrefsDefaultStillDuration();
float KXPrefsDefaultPanZoomDuration();
int32_t KXPrefsDefaultVideoFormat();
void KXPrefsSetDefaultVideoFormat(int32_t formatId);
void KXPrefsSynchronize();
