#pragma once
// Custom folder icons from the application's icon families: the resource of
// a name with the type "icns" read and given to a folder as the icon the
// desktop's file managers show. Class operations only.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

class KXIconUtil {
public:
    KXIconUtil() = delete;

    // True when the folder got the icon; false when the resource is
    // missing or unreadable or the icon could not be set (each said on
    // standard error).
    static bool createIconForFolderWithPath(const LMString* folder, const LMString* icnsResourceName);
    // The same for the folder a file specification names; false when no
    // file reference or path can be made from it.
    static bool createIconForFolderWithFLSpec(const FLSpec* folder, const LMString* icnsResourceName);
};

// The editing core's form: 1 when the folder got the icon, else 0.
uint8_t KXCreateIconForFolder(const FLSpec* folder, const char* icnsResourceName);
