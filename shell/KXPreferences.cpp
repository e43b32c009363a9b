/*
 * Keeps the application's settings in the standard user defaults and gives them typed, named
 * access. A named getter or setter supplies its key to a generic accessor, which fetches the
 * defaults object through preferenceDefaults; that call first makes sure the fallback values have
 * been registered, through one function-local static. A smaller group of methods interprets what
 * is stored: format names become ids, a menu item becomes a frame rate, and paths are abbreviated
 * or expanded around the home folder. The free functions at the end hand the same answers to the
 * editing core as plain C types. The code that builds the fallback values runs inside the static's
 * initialisation, so it must not read a preference through this class.
 */
#include "shell/KXPreferences.h"

#include "shell/KXNeighbourServices.h"
#include "shell/StringUtil.h"

#include "platform/flint/FLFolders.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <string>
#include <vector>

namespace {

// Gate for the generic accessors, reads and writes alike. Registration comes before the object is
// handed out, so a key the user has never set already has its fallback when it is looked up.
LMUserDefaults& preferenceDefaults()
{
    KXPreferences::ensureDefaultsRegistered();
    return LMUserDefaults::standardUserDefaults();
}

// The toolbox's home folder: $HOME, else the account's.
std::string homeFolder()
{
    // An empty string is the failure answer, given both when the folder isn't found and when its
    // path can't be written into the 4096-byte buffer. Callers that compare or cut paths have to
    // allow for it.
    FLRef ref{};
    uint8_t path[4096];
    if (FLFindFolder(kUserDomain, kCurrentUserFolderType, false, &ref) != noErr ||
        FLRefMakePath(&ref, path, sizeof path) != noErr)
        return std::string();
    return reinterpret_cast<const char*>(path);
}

// Builds the fallback dictionary by asking the machine, the localised strings and the folder
// lookup, so parts of it differ between computers and languages. It runs once, and those answers
// then stay fixed until the process ends. Whatever it calls must stay clear of the preference
// accessors: they would re-enter the static that is still being initialised, which C++ leaves
// undefined.
LMRef<LMMutableDictionary> buildRegisteredDefaults()
{
    LMRef<LMMutableDictionary> defaults = LMMutableDictionary::dictionary();
    KXNeighbourServices& neighbours = KXNeighbours();
    // The keys are plain strings repeated here, in the getter and in the setter, and the compiler
    // can't catch a mismatch. Renaming one means changing each place together, and a value already
    // stored under the old name would no longer be found.
    defaults->setObject(LMNumber::numberWithBool(true), "WarnSF");
    defaults->setObject(LMNumber::numberWithBool(true), "DoAutoDvPillarLetterboxing");
    defaults->setObject(LMNumber::numberWithBool(false), "EnableTimelineSnapping");
    defaults->setObject(LMNumber::numberWithBool(true), "ShowNewProjectOptions");
    defaults->setObject(LMNumber::numberWithBool(false), "ShowAdvancedOptions");
    defaults->setObject(LMNumber::numberWithBool(true), "PlaySnapSounds");
    defaults->setObject(LMNumber::numberWithBool(true), "DetectSceneBreaks");
    defaults->setObject(LMNumber::numberWithBool(true), "FilterAudioDuringImport");
    defaults->setObject(LMNumber::numberWithBool(true), "AddTransitionsToAutoreel");
    defaults->setObject(LMNumber::numberWithBool(true), "AddMusicToAutoreel");
    defaults->setObject(LMNumber::numberWithBool(true), "SendAutoreelToPlatterly");
    defaults->setObject(LMNumber::numberWithBool(true), "ExtractAudioInPasteOver");
    defaults->setObject(LMNumber::numberWithBool(false), "ShowWaveforms");
    defaults->setObject(LMNumber::numberWithBool(false), "ImportToTimeline");
    defaults->setObject(LMNumber::numberWithBool(false), "ShowLockedAudioPinsOnlyWhenSelected");
    defaults->setObject(LMNumber::numberWithBool(false), "PlayVideoThroughToCamera");
    defaults->setObject(LMNumber::numberWithBool(false), "BeepWhenExportCompletes");
    defaults->setObject(LMNumber::numberWithBool(false), "ShowTimelineAtLaunch");
    defaults->setObject(LMNumber::numberWithBool(true), "ConfirmDeleteInvalidTransitions");
    defaults->setObject(LMNumber::numberWithBool(true), "ShowManualCameraAlert");
    defaults->setObject(LMNumber::numberWithBool(true), "ConfirmReRenderInvalidTransitions");
    defaults->setObject(LMNumber::numberWithBool(true), "EnablePansweep");
    defaults->setObject(LMNumber::numberWithBool(false), "EnableAutoSave");
    defaults->setObject(LMNumber::numberWithBool(false), "EditVolumeLevels");
    defaults->setObject(LMNumber::numberWithBool(true), "ResizeWindowToMatchProjectFormat");
    defaults->setObject(LMNumber::numberWithInt(1), "DefaultVideoAspectRatio");
    defaults->setObject(LMNumber::numberWithInt(1), "DefaultVideoCodec");
    defaults->setObject(LMNumber::numberWithInt(256), "MasterVolumeLevel");
    defaults->setObject(LMString::string("Mail"), "DefaultShareWindowTab");
    defaults->setObject(LMNumber::numberWithFloat(5.0f), "DefaultStillDuration");
    defaults->setObject(LMNumber::numberWithFloat(5.0f), "DefaultPanZoomDuration");
    defaults->setObject(LMNumber::numberWithFloat(1.158f), "PanZoomStartZoom");
    defaults->setObject(LMNumber::numberWithFloat(1.514f), "PanZoomEndZoom");
    defaults->setObject(LMNumber::numberWithFloat(0.0f), "PanZoomOffsetStartX");
    defaults->setObject(LMNumber::numberWithFloat(-6.0f), "PanZoomOffsetStartY");
    defaults->setObject(LMNumber::numberWithFloat(-5.0f), "PanZoomOffsetEndX");
    defaults->setObject(LMNumber::numberWithFloat(-1.1f), "PanZoomOffsetEndY");
    // These three keys start with a small letter, unlike their neighbours, and the accessors
    // further down spell them the same way.
    defaults->setObject(LMNumber::numberWithInt(1), "exportToTapePrerollDuration");
    defaults->setObject(LMNumber::numberWithInt(6), "exportToTapeHDVPrerollDuration");
    defaults->setObject(LMNumber::numberWithInt(1), "exportToTapePostrollDuration");
    defaults->setObject(LMString::string(""), "ProjectFilePath");
    defaults->setObject(LMNumber::numberWithBool(true), "AutoUpgradeCheck");
    defaults->setObject(LMNumber::numberWithBool(true), "TweencodeNormalQualityIsQuarterFrame");
    // This asks KXIsFastMachine, while the HDV quality below asks RKIsFastMachine. They are
    // separate calls, so one answer should not be assumed to match the other.
    defaults->setObject(LMNumber::numberWithBool(neighbours.KXIsFastMachine()), "CenterPlayHeadDuringPlayback");
    defaults->setObject(StringUtil::localizedString("autoreel-defaultTransition"), "AutoreelTransition");
    defaults->setObject(LMMutableDictionary::dictionary(), "AskAboutUpgrades");
    // The localised name serves twice: as the default format and to choose the matching frame rate
    // item. With "DV-PAL" the item is 1, which defaultVideoFrameRate turns into 25.0; with other
    // text it is 0, giving 29.97.
    LMRef<LMString> format = StringUtil::localizedString("defaultVideoFormat");
    defaults->setObject(format, "DefaultVideoFormat");
    defaults->setObject(LMNumber::numberWithInt(format->utf8() == "DV-PAL" ? 1 : 0), "DefaultVideoFrameRate");
    // Quality starts at 0 and rises only on a machine reported as mid-speed: 1 without field
    // blending, 2 with it. These are the values shouldUseHighQualityPlayback and
    // shouldUseFieldBlending test for.
    int32_t quality = 0;
    if (neighbours.RKIsMidSpeedMachine())
        quality = neighbours.KXFieldBlendingSupported() ? 2 : 1;
    defaults->setObject(LMNumber::numberWithInt(quality), "PlaybackQuality");
    defaults->setObject(LMNumber::numberWithInt(neighbours.RKIsFastMachine() ? 2 : 0), "HDVPlaybackQuality");
    // Both path helpers can be called here because they use only the folder lookup and no
    // preference. The path is abbreviated so that the fallback has the same form as a value stored
    // by setDefaultDirectory, for example "~/Videos" for "/home/u/Videos".
    LMRef<LMString> movies = KXPreferences::moviesDirectory();
    defaults->setObject(KXPreferences::stringByAbbreviatingWithTildeInPath(movies.get()), "DefaultDirectory");
    return defaults;
}

// Its constructor does the one-time set-up, and the object then holds on to the dictionary so that
// registeredDefaults can return it later.
struct Registration {
    LMRef<LMDictionary> defaults;
    Registration()
    {
        defaults = buildRegisteredDefaults();
        // Taken directly from LMUserDefaults rather than through preferenceDefaults, which would
        // call back into registration() while its static is still under construction.
        LMUserDefaults& userDefaults = LMUserDefaults::standardUserDefaults();
        userDefaults.registerDefaults(defaults.get());
        // Unlike the entries above, this is a real write and not a fallback. It replaces any
        // stored value each time a process registers, and the key does not appear in
        // registeredDefaults.
        userDefaults.setBool(true, "TweencodeProgressiveChromaSubsampling");
    }
};

// The function-local static is built on the first call and only then. Since C++11, threads
// arriving at the same time wait until the constructor has finished, so none of them sees
// half-registered defaults.
const Registration& registration()
{
    static const Registration once;
    return once;
}

} // namespace

// The result is dropped on purpose; calling registration() is what triggers the work, and later
// calls cost only the check of the static.
void KXPreferences::ensureDefaultsRegistered()
{
    registration();
}

// Works even as the first call in the process, since asking for the dictionary also registers it.
// It holds the fallback values only, not what the user has chosen.
LMRef<LMDictionary> KXPreferences::registeredDefaults()
{
    return registration().defaults;
}

bool KXPreferences::boolForKey(std::string_view key)
{
    return preferenceDefaults().boolForKey(key);
}

// The cast narrows the result to 32 bits, so a stored number outside the int32_t range comes back
// changed.
int32_t KXPreferences::integerForKey(std::string_view key)
{
    return static_cast<int32_t>(preferenceDefaults().integerForKey(key));
}

float KXPreferences::floatForKey(std::string_view key)
{
    return preferenceDefaults().floatForKey(key);
}

LMRef<LMString> KXPreferences::stringForKey(std::string_view key)
{
    return preferenceDefaults().stringForKey(key);
}

LMRef<LMArray> KXPreferences::arrayForKey(std::string_view key)
{
    return preferenceDefaults().arrayForKey(key);
}

LMRef<LMDictionary> KXPreferences::dictionaryForKey(std::string_view key)
{
    return preferenceDefaults().dictionaryForKey(key);
}

void KXPreferences::setBool(bool value, std::string_view key)
{
    preferenceDefaults().setBool(value, key);
}

void KXPreferences::setInteger(int32_t value, std::string_view key)
{
    preferenceDefaults().setInteger(value, key);
}

void KXPreferences::setFloat(float value, std::string_view key)
{
    preferenceDefaults().setFloat(value, key);
}

// A null value is passed on to setObject without a check, as it is in setArray and setDictionary.
// A caller that must not store nothing has to test first, as setDefaultVideoFormat does.
void KXPreferences::setString(const LMString* value, std::string_view key)
{
    preferenceDefaults().setObject(value, key);
}

void KXPreferences::setArray(const LMArray* value, std::string_view key)
{
    preferenceDefaults().setObject(value, key);
}

void KXPreferences::setDictionary(const LMDictionary* value, std::string_view key)
{
    preferenceDefaults().setObject(value, key);
}

// The only boolean of this group without a named setter; changing it goes through setBool with the
// same key. From here on, the plain pairs pass values through without range checks or conversion,
// and a getter answers the registered fallback until something has been stored.
bool KXPreferences::shouldWarnSF()
{
    return boolForKey("WarnSF");
}

bool KXPreferences::shouldDoAutoDvPillarLetterboxing()
{
    return boolForKey("DoAutoDvPillarLetterboxing");
}

void KXPreferences::setDoAutoDvPillarLetterboxing(bool value)
{
    setBool(value, "DoAutoDvPillarLetterboxing");
}

bool KXPreferences::shouldEnableTimelineSnapping()
{
    return boolForKey("EnableTimelineSnapping");
}

void KXPreferences::setEnableTimelineSnapping(bool value)
{
    setBool(value, "EnableTimelineSnapping");
}

void KXPreferences::setShowNewProjectOptions(bool value)
{
    setBool(value, "ShowNewProjectOptions");
}

bool KXPreferences::shouldShowAdvancedOptions()
{
    return boolForKey("ShowAdvancedOptions");
}

void KXPreferences::setShowAdvancedOptions(bool value)
{
    setBool(value, "ShowAdvancedOptions");
}

bool KXPreferences::shouldPlaySnapSounds()
{
    return boolForKey("PlaySnapSounds");
}

void KXPreferences::setPlaySnapSounds(bool value)
{
    setBool(value, "PlaySnapSounds");
}

bool KXPreferences::shouldDetectSceneBreaks()
{
    return boolForKey("DetectSceneBreaks");
}

void KXPreferences::setDetectSceneBreaks(bool value)
{
    setBool(value, "DetectSceneBreaks");
}

bool KXPreferences::shouldFilterAudioDuringImport()
{
    return boolForKey("FilterAudioDuringImport");
}

void KXPreferences::setFilterAudioDuringImport(bool value)
{
    setBool(value, "FilterAudioDuringImport");
}

bool KXPreferences::shouldAddTransitionsToAutoreel()
{
    return boolForKey("AddTransitionsToAutoreel");
}

void KXPreferences::setAddTransitionsToAutoreel(bool value)
{
    setBool(value, "AddTransitionsToAutoreel");
}

bool KXPreferences::shouldAddMusicToAutoreel()
{
    return boolForKey("AddMusicToAutoreel");
}

void KXPreferences::setAddMusicToAutoreel(bool value)
{
    setBool(value, "AddMusicToAutoreel");
}

bool KXPreferences::shouldSendAutoreelToPlatterly()
{
    return boolForKey("SendAutoreelToPlatterly");
}

void KXPreferences::setSendAutoreelToPlatterly(bool value)
{
    setBool(value, "SendAutoreelToPlatterly");
}

bool KXPreferences::shouldExtractAudioInPasteOver()
{
    return boolForKey("ExtractAudioInPasteOver");
}

void KXPreferences::setExtractAudioInPasteOver(bool value)
{
    setBool(value, "ExtractAudioInPasteOver");
}

bool KXPreferences::shouldShowWaveforms()
{
    return boolForKey("ShowWaveforms");
}

void KXPreferences::setShowWaveforms(bool value)
{
    setBool(value, "ShowWaveforms");
}

bool KXPreferences::shouldImportToTimeline()
{
    return boolForKey("ImportToTimeline");
}

void KXPreferences::setImportToTimeline(bool value)
{
    setBool(value, "ImportToTimeline");
}

bool KXPreferences::shouldShowLockedAudioPinsOnlyWhenSelected()
{
    return boolForKey("ShowLockedAudioPinsOnlyWhenSelected");
}

void KXPreferences::setShowLockedAudioPinsOnlyWhenSelected(bool value)
{
    setBool(value, "ShowLockedAudioPinsOnlyWhenSelected");
}

bool KXPreferences::shouldPlayVideoThroughToCamera()
{
    return boolForKey("PlayVideoThroughToCamera");
}

void KXPreferences::setPlayVideoThroughToCamera(bool value)
{
    setBool(value, "PlayVideoThroughToCamera");
}

bool KXPreferences::shouldBeepWhenExportCompletes()
{
    return boolForKey("BeepWhenExportCompletes");
}

void KXPreferences::setBeepWhenExportCompletes(bool value)
{
    setBool(value, "BeepWhenExportCompletes");
}

bool KXPreferences::shouldShowTimelineAtLaunch()
{
    return boolForKey("ShowTimelineAtLaunch");
}

void KXPreferences::setShowTimelineAtLaunch(bool value)
{
    setBool(value, "ShowTimelineAtLaunch");
}

bool KXPreferences::shouldConfirmDeleteInvalidTransitions()
{
    return boolForKey("ConfirmDeleteInvalidTransitions");
}

void KXPreferences::setConfirmDeleteInvalidTransitions(bool value)
{
    setBool(value, "ConfirmDeleteInvalidTransitions");
}

bool KXPreferences::shouldShowManualCameraAlert()
{
    return boolForKey("ShowManualCameraAlert");
}

void KXPreferences::setShowManualCameraAlert(bool value)
{
    setBool(value, "ShowManualCameraAlert");
}

bool KXPreferences::shouldConfirmReRenderInvalidTransitions()
{
    return boolForKey("ConfirmReRenderInvalidTransitions");
}

void KXPreferences::setConfirmReRenderInvalidTransitions(bool value)
{
    setBool(value, "ConfirmReRenderInvalidTransitions");
}

bool KXPreferences::shouldEnablePansweep()
{
    return boolForKey("EnablePansweep");
}

void KXPreferences::setEnablePansweep(bool value)
{
    setBool(value, "EnablePansweep");
}

bool KXPreferences::shouldEnableAutoSave()
{
    return boolForKey("EnableAutoSave");
}

void KXPreferences::setEnableAutoSave(bool value)
{
    setBool(value, "EnableAutoSave");
}

bool KXPreferences::shouldEditVolumeLevels()
{
    return boolForKey("EditVolumeLevels");
}

void KXPreferences::setEditVolumeLevels(bool value)
{
    setBool(value, "EditVolumeLevels");
}

bool KXPreferences::shouldResizeWindowToMatchProjectFormat()
{
    return boolForKey("ResizeWindowToMatchProjectFormat");
}

void KXPreferences::setResizeWindowToMatchProjectFormat(bool value)
{
    setBool(value, "ResizeWindowToMatchProjectFormat");
}

int32_t KXPreferences::defaultVideoAspectRatio()
{
    return integerForKey("DefaultVideoAspectRatio");
}

void KXPreferences::setDefaultVideoAspectRatio(int32_t value)
{
    setInteger(value, "DefaultVideoAspectRatio");
}

int32_t KXPreferences::defaultVideoCodec()
{
    return integerForKey("DefaultVideoCodec");
}

void KXPreferences::setDefaultVideoCodec(int32_t value)
{
    setInteger(value, "DefaultVideoCodec");
}

// Returned exactly as stored, with no clamping here or in the setter. The registered fallback is
// 256.
int32_t KXPreferences::masterVolumeLevel()
{
    return integerForKey("MasterVolumeLevel");
}

void KXPreferences::setMasterVolumeLevel(int32_t value)
{
    setInteger(value, "MasterVolumeLevel");
}

LMRef<LMString> KXPreferences::defaultShareWindowTab()
{
    return stringForKey("DefaultShareWindowTab");
}

void KXPreferences::setDefaultShareWindowTab(const LMString* value)
{
    setString(value, "DefaultShareWindowTab");
}

// A fraction is kept, since this is read and written as a float; the fallback is 5.0, the same as
// for defaultPanZoomDuration, but the two are stored under separate keys.
float KXPreferences::defaultStillDuration()
{
    return floatForKey("DefaultStillDuration");
}

void KXPreferences::setDefaultStillDuration(float value)
{
    setFloat(value, "DefaultStillDuration");
}

float KXPreferences::defaultPanZoomDuration()
{
    return floatForKey("DefaultPanZoomDuration");
}

void KXPreferences::setDefaultPanZoomDuration(float value)
{
    setFloat(value, "DefaultPanZoomDuration");
}

// The start and end of the pan and zoom are six independent keys: a zoom, an X and a Y for each
// end. Nothing here writes them as a set, so a caller changing a whole move has to call all six
// setters.
float KXPreferences::panZoomStartZoom()
{
    return floatForKey("PanZoomStartZoom");
}

void KXPreferences::setPanZoomStartZoom(float value)
{
    setFloat(value, "PanZoomStartZoom");
}

float KXPreferences::panZoomEndZoom()
{
    return floatForKey("PanZoomEndZoom");
}

void KXPreferences::setPanZoomEndZoom(float value)
{
    setFloat(value, "PanZoomEndZoom");
}

float KXPreferences::panZoomOffsetStartX()
{
    return floatForKey("PanZoomOffsetStartX");
}

void KXPreferences::setPanZoomOffsetStartX(float value)
{
    setFloat(value, "PanZoomOffsetStartX");
}

float KXPreferences::panZoomOffsetStartY()
{
    return floatForKey("PanZoomOffsetStartY");
}

void KXPreferences::setPanZoomOffsetStartY(float value)
{
    setFloat(value, "PanZoomOffsetStartY");
}

float KXPreferences::panZoomOffsetEndX()
{
    return floatForKey("PanZoomOffsetEndX");
}

void KXPreferences::setPanZoomOffsetEndX(float value)
{
    setFloat(value, "PanZoomOffsetEndX");
}

float KXPreferences::panZoomOffsetEndY()
{
    return floatForKey("PanZoomOffsetEndY");
}

void KXPreferences::setPanZoomOffsetEndY(float value)
{
    setFloat(value, "PanZoomOffsetEndY");
}

int32_t KXPreferences::exportToTapePrerollDuration()
{
    return integerForKey("exportToTapePrerollDuration");
}

void KXPreferences::setExportToTapePrerollDuration(int32_t value)
{
    setInteger(value, "exportToTapePrerollDuration");
}

int32_t KXPreferences::exportToTapeHDVPrerollDuration()
{
    return integerForKey("exportToTapeHDVPrerollDuration");
}

void KXPreferences::setExportToTapeHDVPrerollDuration(int32_t value)
{
    setInteger(value, "exportToTapeHDVPrerollDuration");
}

int32_t KXPreferences::exportToTapePostrollDuration()
{
    return integerForKey("exportToTapePostrollDuration");
}

void KXPreferences::setExportToTapePostrollDuration(int32_t value)
{
    setInteger(value, "exportToTapePostrollDuration");
}

// Until the user chooses, the answer is the machine-speed result taken when the defaults were
// registered. Once set, the stored choice applies whatever the machine.
bool KXPreferences::shouldCenterPlayHeadDuringPlayback()
{
    return boolForKey("CenterPlayHeadDuringPlayback");
}

void KXPreferences::setCenterPlayHeadDuringPlayback(bool value)
{
    setBool(value, "CenterPlayHeadDuringPlayback");
}

// The fallback is a localised string, so before anything is stored the name depends on the
// language in use at registration.
LMRef<LMString> KXPreferences::autoreelTransition()
{
    return stringForKey("AutoreelTransition");
}

void KXPreferences::setAutoreelTransition(const LMString* value)
{
    setString(value, "AutoreelTransition");
}

void KXPreferences::setProjectFilePath(const LMString* value)
{
    setString(value, "ProjectFilePath");
}

bool KXPreferences::shouldAutoUpgradeCheck()
{
    return boolForKey("AutoUpgradeCheck");
}

void KXPreferences::setAutoUpgradeCheck(bool value)
{
    setBool(value, "AutoUpgradeCheck");
}

bool KXPreferences::shouldShowNewProjectOptions()
{
    // The panel is always offered; the stored answer is kept but not read.
    return true;
}

LMRef<LMString> KXPreferences::projectFilePath()
{
    LMRef<LMString> path = stringForKey("ProjectFilePath");
    // A missing path and an empty one both become null, so callers need a single test for having
    // no project path.
    if (!path || path->empty())
        return nullptr;
    return path;
}

// Turns the stored name into an id. The short names "PAL" and "NTSC" are answered here as 2 and 1
// before the lookup by XML name, which handles the rest, such as "DV-PAL". A missing value, or one
// that isn't a string, gives 0.
int32_t KXPreferences::defaultVideoFormat()
{
    LMRef<LMString> name = stringForKey("DefaultVideoFormat");
    if (!name)
        return 0;
    if (name->utf8() == "PAL")
        return 2;
    if (name->utf8() == "NTSC")
        return 1;
    return KXNeighbours().formatIdForXmlName(name->utf8());
}

// Stores the format's XML name rather than its number, the form defaultVideoFormat looks up again.
// The frame rate is a separate key and is not touched, so a caller switching between formats of
// different rates has to set it as well.
bool KXPreferences::setDefaultVideoFormat(int32_t formatId)
{
    LMRef<LMString> name = KXNeighbours().xmlNameForFormatId(formatId);
    // Storing nothing would remove the user's choice.
    if (!name)
        return false;
    setString(name.get(), "DefaultVideoFormat");
    return true;
}

// The rate is derived from the menu item on each call and never stored itself. Any non-zero item
// counts as 25.0, so item 2 would give the same rate as item 1.
double KXPreferences::defaultVideoFrameRate()
{
    return getDefaultVideoFrameRateMenuItem() != 0 ? 25.0 : 29.97;
}

int32_t KXPreferences::getDefaultVideoFrameRateMenuItem()
{
    return integerForKey("DefaultVideoFrameRate");
}

// Takes the menu item's index and not a rate: passing 25 or 29 would both be read back as 25.0.
// The long is narrowed to 32 bits before it is stored.
void KXPreferences::setDefaultVideoFrameRate(long menuItem)
{
    setInteger(static_cast<int32_t>(menuItem), "DefaultVideoFrameRate");
}

// Undoes the abbreviation made by setDefaultDirectory, using the home folder as it is now. A path
// kept as "~/Videos" therefore still points into the home folder after that has moved. Null when
// no string is stored.
LMRef<LMString> KXPreferences::defaultDirectory()
{
    LMRef<LMString> stored = stringForKey("DefaultDirectory");
    return stored ? stringByExpandingTildeInPath(stored.get()) : nullptr;
}

void KXPreferences::setDefaultDirectory(const LMString* path)
{
    LMRef<LMString> abbreviated = stringByAbbreviatingWithTildeInPath(path);
    setString(abbreviated.get(), "DefaultDirectory");
}

// Only the low byte counts, so a stored 258 reads as 2 and a stored -1 as 255. The setter stores
// the number whole; the mask is applied on reading.
int32_t KXPreferences::playbackQuality()
{
    return integerForKey("PlaybackQuality") & 0xFF;
}

void KXPreferences::setPlaybackQuality(int32_t value)
{
    setInteger(value, "PlaybackQuality");
}

int32_t KXPreferences::hdvPlaybackQuality()
{
    return integerForKey("HDVPlaybackQuality") & 0xFF;
}

void KXPreferences::setHDVPlaybackQuality(int32_t value)
{
    setInteger(value, "HDVPlaybackQuality");
}

// Uses the masked value, and considers only PlaybackQuality; the HDV setting has no part in it.
bool KXPreferences::shouldUseFieldBlending()
{
    return playbackQuality() == 2;
}

// Quality 2 counts here too, so whenever shouldUseFieldBlending is true this is true as well. The
// value is read once into a local so that both comparisons see the same number.
bool KXPreferences::shouldUseHighQualityPlayback()
{
    int32_t quality = playbackQuality();
    return quality == 1 || quality == 2;
}

// No fallback is registered for this key, so the answer is null until setNextUpgradeCheck has
// stored a date. A stored object that isn't a date also gives null.
LMRef<LMDate> KXPreferences::nextUpgradeCheck()
{
    return LMRef<LMDate>(LMCast<LMDate>(preferenceDefaults().objectForKey("NextUpgradeCheck")));
}

void KXPreferences::setNextUpgradeCheck(const LMDate* date)
{
    preferenceDefaults().setObject(date, "NextUpgradeCheck");
}

// The answer leans towards asking: true when there is no dictionary, no version, no entry for that
// version, or an entry that isn't a number. Only a stored false for exactly this version silences
// the question.
bool KXPreferences::shouldAskAboutUpgradeForVers(const LMString* version)
{
    LMRef<LMDictionary> offers = dictionaryForKey("AskAboutUpgrades");
    if (!offers || !version)
        return true;
    auto* entry = LMCast<LMNumber>(offers->objectForKey(version));
    return entry ? entry->boolValue() : true;
}

void KXPreferences::setAskAboutUpgrade(bool ask, const LMString* version)
{
    // Raised before anything is read or written, so the stored answers are unchanged. The getter
    // is more lenient and answers true for a null version.
    if (!version)
        LMException::raise(LMInvalidArgumentException, "an update offer needs its version");
    // Read, copy, change, write back: the copy keeps the answers for other versions and leaves the
    // dictionary that was read untouched. Storing a new dictionary with just this entry would
    // forget the rest. The steps are not atomic, so two simultaneous calls could lose one of the
    // answers.
    LMRef<LMDictionary> stored = dictionaryForKey("AskAboutUpgrades");
    LMRef<LMMutableDictionary> offers = stored ? stored->mutableCopy() : LMMutableDictionary::dictionary();
    offers->setObject(LMNumber::numberWithBool(ask), version->utf8());
    setDictionary(offers.get(), "AskAboutUpgrades");
}

// Asks the system for the folder without creating it. If either the lookup or the conversion to a
// path fails, control falls through to "Videos" under the home folder. It must not read
// preferences, because it runs while the defaults are being built.
LMRef<LMString> KXPreferences::moviesDirectory()
{
    FLRef folder{};
    if (FLFindFolder(kUserDomain, kMovieDocumentsFolderType, kDontCreateFolder, &folder) == noErr) {
        std::vector<uint8_t> path(4096);
        if (FLRefMakePath(&folder, path.data(), static_cast<uint32_t>(path.size())) == noErr)
            return LMString::string(reinterpret_cast<const char*>(path.data()));
    }
    return LMString::string(homeFolder() + "/Videos");
}

LMRef<LMString> KXPreferences::stringByAbbreviatingWithTildeInPath(const LMString* path)
{
    if (!path)
        return nullptr;
    // Trailing slashes are cut from the home path so that the comparisons below work on "/home/u"
    // even if the system reports "/home/u/". The size test stops the loop from reducing a bare "/"
    // to nothing.
    std::string home = homeFolder();
    const std::string& text = path->utf8();
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    // Without this guard an empty home would count as a prefix of everything, and "/Videos" would
    // turn into "~/Videos". A home folder of "/" is left alone too.
    if (home.empty() || home == "/")
        return LMString::string(text);
    if (text == home)
        return LMString::string("~");
    // The character after the prefix must be a slash, so that only whole folder names match. With
    // home "/home/u", "/home/u/Videos" becomes "~/Videos", while "/home/user2/Videos" falls
    // through and is returned as it was.
    if (text.size() > home.size() && text.compare(0, home.size(), home) == 0 && text[home.size()] == '/')
        return LMString::string("~" + text.substr(home.size()));
    return LMString::string(text);
}

LMRef<LMString> KXPreferences::stringByExpandingTildeInPath(const LMString* path)
{
    if (!path)
        return nullptr;
    const std::string& text = path->utf8();
    // Only a lone "~" or a leading "~/" is expanded. Dropping the first character leaves the slash
    // in place, so "~/Videos" becomes "/home/u" plus "/Videos", and "~" becomes the home folder
    // itself. A form such as "~other/Videos" is returned unchanged.
    if (text == "~" || text.rfind("~/", 0) == 0)
        return LMString::string(homeFolder() + text.substr(1));
    return LMString::string(text);
}

// The entry points for the editing core are free functions, and booleans cross as a byte that is
// exactly 1 or 0.
uint8_t KXPrefsShouldExtractAudioInPasteOver()
{
    return KXPreferences::shouldExtractAudioInPasteOver() ? 1 : 0;
}

uint8_t KXPrefsShouldImportToTimeline()
{
    return KXPreferences::shouldImportToTimeline() ? 1 : 0;
}

// The method behind this is a constant false, so the core gets 0 whatever is stored.
uint8_t KXPrefsShouldEnableSyntheticAudio()
{
    return KXPreferences::shouldEnableSyntheticAudio() ? 1 : 0;
}

// The cast drops the fraction, so 29.97 reaches the core as 29 and 25.0 as 25. Code that needs the
// exact rate should call KXPreferences::defaultVideoFrameRate.
int32_t KXPrefsDefaultVideoFrameRate()
{
    return static_cast<int32_t>(KXPreferences::defaultVideoFrameRate());
}

int32_t KXPrefsMasterVolumeLevel()
{
    return KXPreferences::masterVolumeLevel();
}

float KXPrefsDefaultStillDuration()
{
    return KXPreferences::defaultStillDuration();
}

float KXPrefsDefaultPanZoomDuration()
{
    return KXPreferences::defaultPanZoomDuration();
}

int32_t KXPrefsDefaultVideoFormat()
{
    return KXPreferences::defaultVideoFormat();
}

// The success flag is dropped here. A caller that needs to know whether the id was accepted can
// read the format back with KXPrefsDefaultVideoFormat.
void KXPrefsSetDefaultVideoFormat(int32_t formatId)
{
    KXPreferences::setDefaultVideoFormat(formatId);
}

// Goes to the standard defaults directly and does not trigger registration, which it doesn't need
// because it looks up no key.
void KXPrefsSynchronize()
{
    LMUserDefaults::standardUserDefaults().synchronize();
}
