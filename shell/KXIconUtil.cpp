/*
 * Looks up an icon file in the main bundle, reads it and sets it on a folder. The entries form a
 * chain: the C string form calls the specification form, which makes a path and calls the path
 * form, where the work is done. The first failure ends the chain, and only the path form prints a
 * message here.
 */
#include "shell/KXIconUtil.h"

#include "platform/flint/FLFiles.h"
#include "platform/gfx/IconFamily.h"
#include "platform/loom/foundation/LMBundle.h"
#include "shell/FilePath.h"

#include <cstdio>

bool KXIconUtil::createIconForFolderWithPath(const LMString* folder, const LMString* icnsResourceName)
{
    if (!folder || !icnsResourceName)
        return false;
    LMBundle* bundle = LMBundle::mainBundle();
    // A missing bundle counts as a missing resource, so both end in the same message.
    const auto resource = bundle ? bundle->pathForResource(icnsResourceName->utf8(), "icns") : std::nullopt;
    if (!resource) {
        std::fprintf(stderr, "Torvel: the icon \"%s\" is not among the program's resources\n",
                     icnsResourceName->UTF8String());
        return false;
    }
    IconFamily family;
    // The family is used only after a full read; the other results differ just in the message.
    if (const IconFamilyRead read = IconFamilyFromFile(resource->string(), &family); read != IconFamilyRead::Read) {
        std::fprintf(stderr, "Torvel: the icon %s could not be read (%s)\n", resource->c_str(),
                     read == IconFamilyRead::Unreadable ? "unreadable"
                     : read == IconFamilyRead::NoPicture ? "no picture"
                                                         : "damaged");
        return false;
    }
    std::string error;
    if (!IconFamilySetFolderIcon(family, folder->utf8(), &error)) {
        std::fprintf(stderr, "Torvel: the folder's icon could not be set: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool KXIconUtil::createIconForFolderWithFLSpec(const FLSpec* folder, const LMString* icnsResourceName)
{
    FLRef ref{};
    if (!folder || FLpMakeFLRef(folder, &ref) != noErr)
        return false;
    LMRef<LMString> path = FilePath::pathForFLRef(&ref);
    return path && createIconForFolderWithPath(path.get(), icnsResourceName);
}

uint8_t KXCreateIconForFolder(const FLSpec* folder, const char* icnsResourceName)
{
    if (!icnsResourceName)
        return 0;
    // The temporary string lives until the whole call has returned. A null folder is caught by the
    // called form.
    return KXIconUtil::createIconForFolderWithFLSpec(folder, LMString::string(icnsResourceName).get()) ? 1 : 0;
}
