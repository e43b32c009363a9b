#pragma once
// The sound effects library: the "Sound Effects" folder among the program's
// resources and the one at "Library/Torvel/Sound Effects" in the user's
// home, scanned once into one process-wide list of records. A direct
// sub-folder holding more than two items becomes a category; every AIFF,
// AIFC or MP3 file below becomes a sound-effect record with its localized
// name, type, length and file reference, belonging to the category made
// last. Files lying directly in the program's folder are not listed; those
// directly in the user's folder are, without a category.
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMString.h"

#include <filesystem>

struct RKSoundFXRec : _RKListBaseItem {
    LMRef<LMString> name;          // the localized display name
    OSType fileType = 0;           // 'AIFF', 'AIFC' or 'MPG3'; 0 for categories
    double seconds = 0.0;          // 0.0 for categories and unreadable sounds
    RKSoundFXRec* category = nullptr;
    bool isCategory = false;
    FLRef file{};
};

// The whole list (categories and sounds in scan order); empty until scanned.
RKSoundFXRec* RKSoundEffectsList();
// Whether the address is one of the list's records (a dragged address is
// checked before it is read).
bool RKSoundEffectsListHolds(const void* record);

// Scans the program's folder (made when missing) and the user's folder,
// once per run: later calls do nothing. The folders are those of the main
// bundle's resources and of the user's data folder ($XDG_DATA_HOME/Torvel).
void RKScanSoundEffectsFolders();
// The same over the given folders (the program's resources folder and the
// user's data folder); appends to the list on every call.
void RKScanSoundEffectsFoldersIn(const std::filesystem::path& resources, const std::filesystem::path& support);
// Empties the list (tests).
void RKDisposeSoundEffectsList();

LMString* RKGetSoundFXName(const RKSoundFXRec* record);
void DisposeSoundFX(RKSoundFXRec* record);

// The length of an uncompressed AIFF or AIFC file from its header: frames
// divided by the rate taken as an unsigned 16.16 number. False when the
// header cannot be read or the sound is compressed (*compressed is then
// set).
bool RKUncompressedAIFFSeconds(const std::filesystem::path& file, double* seconds, bool* compressed);
