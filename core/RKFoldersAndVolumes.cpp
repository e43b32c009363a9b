// Save-dialog replies made into files and folders, folders found by type,
// URLs and specifications of folders, volumes, catalog lookups and Desk
// flags.
#include "core/RKFileUtilities.h"

#include "core/RKFilePaths.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLNavigation.h"
#include "platform/flint/FLVolumes.h"
#include "platform/loom/foundation/LMURL.h"

#include <cstring>
#include <string>

namespace {

constexpr uint16_t kCustomIconFlag = 0x0400;

// Takes the length from the first byte and needs no terminator. A null name gives empty text, so
// callers can pass an optional name straight in.
std::string pascalText(const unsigned char* name)
{
    return name == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The length must fit one byte, so longer text is cut at 255. The destination needs up to 256
// bytes, and no terminator is written.
void storePascal(unsigned char* destination, const std::string& text)
{
    const size_t length = text.size() > 255 ? 255 : text.size();
    destination[0] = static_cast<unsigned char>(length);
    std::memcpy(destination + 1, text.data(), length);
}

// The item named by a folder (volume and identifier) and a name; the
// folder itself for an empty or missing name.
OSErr refForItem(int16_t volume, int32_t directory, const unsigned char* name, FLRef* ref)
{
    FLSpec spec{};
    const OSErr made = FLMakeFLSpec(volume, directory, name != nullptr && name[0] > 0 ? name : nullptr, &spec);
    // A missing item ends here with its error, fnfErr included, so this finds existing items only;
    // folderOfURL is the one that accepts a missing name.
    if (made != noErr)
        return made;
    return FLpMakeFLRef(&spec, ref);
}

// Splits the path into its parent and its last component, looks up the parent's volume and
// identifier, and builds a specification from them. The parent must exist, but the last folder is
// created if missing, so the lookups built on this function can change the disk.
OSErr folderOfURL(URLRef url, int16_t* volume, int32_t* directory)
{
    FLSpec folder{};
    std::string path;
    if (!RKPathOfURL(url, &path))
        return paramErr;
    FLRef parent{};
    if (OSErr status = RKRefForPath(RKFolderOfPath(path), &parent); status != noErr)
        return status;
    FLCatalogInfo info{};
    if (OSErr status = FLGetCatalogInfo(&parent, kFLCatInfoVolume | kFLCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        status != noErr)
        return status;
    unsigned char name[256];
    storePascal(name, RKLastPathComponent(path));
    const OSErr made = FLMakeFLSpec(info.volume, info.nodeID, name[0] > 0 ? name : nullptr, &folder);
    // fnfErr is accepted because the specification is still used afterwards, to create the folder
    // it names.
    if (made != noErr && made != fnfErr)
        return made;
    // The folder is made when it is missing, as the disk manager does.
    const int32_t folderID = RKMediaLayer().createFolderWithCustomIcon(&folder, 0);
    // Zero stands for no folder; the outputs are then left as they were.
    if (folderID == 0)
        return dirNFErr;
    // Each output may be null when the caller wants just the other one.
    if (volume != nullptr)
        *volume = folder.vRefNum;
    if (directory != nullptr)
        *directory = folderID;
    return noErr;
}

OSErr pointDialogAt(NavCallbackRecord* callbackParameters, const FLRef* folder)
{
    if (callbackParameters == nullptr || callbackParameters->customControl == nullptr || folder == nullptr)
        return paramErr;
    // The location lives on the stack and is passed by address, so it is valid only during the
    // call.
    NavLocation location{typeFLRef, *folder};
    return callbackParameters->customControl(callbackParameters->context, kNavCtlSetLocation, &location);
}

// The folder must already exist: its path is resolved to a reference and, unlike in folderOfURL,
// nothing is created.
OSErr pointDialogAtURL(NavCallbackRecord* callbackParameters, URLRef url)
{
    FLRef folder{};
    std::string path;
    if (!RKPathOfURL(url, &path))
        return paramErr;
    if (OSErr status = RKRefForPath(path, &folder); status != noErr)
        return status;
    return pointDialogAt(callbackParameters, &folder);
}

} // namespace

// Returns 1 with spec filled, or 0. With create set a file is made and isFolder is not looked at;
// otherwise isFolder makes a folder, and with neither the selection itself is turned into a
// specification and the typed name is not used.
int16_t RKCreateFileFromNavReply(FLSpec* spec, NavReplyRecord* reply, bool create, bool isFolder)
{
    if (spec == nullptr || reply == nullptr || reply->selectionType != typeFLRef)
        return 0;
    // The bound keeps the read inside the field even if the name fills it without a terminator.
    std::string name(reply->saveFileName, strnlen(reply->saveFileName, sizeof reply->saveFileName));
    // Drops leading dots, as RKStripLeadingDots does for length-prefixed names: "..clip" becomes
    // "clip".
    const size_t firstKept = name.find_first_not_of('.');
    name = firstKept == std::string::npos ? std::string() : name.substr(firstKept);
    OSErr status = noErr;
    if (create) {
        // The selection is the folder to save in, so the file to replace is found by joining its
        // path and the name. It must be gone before the new one is made; if finding or deleting it
        // fails, nothing is created.
        if (reply->replacing) {
            std::string folderPath;
            FLRef existing{};
            status = RKPathOfRef(&reply->selection, &folderPath) ? RKRefForPath(folderPath + "/" + name, &existing)
                                                                 : fnfErr;
            if (status == noErr)
                status = FLDeleteObject(&existing);
        }
        if (status == noErr)
            status = FLCreateFileUnicode(&reply->selection, static_cast<uint32_t>(name.size()), name.c_str(),
                                         kFLCatInfoNone, nullptr, nullptr, spec);
    } else if (isFolder) {
        status = FLCreateDirectoryUnicode(&reply->selection, static_cast<uint32_t>(name.size()), name.c_str(),
                                          kFLCatInfoNone, nullptr, nullptr, spec, nullptr);
    } else {
        status = FLGetCatalogInfo(&reply->selection, kFLCatInfoNone, nullptr, nullptr, spec, nullptr);
    }
    // Denied access is the one failure shown to the user here; the others are reported just by the
    // 0.
    if (status == afpAccessDenied)
        RKShell().KXAlertWithMessageKey(0, "kDestWriteError", false);
    return status == noErr ? 1 : 0;
}

// Clears *url first, so a failure past the null check leaves it null. The URL stays owned by the
// local LMRef until detach hands its reference to the caller.
OSErr RKGetFolderURL(OSType folderType, const char* subfolderName, URLRef* url)
{
    if (url == nullptr)
        return paramErr;
    *url = nullptr;
    FLRef folder{};
    if (OSErr status = FLFindFolder(kOnSystemDisk, folderType, false, &folder); status != noErr)
        return status;
    std::string path;
    if (!RKPathOfRef(&folder, &path))
        return fnfErr;
    LMRef<LMURL> found = LMURL::fileURLWithPath(path);
    // The subfolder is just appended to the URL; this function neither checks that it exists nor
    // creates it.
    if (found && subfolderName != nullptr && subfolderName[0] != '\0')
        found = found->URLByAppendingPathComponent(subfolderName);
    // Catches both a URL that could not be made and a subfolder name that could not be appended.
    if (!found)
        return bdNamErr;
    *url = found.detach();
    return noErr;
}

OSErr RKGetFolderLocation(OSType folderType, const char* subfolderName, int16_t* volume, int32_t* directory)
{
    URLRef url = nullptr;
    if (OSErr status = RKGetFolderURL(folderType, subfolderName, &url); status != noErr)
        return status;
    // The status is kept so that the URL can be released on success and failure alike. This step
    // may create the subfolder.
    const OSErr status = RKGetURLVolumeAndDirID(url, volume, directory);
    url->release();
    return status;
}

OSErr RKGetURLVolumeAndDirID(URLRef url, int16_t* volume, int32_t* directory)
{
    // A null URL counts as success and leaves both outputs untouched, so callers that may pass one
    // should set them beforehand.
    if (url == nullptr)
        return noErr;
    return folderOfURL(url, volume, directory);
}

OSErr RKGetSubfolderVolumeAndDirID(URLRef url, const char* name, int16_t* volume, int32_t* directory)
{
    // Here a null URL is an error, in contrast to RKGetURLVolumeAndDirID, since there is nothing
    // to append the name to.
    if (url == nullptr || name == nullptr)
        return paramErr;
    LMRef<LMURL> subfolder = url->URLByAppendingPathComponent(name);
    if (!subfolder)
        return bdNamErr;
    // The subfolder is created if missing, while the folder at url must already exist. The LMRef
    // releases the temporary URL on return.
    return RKGetURLVolumeAndDirID(subfolder.get(), volume, directory);
}

OSErr RKGetPathVolumeAndDirID(const char* path, int16_t* volume, int32_t* directory)
{
    // A null path gives a null URL, so the one test below covers both a missing path and a failed
    // conversion.
    LMRef<LMURL> url = path != nullptr ? LMURL::fileURLWithPath(path) : nullptr;
    if (!url)
        return paramErr;
    return RKGetURLVolumeAndDirID(url.get(), volume, directory);
}

OSErr RKNavSetLocation(NavCallbackRecord* callbackParameters, const FLRef* ref)
{
    return pointDialogAt(callbackParameters, ref);
}

// Tries the remembered URL first and the folder found by type second. The URL passed in must own a
// reference, because a failed attempt releases it.
void RKNavStartAtLocation(int32_t message, NavCallbackRecord* callbackParameters, URLRef* url, OSType folderType,
                          const char* subfolderName)
{
    // The dialog is steered just once, at its start message; other messages pass through without
    // effect.
    if (message != kNavCBStart || callbackParameters == nullptr)
        return;
    // A URL that no longer leads to a folder is released and cleared, so the caller does not keep
    // or release it again.
    if (url != nullptr && *url != nullptr) {
        if (pointDialogAtURL(callbackParameters, *url) == noErr)
            return;
        (*url)->release();
        *url = nullptr;
    }
    URLRef fallback = nullptr;
    // Without a fallback folder the dialog is simply not steered; no error reaches the caller.
    if (RKGetFolderURL(folderType, subfolderName, &fallback) != noErr)
        return;
    pointDialogAtURL(callbackParameters, fallback);
    fallback->release();
}

// Uses the volume and parent identifier and ignores the name in location: the URL is that of the
// containing folder, not of the item named.
OSErr RKCreateURLForDirectory(URLRef* url, const FLSpec* location)
{
    if (url == nullptr || location == nullptr)
        return paramErr;
    *url = nullptr;
    FLRef folder{};
    if (OSErr status = refForItem(location->vRefNum, location->parID, nullptr, &folder); status != noErr)
        return status;
    std::string path;
    if (!RKPathOfRef(&folder, &path))
        return fnfErr;
    *url = LMURL::fileURLWithPath(path).detach();
    return noErr;
}

// Here the name counts, in contrast to RKCreateURLForDirectory: the URL leads to the item itself.
URLRef RKCreateURLFromFLSpec(const FLSpec* spec)
{
    std::string path;
    if (!RKPathOfSpec(spec, &path))
        return nullptr;
    return LMURL::fileURLWithPath(path).detach();
}

// Renames in place, then moves, then refreshes spec. destinationFolder must name the folder
// itself, not an item inside it. A failure after the rename leaves the new name in place and spec
// unchanged.
OSErr RKRenameAndMove(FLSpec* spec, const FLSpec* destinationFolder, const unsigned char* newName)
{
    if (spec == nullptr || destinationFolder == nullptr || newName == nullptr)
        return paramErr;
    FLRef item{};
    if (OSErr status = FLpMakeFLRef(spec, &item); status != noErr)
        return status;
    const std::string name = pascalText(newName);
    // item is both input and output here and in the move, so the next step works with the
    // reference as updated.
    if (OSErr status = FLRenameUnicode(&item, static_cast<uint32_t>(name.size()), name.c_str(), &item);
        status != noErr)
        return status;
    FLRef folder{};
    if (OSErr status = FLpMakeFLRef(destinationFolder, &folder); status != noErr)
        return status;
    if (OSErr status = FLMoveObject(&item, &folder, &item); status != noErr)
        return status;
    // Rewrites spec with the item's new folder and name; the caller's old values no longer
    // describe it.
    return FLGetCatalogInfo(&item, kFLCatInfoNone, nullptr, nullptr, spec, nullptr);
}

// Looks up by number when the name is null or empty; otherwise the name decides and the volume
// argument is not used.
OSErr RKGetVolumeInfo(const unsigned char* volumeName, int16_t volume, RKVolumeParameters* parameters)
{
    if (parameters == nullptr)
        return paramErr;
    FLName name{};
    if (volumeName == nullptr || volumeName[0] == 0) {
        const OSErr status = FLGetVolumeInfo(volume, 0, &parameters->volume, &parameters->info, &name, nullptr);
        if (status == noErr)
            storePascal(parameters->name, std::string(name.text, name.length));
        return status;
    }
    const std::string wanted = pascalText(volumeName);
    // Walks the volumes by index from 1. The error returned past the last one ends the loop and is
    // the result for an unknown name. Each candidate overwrites volume and info, so they are
    // meaningful only on noErr.
    for (uint32_t index = 1;; ++index) {
        const OSErr status = FLGetVolumeInfo(0, index, &parameters->volume, &parameters->info, &name, nullptr);
        if (status != noErr)
            return status;
        // The match is exact, byte for byte, so a difference in case is a different volume.
        if (std::string(name.text, name.length) == wanted) {
            storePascal(parameters->name, wanted);
            return noErr;
        }
    }
}

OSErr RKGetVolumeRefNum(const unsigned char* volumeName, int16_t volume, int16_t* realVolume)
{
    RKVolumeParameters parameters{};
    const OSErr status = RKGetVolumeInfo(volumeName, volume, &parameters);
    // realVolume is written on success only, so a caller's preset value survives a failure.
    if (status == noErr && realVolume != nullptr)
        *realVolume = parameters.volume;
    return status;
}

OSErr RKGetParentID(int16_t volume, int32_t directory, const unsigned char* name, int32_t* parentID)
{
    const std::string text = pascalText(name);
    FLRef item{};
    FLCatalogInfo info{};
    OSErr status = refForItem(volume, directory, name, &item);
    if (status == noErr)
        status = FLGetCatalogInfo(&item, kFLCatInfoParentDirID | kFLCatInfoNodeID | kFLCatInfoNodeFlags, &info,
                                  nullptr, nullptr, nullptr);
    // With "Disk:Clips::" the first colon ends the volume name "Disk". The folder found above is
    // then looked up again on that volume by its identifier, and its parent identifier replaces
    // the first answer. A file with such a name keeps the first answer.
    if (status == noErr && text.size() > 2 && text.compare(text.size() - 2, 2, "::") == 0 &&
        (info.nodeFlags & kFLNodeIsDirectoryMask)) {
        // A folder named by a path ending in two colons: its volume by that
        // name, then the folder again by its own identifier there.
        unsigned char volumeName[256];
        storePascal(volumeName, text.substr(0, text.find(':')));
        int16_t realVolume = volume;
        status = RKGetVolumeRefNum(volumeName, volume, &realVolume);
        if (status == noErr)
            status = refForItem(realVolume, info.nodeID, nullptr, &item);
        if (status == noErr)
            status = FLGetCatalogInfo(&item, kFLCatInfoParentDirID, &info, nullptr, nullptr, nullptr);
    }
    if (status == noErr && parentID != nullptr)
        *parentID = info.parentDirID;
    return status;
}

OSErr RKGetCatalogItemID(int16_t volume, int32_t directory, const unsigned char* name, int32_t* itemID,
                         bool* isFolder)
{
    FLRef item{};
    FLCatalogInfo info{};
    OSErr status = refForItem(volume, directory, name, &item);
    if (status == noErr)
        status = FLGetCatalogInfo(&item, kFLCatInfoNodeFlags | kFLCatInfoNodeID | kFLCatInfoParentDirID, &info,
                                  nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    const bool folder = (info.nodeFlags & kFLNodeIsDirectoryMask) != 0;
    if (isFolder != nullptr)
        *isFolder = folder;
    // A folder gives its own identifier, a file that of the folder holding it: folder 30 gives 30,
    // a file in folder 20 gives 20.
    if (itemID != nullptr)
        *itemID = folder ? info.nodeID : info.parentDirID;
    return noErr;
}

// Reads the whole Desk info, changes the flags and writes it back, so type, position or other
// settings stored beside them survive.
OSErr RKChangeDeskFlags(int16_t volume, int32_t directory, const unsigned char* name, bool set, uint16_t bits)
{
    FLRef item{};
    FLCatalogInfo info{};
    OSErr status = refForItem(volume, directory, name, &item);
    if (status == noErr)
        status = FLGetCatalogInfo(&item, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    // ~bits is computed as an int, hence the cast back to 16 bits. Clearing 0x0400 in 0x0500
    // leaves 0x0100.
    if (set)
        info.deskInfo.file.deskFlags |= bits;
    else
        info.deskInfo.file.deskFlags &= static_cast<uint16_t>(~bits);
    status = FLSetCatalogInfo(&item, kFLCatInfoDeskInfo, &info);
    // A root folder is done once its flags are written; the volume check below is for other items.
    const bool volumeRoot = directory == fsRtDirID && (name == nullptr || name[0] == 0);
    if (status != noErr || volumeRoot)
        return status;
    // Only the status of this lookup is used. An error from it can thus be returned although the
    // flags have already been written.
    RKVolumeParameters parameters{};
    return RKGetVolumeInfo(nullptr, volume, &parameters);
}

// spec must name an existing folder itself, since its own Desk info is changed.
OSErr RKSetFolderCustomIconFlag(const FLSpec* spec)
{
    if (spec == nullptr)
        return paramErr;
    FLRef item{};
    FLCatalogInfo info{};
    OSErr status = FLpMakeFLRef(spec, &item);
    if (status == noErr)
        status = FLGetCatalogInfo(&item, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    // Adds the one bit to the flags just read, so setting it twice changes nothing further.
    info.deskInfo.file.deskFlags |= kCustomIconFlag;
    return FLSetCatalogInfo(&item, kFLCatInfoDeskInfo, &info);
}
