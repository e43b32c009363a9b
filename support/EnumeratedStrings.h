#pragma once
// Numbered strings from a plug-in bundle's own enumerated-strings property
// list (a dictionary of string arrays; element n of the array under a key is
// string n), the slider descriptions filled from them, and indexed string
// lists. Each file is read and parsed once per process and kept; a file that
// is missing or does not parse is tried again on the next call. Strings
// handed out belong to the kept list and live as long as the process.

#include "support/PluginInterface.h"
#include "platform/loom/foundation/LMObject.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>
#include <filesystem>

class LMBundle;
class LMString;

// The keys of the strings.
TORVEL_SUPPORT_EXPORT extern const LMString* const gProgrammerNameKey; // "programmerName"
TORVEL_SUPPORT_EXPORT extern const LMString* const gMenuNameKey;       // "menuName"
TORVEL_SUPPORT_EXPORT extern const LMString* const gSliderLabelKey;    // "sliderLabel"
TORVEL_SUPPORT_EXPORT extern const LMString* const gMinMaxLabelKey;    // "minMaxLabel": 2n minimum, 2n + 1 maximum
TORVEL_SUPPORT_EXPORT extern const LMString* const gProgressStringKey; // "progressString"
TORVEL_SUPPORT_EXPORT extern const LMString* const gGroupNameKey;      // "groupName"

// The XML property list in the file, as framework objects; null when the
// file cannot be read or parsed.
TORVEL_SUPPORT_EXPORT LMRef<LMObject> CreatePropertyListFromFile(const std::filesystem::path& file);

// String n under key in the bundle's resource "<fileName>.<fileType>"; null
// for a null bundle, a missing or unreadable file, a missing key or an index
// past the array. Not retained for the caller.
TORVEL_SUPPORT_EXPORT LMString* StringFromEnumeration(const LMString* key, std::uint32_t index, const LMBundle* bundle,
                                                      const LMString* fileName, const LMString* fileType);
// The same for the loaded bundle with that identifier (null when none is).
TORVEL_SUPPORT_EXPORT LMString* StringFromEnumeration(const LMString* key, std::uint32_t index,
                                                      const LMString* bundleIdentifier, const LMString* fileName,
                                                      const LMString* fileType);

// Copies string n under key of the bundle's "EnumeratedStrings" "plist" into
// buffer as zero-terminated UTF-8 of at most 128 bytes with the terminator.
// False, with the buffer untouched, when there is no such string, it is
// empty or it does not fit.
TORVEL_SUPPORT_EXPORT bool CopyStringFromEnumeration(char* buffer, const LMString* key, std::uint32_t index,
                                                     const LMString* bundleIdentifier);

// Fills slider description n (0 to 2) of the block: the value, then the
// label ("sliderLabel" n), the minimum ("minMaxLabel" 2n) and maximum
// ("minMaxLabel" 2n + 1) labels; a label without a string keeps what the
// block held. Answers the result of the last copy; false, with nothing
// written, for a null block or a slider number outside 0 to 2.
TORVEL_SUPPORT_EXPORT bool AddSlider(_PluginParams* params, std::int16_t slider, float value,
                                     const LMString* bundleIdentifier);

// Entry index (from 1) of the string list resID of the application's
// resources, zero-terminated into buffer (256 bytes); the empty string when
// the list or entry is missing. At most 255 bytes of text are kept.
TORVEL_SUPPORT_EXPORT void GetStringFromResource(std::int16_t resID, std::int16_t index, char* buffer);
