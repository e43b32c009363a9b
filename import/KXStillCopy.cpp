/*
 * Copies one still picture into a media folder and puts a JPEG thumbnail beside it. The
 * destination is chosen first, then the source's embedded colour profile decides between writing a
 * matched picture and copying the file. The thumbnail comes last because it takes its name, and
 * without a ready-made one its picture, from the finished copy. Failures found here are thrown as
 * an LMException, while result keeps the fields set before the throw.
 */
#include "import/KXStillCopy.h"

#include "platform/flint/FLFiles.h"
#include "platform/gfx/PictureFiles.h"
#include "platform/gfx/Tintmatch.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "shell/FilePath.h"

#include <filesystem>

namespace {

[[noreturn]] void KXRaiseStillCopy(const std::string& reason)
{
    throw LMException(LMGenericException, reason);
}

std::string KXUniquePath(const std::string& path)
{
    LMRef<LMString> unique = FilePath::makeUniquePath(LMString::string(path).get(), LMString::string("_").get());
    if (!unique)
        KXRaiseStillCopy("File Manager couldn't copy image file");
    return unique->utf8();
}

void KXWriteStillThumbnail(const std::string& readyThumbnail, KXStillCopy* result);

} // namespace

void KXCopyStillFile(const std::string& source, const std::string& mediaFolder, const std::string& readyThumbnail,
                     KXStillCopy* result)
{
    *result = KXStillCopy{};
    // A path that ends in a slash has an empty filename and is refused, since the destination
    // would otherwise be the media folder itself.
    const std::string name = std::filesystem::path(source).filename().string();
    if (name.empty())
        KXRaiseStillCopy("File Manager couldn't copy image file");
    result->destination = KXUniquePath(mediaFolder + "/" + name);
    const std::vector<std::uint8_t> profile = TMEmbeddedProfile(source);
    if (!profile.empty()) {
        std::string reason;
        switch (TMWriteMatchedJPEG(source, profile, result->destination, &reason)) {
        // The other cases need no break, because KXRaiseStillCopy never returns.
        case TMMatch::Matched: break;
        case TMMatch::NoSourceProfile: KXRaiseStillCopy("couldn't open src profile: " + reason);
        case TMMatch::NoGenericProfile: KXRaiseStillCopy("couldn't open Generic RGB Tintmatch profile: " + reason);
        case TMMatch::NoColourWorld: KXRaiseStillCopy("couldn't get NCWNewColorWorld: " + reason);
        case TMMatch::NoPicture: KXRaiseStillCopy("error drawing into gworld: " + reason);
        case TMMatch::NotWritten: KXRaiseStillCopy("couldn't export " + reason);
        }
        result->converted = true;
    } else {
        FLRef from{};
        FLRef folder{};
        FLRef made{};
        // Taken from the destination, not the source, because making the path unique may have
        // changed the name.
        const std::string copiedName = std::filesystem::path(result->destination).filename().string();
        if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(source.c_str()), &from, nullptr) != noErr ||
            FLPathMakeRef(reinterpret_cast<const uint8_t*>(mediaFolder.c_str()), &folder, nullptr) != noErr ||
            FLCopyObject(&from, &folder, static_cast<uint32_t>(copiedName.size()), copiedName.c_str(), &made) != noErr)
            KXRaiseStillCopy("File Manager couldn't copy image file");
    }
    // A thumbnail that cannot be made fails the copy: the still made for it
    // goes too, so that no file is left that no clip names.
    try {
        KXWriteStillThumbnail(readyThumbnail, result);
    } catch (...) {
        // The error_code form of remove reports failure without throwing, so a failed removal
        // doesn't replace the exception passed on below.
        std::error_code ignored;
        std::filesystem::remove(result->destination, ignored);
        throw;
    }
}

namespace {

void KXWriteStillThumbnail(const std::string& readyThumbnail, KXStillCopy* result)
{
    std::filesystem::path thumbnail(result->destination);
    // The comparison heeds case: "sun.png" and "sun.JPG" both become "sun.jpg", while "sun.jpg"
    // stays and relies on KXUniquePath for a name other than the copy's.
    if (thumbnail.extension() != ".jpg")
        thumbnail.replace_extension(".jpg");
    const std::string thumbnailPath = KXUniquePath(thumbnail.string());
    if (!readyThumbnail.empty()) {
        std::error_code failed;
        std::filesystem::copy_file(readyThumbnail, thumbnailPath, failed);
        if (failed)
            KXRaiseStillCopy("couldn't copy jpeg thumbnail.");
    } else {
        // Drawn from the copy: a converted still's thumbnail shows its
        // matched colours.
        std::string reason;
        if (!GfxWriteJPEGThumbnail(result->destination, thumbnailPath, kKXStillThumbnailSide, &reason))
            KXRaiseStillCopy("couldn't export thumbnail as jpeg:" + reason);
    }
    // Set last, so the field stays empty when a step above throws.
    result->thumbnail = thumbnailPath;
}

} // namespace
